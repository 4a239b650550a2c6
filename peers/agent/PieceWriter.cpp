/*
 * take gathers incoming data into fixed-size pieces, flush writes whatever is left, and put writes
 * one piece in full and then reports its size to the advance callback. The first error is kept in
 * m_error, where writePieces reads it.
 */
#include "PieceWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tallowick::agent {

namespace {

// Retries interrupted and short writes until all bytes are out; a write of zero bytes is reported
// as "no space".
bool writeAll(int fd, const char* data, std::size_t size, std::string& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::string("cannot write: ") + (n < 0 ? std::strerror(errno) : "no space");
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

PieceWriter::PieceWriter(int toFd, std::size_t pieceBytes, const ServerSource::Advance& advance)
    : m_fd(toFd), m_pieceBytes(pieceBytes > 0 ? pieceBytes : 1), m_advance(advance) {
    m_pending.reserve(m_pieceBytes);
}

bool PieceWriter::take(const char* data, std::size_t size) {
    // Whole pieces that arrive with nothing waiting go out as they are, uncopied.
    while (m_pending.empty() && size >= m_pieceBytes) {
        if (!put(data, m_pieceBytes))
            return false;
        data += m_pieceBytes;
        size -= m_pieceBytes;
    }
    while (size > 0) {
        const std::size_t n = std::min(size, m_pieceBytes - m_pending.size());
        m_pending.insert(m_pending.end(), data, data + n);
        data += n;
        size -= n;
        if (m_pending.size() == m_pieceBytes && !flush())
            return false;
    }
    return true;
}

bool PieceWriter::flush() {
    if (m_pending.empty())
        return true;
    const bool goOn = put(m_pending.data(), m_pending.size());
    // Pending bytes are dropped even when the write or the advance fails.
    m_pending.clear();
    return goOn;
}

bool PieceWriter::put(const char* data, std::size_t size) {
    // advance is told only after the whole piece is written, and not at all when the write fails.
    return writeAll(m_fd, data, size, m_error) && m_advance(size);
}

} // namespace tallowick::agent
