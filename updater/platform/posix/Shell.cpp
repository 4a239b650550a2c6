#include "platform/Shell.h"

#include <cstdlib>

#include "platform/posix/Spawn.h"

namespace tallowick::platform {

PosixShell::PosixShell(const std::string& root) {
    // root is the file system's root without its trailing slash: "" for "/".
    if (!root.empty()) {
        const char* path = std::getenv("PATH");
        m_path = root + "/bin:" + (path && *path ? path : "/usr/bin:/bin");
    }
}

int PosixShell::system(const std::string& command) {
    // The environment is read at each call: what the process set since (TMPDIR) counts.
    const std::string name = m_path.empty() ? "" : "PATH";
    return spawnAndWait({"/bin/sh", "-c", command}, environmentWith(name, m_path));
}

} // namespace tallowick::platform
