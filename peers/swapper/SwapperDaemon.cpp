// The stand-in USB swapper daemon: runs until it is told to stop, one at a time per root.
// It holds its pid file ("/var/run/Mac_SwapperDemon.pid" under the root) locked while it runs
// and appends "started" and "stopped" lines to "/var/log/Mac_SwapperDemon.log", so that a test
// can see when it ran. SIGTERM, SIGINT or SIGHUP end it in order.
//
// Exit codes: 0 stopped by a signal, 1 another daemon of this root runs or the root is unusable.

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "SwapperTools.h"
#include "platform/FileSystem.h"
#include "platform/posix/PosixFileSystem.h"

int main() {
    const auto rootPath = swapper::rootOfSelf();
    if (!rootPath) {
        std::fprintf(stderr, "Mac_SwapperDemon: cannot find its own root\n");
        return 1;
    }
    const tallowick::platform::PosixFileSystem fs(*rootPath);

    // Whatever the starter ignored or blocked, these signals end the daemon in order.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        std::signal(s, SIG_DFL);
        sigaddset(&signals, s);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    if (!fs.createDirectories("/var/run") || !fs.createDirectories("/var/log")) {
        std::fprintf(stderr, "Mac_SwapperDemon: cannot create /var/run and /var/log in %s\n",
                     rootPath->c_str());
        return 1;
    }
    const std::string pidFile = fs.resolve(swapper::pidFileFor(swapper::kDaemonName));
    const int fd = ::open(pidFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "Mac_SwapperDemon: already running in %s\n", rootPath->c_str());
        return 1;
    }
    const std::string pid = std::to_string(::getpid());
    const std::string text = pid + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::fprintf(stderr, "Mac_SwapperDemon: cannot write %s\n", pidFile.c_str());
        return 1;
    }
    const std::string journal = fs.resolve(swapper::kDaemonJournal);
    swapper::appendLine(journal, "Mac_SwapperDemon[" + pid + "] started");

    int received = 0;
    sigwait(&signals, &received);

    swapper::appendLine(journal, "Mac_SwapperDemon[" + pid + "] stopped");
    // The file goes before the lock does: whoever sees the lock free finds no stale pid.
    ::unlink(pidFile.c_str());
    ::close(fd);
    return 0;
}
