// The stand-in killall: sends SIGTERM to this root's swapper daemon, and to nothing else.
//
//   killall NAME...
//
// A process counts only when its executable is named NAME and lies under this tool's root
// (the folder above its bin folder); the only program it knows is "Mac_SwapperDemon". For any
// other name it says that no process was found. Exit codes: 0 a process was signalled for
// every name, 1 not, 2 usage.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "SwapperTools.h"

namespace stdfs = std::filesystem;

namespace {

// SIGTERM to every process of this root's program NAME; how many there were.
int signalProgram(const stdfs::path& root, const std::string& name) {
    int signalled = 0;
    std::error_code ec;
    for (stdfs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(entry.c_str(), nullptr, 10));
        if (pid == ::getpid())
            continue;
        const auto exe = swapper::executableOf(pid);
        if (!exe)
            continue;
        const stdfs::path program(*exe);
        const stdfs::path relative = program.lexically_relative(root);
        if (program.filename() != name || relative.empty() || *relative.begin() == "..")
            continue;
        if (swapper::runsProgram(pid, program.string()) && ::kill(pid, SIGTERM) == 0)
            ++signalled;
    }
    return signalled;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: killall NAME...\n");
        return 2;
    }
    const auto root = swapper::rootOfSelf();
    if (!root) {
        std::fprintf(stderr, "killall: cannot find its own root\n");
        return 1;
    }
    int code = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name != swapper::kDaemonName || signalProgram(*root, name) == 0) {
            std::fprintf(stderr, "%s: no process found\n", name.c_str());
            code = 1;
        }
    }
    return code;
}
