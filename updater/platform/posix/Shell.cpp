#include "platform/Shell.h"

#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>

#include "platform/posix/Spawn.h"

namespace tallowick::platform {

PosixShell::PosixShell(const std::string& root) {
    // root is the file system's root without its trailing slash: "" for "/".
    if (!root.empty()) {
        const char* path = std::getenv("PATH");
        m_path = root + "/bin:" + (path && *path ? path : "/usr/bin:/bin");
    }
}

int PosixShell::run(const std::string& command) {
    // The environment is read at each call: what the process set since (TMPDIR) counts.
    const std::string name = m_path.empty() ? "" : "PATH";
    // Nobody answers a command's questions: its standard input is /dev/null, so a command that
    // asks (unzip before replacing a file) reads the end of its input and goes on, rather than
    // waiting on this program's own input for ever.
    const pid_t pid = spawnProcess({"/bin/sh", "-c", command}, environmentWith(name, m_path),
                                   {.noInput = true, .ownProcessGroup = false});
    if (pid < 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

} // namespace tallowick::platform
