// Whole-process figures, each next to its baseline in the same run:
//
//   bench_processes roundtrip ROOT [ROUNDS]
//     A CMD_DEVICE_STATE sent with tallowick-send's client code to a running tallowick until
//     its handler has run. Messages are handled one at a time in their order, and the device
//     state changes nothing visible when idle, so each round sends it followed by a
//     CMD_UE_PROCESS whose bar value appears in the trace: that line is the end point.
//     Baseline: the same two frames, each written to a Unix socket, read back by another process
//     that parses the property list once with libplist and answers "K".
//
//   bench_processes startup ROOT EMPTY_PROGRAM [ROUNDS]
//     tallowick (headless) from its start to the trace line "application ready", and its
//     resident memory a second later, idle; baseline: EMPTY_PROGRAM, linked against the same
//     libraries, from its start to its exit.
//
//   bench_processes qtstart ROOT BARE_QT_WINDOW BARE_QT_WINDOW_LINKED [ROUNDS]
//     tallowick with the Qt window set from its start until its first window is drawn: it is
//     started, and as soon as it takes messages the dashboard's update request (a check the user
//     asked for) opens the wait window; the end point is that window's first line in the
//     geometry file, written when it is drawn. Then its resident memory a second later, with
//     the window up. Baseline: BARE_QT_WINDOW_LINKED, a bare Qt Widgets program that shows one
//     window and is loaded with the same other libraries as tallowick (as the empty program
//     above), from its start until that window is drawn, and its memory a second later; the
//     same against BARE_QT_WINDOW, without those libraries, as a FIGURE line. On the display
//     of the environment (scripts/bench starts a virtual X server), offscreen without one.
//
// Each prints RATIO lines for scripts/bench; times are medians.

#include <fcntl.h>
#include <plist/plist.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "platform/AppleEvent.h"
#include "platform/FileSystem.h"
#include "platform/MessageChannel.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/SocketTransport.h"

using namespace tallowick;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench_processes: %s\n", why.c_str());
    std::exit(1);
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void printRatio(const char* figure, double ours, double baseline, double goal, const char* unit) {
    const double ratio = baseline > 0 ? ours / baseline : 0;
    std::printf("RATIO %s | ours %.3f %s | baseline %.3f %s | %.2fx | goal <= %.1fx%s\n", figure,
                ours, unit, baseline, unit, ratio, goal, ratio <= goal ? "" : " MISSED");
}

// Follows a growing trace file and waits, without polling, for a line that contains a text.
class TraceFollower {
public:
    explicit TraceFollower(const std::string& path) : m_path(path) {
        m_inotify = ::inotify_init1(IN_CLOEXEC);
        const std::string folder = path.substr(0, path.rfind('/'));
        if (m_inotify < 0 ||
            ::inotify_add_watch(m_inotify, folder.c_str(), IN_MODIFY | IN_CREATE) < 0)
            fail("inotify");
    }
    ~TraceFollower() {
        if (m_fd >= 0)
            ::close(m_fd);
        ::close(m_inotify);
    }

    // True once a line holding `text` has been written after those already seen.
    bool waitFor(const std::string& text, double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (scan(text))
                return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_inotify, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
                char events[4096];
                (void)::read(m_inotify, events, sizeof events);
            }
        }
    }

private:
    bool scan(const std::string& text) {
        if (m_fd < 0)
            m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        char chunk[65536];
        ssize_t n;
        while ((n = ::read(m_fd, chunk, sizeof chunk)) > 0)
            m_pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = m_pending.find('\n')) != std::string::npos) {
            const bool found = m_pending.compare(0, end, text) == 0 ||
                               m_pending.substr(0, end).find(text) != std::string::npos;
            m_pending.erase(0, end + 1);
            if (found)
                return true;
        }
        return false;
    }

    std::string m_path;
    int m_inotify = -1;
    int m_fd = -1;
    std::string m_pending;
};

// Our environment with the "NAME=value" entries added; output and errors to /dev/null.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    test::ChildStart start;
    start.argv = args;
    start.addEnvironment(extraEnv);
    start.outputFile = start.errorFile = "/dev/null";
    const pid_t pid = test::startChild(start);
    if (pid < 0)
        fail("cannot start " + args[0]);
    return pid;
}

// Ends the program with SIGTERM (SIGKILL when it takes longer than ten seconds).
void stop(pid_t pid) {
    test::stopChild(pid, SIGTERM, std::chrono::seconds(10));
}

// Waits for a process that ends by itself; a benchmark whose process hangs fails.
void awaitEnd(pid_t pid, const char* what) {
    if (!test::finishChild(pid, std::chrono::seconds(60)).ended)
        fail(std::string(what) + " did not end");
}

long rssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::string tallowickPath() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        fail("readlink");
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind("/bench/")) + "/bin/tallowick";
}

struct Program {
    pid_t pid;
    std::unique_ptr<TraceFollower> trace;
};

Program startTallowick(const std::string& root, const std::string& tracePath,
                       std::vector<std::string> env = {"TALLOWICK_UI=headless"}) {
    std::remove(tracePath.c_str());
    Program p{0, std::make_unique<TraceFollower>(tracePath)};
    env.push_back("TALLOWICK_ROOT=" + root);
    env.push_back("TALLOWICK_TRACE=" + tracePath);
    p.pid = spawn({tallowickPath()}, env);
    return p;
}

// ---- round trip ----

// The baseline's receiver: takes one connection at a time, reads a frame, parses its data once
// with libplist, answers "K".
void baselineReceiver(int listenFd, int frames) {
    for (int i = 0; i < frames; ++i) {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string bytes;
        char chunk[8192];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            bytes.append(chunk, static_cast<std::size_t>(n));
            const platform::frame::DecodeResult r = platform::frame::decode(bytes);
            if (r.status == platform::frame::DecodeStatus::Complete) {
                const std::string& data = r.event.parameters.front().data;
                plist_t root = nullptr;
                plist_from_xml(data.data(), static_cast<uint32_t>(data.size()), &root);
                plist_free(root);
                break;
            }
        }
        (void)::write(fd, "K", 1);
        ::close(fd);
    }
}

void baselineSend(const std::string& socketPath, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("baseline connect");
    (void)::write(fd, bytes.data(), bytes.size());
    char k = 0;
    if (::read(fd, &k, 1) != 1 || k != 'K')
        fail("baseline answer");
    ::close(fd);
}

int roundTrip(const std::string& root, int rounds) {
    const std::string tracePath = root + "/bench-roundtrip.trace";
    Program program = startTallowick(root, tracePath);
    if (!program.trace->waitFor("application ready", 30))
        fail("tallowick did not become ready");
    const platform::PosixFileSystem fs(root);

    const auto deviceState = [](int i) {
        return platform::makeMessageEvent(plist::Dictionary{
            {"CMD_ID", 3}, {"DEVICE_STATE", i % 2 == 0}, {"DEVICE_TYPE", "QV230"}});
    };
    // The marker's bar value differs from round to round, so each round writes its own line.
    const auto marker = [](int i) {
        return platform::makeMessageEvent(plist::Dictionary{
            {"CMD_ID", 6}, {"UPDA_PROCESS", (1 + i % 98) / 100.0}, {"UPDA_STATE", 99}});
    };

    std::vector<double> ours, acknowledged;
    for (int i = 0; i < rounds; ++i) {
        std::string error;
        // Built before the clock starts, as the baseline's bytes are.
        const platform::AppleEvent first = deviceState(i);
        const platform::AppleEvent second = marker(i);
        const auto start = Clock::now();
        if (!platform::sendMessageEvent(fs, first, error) ||
            !platform::sendMessageEvent(fs, second, error))
            fail("send: " + error);
        acknowledged.push_back(ms(Clock::now() - start));
        if (!program.trace->waitFor("m_ProcessBar value=" + std::to_string(1 + i % 98), 10))
            fail("the marker's trace line did not come");
        ours.push_back(ms(Clock::now() - start));
    }
    stop(program.pid);

    const std::string socketPath = root + "/bench-baseline.sock";
    ::unlink(socketPath.c_str());
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 16) != 0)
        fail("baseline socket");
    // The receiver is a process of its own, as tallowick is: a switch between two processes
    // costs more than one between two threads of a process.
    const pid_t receiver = ::fork();
    if (receiver < 0)
        fail("fork");
    if (receiver == 0) {
        baselineReceiver(listenFd, 2 * rounds);
        std::_Exit(0);
    }
    std::vector<double> baseline;
    for (int i = 0; i < rounds; ++i) {
        const std::string first = platform::frame::encode(deviceState(i));
        const std::string second = platform::frame::encode(marker(i));
        const auto start = Clock::now();
        baselineSend(socketPath, first);
        baselineSend(socketPath, second);
        baseline.push_back(ms(Clock::now() - start));
    }
    awaitEnd(receiver, "the baseline receiver");
    ::close(listenFd);
    ::unlink(socketPath.c_str());
    printRatio("message round trip (CMD_DEVICE_STATE until handled)", median(ours),
               median(baseline), 2.0, "ms");
    std::printf("FIGURE message round trip, of which both frames acknowledged | %.3f ms\n",
                median(acknowledged));
    return 0;
}

// ---- start-up and idle memory ----

int startup(const std::string& root, const std::string& emptyProgram, int rounds) {
    const std::string tracePath = root + "/bench-startup.trace";
    std::vector<double> ours, baseline;
    long rss = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        Program program = startTallowick(root, tracePath);
        if (!program.trace->waitFor("application ready", 30))
            fail("tallowick did not become ready");
        ours.push_back(ms(Clock::now() - start));
        if (i == 0) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            rss = rssKiB(program.pid);
        }
        stop(program.pid);

        const auto baselineStart = Clock::now();
        const pid_t empty = spawn({emptyProgram}, {});
        awaitEnd(empty, "the empty program");
        baseline.push_back(ms(Clock::now() - baselineStart));
    }
    printRatio("start to \"application ready\" (headless)", median(ours), median(baseline), 1.5,
               "ms");
    std::printf("FIGURE idle resident memory of tallowick | %.1f MB | goal <= 15 MB%s\n",
                static_cast<double>(rss) / 1024, rss <= 15L * 1024 ? "" : " MISSED");
    return 0;
}

// ---- the Qt window set: start to the first window, and memory with it up ----

// The window platform the Qt programs get from this environment.
std::string qtPlatform() {
    const char* named = std::getenv("QT_QPA_PLATFORM");
    if (named && *named)
        return named;
    const char* display = std::getenv("DISPLAY");
    return display && *display ? "xcb" : "offscreen";
}

// A bare Qt window's start until it is drawn, and (when `rss` is given) its memory a second
// later.
double bareWindow(const std::string& program, const std::string& platformName,
                  const std::string& shownPath, long* rss) {
    std::remove(shownPath.c_str());
    TraceFollower shown(shownPath);
    const auto start = Clock::now();
    const pid_t bare = spawn({program, shownPath}, {"QT_QPA_PLATFORM=" + platformName});
    if (!shown.waitFor("shown", 30))
        fail("the bare window was not drawn");
    const double took = ms(Clock::now() - start);
    if (rss) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        *rss = rssKiB(bare);
    }
    stop(bare);
    return took;
}

int qtStart(const std::string& root, const std::string& bareProgram,
            const std::string& linkedProgram, int rounds) {
    const std::string platformName = qtPlatform();
    const std::string tracePath = root + "/bench-qtstart.trace";
    const std::string geometryPath = root + "/bench-qtstart.geometry";
    const std::string shownPath = root + "/bench-bare.shown";
    const platform::PosixFileSystem fs(root);
    const platform::AppleEvent request =
        platform::makeMessageEvent(plist::Dictionary{{"CMD_ID", 2},
                                                     {"OS", "Linux"},
                                                     {"DEVICE_TYPE", "QV230"},
                                                     {"UI_VERSION", "1.0"},
                                                     {"FW_VERSION", "1.0"},
                                                     {"UNSIGNED_ID", "bench"},
                                                     {"CLIENT_GROUP", "1"},
                                                     {"LANGUAGE", "en"},
                                                     {"EXTERN_PARA", ""},
                                                     {"UPDATE_MODE", 1}});

    std::vector<double> ours, linked, bare;
    long oursRss = 0, linkedRss = 0, bareRss = 0;
    for (int i = 0; i < rounds; ++i) {
        std::remove(geometryPath.c_str());
        TraceFollower geometry(geometryPath);
        const auto start = Clock::now();
        Program program = startTallowick(root, tracePath,
                                         {"TALLOWICK_UI=qt", "QT_QPA_PLATFORM=" + platformName,
                                          "TALLOWICK_GEOMETRY=" + geometryPath});
        if (!program.trace->waitFor("application ready", 30))
            fail("tallowick did not become ready");
        std::string error;
        if (!platform::sendMessageEvent(fs, request, error))
            fail("send: " + error);
        if (!geometry.waitFor("m_WaitWnd ", 30))
            fail("the wait window was not drawn");
        ours.push_back(ms(Clock::now() - start));
        if (i == 0) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            oursRss = rssKiB(program.pid);
        }
        stop(program.pid);

        linked.push_back(
            bareWindow(linkedProgram, platformName, shownPath, i == 0 ? &linkedRss : nullptr));
        bare.push_back(
            bareWindow(bareProgram, platformName, shownPath, i == 0 ? &bareRss : nullptr));
    }
    const auto mb = [](long kib) { return static_cast<double>(kib) / 1024; };
    const std::string where = " (Qt, " + platformName + ")";
    printRatio(("start to the first window drawn" + where).c_str(), median(ours), median(linked),
               1.3, "ms");
    printRatio(("resident memory with the window up" + where).c_str(), mb(oursRss), mb(linkedRss),
               1.2, "MB");
    std::printf("FIGURE the same against a bare Qt window without the program's other libraries"
                " | start %.3f ms, %.2fx | memory %.1f MB, %.2fx\n",
                median(bare), median(ours) / median(bare), mb(bareRss),
                static_cast<double>(oursRss) / static_cast<double>(bareRss));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "roundtrip" && argc >= 3)
        return roundTrip(argv[2], argc > 3 ? std::atoi(argv[3]) : 200);
    if (what == "startup" && argc >= 4)
        return startup(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 20);
    if (what == "qtstart" && argc >= 5)
        return qtStart(argv[2], argv[3], argv[4], argc > 5 ? std::atoi(argv[5]) : 20);
    std::fprintf(stderr, "usage: bench_processes roundtrip ROOT [ROUNDS]\n"
                         "       bench_processes startup ROOT EMPTY_PROGRAM [ROUNDS]\n"
                         "       bench_processes qtstart ROOT BARE_QT_WINDOW BARE_QT_WINDOW_LINKED "
                         "[ROUNDS]\n");
    return 2;
}
