#include "platform/posix/SocketTransport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tallowick::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Reads from one sender in one turn of the reader, before the others get theirs.
constexpr int kReadsPerTurn = 16;
constexpr std::size_t kReadChunk = 65536;

bool makeAddress(const std::string& path, sockaddr_un& addr, std::string& error) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        error = "the socket path " + path + " is too long for a Unix socket";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Only the same user or root may send.
bool peerAllowed(int fd, uid_t& peerUid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    peerUid = cred.uid;
    return cred.uid == ::getuid() || cred.uid == 0;
}

struct Connection {
    std::string buffer;             // the bytes of the frame under way
    Clock::time_point frameStart;   // when its first byte arrived
    Clock::time_point lastActivity; // the last byte read or acknowledgement written
    std::size_t acksOwed = 0;       // frames taken and not yet acknowledged
    bool reading = true;            // false once the sender has closed its side or was refused
};

// A frame under way must be whole by its deadline; otherwise the connection must show some
// activity within the same time.
Clock::time_point deadlineOf(const Connection& c, Clock::duration limit) {
    return (c.buffer.empty() ? c.lastActivity : c.frameStart) + limit;
}

} // namespace

// Bytes of frames posted to the UI thread and not yet handled there. The posted tasks share it
// and may outlive the server.
class SocketMessageServer::Backlog {
public:
    explicit Backlog(std::size_t cap)
        : m_cap(cap), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Backlog() {
        if (m_wake >= 0)
            ::close(m_wake);
    }
    Backlog(const Backlog&) = delete;
    Backlog& operator=(const Backlog&) = delete;

    // Readable when the bytes have come back under the cap.
    int wakeFd() const { return m_wake; }
    bool full() const { return m_bytes.load() >= m_cap; }
    void add(std::size_t bytes) { m_bytes += bytes; }
    // On the UI thread, once a frame is handled: wakes the reader when this brings the bytes
    // under the cap (they only ever get there this way, so no wake-up is missed).
    void release(std::size_t bytes) {
        const std::size_t before = m_bytes.fetch_sub(bytes);
        if (before >= m_cap && before - bytes < m_cap) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        }
    }
    void clearWake() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
    }

private:
    const std::size_t m_cap;
    std::atomic<std::size_t> m_bytes{0};
    int m_wake;
};

SocketMessageServer::SocketMessageServer(const FileSystem& fs, MainLoop& loop,
                                         const DirectMessageChannel& channel, Log& log,
                                         SocketLimits limits)
    : m_fs(fs), m_loop(loop), m_channel(channel), m_log(log), m_limits(limits),
      m_socketPath(preferredRuntimeFolder(RuntimeFolderRule::forProcess(fs)) + "/" +
                   kMessageSocketName) {}

SocketMessageServer::~SocketMessageServer() {
    stop();
}

bool SocketMessageServer::start(std::string& error) {
    const std::optional<std::string> folder =
        prepareRuntimeFolder(RuntimeFolderRule::forProcess(m_fs), error);
    if (!folder) {
        error = "no folder for the message socket: " + error;
        return false;
    }
    m_socketPath = *folder + "/" + kMessageSocketName;
    const std::string& path = m_socketPath;
    sockaddr_un addr{};
    if (!makeAddress(path, addr, error))
        return false;

    // A socket that answers belongs to a running instance; one that does not is stale.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(probe);
        if (live) {
            error = "another instance already listens on " + path;
            return false;
        }
    }
    ::unlink(path.c_str());

    m_backlog = std::make_shared<Backlog>(m_limits.queuedBytes);
    if (m_backlog->wakeFd() < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const mode_t old = ::umask(0077);
    const int bound = ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::listen(m_listenFd, 16) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    ::chmod(path.c_str(), 0600);
    setNonBlocking(m_listenFd);
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_reader = std::thread([this] { readerLoop(); });
    return true;
}

void SocketMessageServer::stop() {
    if (m_reader.joinable()) {
        const char byte = 'q';
        [[maybe_unused]] const ssize_t n = ::write(m_wakePipe[1], &byte, 1);
        m_reader.join();
    }
    if (m_listenFd >= 0)
        ::unlink(m_socketPath.c_str());
    for (int* fd : {&m_listenFd, &m_wakePipe[0], &m_wakePipe[1]}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// The reader thread's work: the senders' connections, the frames under way and the
// acknowledgements owed, one turn of waiting and serving after another.
class SocketMessageServer::Reader {
public:
    explicit Reader(SocketMessageServer& server)
        : m_server(server), m_limit(server.m_limits.frameDeadline),
          m_limitSeconds(std::chrono::duration<double>(server.m_limits.frameDeadline).count()),
          m_acks(4096, 'K'), m_backlog(*server.m_backlog) {}

    // Serves until the server's wake pipe says stop (or waiting fails), then closes every
    // connection.
    void run();

private:
    // Deadlines do not run while the reader waits for the UI thread.
    void holdDeadlinesWhilePaused(Clock::time_point now, bool paused);
    // Drops the senders past their deadline; gives the nearest deadline still ahead (at most a
    // second away).
    Clock::time_point dropOverdue(Clock::time_point now);
    // What the next wait listens to: the wake pipe, the backlog's wake-up, the listening socket,
    // then each connection wanted for something now.
    void listenFor(bool paused);
    void acceptSenders(Clock::time_point at);
    void serveReady(Clock::time_point at);
    // Frames still arriving are held within their budget: the sender whose frame began first
    // gives way.
    void holdIncompleteBudget();

    void drop(int fd);
    bool flushAcks(int fd, Connection& c, Clock::time_point now);
    bool takeFrames(Connection& c, Clock::time_point now);
    void postTaken();
    bool serve(int fd, Connection& c, short revents, Clock::time_point now);
    bool readFrames(int fd, Connection& c);

    SocketMessageServer& m_server;
    const Clock::duration m_limit;
    const double m_limitSeconds;
    const std::string m_acks;
    Backlog& m_backlog;
    std::map<int, Connection> m_connections;
    std::size_t m_incomplete = 0; // bytes of frames under way, over all connections
    std::optional<Clock::time_point> m_pausedSince;
    std::vector<std::pair<AppleEvent, std::size_t>> m_taken;
    std::vector<pollfd> m_fds;
};

void SocketMessageServer::readerLoop() {
    Reader(*this).run();
}

void SocketMessageServer::Reader::run() {
    using std::chrono::milliseconds;
    for (;;) {
        const auto now = Clock::now();
        const bool paused = m_backlog.full();
        holdDeadlinesWhilePaused(now, paused);
        const auto nearest = paused ? now + std::chrono::seconds(1) : dropOverdue(now);
        listenFor(paused);
        const auto wait = std::chrono::ceil<milliseconds>(nearest - now).count();
        const int ready =
            ::poll(m_fds.data(), m_fds.size(), static_cast<int>(std::max<long>(0, wait)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready < 0)
            continue;
        if (m_fds[0].revents)
            break;
        if (m_fds[1].revents)
            m_backlog.clearWake();
        const auto at = Clock::now();
        if (m_fds[2].revents & POLLIN)
            acceptSenders(at);
        serveReady(at);
    }
    for (const auto& [fd, c] : m_connections)
        ::close(fd);
}

void SocketMessageServer::Reader::holdDeadlinesWhilePaused(Clock::time_point now, bool paused) {
    // While the reader waits for the UI thread no sender can go on with its frame: the
    // deadlines wait too.
    if (paused && !m_pausedSince)
        m_pausedSince = now;
    if (!paused && m_pausedSince) {
        const auto waited = now - *m_pausedSince;
        for (auto& [fd, c] : m_connections) {
            c.frameStart += waited;
            c.lastActivity += waited;
        }
        m_pausedSince.reset();
    }
}

Clock::time_point SocketMessageServer::Reader::dropOverdue(Clock::time_point now) {
    auto nearest = now + std::chrono::seconds(1);
    std::vector<int> due;
    for (const auto& [fd, c] : m_connections) {
        const auto deadline = deadlineOf(c, m_limit);
        if (deadline > now) {
            nearest = std::min(nearest, deadline);
            continue;
        }
        if (!c.buffer.empty())
            m_server.m_log.NSLog("Message dropped: the frame was not whole %g seconds after its "
                                 "first byte",
                                 m_limitSeconds);
        else if (c.acksOwed > 0)
            m_server.m_log.line("Message sender dropped: it did not read its acknowledgements");
        due.push_back(fd);
    }
    for (int fd : due)
        drop(fd);
    return nearest;
}

void SocketMessageServer::Reader::listenFor(bool paused) {
    m_fds.clear();
    m_fds.push_back({m_server.m_wakePipe[0], POLLIN, 0});
    m_fds.push_back({m_backlog.wakeFd(), POLLIN, 0});
    m_fds.push_back({m_server.m_listenFd, POLLIN, 0});
    for (const auto& [fd, c] : m_connections) {
        // A connection wanted for nothing now is left out: a sender that hung up while the
        // reader waits would otherwise wake it again and again.
        const int events = (c.reading && !paused ? POLLIN : 0) | (c.acksOwed ? POLLOUT : 0);
        if (events != 0)
            m_fds.push_back({fd, static_cast<short>(events), 0});
    }
}

void SocketMessageServer::Reader::acceptSenders(Clock::time_point at) {
    for (;;) {
        const int fd =
            ::accept4(m_server.m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            break;
        uid_t uid = 0;
        if (!peerAllowed(fd, uid)) {
            m_server.m_log.NSLog("Message refused: the sender runs as user %u",
                                 static_cast<unsigned>(uid));
            ::close(fd);
            continue;
        }
        if (m_connections.size() >= m_server.m_limits.connections) {
            const auto oldest = std::min_element(
                m_connections.begin(), m_connections.end(), [&](const auto& a, const auto& b) {
                    return deadlineOf(a.second, m_limit) < deadlineOf(b.second, m_limit);
                });
            m_server.m_log.line("Message sender dropped: too many senders at once, the one "
                                "nearest its deadline gives way");
            drop(oldest->first);
        }
        m_connections[fd] = Connection{{}, at, at, 0, true};
        // A sender writes its frame right after connecting: try to read it now rather than
        // after another wait (a read that finds nothing yet waits as usual).
        m_fds.push_back({fd, POLLIN, POLLIN});
    }
}

void SocketMessageServer::Reader::serveReady(Clock::time_point at) {
    for (std::size_t i = 3; i < m_fds.size(); ++i) {
        const int fd = m_fds[i].fd;
        const auto it = m_connections.find(fd);
        if (it == m_connections.end() || !m_fds[i].revents)
            continue;
        if (!serve(fd, it->second, m_fds[i].revents, at)) {
            drop(fd);
            continue;
        }
        holdIncompleteBudget();
    }
}

void SocketMessageServer::Reader::holdIncompleteBudget() {
    while (m_incomplete > m_server.m_limits.incompleteBytes) {
        auto oldest = m_connections.end();
        for (auto c = m_connections.begin(); c != m_connections.end(); ++c)
            if (!c->second.buffer.empty() &&
                (oldest == m_connections.end() || c->second.frameStart < oldest->second.frameStart))
                oldest = c;
        if (oldest == m_connections.end())
            break;
        m_server.m_log.line("Message dropped: too many unfinished frames at once, the oldest one "
                            "gives way");
        drop(oldest->first);
    }
}

void SocketMessageServer::Reader::drop(int fd) {
    const auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    m_incomplete -= it->second.buffer.size();
    ::close(fd);
    m_connections.erase(it);
}

// Sends what acknowledgements the socket takes now; the rest wait until it is writable. False
// when the sender is gone.
bool SocketMessageServer::Reader::flushAcks(int fd, Connection& c, Clock::time_point now) {
    while (c.acksOwed > 0) {
        const ssize_t n = ::send(fd, m_acks.data(), std::min(c.acksOwed, m_acks.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.acksOwed -= static_cast<std::size_t>(n);
            c.lastActivity = now;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    return true;
}

// Takes every whole frame at the start of the buffer; false when the bytes are not a frame
// (the rest of them are then discarded).
bool SocketMessageServer::Reader::takeFrames(Connection& c, Clock::time_point now) {
    std::size_t at = 0;
    bool wellFormed = true;
    for (;;) {
        frame::DecodeResult r = frame::decode(std::string_view(c.buffer).substr(at));
        if (r.status == frame::DecodeStatus::NeedMore)
            break;
        if (r.status == frame::DecodeStatus::Malformed) {
            m_server.m_log.NSLog("Message dropped: %s", r.error.c_str());
            wellFormed = false;
            at = c.buffer.size();
            break;
        }
        at += r.consumed;
        ++c.acksOwed;
        m_taken.emplace_back(std::move(r.event), r.consumed);
    }
    if (at > 0) {
        c.buffer.erase(0, at);
        // The next frame's first byte, if any, came with this read.
        c.frameStart = now;
        // What a large frame took is given back.
        if (c.buffer.empty() && c.buffer.capacity() > kReadChunk)
            std::string().swap(c.buffer);
    }
    return wellFormed;
}

// Hands the frames taken to the UI thread, counting them in the backlog until handled.
void SocketMessageServer::Reader::postTaken() {
    for (auto& [event, bytes] : m_taken) {
        m_backlog.add(bytes);
        // The task holds the channel, which outlives the server and its tasks.
        m_server.m_loop.post([&channel = m_server.m_channel, shared = m_server.m_backlog,
                              event = std::move(event), bytes = bytes] {
            channel.deliver(event);
            shared->release(bytes);
        });
    }
    m_taken.clear();
}

// One turn for one sender: acknowledgements out, then frames in. False when the connection is
// to be closed.
bool SocketMessageServer::Reader::serve(int fd, Connection& c, short revents,
                                        Clock::time_point now) {
    if (!flushAcks(fd, c, now))
        return false;
    if (c.reading && (revents & (POLLIN | POLLHUP | POLLERR)) && !readFrames(fd, c))
        return false;
    return c.reading || c.acksOwed > 0;
}

// Reads on while the sender has more: a sender that has written its frame has also closed its
// side, so its end is seen now rather than after another wait. A sender that keeps writing
// gives way to the others after a few reads, and nobody is read while the UI thread has its
// fill. False when the sender is gone.
bool SocketMessageServer::Reader::readFrames(int fd, Connection& c) {
    for (int reads = 0; reads < kReadsPerTurn && c.reading && !m_backlog.full(); ++reads) {
        char chunk[kReadChunk];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            if (!c.buffer.empty()) {
                m_server.m_log.line("Message dropped: the sender closed in the middle of a frame");
                m_incomplete -= c.buffer.size();
                std::string().swap(c.buffer);
            }
            c.reading = false;
            break;
        }
        // The clock is read after the bytes came: a frame's deadline never starts before its
        // first byte.
        const auto readAt = Clock::now();
        const std::size_t before = c.buffer.size();
        if (before == 0)
            c.frameStart = readAt;
        c.buffer.append(chunk, static_cast<std::size_t>(n));
        c.lastActivity = readAt;
        if (!takeFrames(c, readAt)) {
            // Refused: nothing more is read, and the sender's further writes fail.
            c.reading = false;
            ::shutdown(fd, SHUT_RD);
        }
        m_incomplete = m_incomplete - before + c.buffer.size();
        // Acknowledged before the UI thread is woken, so that the sender is not kept waiting
        // while its message is handled.
        const bool senderThere = flushAcks(fd, c, readAt);
        postTaken();
        if (!senderThere)
            return false;
    }
    return true;
}

std::string findMessageSocket(const FileSystem& fs) {
    const RuntimeFolderRule rule = RuntimeFolderRule::forProcess(fs);
    for (const auto& folder : runtimeFolders(rule)) {
        std::string path = folder + "/" + kMessageSocketName;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return path;
    }
    return preferredRuntimeFolder(rule) + "/" + kMessageSocketName;
}

bool sendMessageEvent(const FileSystem& fs, const AppleEvent& event, std::string& error,
                      double timeoutSeconds) {
    const std::string bytes = frame::encode(event);
    const std::string path = findMessageSocket(fs);
    sockaddr_un addr{};
    if (!makeAddress(path, addr, error))
        return false;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    const auto remaining = [&] {
        return std::max(Clock::duration::zero(), deadline - Clock::now());
    };
    // Connecting and writing wait at most until the deadline: a receiver that holds back (its
    // queue is full) keeps the writes waiting in the kernel.
    const auto limitWrites = [&](int fd) {
        // (A time-out of zero would mean none at all.)
        const long long left = std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::microseconds>(remaining()).count());
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(left / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(left % 1000000);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    limitWrites(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot connect to " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        limitWrites(fd);
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            error = "the receiver did not take the message in time";
            ::close(fd);
            return false;
        }
        if (n <= 0) {
            error = std::string("cannot send: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The receiver acknowledges each frame it takes with one byte; a refused frame or sender
    // gets the connection closed instead.
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    do {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(remaining()).count();
        ready = ::poll(&p, 1, static_cast<int>(left));
    } while (ready < 0 && errno == EINTR);
    char ack = 0;
    const ssize_t n = ready > 0 ? ::read(fd, &ack, 1) : -1;
    ::close(fd);
    if (ready <= 0) {
        error = "the receiver did not take the message in time";
        return false;
    }
    if (n != 1 || ack != 'K') {
        error = "the receiver refused the message";
        return false;
    }
    return true;
}

} // namespace tallowick::platform
