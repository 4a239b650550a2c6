#pragma once
// Writing a transfer to a file in pieces of a fixed size, whatever the sizes of the pieces a
// source delivers: what ServerSource::copyTo does when the bytes pass through this process.

#include <cstddef>
#include <string>
#include <vector>

#include "ServerSource.h"

namespace tallowick::agent {

// Gathers the pieces a source delivers, whatever their sizes, into pieces of exactly
// `pieceBytes` (the last one shorter), writes each and tells `advance`.
class PieceWriter {
public:
    PieceWriter(int toFd, std::size_t pieceBytes, const ServerSource::Advance& advance);

    // False stops the transfer: a write failed (failed() then says so) or `advance` said stop.
    bool take(const char* data, std::size_t size);
    bool flush();
    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }

private:
    bool put(const char* data, std::size_t size);

    int m_fd;
    std::size_t m_pieceBytes;
    const ServerSource::Advance& m_advance;
    std::vector<char> m_pending;
    std::string m_error;
};

// Runs `produce` with a sink that writes what it delivers in pieces, and gives the outcome of
// the whole: a failed write is a failure with its error.
template <typename Produce>
Outcome writePieces(int toFd, std::size_t pieceBytes, const ServerSource::Advance& advance,
                    std::string& error, const Produce& produce) {
    PieceWriter writer(toFd, pieceBytes, advance);
    Outcome outcome = produce([&](const char* d, std::size_t n) { return writer.take(d, n); });
    if (outcome == Outcome::Ok && !writer.flush())
        outcome = Outcome::Stopped;
    if (writer.failed()) {
        error = writer.error();
        outcome = Outcome::Failed;
    }
    return outcome;
}

} // namespace tallowick::agent
