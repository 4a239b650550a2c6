/*
 * Builds environment lists and starts programs with posix_spawn, giving each child an empty signal
 * mask and default handling for the termination, pipe and child signals, whatever this process
 * blocks or catches. environmentWith copies environ into owned strings. pointers turns such string
 * lists into null-ended char* arrays for posix_spawn. spawnAndWait adds a blocking wait on top of
 * spawnProcess.
 */
#include "platform/posix/Spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tallowick::platform {

namespace {

// The pointers borrow each string's buffer, so the array stays valid only while `texts` lives
// unchanged; the trailing null ends the list as exec expects.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& t : texts)
        out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

std::vector<std::string> environmentWith(const std::string& name, const std::string& value) {
    std::vector<std::string> env;
    bool replaced = false;
    const std::string prefix = name + "=";
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        if (!name.empty() && entry.compare(0, prefix.size(), prefix) == 0) {
            // Later entries with the same name are dropped, so PATH=a then PATH=b in environ leave
            // a single PATH=value.
            if (replaced)
                continue;
            entry = prefix + value;
            replaced = true;
        }
        env.push_back(std::move(entry));
    }
    if (!name.empty() && !replaced)
        env.push_back(prefix + value);
    return env;
}

pid_t spawnProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, SpawnOptions options) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child the leader of a new group whose ID is its own process ID.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.noInput)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args = pointers(argv);
    std::vector<char*> env = pointers(environment);
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp, so argv[0] is used as a path with no PATH search; failure
    // comes back as rc, not in errno.
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

int spawnAndWait(const std::vector<std::string>& argv,
                 const std::vector<std::string>& environment) {
    const pid_t pid = spawnProcess(argv, environment);
    if (pid < 0)
        return -1;
    int status = 0;
    // A signal interrupting the wait retries it rather than losing the child's status.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

} // namespace tallowick::platform
