/*
 * Helpers that let the swapper tools find their root, identify a process by its /proc executable
 * link, read a locked pid file and poll with deadlines. heldPid trusts a pid file's number only
 * while the file's lock is held. runsProgram then checks that the pid still runs the expected
 * executable, so a reused pid belonging to another program is not mistaken for it. The wait
 * functions repeat these checks until they hold or time runs out.
 */
#include "SwapperTools.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "platform/Workspace.h"

namespace swapper {

namespace stdfs = std::filesystem;

std::string pidFileFor(const std::string& programName) {
    return "/var/run/" + programName + ".pid";
}

std::optional<std::string> rootOfSelf() {
    std::error_code ec;
    const stdfs::path self = stdfs::canonical("/proc/self/exe", ec);
    if (ec || !self.has_parent_path())
        return std::nullopt;
    // Two levels up from the executable: "/r/bin/tool" gives "/r".
    return self.parent_path().parent_path().string();
}

std::optional<std::string> executableOf(pid_t pid) {
    std::error_code ec;
    const stdfs::path exe = stdfs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec)
        return std::nullopt;
    std::string path = exe.string();
    // A program file replaced while it runs reads "PATH (deleted)": still the same program.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    return path;
}

bool runsProgram(pid_t pid, const std::string& canonicalProgram) {
    const auto exe = executableOf(pid);
    return exe && *exe == canonicalProgram;
}

bool isHeld(const std::string& hostPidFile) {
    return tallowick::platform::isLockHeld(hostPidFile);
}

std::optional<pid_t> heldPid(const std::string& hostPidFile) {
    if (!isHeld(hostPidFile))
        return std::nullopt;
    // The 'e' in the mode is the glibc close-on-exec flag, so the stream does not leak into
    // programs this process starts.
    FILE* f = std::fopen(hostPidFile.c_str(), "re");
    if (!f)
        return std::nullopt;
    char buffer[32] = {};
    // At most 31 bytes are read, leaving the buffer NUL-terminated.
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    pid_t pid = 0;
    const char* end = buffer + n;
    // Trailing newlines and spaces go before parsing, so "1234\n" gives 1234.
    while (end > buffer && (end[-1] == '\n' || end[-1] == ' '))
        --end;
    const auto [last, ec] = std::from_chars(buffer, end, pid);
    // Any other trailing text, and pids 0 and 1, count as no owner.
    if (ec != std::errc() || last != end || pid <= 1)
        return std::nullopt;
    return pid;
}

bool waitForHeld(const std::string& hostPidFile, bool held, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Checked before the deadline, so a zero timeout still looks once.
        if (isHeld(hostPidFile) == held)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool waitUntilEnded(pid_t pid, const std::string& canonicalProgram, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Succeeds once the pid is gone or runs a different executable; polls every 5 ms.
    while (runsProgram(pid, canonicalProgram)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void appendLine(const std::string& hostPath, const std::string& line) {
    // If the file cannot be opened, the line is dropped without any error.
    if (FILE* f = std::fopen(hostPath.c_str(), "ae")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

} // namespace swapper
