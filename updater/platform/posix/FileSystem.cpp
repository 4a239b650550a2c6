/*
 * Carries out file operations on paths taken under a root folder, and finds and prepares the
 * per-user runtime folder. fromEnvironment builds the FileSystem from TALLOWICK_ROOT, or "/", once
 * isSafeRoot accepts it. Each member passes its path through resolve, and because "/" is stored as
 * empty, system paths stay unchanged. RuntimeFolderRule::forProcess records the user and the
 * candidate folders. preferredRuntimeFolder and prepareRuntimeFolder pick and create the folder to
 * use, and runtimeFolders lists the existing private candidates to look in.
 */
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowick::platform {

namespace fs = std::filesystem;

bool FileSystem::isSafeRoot(std::string_view root, std::string& error) {
    // The checks run in order (absolute, allowed characters, existing folder), and error describes
    // the first one that fails.
    if (root.empty() || root.front() != '/') {
        error = "the root \"" + std::string(root) + "\" is not an absolute path";
        return false;
    }
    // Commands are composed with the root in them and run unquoted by the shell: only
    // characters that the shell takes literally are allowed.
    for (char c : root) {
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
    if (!fs::is_directory(fs::path(std::string(root)), ec)) {
        error = "the root \"" + std::string(root) + "\" is not a folder";
        return false;
    }
    return true;
}

std::optional<FileSystem> FileSystem::fromEnvironment(std::string& error) {
    const char* env = std::getenv("TALLOWICK_ROOT");
    std::string root = (env && *env) ? env : "/";
    if (!isSafeRoot(root, error))
        return std::nullopt;
    return FileSystem(root);
}

// Trailing slashes are dropped so that resolve never doubles one; "/" becomes empty, which
// forProcess reads as running without a sandbox.
FileSystem::FileSystem(std::string root) : m_root(std::move(root)) {
    while (!m_root.empty() && m_root.back() == '/')
        m_root.pop_back();
}

// With root /tmp/r, both "etc/x" and "/etc/x" give /tmp/r/etc/x; an empty path gives the root
// followed by a slash.
std::string FileSystem::resolve(std::string_view systemPath) const {
    if (systemPath.empty() || systemPath.front() != '/')
        return m_root + "/" + std::string(systemPath);
    return m_root + std::string(systemPath);
}

bool FileSystem::fileExists(std::string_view path) const {
    struct stat st {};
    return ::stat(resolve(path).c_str(), &st) == 0;
}

bool FileSystem::isDirectory(std::string_view path) const {
    struct stat st {};
    return ::stat(resolve(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> FileSystem::readFile(std::string_view path) const {
    const int fd = ::open(resolve(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // Only regular files are read; a folder or a device gives nullopt.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string contents;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than counted as a failure.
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

bool FileSystem::writeFileAtomically(std::string_view path, std::string_view contents) const {
    const std::string target = resolve(path);
    // mkstemp turns XXXXXX into a unique name in the target's own folder, so the rename below
    // stays on one file system and replaces the target in one step.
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
        // A write of zero bytes counts as a failure, so the loop cannot spin.
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file with mode 0600, so the mode is set here; fsync puts the data on
    // disk before the rename makes it visible.
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // close runs even after a failed step, and a failed close also fails the write.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    // On any failure the temporary file is removed and the target is left as it was.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool FileSystem::removeItem(std::string_view path) const {
    std::error_code ec;
    // remove_all counts what it removed, so a path that did not exist answers false.
    return fs::remove_all(resolve(path), ec) > 0 && !ec;
}

bool FileSystem::createDirectories(std::string_view path) const {
    std::error_code ec;
    fs::create_directories(resolve(path), ec);
    // isDirectory confirms the result, so a folder that already existed also answers true.
    return !ec && isDirectory(path);
}

bool FileSystem::moveItem(std::string_view from, std::string_view to) const {
    return ::rename(resolve(from).c_str(), resolve(to).c_str()) == 0;
}

std::vector<std::string> FileSystem::contentsOfDirectory(std::string_view path) const {
    std::vector<std::string> names;
    std::error_code ec;
    // Stops quietly at the first error and returns the names read so far.
    for (fs::directory_iterator it(resolve(path), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

std::optional<std::uint64_t> FileSystem::fileSize(std::string_view path) const {
    struct stat st {};
    if (::stat(resolve(path).c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

RuntimeFolderRule RuntimeFolderRule::forProcess(const FileSystem& files) {
    RuntimeFolderRule rule;
    rule.uid = ::getuid();
    // Under a root other than the machine's, the runtime folder lives inside that root and the
    // user lookups below are skipped.
    if (!files.root().empty()) {
        rule.sandboxFolder = files.resolve(kSandboxRuntimeFolder);
        return rule;
    }
    // A process that runs as root for a user (Engine, started through pkexec and the install
    // helper) reaches that user's updater: the user pkexec names, else the owner of the
    // runtime folder its environment names.
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (const char* acting = std::getenv("PKEXEC_UID"); rule.uid == 0 && acting && *acting) {
        uid_t uid = 0;
        const char* end = acting + std::strlen(acting);
        // The whole value must be a number; "1000x" leaves the uid at 0.
        if (const auto [at, ec] = std::from_chars(acting, end, uid); ec == std::errc() && at == end)
            rule.uid = uid;
    } else if (struct stat st{};
               rule.uid == 0 && xdg && ::lstat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) {
        // Reached only as root without PKEXEC_UID; lstat does not follow a link, so a link named
        // by XDG_RUNTIME_DIR gives no owner.
        rule.uid = st.st_uid;
    }
    // Used only when it is a private folder of that user (see preferredRuntimeFolder).
    if (xdg)
        rule.xdgRuntimeDir = xdg;
    return rule;
}

// Private means a real folder (a link is not followed) owned by uid, with no group or other
// permission bits.
bool isPrivateFolder(const std::string& path, uid_t uid) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 077) == 0;
}

bool makePrivateFolder(const std::string& path, uid_t uid, std::string& error) {
    // An existing entry is accepted here and is judged by the checks below.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create the folder " + path + ": " + std::strerror(errno);
        return false;
    }
    // Opened without following a symbolic link, then checked and repaired through that same
    // descriptor, so that nothing can be swapped in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "the folder " + path + " is not a real folder (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        error = "cannot examine the folder " + path + ": " + std::strerror(errno);
    } else if (st.st_uid != uid) {
        error = "the folder " + path + " belongs to user " + std::to_string(st.st_uid) +
                ", not to user " + std::to_string(uid);
        ok = false;
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        error = "cannot close the folder " + path + " to other users: " + std::strerror(errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

namespace {

std::string xdgFolder(const RuntimeFolderRule& rule) {
    const std::string& xdg = rule.xdgRuntimeDir;
    // Used only when XDG_RUNTIME_DIR is absolute and private to the user; a trailing slash is not
    // doubled.
    if (xdg.empty() || xdg.front() != '/' || !isPrivateFolder(xdg, rule.uid))
        return {};
    return (xdg.back() == '/' ? xdg : xdg + "/") + "tallowick";
}

std::string fallbackFolder(const RuntimeFolderRule& rule) {
    // With fallbackParent /tmp and uid 1000 this gives /tmp/tallowick-1000.
    return rule.fallbackParent + "/tallowick-" + std::to_string(rule.uid);
}

} // namespace

std::string preferredRuntimeFolder(const RuntimeFolderRule& rule) {
    if (!rule.sandboxFolder.empty())
        return rule.sandboxFolder;
    std::string folder = xdgFolder(rule);
    return folder.empty() ? fallbackFolder(rule) : folder;
}

std::optional<std::string> prepareRuntimeFolder(const RuntimeFolderRule& rule, std::string& error) {
    const std::string folder = preferredRuntimeFolder(rule);
    // Only in a sandbox are missing parents created; errors there are ignored and surface from
    // makePrivateFolder.
    if (!rule.sandboxFolder.empty()) {
        std::error_code ec;
        fs::create_directories(fs::path(folder).parent_path(), ec);
    }
    if (!makePrivateFolder(folder, rule.uid, error))
        return std::nullopt;
    return folder;
}

std::vector<std::string> runtimeFolders(const RuntimeFolderRule& rule) {
    if (!rule.sandboxFolder.empty())
        return {rule.sandboxFolder};
    // The login session's folder is also looked in, for a process started without
    // XDG_RUNTIME_DIR (or for another user) while the user's updater has it.
    const std::string session = rule.sessionFolders + "/" + std::to_string(rule.uid);
    // Outside a sandbox, every candidate that already exists as a private folder is kept, in the
    // order XDG, session, fallback, without duplicates.
    const std::string candidates[] = {
        xdgFolder(rule),
        isPrivateFolder(session, rule.uid) ? session + "/tallowick" : std::string(),
        fallbackFolder(rule),
    };
    std::vector<std::string> folders;
    for (const auto& folder : candidates)
        if (!folder.empty() && isPrivateFolder(folder, rule.uid) &&
            std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    return folders;
}

} // namespace tallowick::platform
