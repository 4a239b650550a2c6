#pragma once
// The message socket: a Unix-domain stream socket in the runtime folder (see FileSystem.h),
// owner-only, that takes frames from senders of the same user (or root) and posts each decoded
// event to the UI thread.

#include "platform/BackendOnly.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "platform/AppleEvent.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/MessageChannel.h"
#include "platform/posix/RuntimeFolder.h"

namespace tallowick::platform {

inline constexpr const char* kMessageSocketName = "tallowick.sock";

// What one sender, or all of them together, may hold of the reader.
struct SocketLimits {
    // A frame must be whole this long after its first byte arrived, however its bytes trickle
    // in; a connection with no frame under way and nothing written to it or read from it for
    // as long is closed too.
    std::chrono::milliseconds frameDeadline{10000};
    // Bytes of frames taken and not yet handled by the UI thread. At this figure the reader
    // stops reading (the senders' writes wait in the kernel) until the UI thread has taken
    // frames.
    std::size_t queuedBytes = std::size_t{16} * 1024 * 1024;
    // Bytes of frames still arriving, over all senders; past it, the sender whose frame began
    // first is dropped.
    std::size_t incompleteBytes = std::size_t{16} * 1024 * 1024;
    // Connections at once; one more makes the connection nearest to its deadline give way.
    std::size_t connections = 128;
};

class SocketMessageServer {
public:
    SocketMessageServer(const FileSystem& fs, MainLoop& loop, const DirectMessageChannel& channel,
                        Log& log, SocketLimits limits = {});
    ~SocketMessageServer();
    SocketMessageServer(const SocketMessageServer&) = delete;
    SocketMessageServer& operator=(const SocketMessageServer&) = delete;

    // Binds the socket and starts the reader thread; false with the reason when it cannot.
    bool start(std::string& error);
    void stop();
    // Where the socket is (or will be, before start).
    std::string socketPath() const { return m_socketPath; }

private:
    class Backlog;
    class Reader;
    void readerLoop();

    const FileSystem& m_fs;
    MainLoop& m_loop;
    const DirectMessageChannel& m_channel;
    Log& m_log;
    const SocketLimits m_limits;
    std::string m_socketPath;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::shared_ptr<Backlog> m_backlog; // shared with the tasks posted to the UI thread
    std::thread m_reader;
};

// The socket a sender reaches: the first runtime folder of the user that holds one (see
// runtimeFolders), else where this process would put its own.
std::string findMessageSocket(const FileSystem& fs);

// Sends one event and waits until the receiver has taken it. False with the reason when it
// could not be delivered within the time-out.
bool sendMessageEvent(const FileSystem& fs, const AppleEvent& event, std::string& error,
                      double timeoutSeconds = 10.0);

} // namespace tallowick::platform
