/*
 * Runs whole update cycles for the end-to-end tests. The constructor lays out a sandbox root.
 * start() writes the scripted user's steps to a pilot file under that root and launches the
 * program with that file named in its environment. The query methods then read the runner's trace
 * and log lines, the agent's journal and files under the root, and each call reads them afresh, so
 * a result covers only the lines seen so far. Waiting goes through eventually() or the runner's
 * own waits. TearDown prints the trace and log tails on failure, stops the program and unloads the
 * swapper agent, so neither outlives the root.
 */
#include "CycleFixture.h"

#include "BuildPaths.h"
#include "Eventually.h"
#include "ReadFile.h"
#include "Texts.h"
#include "platform/SystemPaths.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

namespace tallowick::test {

CycleFixture::CycleFixture() {
    // Under ctest the run's template root (laid out once by scripts/sandbox) is copied; run on
    // its own, the test lays out a root of its own.
    std::string output;
    int code = 0;
    // The template is used only when the variable is set, is not empty and names an existing
    // directory. Otherwise the sandbox script lays out the root. The trailing "/." makes cp copy
    // the template's contents, hidden entries included, into the existing root instead of nesting
    // a directory inside it.
    if (const char* sandbox = std::getenv("TALLOWICK_SANDBOX_TEMPLATE");
        sandbox && *sandbox && std::filesystem::is_directory(sandbox)) {
        code = runProgram({"/bin/cp", "-a", std::string(sandbox) + "/.", root.path()}, {}, 120,
                          &output);
    } else {
        // The build directory is the parent of binDir(), so a binDir() of /build/bin gives /build.
        const std::string buildDir = std::filesystem::path(binDir()).parent_path().string();
        code = runProgram({build::sandboxScript, "--build-dir", buildDir, root.path()}, {}, 120,
                          &output);
    }
    // A failed layout is a non-fatal failure, so the test body still runs. Its own assertions then
    // show what went wrong, next to the command's output recorded here.
    if (code != 0)
        ADD_FAILURE() << "sandbox failed: " << output;
    pilotPath = root.path() + "/pilot.txt";
}

void CycleFixture::TearDown() {
    // HasFailure counts fatal and non-fatal failures alike.
    if (HasFailure())
        reportTails();
    program.stop();
    // OK at the end of a cycle starts the swapper daemon again; it would run on.
    runProgram({root.path() + "/bin/launchctl", "unload", root.path() + kSwapperLaunchAgent}, {});
}

void CycleFixture::reportTails() const {
    // The lines are taken by value, so the filtering below never touches the runner's own lines.
    const auto tail = [](std::vector<std::string> all, const char* what) {
        // The clock's ticks would push everything else out.
        std::erase_if(all, [](const std::string& l) { return l.starts_with("m_ElapseTime "); });
        std::string text = std::string("last lines of the ") + what + ":\n";
        // Prints at most the last 40 lines left after filtering. With 100 lines, i runs from 60 to
        // 99. With 25 lines, it starts at 0.
        for (std::size_t i = all.size() > 40 ? all.size() - 40 : 0; i < all.size(); ++i)
            text += "  " + all[i] + "\n";
        return text;
    };
    std::cerr << tail(program.traceLines(), "trace") << tail(program.logLines(), "log");
}

void CycleFixture::setAgent(const std::string& section, const std::string& line) {
    const std::string path = root.path() + kAgentConfigPath;
    std::string text = readFile(path);
    const std::string header = "[" + section + "]\n";
    // Only the first "[section]\n" header is used, and the new line goes right after it, so it
    // becomes that section's first line. A missing section is appended at the end of the file,
    // with its header.
    const std::size_t at = text.find(header);
    if (at == std::string::npos)
        text += "\n" + header + line + "\n";
    else
        text.insert(at + header.size(), line + "\n");
    // The whole file is rewritten, in binary mode, so its line ends are written as they are.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void CycleFixture::start(const std::vector<std::string>& pilotSteps,
                         const std::map<std::string, std::string>& env) {
    // The pilot file is truncated on each start() and holds one step per line.
    std::ofstream pilot(pilotPath);
    for (const auto& step : pilotSteps)
        pilot << step << '\n';
    // Closing flushes the steps to disk before the program can read them.
    pilot.close();
    std::map<std::string, std::string> all{{"TALLOWICK_PILOT", pilotPath}, {"LANGUAGE", "en"}};
    // std::map::insert keeps existing keys, so the caller's env can add variables but never
    // replaces TALLOWICK_PILOT or LANGUAGE.
    all.insert(env.begin(), env.end());
    // A failed ASSERT here returns from start() only. The calling test keeps running unless it
    // checks for a fatal failure itself.
    ASSERT_TRUE(program.start(all, programPath));
}

std::string CycleFixture::modem() {
    std::string out;
    // The exit code is ignored. The result is whatever the command printed, which may be empty.
    runProgram({binDir() + "/dashboard", "modem"}, {{"TALLOWICK_ROOT", root.path()}}, 10, &out);
    return out;
}

void CycleFixture::appendLine(const std::string& systemPath, const std::string& line) {
    const std::filesystem::path path = root.path() + systemPath;
    std::filesystem::create_directories(path.parent_path());
    // Parent directories are created first. The file itself is created if absent, and appended to
    // otherwise.
    std::ofstream(path, std::ios::app) << line << "\n";
}

bool CycleFixture::progressShows(const std::string& key, double seconds) {
    return trace(progressPattern(key), seconds);
}

std::string CycleFixture::progressPattern(const std::string& key) {
    // The key's English text goes through literal() and sits between .* on each side, so it
    // matches wherever it falls among the lines of the progress text. The anchors make the pattern
    // span the whole trace line.
    return "^m_ProcessInfoView text=\".*" + literal(en(key)) + ".*\"$";
}

std::vector<std::string> CycleFixture::progressLines() const {
    const std::string prefix = "m_ProcessInfoView text=\"";
    const std::string last = lastTrace(prefix);
    if (last.empty())
        return {};
    // Drops the prefix and the closing quote. For example, m_ProcessInfoView text="A\r\nB" leaves
    // A\r\nB.
    std::string text = last.substr(prefix.size(), last.size() - prefix.size() - 1);
    std::vector<std::string> out;
    // Splits on the four characters backslash, r, backslash, n as the trace writes them, not on
    // real line breaks. The text above gives {"A", "B"}.
    for (std::size_t at; (at = text.find("\\r\\n")) != std::string::npos;) {
        out.push_back(text.substr(0, at));
        text.erase(0, at + 4);
    }
    // The remainder always goes in, so a text without separators gives one element, and an empty
    // text gives one empty element.
    out.push_back(text);
    return out;
}

std::string CycleFixture::installedDashboard() const {
    const std::string info = file(std::string(kDashboardApplication) + "/Contents/Info.plist");
    std::smatch m;
    const std::regex version("<key>CFBundleShortVersionString</key>\\s*<string>([^<]*)");
    // Takes the first string that follows the key, or an empty text when there is no match.
    return std::regex_search(info, m, version) ? std::string(m[1]) : "";
}

void CycleFixture::slowUnzip(int seconds) {
    const std::string path = root.path() + "/bin/unzip";
    // The started marker is touched before the pause and the finished marker after the real unzip.
    // The real unzip's exit status is kept as the script's own.
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n"
                                         << "touch " << root.path() << kUnzipStarted << "\n"
                                         << "sleep " << seconds << "\n"
                                         << "/usr/bin/unzip \"$@\"\n"
                                         << "status=$?\n"
                                         << "touch " << root.path() << kUnzipFinished << "\n"
                                         << "exit $status\n";
    // owner_all replaces the file's permissions, so only the owner can read, write or run the
    // script.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

pid_t CycleFixture::programPid() const {
    // The runner keeps its process id to itself: the process of the program whose environment
    // names this root.
    std::error_code ec;
    // /proc/<pid>/exe holds a resolved path, so programPath is resolved too before the two are
    // compared. On error, executable stays empty.
    const auto executable = std::filesystem::canonical(programPath, ec);
    const std::string wanted = "TALLOWICK_ROOT=" + root.path();
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only directories with all-digit names are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process whose link cannot be read, or whose link names another executable, is skipped.
        if (std::filesystem::read_symlink(entry.path() / "exe", ec) != executable || ec)
            continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        // environ is NUL-separated. Matching the whole variable means a root that is only a prefix
        // of another root's path does not match.
        for (std::string variable; std::getline(in, variable, '\0');)
            if (variable == wanted)
                return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

bool CycleFixture::signalProgram(int signal) const {
    const pid_t pid = programPid();
    // The check pid > 0 keeps -1 away from kill, which would otherwise signal every process the
    // user may signal.
    return pid > 0 && ::kill(pid, signal) == 0;
}

std::vector<std::string> choosePackages(const std::vector<int>& rows) {
    // Rows are clicked in the order given. An empty list goes straight from Next to Update.
    std::vector<std::string> steps{"wait ^m_UpdateInfoWnd front$", "click m_InfoNextBtn"};
    for (int row : rows)
        steps.push_back("table m_PackageListView click " + std::to_string(row) + " checkstate");
    steps.push_back("click m_UpdateBtn");
    return steps;
}

const std::vector<std::string> kKeepThePower = {
    "wait ^m_MakeSureModemWnd sheet begin on=m_UpdateWnd$ 60", "click m_MakeSureOKBtn"};

const std::vector<std::string> kToTheEnd = {
    "wait ^m_ReInsertModemWnd sheet begin on=m_UpdateWnd$ 60", "click m_ReInsertModemOK",
    "wait ^m_ReInsertModemWnd sheet end$", "click m_OKCancelBtn"};

// a is a copy, so the left operand is extended and returned, and x + y + z chains from left to
// right.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int CycleFixture::dashboard(const std::vector<std::string>& args) {
    std::vector<std::string> argv{binDir() + "/dashboard"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, {{"TALLOWICK_ROOT", root.path()}});
}

int CycleFixture::request(int mode, const std::string& device) {
    return dashboard({"update", "--mode", std::to_string(mode), "--device", device,
                      "--device-state", "true", "--fw", "21.100.00.00.00", "--ui",
                      "16.001.00.00.00"});
}

// The regex is built once per call. A line counts when the pattern matches anywhere in it, so
// callers anchor with ^ and $ themselves.
std::size_t CycleFixture::traceCount(const std::string& pattern) const {
    const std::regex re(pattern);
    std::size_t n = 0;
    for (const auto& line : program.traceLines())
        if (std::regex_search(line, re))
            ++n;
    return n;
}

bool CycleFixture::eventually(const std::function<bool()>& condition, double seconds) {
    return test::eventually(condition, fromSeconds(seconds));
}

namespace {

std::size_t countMatches(const std::vector<std::string>& lines, const std::string& pattern) {
    const std::regex re(pattern);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&re](const std::string& l) { return std::regex_search(l, re); }));
}

} // namespace

std::string CycleFixture::lastTrace(const std::string& prefix) const {
    const auto lines = program.traceLines();
    const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                   [&](const std::string& l) { return l.starts_with(prefix); });
    return last == lines.rend() ? std::string() : *last;
}

std::size_t CycleFixture::countIn(const std::vector<std::string>& lines,
                                  const std::string& pattern) {
    return countMatches(lines, pattern);
}

std::vector<std::string> CycleFixture::traceAfter(const std::string& pattern) const {
    const std::regex re(pattern);
    const auto lines = program.traceLines();
    const auto first = std::find_if(lines.begin(), lines.end(), [&re](const std::string& l) {
        return std::regex_search(l, re);
    });
    return first == lines.end() ? std::vector<std::string>{}
                                : std::vector<std::string>(first + 1, lines.end());
}

bool CycleFixture::traceFollows(const std::string& first, const std::string& later) const {
    // later is searched only after the first occurrence of first. A later line that appears only
    // before it gives false.
    return countIn(traceAfter(first), later) > 0;
}

std::size_t CycleFixture::journalCount(const std::string& pattern) const {
    return countMatches(agentJournal(), pattern);
}

std::size_t CycleFixture::logCount(const std::string& pattern) const {
    return countMatches(program.logLines(), pattern);
}

bool CycleFixture::traceTimes(const std::string& pattern, std::size_t count, double seconds) {
    // The trace is re-read on each poll. Because the check is >= count, extra matching lines still
    // pass.
    return eventually([&] { return traceCount(pattern) >= count; }, seconds);
}

// systemPath is appended to the root as it stands, so it must start with '/'. A root of /tmp/r and
// a systemPath of /var/x give /tmp/r/var/x.
std::string CycleFixture::file(const std::string& systemPath) const {
    return readFile(root.path() + systemPath);
}

bool CycleFixture::exists(const std::string& systemPath) const {
    return std::filesystem::exists(root.path() + systemPath);
}

// getline drops each newline. A trailing newline adds no empty element, and an empty text gives no
// elements.
std::vector<std::string> CycleFixture::lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace tallowick::test
