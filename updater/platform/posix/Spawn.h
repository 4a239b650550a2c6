#pragma once
// Starting programs from a process whose threads block the termination signals: the child
// gets an empty signal mask and default dispositions, as a program started from a shell has.

#include "platform/BackendOnly.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace tallowick::platform {

// The process's environment as "NAME=value" texts, with `name` set to `value` (added when
// missing); an empty name changes nothing.
std::vector<std::string> environmentWith(const std::string& name, const std::string& value);

struct SpawnOptions {
    bool noInput = false;         // standard input from /dev/null
    bool ownProcessGroup = false; // out of the terminal's reach: no Ctrl-C from it
};

// Starts argv[0] (a path) with the arguments and environment; its process ID, or -1 when it
// could not be started.
pid_t spawnProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, SpawnOptions options = {});

// Starts argv[0] (a path) with the arguments and environment and waits for it: its wait
// status, or -1 when it could not be started.
int spawnAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

} // namespace tallowick::platform
