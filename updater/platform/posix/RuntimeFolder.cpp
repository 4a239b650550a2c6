#include "platform/posix/RuntimeFolder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace tallowick::platform {

namespace fs = std::filesystem;

RuntimeFolderRule RuntimeFolderRule::forProcess(const FileSystem& files) {
    RuntimeFolderRule rule;
    rule.uid = ::getuid();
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
        if (const auto [at, ec] = std::from_chars(acting, end, uid); ec == std::errc() && at == end)
            rule.uid = uid;
    } else if (struct stat st{};
               rule.uid == 0 && xdg && ::lstat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) {
        rule.uid = st.st_uid;
    }
    // Used only when it is a private folder of that user (see preferredRuntimeFolder).
    if (xdg)
        rule.xdgRuntimeDir = xdg;
    return rule;
}

bool isPrivateFolder(const std::string& path, uid_t uid) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 077) == 0;
}

bool makePrivateFolder(const std::string& path, uid_t uid, std::string& error) {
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
    if (xdg.empty() || xdg.front() != '/' || !isPrivateFolder(xdg, rule.uid))
        return {};
    return (xdg.back() == '/' ? xdg : xdg + "/") + "tallowick";
}

std::string fallbackFolder(const RuntimeFolderRule& rule) {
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
