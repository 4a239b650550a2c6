/*
 * Starts child processes with posix_spawn and waits for them within deadlines. startChild builds
 * the environment and argument arrays and redirects the standard streams through spawn file
 * actions. waitChild alternates waits with non-blocking reaps, running an optional callback
 * between them: it polls a pid descriptor, or sleeps in short steps when there is none.
 * finishChild adds a SIGKILL and a blocking reap once the deadline passes, and stopChild and
 * runChild build on it. The pid is the only state handed from call to call.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tallowick::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kMeanwhileEvery{5};

// Merges into a sorted map so that each name appears once: inherited entries go in first, then
// start.environment overwrites them. For example, inherited PATH=/bin with environment
// PATH=/usr/bin gives PATH=/usr/bin. Inherited entries without '=' are dropped.
std::vector<std::string> environmentOf(const ChildStart& start) {
    std::map<std::string, std::string> all;
    if (start.inheritEnvironment)
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            const std::size_t eq = kv.find('=');
            if (eq != std::string::npos)
                all[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    for (const auto& [k, v] : start.environment)
        all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all)
        out.push_back(k + "=" + v);
    return out;
}

// The pointers point into `strings`, which must outlive the returned vector and must not be
// resized; the trailing null ends the array as spawn expects.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// exitCode stays -1 and signal stays 0 when the status shows neither an exit nor a signal.
ChildEnd endOf(int status) {
    ChildEnd r;
    r.ended = true;
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    return r;
}

// Reaps the child when it has ended; an error (not our child, reaped already) counts as ended.
bool reaped(pid_t pid, ChildEnd& end) {
    int status = 0;
    // With WNOHANG, r is 0 while the child still runs, which leaves end.ended false; EINTR also
    // leaves it false, so the caller simply tries again.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid)
        end = endOf(status);
    else if (r < 0 && errno != EINTR)
        end.ended = true;
    return end.ended;
}

// A descriptor that becomes readable when the child ends, so that the wait needs no polling;
// -1 where the kernel has none.
int pidDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    // A failing syscall returns -1, which callers treat as having no descriptor.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

void ChildStart::addEnvironment(const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        const std::size_t eq = entry.find('=');
        // With no '=', find gives npos and substr(0, npos) takes the whole entry as the name, so
        // "DEBUG" sets DEBUG to an empty value.
        environment[entry.substr(0, eq)] =
            eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    }
}

pid_t startChild(const ChildStart& start) {
    if (start.argv.empty())
        return -1;
    std::vector<std::string> envStrings = environmentOf(start);
    // A copy, because pointersTo needs mutable char* into strings that live until spawn returns,
    // and `start` is const.
    std::vector<std::string> argStrings = start.argv;
    std::vector<char*> envp = pointersTo(envStrings);
    std::vector<char*> argv = pointersTo(argStrings);

    // Shared by the output and error files: truncate picks O_TRUNC, otherwise O_APPEND keeps
    // earlier content.
    const int flags = O_WRONLY | O_CREAT | (start.truncate ? O_TRUNC : O_APPEND);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!start.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, start.workingDirectory.c_str());
    if (start.inputFromNull)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A descriptor takes precedence over outputFile.
    if (start.outputDescriptor >= 0)
        posix_spawn_file_actions_adddup2(&actions, start.outputDescriptor, 1);
    else if (!start.outputFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, start.outputFile.c_str(), flags, 0644);
    // File actions run in order, so this dup comes after the stdout action and standard error
    // follows the redirected output, not the original one.
    if (start.errorToOutput)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else if (!start.errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, start.errorFile.c_str(), flags, 0644);
    pid_t pid = -1;
    const auto spawn = start.searchPath ? ::posix_spawnp : ::posix_spawn;
    // posix_spawn returns an error number instead of setting errno; any failure leaves pid at -1.
    if (spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

ChildEnd waitChild(pid_t pid, std::chrono::milliseconds deadline,
                   const std::function<void()>& meanwhile) {
    ChildEnd end;
    // A pid of zero or less returns a not-ended result at once, as does a child that has already
    // been reaped.
    if (pid <= 0 || reaped(pid, end))
        return end;
    const auto until = Clock::now() + deadline;
    const int pidFd = pidDescriptor(pid);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            break;
        // With a callback, or without a pid descriptor, it waits in steps of at most 5 ms;
        // otherwise it makes one poll for all the time left, which wakes when the child ends. For
        // example, 1000 ms left with a descriptor and no callback gives a single 1000 ms poll.
        const auto step = meanwhile || pidFd < 0 ? std::min(left, kMeanwhileEvery) : left;
        if (pidFd >= 0) {
            pollfd p{pidFd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(step.count()));
        } else {
            std::this_thread::sleep_for(step);
        }
        if (meanwhile)
            meanwhile();
        if (reaped(pid, end))
            break;
    }
    if (!end.ended)
        reaped(pid, end); // once more at the deadline
    if (pidFd >= 0)
        ::close(pidFd);
    return end;
}

ChildEnd finishChild(pid_t pid, std::chrono::milliseconds deadline,
                     const std::function<void()>& meanwhile) {
    const ChildEnd end = waitChild(pid, deadline, meanwhile);
    // Blocking reap after the SIGKILL, retried on EINTR, so no zombie remains; the returned end
    // still reports not ended.
    if (!end.ended && pid > 0) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return end;
}

ChildEnd stopChild(pid_t pid, int signal, std::chrono::milliseconds deadline) {
    if (pid > 0)
        ::kill(pid, signal);
    return finishChild(pid, deadline);
}

ChildEnd runChild(const ChildStart& start, std::chrono::milliseconds deadline) {
    const pid_t pid = startChild(start);
    // A failed start gives a default end, whose code() is -1.
    return pid < 0 ? ChildEnd{} : finishChild(pid, deadline);
}

} // namespace tallowick::test
