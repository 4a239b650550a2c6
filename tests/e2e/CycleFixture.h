#pragma once
// A whole update cycle from the outside: a sandbox root (scripts/sandbox) with the stand-in
// agent and its local update server, the real tallowick with a scripted user, and the
// stand-in dashboard sending over the real socket.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "ControllerFixture.h"
#include "ProgramRunner.h"
#include "platform/SystemPaths.h"

namespace tallowick::test {

// The versions the sandbox lays out: the modem's firmware and the dashboard before a cycle, and
// the new ones its update server offers.
inline const std::string kOldFirmware = "21.100.00.00.00";
inline const std::string kNewFirmware = "21.110.03.00.00";
inline const std::string kOldDashboard = "16.001.06.00.00";
inline const std::string kNewDashboard = "16.002.01.00.00";

// Scripted-user steps of a cycle. Offer, Next, tick the given rows (0 firmware, 1 dashboard),
// Update.
std::vector<std::string> choosePackages(const std::vector<int>& rows);
// OK on the make-sure-modem sheet.
extern const std::vector<std::string> kKeepThePower;
// OK on the re-insert-modem sheet, then OK on the update window: the program ends.
extern const std::vector<std::string> kToTheEnd;
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

class CycleFixture : public ::testing::Test {
protected:
    CycleFixture();
    // On a failure, the end of the trace and of the log go into the test's output. The
    // program is ended and the swapper daemon it may have restarted is stopped: neither
    // outlives the root.
    void TearDown() override;

    // Adds "Name=value" lines to the agent's settings, in their section.
    void setAgent(const std::string& section, const std::string& line);
    // Starts tallowick with the scripted user's steps (and more environment).
    void start(const std::vector<std::string>& pilotSteps,
               const std::map<std::string, std::string>& env = {});
    // The dashboard peer with its arguments; gives its exit code.
    int dashboard(const std::vector<std::string>& args);
    // A manual (mode 1) or automatic (mode 0) request for a plugged QV230 modem.
    int request(int mode, const std::string& device = "QV230");

    bool trace(const std::string& pattern, double seconds = 20) {
        return program.waitForTrace(pattern, seconds);
    }
    std::size_t traceCount(const std::string& pattern) const;
    // The latest trace line that starts with the prefix, or an empty text.
    std::string lastTrace(const std::string& prefix) const;
    // Waits until at least `count` trace lines match.
    bool traceTimes(const std::string& pattern, std::size_t count, double seconds = 20);
    // Waits until the condition holds; false when it did not within the time.
    static bool eventually(const std::function<bool()>& condition, double seconds = 20);
    // How many lines of the agent's journal, and of the program's log, match.
    std::size_t journalCount(const std::string& pattern) const;
    std::size_t logCount(const std::string& pattern) const;
    std::string file(const std::string& systemPath) const;
    bool exists(const std::string& systemPath) const;
    std::vector<std::string> agentJournal() const {
        return lines(file("/var/log/tallowick-agent.log"));
    }
    static std::vector<std::string> lines(const std::string& text);

    // The simulated modem as `dashboard modem` prints it.
    std::string modem();
    // Appends a line to a file under the root (the peers' fault files).
    void appendLine(const std::string& systemPath, const std::string& line);
    // True once the progress text shows the key's English text.
    bool progressShows(const std::string& key, double seconds = 60);
    // A trace pattern for the progress text once it shows the key's English text.
    static std::string progressPattern(const std::string& key);
    // The latest progress text, one element per line.
    std::vector<std::string> progressLines() const;
    // The trace lines after the first one that matches (none when none matches).
    std::vector<std::string> traceAfter(const std::string& pattern) const;
    // True when a line matching `later` comes after the first line matching `first`.
    bool traceFollows(const std::string& first, const std::string& later) const;
    static std::size_t countIn(const std::vector<std::string>& lines, const std::string& pattern);

    // The version of the dashboard installed in the root (kDashboardApplication).
    std::string installedDashboard() const;
    // Puts a stand-in `unzip` first on the shell commands' PATH ($ROOT/bin): it touches
    // kUnzipStarted, pauses, runs the real one, then touches kUnzipFinished.
    void slowUnzip(int seconds);
    static constexpr const char* kUnzipStarted = "/var/tallowick/unzip.started";
    static constexpr const char* kUnzipFinished = "/var/tallowick/unzip.finished";
    // Sends a signal to the tallowick running in this root; false when none runs.
    bool signalProgram(int signal) const;
    // The running program's process id, -1 when none runs in this root.
    pid_t programPid() const;

    TempRoot root;
    ProgramRunner program{root.path()};
    std::string pilotPath;
    // The program that start() runs: the build tree's, unless a test names another copy.
    std::string programPath = binDir() + "/tallowick";

private:
    void reportTails() const;
};

} // namespace tallowick::test
