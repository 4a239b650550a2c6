// Message events over the real socket, from other processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ChildProcess.h"
#include "ControllerFixture.h"
#include "Eventually.h"
#include "ProgramRunner.h"
#include "Sanitizers.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/RuntimeFolder.h"
#include "platform/posix/SocketTransport.h"

using namespace tallowick;
using namespace tallowick::test;
using tallowick::plist::Dictionary;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A blocking connection to the socket; -1 when it cannot be made.
int connectTo(const std::string& path) {
    // SOCK_CLOEXEC keeps this descriptor out of programs that the tests start meanwhile. When
    // socket() itself fails, connect is skipped and -1 is returned. The copy takes path.size()+1
    // bytes so that the terminating NUL is included.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops over partial sends until every byte is out. MSG_NOSIGNAL turns a closed peer into an error
// return instead of a SIGPIPE that would kill the test process. A return of 0 is also taken as
// failure.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until the other side closes; the acknowledgements and anything else that came.
struct Answer {
    std::size_t acks = 0;
    std::size_t other = 0;
};
// Counts each 'K' byte as one acknowledgement and any other byte under other. It stops on end of
// file or on a read error. When acksSoFar is given, it is updated after every chunk, so another
// thread can watch the count grow while reading goes on.
void readAnswer(int fd, Answer& answer, std::atomic<std::size_t>* acksSoFar = nullptr) {
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
        for (ssize_t i = 0; i < n; ++i)
            ++(chunk[i] == 'K' ? answer.acks : answer.other);
        if (acksSoFar)
            *acksSoFar = answer.acks;
    }
}

// Writes the frames one write each, as a sender that pipelines them, then reads every answer:
// at the end (a sender that reads its acknowledgements late) or as they come.
Answer pipeline(const std::string& path, const std::vector<std::string>& frames, bool readLate) {
    // A failed connection gives an empty Answer, zero of both, so the caller's count checks fail
    // rather than hang.
    Answer answer;
    const int fd = connectTo(path);
    if (fd < 0)
        return answer;
    std::thread reader;
    // When answers are read as they come, the reader runs before any frame is written, so
    // acknowledgements are drained while the writing goes on.
    if (!readLate)
        reader = std::thread([&] { readAnswer(fd, answer); });
    for (const auto& frame : frames)
        if (!sendAll(fd, frame))
            break;
    ::shutdown(fd, SHUT_WR);
    // shutdown(SHUT_WR) has already told the receiver that no more frames come, so the reading
    // here ends once the receiver closes its side.
    if (readLate)
        readAnswer(fd, answer);
    else
        reader.join();
    ::close(fd);
    return answer;
}

// The UCMS parameter holds the sequence number followed by `padding` dots. For example,
// testEvent(7, 3) carries "7...". std::stoi stops at the first dot, so a handler gets 7 back.
platform::AppleEvent testEvent(int sequence, std::size_t padding) {
    platform::AppleEvent e;
    e.eventClass = platform::fourCharCode("GURL");
    e.eventID = platform::fourCharCode("TEST");
    e.parameters.push_back(
        {platform::fourCharCode("UCMS"), 0, std::to_string(sequence) + std::string(padding, '.')});
    return e;
}

class SocketTest : public ControllerFixture {
protected:
    SocketTest() {
        startController();
        // The controller is started before the server, and the server listens with the default
        // limits. Tests that need other limits call listen again.
        listen({});
    }
    ~SocketTest() override { server->stop(); }

    // (Re)starts the server with these limits.
    void listen(const platform::SocketLimits& limits) {
        // Any running server is stopped before the new one is made, so only one of them is serving
        // at a time.
        if (server)
            server->stop();
        server = std::make_unique<platform::SocketMessageServer>(fs, loop, channel, log, limits);
        std::string error;
        if (!server->start(error))
            ADD_FAILURE() << error;
        // The log is cleared after start, so that tests counting all the log lines, such as the 30
        // in the ordering test, see only the lines their messages caused.
        logSink->clear();
    }

    static std::string frameFor(const Dictionary& message) {
        return platform::frame::encode(platform::makeMessageEvent(message));
    }

    // A child process that writes raw bytes over one connection and exits with 0 when the
    // receiver closed the connection or answered. `asUser` drops root first.
    pid_t sendRaw(const std::string& bytes, uid_t asUser = 0) {
        // The path is read before the fork. The child ends with _exit, so that neither the test
        // framework's nor the parent's cleanup runs twice. The child's exit codes are: 3 when
        // setuid fails, 4 when connect fails, 5 when a send fails, and 0 once it has read to the
        // end.
        const std::string path = server->socketPath();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The user is dropped before the socket is made, so the connection carries the other
            // user's credentials.
            if (asUser != 0 && ::setuid(asUser) != 0)
                ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                ::_exit(4);
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n =
                    ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    ::_exit(5);
                done += static_cast<std::size_t>(n);
            }
            ::shutdown(fd, SHUT_WR);
            char buf[64];
            // Drains every reply until the receiver closes, so the child's exit comes after the
            // receiver is done with the connection.
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            ::_exit(0);
        }
        return pid;
    }

    // The sender's exit code; -1 when it was killed or had to be killed after the deadline.
    int wait(pid_t pid) { return finishChild(pid, 30s).exitCode; }

    // runUntil is used here rather than eventually: the full-queue test shows that only runUntil
    // lets the UI thread take queued messages. A log line that depends on that handling therefore
    // needs runUntil.
    bool logged(const std::string& line, double seconds = 5) {
        return runUntil([&] { return logSink->contains(line); }, seconds);
    }

    std::unique_ptr<platform::SocketMessageServer> server;
};

} // namespace

TEST_F(SocketTest, FramesFromAnotherProcessArriveInOrder) {
    std::string bytes;
    for (int i = 0; i < 20; ++i)
        bytes += frameFor(i % 2 ? Dictionary{{"CMD_ID", 1}}
                                : Dictionary{{"CMD_ID", 3}, {"DEVICE_STATE", false}});
    const pid_t child = sendRaw(bytes);
    // The last frame, i = 19, is odd, so the tenth "Init Command" means every frame has been
    // handled.
    ASSERT_TRUE(runUntil([&] { return logSink->count("Init Command") == 10; }));
    EXPECT_EQ(wait(child), 0);
    const auto lines = logSink->lines();
    ASSERT_EQ(lines.size(), 30u);
    // `at` walks the log lines while `i` walks the frames, advancing by two for Init messages and
    // by one for device-state messages.
    for (std::size_t i = 0, at = 0; i < 20; ++i) {
        if (i % 2) {
            EXPECT_EQ(lines[at++], "quorlan:Deal the Init message");
            EXPECT_EQ(lines[at++], "Init Command");
        } else {
            EXPECT_EQ(lines[at++], "Device State Command");
        }
    }
}

TEST_F(SocketTest, BadFramesAndForeignSendersAreRefusedAndTheNextMessageStillArrives) {
    const std::string good = frameFor(Dictionary{{"CMD_ID", 1}});
    // Keeps the good frame's first 8 bytes and then announces 0x11 = 17 parameters, one more than
    // the allowed 16.
    std::string tooManyParameters = good.substr(0, 8) + std::string("\0\0\0\x11", 4);
    // One UCMS utf8 parameter that announces 2 MiB. The frame is refused from its announced size,
    // above 1048576 bytes, without that data ever being sent.
    std::string oversized = good.substr(0, 8) + std::string("\0\0\0\x01", 4) + "UCMSutf8" +
                            std::string("\x00\x20\x00\x00", 4); // 2 MiB announced
    // A well-formed frame whose data is a property list holding an array, not a dictionary.
    const std::string notADictionary = platform::frame::encode([] {
        platform::AppleEvent e = platform::makeMessageEvent(Dictionary{});
        e.parameters[0].data = plist::toXml(plist::Value(plist::Array{plist::Value(1)}));
        return e;
    }());
    struct Case {
        const char* name;
        std::string bytes;
        uid_t user;
        const char* logLine;
    };
    const Case cases[] = {
        {"too many parameters", tooManyParameters, 0,
         "Message dropped: frame has 17 parameters, more than 16"},
        {"oversized", oversized, 0, "Message dropped: frame is larger than 1048576 bytes"},
        {"truncated", good.substr(0, good.size() - 3), 0,
         "Message dropped: the sender closed in the middle of a frame"},
        {"not a dictionary", notADictionary, 0,
         "Message dropped: its data is not a property-list dictionary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logSink->clear();
        // The result is not checked, because the receiver may close before every byte has been
        // sent, which gives exit code 5.
        wait(sendRaw(c.bytes, c.user));
        EXPECT_TRUE(logged(c.logLine));
        EXPECT_FALSE(logSink->contains("Init Command"));
        // After every bad frame a good one must still be handled, so a refusal never stops the
        // server from taking later messages.
        wait(sendRaw(good));
        EXPECT_TRUE(logged("Init Command"));
    }
}

TEST_F(SocketTest, ASenderOfAnotherUserCannotDeliver) {
    // The other user is 65534. Opening the folder and socket modes lets the connection reach the
    // server, so the refusal can come only from its credential check.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // The folder and the socket are owner-only; open them up to reach the credential check.
    const std::string folder = fs.resolve(platform::kSandboxRuntimeFolder);
    ::chmod(fs.root().c_str(), 0755);
    ::chmod((fs.root() + "/tmp").c_str(), 0755);
    ::chmod(folder.c_str(), 0777);
    ::chmod(server->socketPath().c_str(), 0777);
    const pid_t child = sendRaw(frameFor(Dictionary{{"CMD_ID", 1}}), 65534);
    const int status = wait(child);
    // 5 is accepted because the server may close the connection before the child has sent the
    // whole frame.
    EXPECT_TRUE(status == 0 || status == 5) << "the child could not connect: " << status;
    EXPECT_TRUE(logged("Message refused: the sender runs as user 65534"));
    EXPECT_FALSE(logSink->contains("Init Command"));
    wait(sendRaw(frameFor(Dictionary{{"CMD_ID", 1}})));
    EXPECT_TRUE(logged("Init Command"));
}

TEST_F(SocketTest, TheSendToolReportsWhetherItDelivered) {
    std::string error;
    EXPECT_TRUE(platform::sendMessageEvent(
        fs, platform::makeMessageEvent(Dictionary{{"CMD_ID", 1}}), error))
        << error;
    EXPECT_TRUE(logged("Init Command"));
    server->stop();
    // With the server stopped, the send tool returns false and sets an error message instead of
    // waiting.
    EXPECT_FALSE(platform::sendMessageEvent(
        fs, platform::makeMessageEvent(Dictionary{{"CMD_ID", 1}}), error));
    EXPECT_FALSE(error.empty());
}

TEST_F(SocketTest, TricklingSendersAreDroppedAtTheirDeadlineWhileAWholeMessageGetsThrough) {
    // 64 senders each send one byte of a frame every 250 ms: the frame would take minutes.
    const auto deadline = 2s;
    listen({.frameDeadline = deadline});
    const std::string path = server->socketPath();
    // The 400-byte pad makes the frame several hundred bytes long. At one byte per 250 ms, that
    // would take well over a minute.
    const std::string frame = frameFor(Dictionary{{"CMD_ID", 1}, {"PAD", std::string(400, 'x')}});
    struct Trickler {
        std::thread thread;
        // Stays zero when the thread gave up on its own safety limit, which then fails the GE
        // check below.
        Clock::duration droppedAfter{}; // from its first byte; zero when never dropped
    };
    std::vector<Trickler> tricklers(64);
    std::atomic<int> started{0};
    for (auto& t : tricklers) {
        // `mine` binds to this thread's own slot. The vector is never resized afterwards, so the
        // reference stays valid.
        t.thread = std::thread([&, &mine = t] {
            const int fd = connectTo(path);
            if (fd < 0)
                return;
            const auto first = Clock::now();
            ++started;
            for (char byte : frame) {
                // Stops on the first failed send, and records the time below.
                if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
                    break;
                pollfd p{fd, POLLIN, 0};
                char answer = 0;
                // A readable socket whose read returns 0 or less means the server closed the
                // connection, so the trickler stops and records how long it lasted. A byte that is
                // read in full is a reply, and the trickling goes on.
                if (::poll(&p, 1, 250) > 0 && ::read(fd, &answer, 1) <= 0)
                    break;
                // Safety limit: a trickler still going 5 s past the deadline gives up, leaving
                // droppedAfter at zero.
                if (Clock::now() - first > deadline + 5s) {
                    ::close(fd);
                    return;
                }
            }
            mine.droppedAfter = Clock::now() - first;
            ::close(fd);
        });
    }
    // Every trickler holds a connection before the send tool runs, so the tool competes with all
    // 64.
    ASSERT_TRUE(eventually([&] { return started == 64; }, 5s));

    // tallowick-send, as the dashboard's message, is taken in the meantime.
    const auto sendStart = Clock::now();
    EXPECT_EQ(runProgram({binDir() + "/tallowick-send", "CMD_ID:int=1"},
                         {{"TALLOWICK_ROOT", fs.root()}}, 10),
              0);
    const auto sendTook = Clock::now() - sendStart;
    // The tool must get through in under 2 s, well inside the tricklers' deadline, while all of
    // them are still connected.
    EXPECT_LT(sendTook, 2s) << std::chrono::duration<double>(sendTook).count() << " s";
    EXPECT_TRUE(logged("Init Command"));

    Clock::duration earliest = Clock::duration::max(), latest{};
    for (auto& t : tricklers) {
        t.thread.join();
        const double after = std::chrono::duration<double>(t.droppedAfter).count();
        EXPECT_GE(t.droppedAfter, deadline) << after << " s";
        // Each trickler is dropped between 2 s and 3.5 s after its first byte. Because that byte
        // is sent after connecting, the connect time does not count.
        EXPECT_LT(t.droppedAfter, deadline + 1500ms) << after << " s";
        earliest = std::min(earliest, t.droppedAfter);
        latest = std::max(latest, t.droppedAfter);
    }
    std::printf("tallowick-send: %.3f s; tricklers dropped %.3f s to %.3f s after their first "
                "byte\n",
                std::chrono::duration<double>(sendTook).count(),
                std::chrono::duration<double>(earliest).count(),
                std::chrono::duration<double>(latest).count());
    // Exactly one drop line per trickler, so none of them was dropped twice or missed.
    EXPECT_EQ(logSink->count("Message dropped: the frame was not whole 2 seconds after its first "
                             "byte"),
              64u);
}

TEST_F(SocketTest, AFullQueueStopsTheReadingUntilTheUIThreadTakesFrames) {
    // The queue cap is 1 MiB and each frame carries about 100 KiB of padding. With 40 frames,
    // about 4 MiB is sent in all.
    constexpr std::size_t kCap = std::size_t{1024} * 1024;
    constexpr std::size_t kPadding = std::size_t{100} * 1024;
    constexpr int kFrames = 40;
    listen({.queuedBytes = kCap});
    std::vector<int> handled;
    channel.setEventHandler(
        platform::fourCharCode("GURL"), platform::fourCharCode("TEST"),
        [&](const platform::AppleEvent& e) { handled.push_back(std::stoi(e.parameters[0].data)); });
    std::string bytes;
    for (int i = 0; i < kFrames; ++i)
        bytes += platform::frame::encode(testEvent(i, kPadding));
    // Sequence numbers 0–9 are one byte shorter than 10–39, so this is the average frame size.
    const std::size_t frameBytes = bytes.size() / kFrames;

    const int fd = connectTo(server->socketPath());
    ASSERT_GE(fd, 0);
    Answer answer;
    std::atomic<std::size_t> acks{0};
    std::thread reader([&] { readAnswer(fd, answer, &acks); });
    std::thread writer([&] {
        sendAll(fd, bytes);
        ::shutdown(fd, SHUT_WR);
    });

    // Nothing runs on the UI thread yet: the reader takes frames up to the cap and stops.
    const std::size_t atCap = (kCap + frameBytes - 1) / frameBytes;
    EXPECT_TRUE(eventually([&] { return acks == atCap; }, 5s)) << acks;
    // For half a second no further acknowledgement may come, which shows that the reading has
    // stopped and not merely slowed.
    EXPECT_FALSE(eventually([&] { return acks > atCap; }, 500ms)) << acks;
    // Nothing has run the UI thread, so no handler has been called yet.
    EXPECT_TRUE(handled.empty());

    // Once the UI thread takes them, the rest follow, each handled in order.
    EXPECT_TRUE(runUntil([&] { return handled.size() == kFrames; }, 20));
    writer.join();
    reader.join();
    ::close(fd);
    EXPECT_EQ(answer.acks, std::size_t{kFrames});
    EXPECT_EQ(answer.other, 0u);
    // The handler parsed each sequence number, so order is checked as handled[i] == i.
    for (int i = 0; i < static_cast<int>(handled.size()); ++i)
        EXPECT_EQ(handled[static_cast<std::size_t>(i)], i);
}

TEST_F(SocketTest, SendersThatHoldTheReaderGiveWayToTheNextOne) {
    struct Case {
        const char* name;
        platform::SocketLimits limits;
        // Each holder starts a frame and then sends nothing more.
        int holders;           // connections that start a frame and stop
        std::size_t bytesEach; // of a frame of 1 MiB
        const char* logLine;
    };
    // In the first case 8 holders fill 8 connections, and the send tool is the ninth. In the
    // second case six holders of 900 KiB each make 5,400 KiB, over the 4,096 KiB budget for
    // unfinished frames.
    const Case cases[] = {
        {"more senders than connections",
         {.connections = 8},
         8,
         20,
         "Message sender dropped: too many senders at once, the one nearest its deadline gives "
         "way"},
        {"unfinished frames over their budget",
         {.incompleteBytes = std::size_t{4} * 1024 * 1024},
         6,
         std::size_t{900} * 1024,
         "Message dropped: too many unfinished frames at once, the oldest one gives way"},
    };
    // The padding brings the frame close to 1 MiB, so each holder's slice lies inside one frame
    // and never completes it.
    const std::string big = platform::frame::encode(testEvent(0, 1024 * 1024 - 64));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listen(c.limits);
        std::vector<int> holders;
        for (int i = 0; i < c.holders; ++i) {
            holders.push_back(connectTo(server->socketPath()));
            ASSERT_TRUE(sendAll(holders.back(), std::string_view(big).substr(0, c.bytesEach)));
        }
        // The first holder began first: it is the one to give way.
        std::string error;
        EXPECT_TRUE(platform::sendMessageEvent(
            fs, platform::makeMessageEvent(Dictionary{{"CMD_ID", 1}}), error))
            << error;
        EXPECT_TRUE(logged("Init Command"));
        EXPECT_TRUE(logged(c.logLine));
        pollfd p{holders.front(), POLLIN, 0};
        char byte = 0;
        // A closed connection reports readable, so poll gives 1 within 5 s.
        EXPECT_EQ(::poll(&p, 1, 5000), 1);
        // (Reset rather than ended when it went before all its bytes were read.)
        EXPECT_LE(::read(holders.front(), &byte, 1), 0) << "the first holder is closed";
        for (int fd : holders)
            ::close(fd);
    }
}

// The real program in a sandbox root, its socket reached as a hostile or a busy sender would.
class SocketProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Under AddressSanitizer freed memory is held back in quarantine: without it, the
        // program's resident memory stays the program's own (the option is ignored otherwise).
        const char* options = std::getenv("ASAN_OPTIONS");
        // The new options are appended after any already set, so settings from the environment are
        // kept.
        std::string asan = options && *options ? std::string(options) + ":" : std::string();
        asan += "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        ASSERT_TRUE(program.start({{"ASAN_OPTIONS", asan}}));
        // The socket path is found from the sandbox root, as another process would find it.
        socket = platform::findMessageSocket(platform::PosixFileSystem(root.path()));
    }

    // The program's resident memory in bytes, from /proc; its pid from the socket's peer.
    std::size_t residentBytes() {
        // The pid is taken once, from the peer credentials of a short connection, and kept in
        // `pid` for later samples.
        if (pid <= 0) {
            const int fd = connectTo(socket);
            ucred cred{};
            socklen_t length = sizeof cred;
            if (fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0)
                pid = cred.pid;
            ::close(fd);
        }
        // VmRSS is given in kB. stoul skips the leading blanks and stops at " kB", so 2048 becomes
        // 2,097,152 bytes. When there is no such line, the result is 0.
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stoul(line.substr(6)) * 1024;
        return 0;
    }

    std::size_t initCommands() const {
        const auto lines = program.logLines();
        // Counts only exact "Init Command" lines.
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "Init Command"));
    }

    TempRoot root;
    ProgramRunner program{root.path()};
    std::string socket;
    pid_t pid = -1;
};

TEST_F(SocketProgramTest, EveryPipelinedFrameIsAcknowledgedOnce) {
    const std::string frame =
        platform::frame::encode(platform::makeMessageEvent(Dictionary{{"CMD_ID", 8}}));
    // The same frame is sent 20,000 times, in one run reading late and in one reading as it goes.
    // Each frame must give exactly one 'K' and no other byte.
    const std::vector<std::string> frames(20000, frame);
    for (const bool readLate : {true, false}) {
        SCOPED_TRACE(readLate ? "acknowledgements read at the end" : "read as they come");
        const Answer answer = pipeline(socket, frames, readLate);
        EXPECT_EQ(answer.acks, 20000u);
        EXPECT_EQ(answer.other, 0u);
    }
    // Every one was handled, in order, before the next message.
    EXPECT_EQ(program.send({"CMD_ID:int=1"}), 0);
    EXPECT_TRUE(program.waitForLog("^Init Command$"));
}

TEST_F(SocketProgramTest, ManyLargeFramesKeepTheMemoryWithinItsBound) {
#if defined(TALLOWICK_TSAN)
    GTEST_SKIP() << "ThreadSanitizer's own memory would be counted as the program's";
#endif
    // Warmed up by one message, then idle.
    ASSERT_EQ(program.send({"CMD_ID:int=1"}), 0);
    ASSERT_TRUE(program.waitForLog("^Init Command$"));
    const std::size_t idle = residentBytes();
    ASSERT_GT(idle, 0u);

    // 1,500 frames of 1 MiB (a dictionary the program parses, and drops), from 4 senders.
    Dictionary message{{"CMD_ID", 8}, {"PAD", std::string()}};
    // The overhead is measured with an empty PAD, so a PAD of kMaxFrameBytes minus that overhead
    // makes the frame exactly the largest allowed size. The ASSERT below confirms the sum.
    const std::size_t overhead =
        platform::frame::encode(platform::makeMessageEvent(message)).size();
    message.set("PAD", std::string(platform::frame::kMaxFrameBytes - overhead, 'x'));
    const std::string frame = platform::frame::encode(platform::makeMessageEvent(message));
    ASSERT_EQ(frame.size(), platform::frame::kMaxFrameBytes);
    // 375 frames for each of 4 senders gives 1,500 frames, each of 1 MiB.
    const std::vector<std::string> frames(375, frame);

    std::atomic<bool> done{false};
    std::atomic<std::size_t> peak{idle};
    // Samples every 10 ms. Only this thread writes peak, so it never falls below idle and peak −
    // idle cannot wrap.
    std::thread sampler([&] {
        while (!done) {
            peak = std::max<std::size_t>(peak, residentBytes());
            std::this_thread::sleep_for(10ms);
        }
    });
    std::vector<std::thread> senders;
    std::vector<Answer> answers(4);
    for (auto& answer : answers)
        senders.emplace_back([&, &mine = answer] { mine = pipeline(socket, frames, true); });
    for (auto& sender : senders)
        sender.join();
    // Handled to the last one before the next message.
    EXPECT_EQ(program.send({"CMD_ID:int=1"}), 0);
    // Two Init Commands are expected: the warm-up and this final message. The final one is handled
    // only after every large frame before it.
    EXPECT_TRUE(eventually([&] { return initCommands() == 2; }, 60s));
    done = true;
    sampler.join();

    std::size_t acks = 0;
    for (const auto& answer : answers)
        acks += answer.acks;
    EXPECT_EQ(acks, 1500u);
    const double above = static_cast<double>(peak - idle) / (1024 * 1024);
    // The figure is stored in the test's XML report as well as printed.
    RecordProperty("resident_mib_above_idle", std::to_string(above));
    // The bound is 64 MiB above idle, against 1,500 MiB sent in total.
    EXPECT_LT(peak - idle, 64u * 1024 * 1024) << above << " MiB above idle";
    std::printf("resident memory: %.1f MiB idle, %.1f MiB above at its peak\n",
                static_cast<double>(idle) / (1024 * 1024), above);
}
