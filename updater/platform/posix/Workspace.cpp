/*
 * Tracks running applications through lock files named <runtime>/apps/<identifier>.lock. A running
 * application holds an exclusive flock on its file through RunningApplicationLock, for as long as
 * that object keeps the descriptor open. launchedApplications searches every runtime folder of the
 * user and lists each identifier whose lock a shared probe cannot take. The lock ends when the
 * descriptor closes, in the destructor or when the process exits, so no stale holder remains.
 */
#include "platform/Workspace.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/posix/RuntimeFolder.h"

namespace tallowick::platform {

namespace {

constexpr std::string_view kLockSuffix = ".lock";

bool isPlainName(std::string_view name) {
    // Keeps the identifier a single path component, so the lock file cannot land outside the apps
    // folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

} // namespace

bool isLockHeld(const std::string& hostPath) {
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do {
        // A shared, non-blocking probe fails with EWOULDBLOCK only while someone holds the
        // exclusive lock. EINTR retries the probe.
        rc = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    // A probe that succeeds means there is no exclusive holder, and any other error is also taken
    // as not held.
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd); // releases our own probe lock, if we got it
    return held;
}

std::string runningApplicationLockPath(const FileSystem& fs, const std::string& bundleIdentifier) {
    return preferredRuntimeFolder(RuntimeFolderRule::forProcess(fs)) + "/apps/" + bundleIdentifier +
           ".lock";
}

std::vector<plist::Dictionary> LockFileWorkspace::launchedApplications() const {
    // Every runtime folder of the user is looked in: an application started with another
    // environment may have put its lock in another one.
    const RuntimeFolderRule rule = RuntimeFolderRule::forProcess(m_fs);
    std::vector<std::string> identifiers;
    for (const auto& runtime : runtimeFolders(rule)) {
        const std::string folder = runtime + "/apps";
        // Outside a sandbox, a folder that is not private to the user is skipped, so a lock placed
        // by anyone else is not counted.
        if (rule.sandboxFolder.empty() && !isPrivateFolder(folder, rule.uid))
            continue;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Keeps only names longer than ".lock" that end in it, so a bare ".lock" yields no
            // identifier.
            if (name.size() <= kLockSuffix.size() ||
                name.compare(name.size() - kLockSuffix.size(), kLockSuffix.size(), kLockSuffix) !=
                    0)
                continue;
            std::string identifier = name.substr(0, name.size() - kLockSuffix.size());
            // An identifier found in two runtime folders is listed once, and only if its lock is
            // held.
            if (std::find(identifiers.begin(), identifiers.end(), identifier) ==
                    identifiers.end() &&
                isLockHeld(std::string(folder).append("/").append(name)))
                identifiers.push_back(std::move(identifier));
        }
    }
    std::vector<plist::Dictionary> apps;
    for (const auto& identifier : identifiers) {
        plist::Dictionary app;
        app.set("NSApplicationBundleIdentifier", identifier);
        apps.push_back(std::move(app));
    }
    return apps;
}

RunningApplicationLock::RunningApplicationLock(const FileSystem& fs,
                                               const std::string& bundleIdentifier) {
    if (!isPlainName(bundleIdentifier))
        return;
    // A sandbox root's folder is made as any other; in "/" it must belong to the user alone.
    const RuntimeFolderRule rule = RuntimeFolderRule::forProcess(fs);
    const std::string folder = preferredRuntimeFolder(rule) + "/apps";
    std::string error;
    // Outside a sandbox, the runtime folder and its apps folder are made private to the user.
    // Inside one, the fixed sandbox path is simply created.
    const bool ready =
        rule.sandboxFolder.empty()
            ? prepareRuntimeFolder(rule, error) && makePrivateFolder(folder, rule.uid, error)
            : fs.createDirectories(kSandboxRuntimeFolder + std::string("/apps"));
    if (!ready)
        return;
    // O_NOFOLLOW refuses a symbolic link standing in place of the lock file.
    m_fd = ::open((folder + "/" + bundleIdentifier + ".lock").c_str(),
                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        return;
    // If another instance already holds the lock, m_fd stays -1, so this object holds nothing and
    // the destructor closes nothing.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RunningApplicationLock::~RunningApplicationLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace tallowick::platform
