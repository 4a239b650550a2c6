#pragma once
// What the stand-in swapper daemon and its tools share: the root they belong to (the folder
// above the bin folder they lie in), the daemon's pid file and journal under that root, and
// the checks that make sure a process is this root's program before anything signals it.

#include <optional>
#include <string>
#include <sys/types.h>

namespace swapper {

inline constexpr const char* kDaemonName = "Mac_SwapperDemon";
// The pid file of a program started from a launch agent: "/var/run/<program name>.pid" under
// the root, locked by the program for as long as it runs.
std::string pidFileFor(const std::string& programName);
// The daemon's journal under the root: one "started"/"stopped" line each time.
inline constexpr const char* kDaemonJournal = "/var/log/Mac_SwapperDemon.log";

// The root of the running program: the folder above the folder of its executable.
std::optional<std::string> rootOfSelf();

// The executable of a process, as /proc names it (a program file replaced while it runs
// keeps its path); none when it cannot be read (another user's process, a process that has
// ended).
std::optional<std::string> executableOf(pid_t pid);
// True when the process runs exactly this program file.
bool runsProgram(pid_t pid, const std::string& canonicalProgram);

// The pid written in a pid file, if the file is held by a running program.
std::optional<pid_t> heldPid(const std::string& hostPidFile);
bool isHeld(const std::string& hostPidFile);
// Waits until the pid file is held (`held` true) or released, within the limit.
bool waitForHeld(const std::string& hostPidFile, bool held, double seconds);

// Waits until the process no longer runs the program (it has ended), within the limit.
bool waitUntilEnded(pid_t pid, const std::string& canonicalProgram, double seconds);

// Appends one line to a file.
void appendLine(const std::string& hostPath, const std::string& line);

} // namespace swapper
