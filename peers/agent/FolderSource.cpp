/*
 * Serves the server's files straight from a local folder, resolved through the platform file
 * system. Each operation opens the file with open, which also checks that it is a regular file and
 * builds its identity. Reads go through readAll, which uses pread from an explicit offset and
 * polls the cancel test before every read. copyTo first copies inside the kernel with
 * copy_file_range, then falls back to PieceWriter when the kernel refuses this pair of files.
 * Every descriptor opened is closed before the operation returns.
 */
#include "FolderSource.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "PieceWriter.h"

namespace tallowick::agent {

namespace {

// Holds a reference to the file system, which must outlive this source.
class FolderSource final : public ServerSource {
public:
    FolderSource(std::string folder, const platform::FileSystem& fs)
        : m_folder(std::move(folder)), m_fs(fs) {}

    Outcome fetch(const std::string& relative, std::size_t limit, std::string& bytes,
                  std::string& error, const Cancelled&) override {
        FileInfo info;
        int fd = -1;
        if (const Outcome o = open(relative, fd, info, error); o != Outcome::Ok)
            return o;
        // A file larger than the limit is refused from its size before any byte is read.
        if (info.size > limit) {
            ::close(fd);
            error = path(relative) + " is larger than " + std::to_string(limit) + " bytes";
            return Outcome::Failed;
        }
        bytes.clear();
        // A single piece of limit+1 bytes lets a file of exactly `limit` bytes arrive in one read,
        // and the sink stops the read if more than `limit` bytes arrive. The cancel test is
        // ignored here, so a small file is read to its end.
        const Outcome o = readAll(
            fd, 0, limit + 1,
            [&](const char* d, std::size_t n) {
                bytes.append(d, n);
                return bytes.size() <= limit;
            },
            error, [] { return false; });
        ::close(fd);
        return o;
    }

    // Opening is the whole check: a missing path gives NotFound, and info is filled only when the
    // open succeeds.
    Outcome stat(const std::string& relative, FileInfo& info, std::string& error,
                 const Cancelled&) override {
        int fd = -1;
        const Outcome o = open(relative, fd, info, error);
        if (fd >= 0)
            ::close(fd);
        return o;
    }

    Outcome stream(const std::string& relative, std::uint64_t offset, std::size_t pieceBytes,
                   const Sink& sink, std::string& error, const Cancelled& cancelled) override {
        FileInfo info;
        int fd = -1;
        if (const Outcome o = open(relative, fd, info, error); o != Outcome::Ok)
            return o;
        const Outcome o = readAll(fd, offset, pieceBytes, sink, error, cancelled);
        ::close(fd);
        return o;
    }

    // The bytes go from file to file inside the kernel (copy_file_range), never through this
    // process; where the kernel cannot copy between these two files, through the process.
    Outcome copyTo(const std::string& relative, std::uint64_t offset, std::size_t pieceBytes,
                   int toFd, const Advance& advance, std::string& error,
                   const Cancelled& cancelled) override {
        FileInfo info;
        int fd = -1;
        if (const Outcome o = open(relative, fd, info, error); o != Outcome::Ok)
            return o;
        // A piece size of zero is taken as one byte, so every copy call asks for at least one
        // byte.
        const std::size_t piece = pieceBytes > 0 ? pieceBytes : 1;
        auto at = static_cast<loff_t>(offset);
        Outcome outcome = Outcome::Ok;
        bool inKernel = true;
        while (inKernel) {
            if (cancelled()) {
                outcome = Outcome::Cancelled;
                break;
            }
            // A null output offset makes the kernel write at toFd's own position and move it,
            // while `at` advances through the source, e.g. from 4096 to 4096+n.
            const ssize_t n = ::copy_file_range(fd, &at, toFd, nullptr, piece, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // These errors mean the kernel cannot copy between these two files, for instance
            // across file systems, so the copy continues through the process.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                          errno == EOPNOTSUPP || errno == EPERM)) {
                inKernel = false;
                break;
            }
            if (n < 0) {
                error = std::string("cannot copy: ") + std::strerror(errno);
                outcome = Outcome::Failed;
                break;
            }
            // Zero bytes copied means the source file has ended.
            if (n == 0)
                break;
            if (!advance(static_cast<std::size_t>(n))) {
                outcome = Outcome::Stopped;
                break;
            }
        }
        // The fallback resumes from `at`, so bytes the kernel already copied are not read twice;
        // its outcome replaces the loop's.
        if (!inKernel)
            outcome = writePieces(toFd, piece, advance, error, [&](const Sink& sink) {
                return readAll(fd, static_cast<std::uint64_t>(at), piece, sink, error, cancelled);
            });
        ::close(fd);
        return outcome;
    }

private:
    std::string path(const std::string& relative) const { return joined(m_folder, relative); }

    Outcome open(const std::string& relative, int& fd, FileInfo& info, std::string& error) {
        // Errors name the resolved host path, not the relative one.
        const std::string host = m_fs.resolve(path(relative));
        fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot open " + host + ": " + std::strerror(errno);
            // ENOENT and ENOTDIR both mean the path leads to no file and count as NotFound; any
            // other open failure is Failed.
            return errno == ENOENT || errno == ENOTDIR ? Outcome::NotFound : Outcome::Failed;
        }
        struct stat st {};
        // A directory or other non-regular file counts as NotFound, and fd is reset to -1 so
        // callers do not close it a second time.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            fd = -1;
            error = host + " is not a file";
            return Outcome::NotFound;
        }
        info.size = static_cast<std::uint64_t>(st.st_size);
        // Example: a 1024-byte file modified at 12 seconds and 500 nanoseconds gives "<host> 1024
        // 12.500"; a change of size or modification time changes the identity.
        info.identity = host + " " + std::to_string(info.size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
        return Outcome::Ok;
    }

    static Outcome readAll(int fd, std::uint64_t offset, std::size_t pieceBytes, const Sink& sink,
                           std::string& error, const Cancelled& cancelled) {
        std::vector<char> buffer(pieceBytes > 0 ? pieceBytes : 1);
        auto at = static_cast<off_t>(offset);
        for (;;) {
            if (cancelled())
                return Outcome::Cancelled;
            // pread leaves the descriptor's own position alone; the offset is tracked in `at`.
            const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = std::string("read error: ") + std::strerror(errno);
                return Outcome::Failed;
            }
            // End of file ends the read with Ok, and a sink returning false ends it with Stopped.
            if (n == 0)
                return Outcome::Ok;
            at += n;
            if (!sink(buffer.data(), static_cast<std::size_t>(n)))
                return Outcome::Stopped;
        }
    }

    std::string m_folder;
    const platform::FileSystem& m_fs;
};

} // namespace

std::unique_ptr<ServerSource> makeFolderSource(std::string folder, const platform::FileSystem& fs) {
    return std::make_unique<FolderSource>(std::move(folder), fs);
}

} // namespace tallowick::agent
