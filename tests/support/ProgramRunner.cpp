/*
 * Runs the program and its tools as child processes for end-to-end tests. Each runner has a
 * working folder holding trace, standard output and standard error files, and a run is judged by
 * polling those files for lines that match a pattern. runProgram runs a command to completion in a
 * temporary folder, and BackgroundProgram keeps one running until it is destroyed. ProgramRunner
 * starts the program, waits for its ready trace line, and keeps the exit code once the program has
 * ended.
 */
#include "ProgramRunner.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "BuildPaths.h"
#include "ChildProcess.h"
#include "Eventually.h"
#include "ReadFile.h"

namespace tallowick::test {

namespace {

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    // A missing or unreadable file yields no lines, so a waiter sees nothing yet rather than an
    // error.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "2026-12-11 14:30:03.731 Tallowick[8928:22e0] message" -> "message"
std::string messageOf(const std::string& line) {
    // Everything after the first "] " is the message; a line without one is kept whole.
    const std::size_t close = line.find("] ");
    return close == std::string::npos ? line : line.substr(close + 2);
}

// Our environment with `env` added; no input; output and errors appended to the files.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& stdoutPath, const std::string& stderrPath) {
    ChildStart start;
    start.argv = argv;
    start.environment = env;
    start.inputFromNull = true;
    start.outputFile = stdoutPath;
    start.errorFile = stderrPath;
    return startChild(start);
}

} // namespace

std::string binDir() {
    return build::programs;
}

int runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               double timeoutSeconds, std::string* output) {
    // Both streams go to one file, so `output` holds standard output and standard error together.
    const TempRoot work("tallowick-run");
    const std::string out = work.path() + "/out";
    const pid_t pid = spawn(argv, env, out, out);
    if (pid < 0)
        return -1;
    // code() is -1 when the deadline has passed; the child is then killed, so it never outlives
    // the call.
    const int code = finishChild(pid, fromSeconds(timeoutSeconds)).code();
    if (output)
        *output = readFile(out);
    return code;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env) {
    // m_pid is -1 when the start failed, and the destructor then does nothing.
    m_pid = spawn(argv, env, m_work.path() + "/out", m_work.path() + "/out");
}

BackgroundProgram::~BackgroundProgram() {
    // SIGTERM first; finishChild sends SIGKILL if the child still runs after 5 s.
    if (m_pid > 0)
        stopChild(m_pid, SIGTERM, std::chrono::seconds(5));
}

ProgramRunner::ProgramRunner(std::string root) : m_root(std::move(root)) {}

ProgramRunner::~ProgramRunner() {
    // SIGKILL at once, for a run that the test never stopped.
    if (m_pid > 0)
        stopChild(m_pid, SIGKILL, std::chrono::seconds(5));
}

// The window set is a property of the whole run: TALLOWICK_UI of the test's own environment,
// headless when it is not set. The Qt windows are offscreen unless QT_QPA_PLATFORM names a
// platform. The machine's own system bus is left alone (no lock against its sleep is asked for)
// unless a test names one.
std::map<std::string, std::string> ProgramRunner::environment() const {
    // An empty TALLOWICK_UI counts as unset.
    const char* ui = std::getenv("TALLOWICK_UI");
    std::map<std::string, std::string> env{
        {"TALLOWICK_ROOT", m_root},
        {"TALLOWICK_TRACE", m_work.path() + "/trace"},
        {"TALLOWICK_UI", ui && *ui ? ui : "headless"},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_root + "/var/run/no-system-bus"}};
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); !platform || !*platform)
        env["QT_QPA_PLATFORM"] = "offscreen";
    return env;
}

bool ProgramRunner::start(const std::map<std::string, std::string>& extraEnv,
                          const std::string& program) {
    auto env = environment();
    for (const auto& [k, v] : extraEnv)
        env[k] = v;
    // A run after an earlier one starts from empty files, so no old line is taken for new.
    for (const char* name : {"/trace", "/stdout", "/stderr"})
        std::filesystem::remove(m_work.path() + name);
    m_pid = spawn({program}, env, m_work.path() + "/stdout", m_work.path() + "/stderr");
    if (m_pid < 0)
        return false;
    // Waits 15 s for the ready line. When it does not come, a 100 ms wait tells a program that has
    // already exited (its code is kept and its pid dropped) from one still running, whose pid
    // stays for stop() or the destructor.
    const bool ready = waitForTrace("^application ready", 15);
    if (!ready) {
        const int code = waitChild(m_pid, std::chrono::milliseconds(100)).code();
        if (code != -1) {
            m_exitCode = code;
            m_pid = -1;
        }
    }
    return ready;
}

int ProgramRunner::send(const std::vector<std::string>& args) {
    std::vector<std::string> argv{binDir() + "/tallowick-send"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The tool gets only TALLOWICK_ROOT on top of our environment and runs to completion under
    // runProgram's default timeout.
    return runProgram(argv, {{"TALLOWICK_ROOT", m_root}});
}

int ProgramRunner::stop(double timeoutSeconds) {
    if (m_pid <= 0)
        return m_exitCode;
    // The result is the exit code, 128 plus the signal, or -1 when the child outlived the deadline
    // and was killed; the pid is dropped either way, since stopChild has reaped it.
    m_exitCode = stopChild(m_pid, SIGTERM, fromSeconds(timeoutSeconds)).code();
    m_pid = -1;
    return m_exitCode;
}

int ProgramRunner::waitForExit(double timeoutSeconds) {
    if (m_pid <= 0)
        return m_exitCode;
    m_exitCode = waitChild(m_pid, fromSeconds(timeoutSeconds)).code();
    // Only an ended child drops its pid; one still running keeps it for a later wait or stop.
    if (m_exitCode != -1)
        m_pid = -1;
    return m_exitCode;
}

bool ProgramRunner::waitForLine(const std::string& file, const std::regex& re,
                                double timeoutSeconds, bool log) const {
    // Re-reads the whole file on every poll, so a match anywhere counts, earlier lines included;
    // log lines are matched on their message part only.
    return eventually(
        [&] {
            for (const auto& line : readLines(file))
                if (std::regex_search(log ? messageOf(line) : line, re))
                    return true;
            return false;
        },
        fromSeconds(timeoutSeconds));
}

bool ProgramRunner::waitForTrace(const std::string& pattern, double timeoutSeconds) {
    return waitForLine(m_work.path() + "/trace", std::regex(pattern), timeoutSeconds, false);
}

bool ProgramRunner::waitForLog(const std::string& pattern, double timeoutSeconds) {
    // Log lines are read from the standard error file.
    return waitForLine(m_work.path() + "/stderr", std::regex(pattern), timeoutSeconds, true);
}

std::vector<std::string> ProgramRunner::traceLines() const {
    return readLines(m_work.path() + "/trace");
}

std::vector<std::string> ProgramRunner::logLines() const {
    std::vector<std::string> out;
    for (const auto& line : readLines(m_work.path() + "/stderr"))
        out.push_back(messageOf(line));
    return out;
}

std::string ProgramRunner::standardOutput() const {
    return readFile(m_work.path() + "/stdout");
}

} // namespace tallowick::test
