/*
 * Writes log lines to standard error and, once a path is set, appends lines to a journal file; one
 * mutex serializes setPath and line.
 */
#include "Journal.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Log.h"
#include "platform/posix/SystemLog.h"

namespace tallowick::agent {

void logLine(std::string_view message) {
    // One fprintf per line: stdio locks the stream, so lines from threads do not mix.
    std::fprintf(stderr, "%s libAgent[%d] UpdateAgent: %.*s\n", platform::logTimestamp().c_str(),
                 ::getpid(), static_cast<int>(message.size()), message.data());
}

void Journal::setPath(std::string hostPath) {
    std::lock_guard lock(m_mutex);
    m_path = std::move(hostPath);
}

void Journal::line(std::string_view text) {
    std::lock_guard lock(m_mutex);
    if (m_path.empty())
        return;
    // The file is opened and closed for every line, and O_APPEND puts each write at the current
    // end; an empty path or a failed open drops the line silently.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string lineText(text);
    lineText += '\n';
    std::size_t done = 0;
    while (done < lineText.size()) {
        const ssize_t n = ::write(fd, lineText.data() + done, lineText.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A failed or zero-length write ends the loop, and the rest of the line is lost.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace tallowick::agent
