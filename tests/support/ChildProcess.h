#pragma once
// Child processes for tests and benchmarks: started with posix_spawn, waited for within a
// deadline, and killed when they outlive it, so that no test leaves a process behind.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Eventually.h" // fromSeconds, for deadlines given in seconds

namespace tallowick::test {

// What to start and where its standard streams go.
struct ChildStart {
    std::vector<std::string> argv; // argv[0] is the program's path (or name, with searchPath)
    bool searchPath = false;       // look argv[0] up in PATH
    // Added to ours (a name of ours given again takes the new value), or the whole
    // environment when `inheritEnvironment` is false.
    std::map<std::string, std::string> environment;
    bool inheritEnvironment = true;
    std::string workingDirectory; // "" keeps ours
    bool inputFromNull = false;   // standard input from /dev/null instead of ours
    std::string outputFile;       // standard output to this file; "" keeps ours
    std::string errorFile;        // standard error to this file; "" keeps ours
    bool errorToOutput = false;   // standard error where standard output goes
    bool truncate = false;        // the files start empty (else they are appended to)
    int outputDescriptor = -1;    // standard output to this descriptor (a pipe's end), when >= 0

    // Adds "NAME=value" entries to `environment` (an entry without '=' sets an empty value).
    void addEnvironment(const std::vector<std::string>& entries);
};

// How a child ended, or that it had not by the deadline.
struct ChildEnd {
    bool ended = false; // false: still running at the deadline
    int exitCode = -1;  // when it exited
    int signal = 0;     // when a signal ended it

    // One number as a shell gives it: the exit code, 128 + the signal, -1 when not ended.
    int code() const { return !ended ? -1 : signal ? 128 + signal : exitCode; }
};

// The child's pid, or -1 when it could not be started.
pid_t startChild(const ChildStart& start);

// Waits for the child until the deadline; it runs on when it has not ended by then.
// `meanwhile` (when given) runs every few milliseconds while waiting, e.g. to drain a pipe.
ChildEnd waitChild(pid_t pid, std::chrono::milliseconds deadline,
                   const std::function<void()>& meanwhile = {});

// Waits for the child until the deadline, then kills (SIGKILL) and reaps it: it never outlives
// the call. `ended` tells whether it ended in time.
ChildEnd finishChild(pid_t pid, std::chrono::milliseconds deadline,
                     const std::function<void()>& meanwhile = {});

// Sends the signal, then finishes the child as finishChild does.
ChildEnd stopChild(pid_t pid, int signal, std::chrono::milliseconds deadline);

// Starts a program and finishes it within the deadline.
ChildEnd runChild(const ChildStart& start, std::chrono::milliseconds deadline);

} // namespace tallowick::test
