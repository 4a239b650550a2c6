// The stand-in launchctl: loads and unloads a launch agent of this root.
//
//   launchctl load [-w] PLIST     starts the agent's program, detached, unless it runs already
//   launchctl unload [-w] PLIST   stops it (SIGTERM) and waits until it has ended
//
// PLIST is an XML property list with "Label" and "ProgramArguments"; the program is a path
// under the root (the folder above this tool's bin folder), and it must keep its pid file
// ("/var/run/<program name>.pid") locked while it runs. Only a process whose executable is
// that program is ever signalled. Exit codes: 0 done, 1 failed (or nothing to unload),
// 2 usage.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "SwapperTools.h"
#include "platform/FileSystem.h"
#include "platform/Plist.h"
#include "platform/posix/PosixFileSystem.h"

namespace stdfs = std::filesystem;
using namespace tallowick;

namespace {

constexpr double kWaitSeconds = 10;

int usage(const std::string& problem) {
    std::fprintf(stderr, "launchctl: %s\nusage: launchctl load|unload [-w] PLIST\n",
                 problem.c_str());
    return 2;
}

struct Job {
    std::string label;
    std::vector<std::string> arguments; // the first is the program's host path
    std::string pidFile;                // host path
};

// The job of a launch-agent file, with its program resolved under the root.
std::optional<Job> readJob(const std::string& plistPath, const platform::FileSystem& fs,
                           std::string& problem) {
    std::ifstream in(plistPath, std::ios::binary);
    if (!in) {
        problem = "cannot read " + plistPath;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const auto value = plist::parseXml(text.str());
    const plist::Dictionary* dict = value ? value->asDictionary() : nullptr;
    const plist::Value* label = dict ? dict->find("Label") : nullptr;
    const plist::Value* args = dict ? dict->find("ProgramArguments") : nullptr;
    if (!label || !label->isString() || !args || !args->asArray() || args->asArray()->empty()) {
        problem = plistPath + " is not a launch agent with a Label and ProgramArguments";
        return std::nullopt;
    }
    Job job;
    job.label = *label->asString();
    for (const plist::Value& a : *args->asArray()) {
        if (!a.isString()) {
            problem = plistPath + ": ProgramArguments holds a value that is not a string";
            return std::nullopt;
        }
        job.arguments.push_back(*a.asString());
    }
    const std::string& program = job.arguments.front();
    std::error_code ec;
    const stdfs::path host = stdfs::weakly_canonical(fs.resolve(program), ec);
    const std::string root = fs.root().empty() ? "/" : fs.root();
    const stdfs::path relative = host.lexically_relative(root);
    if (program.empty() || program.front() != '/' || ec || relative.empty() ||
        *relative.begin() == "..") {
        problem = plistPath + ": the program \"" + program + "\" is not under " + root;
        return std::nullopt;
    }
    job.arguments.front() = host.string();
    job.pidFile = fs.resolve(swapper::pidFileFor(host.filename().string()));
    return job;
}

std::optional<pid_t> runningPid(const Job& job) {
    const auto pid = swapper::heldPid(job.pidFile);
    if (pid && swapper::runsProgram(*pid, job.arguments.front()))
        return pid;
    return std::nullopt;
}

// Starts the program in a session of its own, with no parent to wait for it.
bool startDetached(const Job& job, std::string& problem) {
    std::vector<char*> argv;
    for (const auto& a : job.arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t first = ::fork();
    if (first < 0) {
        problem = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (first == 0) {
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        if (::chdir("/") != 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(first, &status, 0);
    return true;
}

int load(const Job& job) {
    if (runningPid(job)) {
        std::fprintf(stderr, "launchctl: %s: service already loaded\n", job.label.c_str());
        return 0;
    }
    std::string problem;
    if (!startDetached(job, problem)) {
        std::fprintf(stderr, "launchctl: %s: %s\n", job.label.c_str(), problem.c_str());
        return 1;
    }
    if (!swapper::waitForHeld(job.pidFile, true, kWaitSeconds) || !runningPid(job)) {
        std::fprintf(stderr, "launchctl: %s: the program did not start\n", job.label.c_str());
        return 1;
    }
    return 0;
}

int unload(const Job& job) {
    const auto pid = runningPid(job);
    if (!pid) {
        std::fprintf(stderr, "launchctl: %s: Could not find specified service\n",
                     job.label.c_str());
        return 1;
    }
    if (::kill(*pid, SIGTERM) != 0) {
        std::fprintf(stderr, "launchctl: %s: cannot stop process %d: %s\n", job.label.c_str(),
                     static_cast<int>(*pid), std::strerror(errno));
        return 1;
    }
    // Returns once the program has said it stopped and has ended.
    if (!swapper::waitForHeld(job.pidFile, false, kWaitSeconds) ||
        !swapper::waitUntilEnded(*pid, job.arguments.front(), kWaitSeconds)) {
        std::fprintf(stderr, "launchctl: %s: process %d did not stop\n", job.label.c_str(),
                     static_cast<int>(*pid));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[1] == "-w")
        args.erase(args.begin() + 1);
    if (args.size() != 2 || (args[0] != "load" && args[0] != "unload"))
        return usage("takes load or unload and one launch-agent file");
    const auto root = swapper::rootOfSelf();
    if (!root)
        return usage("cannot find its own root");
    const platform::PosixFileSystem fs(*root);
    std::string problem;
    const auto job = readJob(std::string(args[1]), fs, problem);
    if (!job) {
        std::fprintf(stderr, "launchctl: %s\n", problem.c_str());
        return 1;
    }
    return args[0] == "load" ? load(*job) : unload(*job);
}
