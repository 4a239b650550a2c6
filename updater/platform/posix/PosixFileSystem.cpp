/*
 * Maps the program's paths onto real files under a root through the base's resolve().
 * fromEnvironment() takes the root from TALLOWICK_ROOT and builds nothing until isSafeRoot()
 * passes it. The file methods then work on host paths with system calls and std::filesystem, and
 * report failure as false, none or an empty list rather than by throwing.
 */
#include "platform/posix/PosixFileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowick::platform {

namespace fs = std::filesystem;

bool PosixFileSystem::isSafeRoot(std::string_view root, std::string& error) {
    if (root.empty() || root.front() != '/') {
        error = "the root \"" + std::string(root) + "\" is not an absolute path";
        return false;
    }
    // Commands are composed with the root in them and run unquoted by the shell: only
    // characters that the shell takes literally are allowed.
    for (char c : root) {
        // For example "/srv/sand box" is refused for its space and "/opt/$x" for its dollar sign,
        // while "/srv/test-1.2" passes.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-' ||
                        c == '+' || c == ',' || c == ':' || c == '@' || c == '%' || c == '=';
        if (!ok) {
            error = "the root \"" + std::string(root) +
                    "\" holds a character that a shell command would not take literally";
            return false;
        }
    }
    std::error_code ec;
    // The error_code form makes a missing or unreadable path give false instead of throwing.
    if (!fs::is_directory(fs::path(std::string(root)), ec)) {
        error = "the root \"" + std::string(root) + "\" is not a folder";
        return false;
    }
    return true;
}

std::optional<PosixFileSystem> PosixFileSystem::fromEnvironment(std::string& error) {
    const char* env = std::getenv("TALLOWICK_ROOT");
    // An unset TALLOWICK_ROOT and an empty one both mean "/".
    std::string root = (env && *env) ? env : "/";
    if (!isSafeRoot(root, error))
        return std::nullopt;
    return PosixFileSystem(root);
}

bool PosixFileSystem::fileExists(std::string_view path) const {
    struct stat st {};
    return ::stat(resolve(path).c_str(), &st) == 0;
}

bool PosixFileSystem::isDirectory(std::string_view path) const {
    struct stat st {};
    return ::stat(resolve(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> PosixFileSystem::readFile(std::string_view path) const {
    const int fd = ::open(resolve(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // Only a regular file is read: a folder or a device that opened gives none.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string contents;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return contents;
}

bool PosixFileSystem::writeFileAtomically(std::string_view path, std::string_view contents) const {
    const std::string target = resolve(path);
    // mkstemp replaces the six X's with a unique name in the target's own folder, so the rename
    // stays on one file system and swaps the file in one step.
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin for ever.
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    // The file gets 0644 rather than mkstemp's 0600, and it is synced before the rename, so the
    // old contents are replaced only by contents already on disk.
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // close runs even after a failure, so the descriptor is not leaked, and a failing close fails
    // the write.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    // On any failure the temporary file is removed and the target is left as it was.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool PosixFileSystem::removeItem(std::string_view path) const {
    std::error_code ec;
    // remove_all counts what it removed, so a path that does not exist gives false.
    return fs::remove_all(resolve(path), ec) > 0 && !ec;
}

bool PosixFileSystem::createDirectories(std::string_view path) const {
    std::error_code ec;
    fs::create_directories(resolve(path), ec);
    // The isDirectory check makes a folder that already existed count as success.
    return !ec && isDirectory(path);
}

bool PosixFileSystem::moveItem(std::string_view from, std::string_view to) const {
    return ::rename(resolve(from).c_str(), resolve(to).c_str()) == 0;
}

std::vector<std::string> PosixFileSystem::contentsOfDirectory(std::string_view path) const {
    std::vector<std::string> names;
    std::error_code ec;
    // An error while opening or stepping ends the listing, which keeps the names gathered so far.
    for (fs::directory_iterator it(resolve(path), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

std::optional<std::uint64_t> PosixFileSystem::fileSize(std::string_view path) const {
    struct stat st {};
    if (::stat(resolve(path).c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace tallowick::platform
