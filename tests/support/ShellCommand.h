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

} // namespace tallowick::test
