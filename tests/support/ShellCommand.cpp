/*
 * Runs shell command lines through popen, collecting their merged output and exit code, and builds
 * the quoted sandbox command line.
 */
#include "ShellCommand.h"

#include "BuildPaths.h"

#include <cstdio>
#include <sys/wait.h>

namespace tallowick::test {

ShellOutcome runShell(const std::string& command) {
    ShellOutcome r;
    // The exec 2>&1 prefix makes the shell send standard error into the same pipe that popen
    // reads.
    FILE* p = ::popen(("exec 2>&1\n" + command).c_str(), "r");
    if (!p)
        return r;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        r.output.append(buffer, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string sandboxCommand(const std::string& root) {
    return std::string("'") + build::sandboxScript + "' --build-dir '" + build::buildTree + "' '" +
           root + "'";
}

} // namespace tallowick::test
