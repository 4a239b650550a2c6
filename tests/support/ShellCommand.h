#pragma once
// A shell command line run to its end, as the tests of the peers' tools run them.

#include <string>

namespace tallowick::test {

struct ShellOutcome {
    int code = -1; // the exit code; -1 when it could not run or did not exit
    std::string output;
};

// Runs the command line with /bin/sh, its standard error joined to its standard output.
ShellOutcome runShell(const std::string& command);

// The command line that lays out a sandbox root at `root` against this build tree's peers
// (scripts/sandbox --build-dir), each word quoted for the shell.
std::string sandboxCommand(const std::string& root);

} // namespace tallowick::test
