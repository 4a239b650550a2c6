// The stand-in swapper daemon with its launchctl and killall, installed into the bin folders of
// temporary roots as scripts/sandbox installs them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "BuildPaths.h"
#include "ChildProcess.h"
#include "ShellCommand.h"
#include "SwapperTools.h"
#include "TempRoot.h"

namespace stdfs = std::filesystem;

namespace {

// The launch agent's path inside a root: writeAgent writes it under path(), and launchctl(verb)
// passes path() plus this path as the agent to act on.
constexpr const char* kPlist = "/Library/LaunchAgents/cn.com.brenlo.usbswapper.plist";

// A minimal property list whose ProgramArguments array holds only the given program. The tests
// pass a path inside the root such as "/bin/Mac_SwapperDemon"; the refusal test also passes one
// that climbs out with ".." and a relative one.
std::string launchAgent(const std::string& program) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>Label</key>\n  <string>cn.com.brenlo.usbswapper</string>\n"
           "  <key>ProgramArguments</key>\n  <array>\n    <string>" +
           program + "</string>\n  </array>\n</dict>\n</plist>\n";
}

using Outcome = tallowick::test::ShellOutcome;

// A root with the swapper tools in its bin folder and the launch agent in place.
class SwapperRoot {
public:
    // Copies the three built tools into this root's bin folder, so the folder above bin, their
    // root, is this temporary folder. It then writes an agent naming the daemon by its path inside
    // the root.
    SwapperRoot() {
        stdfs::create_directories(path() + "/bin");
        for (const char* tool : {"Mac_SwapperDemon", "launchctl", "killall"})
            stdfs::copy_file(std::string(tallowick::test::build::swapperTools) + "/" + tool,
                             path() + "/bin/" + tool);
        writeAgent(launchAgent("/bin/Mac_SwapperDemon"));
    }
    // Stops a daemon a test left running (only after checking it is this root's).
    ~SwapperRoot() {
        // Only a pid confirmed by daemonPid is signalled. The wait for the pid file's release lets
        // the daemon end while the root still exists, since m_root is destroyed only after this
        // body returns.
        if (const auto pid = daemonPid()) {
            ::kill(*pid, SIGTERM);
            swapper::waitForHeld(pidFile(), false, 10);
        }
    }

    std::string path() const { return m_root.path(); }
    // Matches pidFileFor's "/var/run/<program name>.pid" under the root, for the daemon.
    std::string pidFile() const { return path() + "/var/run/Mac_SwapperDemon.pid"; }
    void writeAgent(const std::string& text) const {
        stdfs::create_directories(path() + "/Library/LaunchAgents");
        std::ofstream(path() + kPlist) << text;
    }

    // The command line starts with the tool's name, so "killall Mac_SwapperDemon" runs this root's
    // bin/killall with that argument through the shell.
    Outcome tool(const std::string& commandLine) const {
        return tallowick::test::runShell(path() + "/bin/" + commandLine);
    }
    Outcome launchctl(const std::string& verb) const {
        return tool("launchctl " + verb + " " + path() + kPlist);
    }

    // The daemon's pid, when this root's daemon runs.
    std::optional<pid_t> daemonPid() const {
        // heldPid gives a pid only while the file is held. runsProgram then compares that
        // process's executable with this root's daemon, so a stranger or another root's daemon
        // named in the file counts as none.
        const auto pid = swapper::heldPid(pidFile());
        if (pid && swapper::runsProgram(*pid, path() + "/bin/Mac_SwapperDemon"))
            return pid;
        return std::nullopt;
    }
    // Counts journal lines that end with the word and are longer than it, so "... started" counts
    // for "started" but a bare "started" does not. A journal not yet written gives 0, since the
    // stream fails at once.
    std::size_t journalCount(const std::string& word) const {
        std::ifstream in(path() + "/var/log/Mac_SwapperDemon.log");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.size() > word.size() &&
                 line.compare(line.size() - word.size(), word.size(), word) == 0;
        return n;
    }

private:
    tallowick::test::TempRoot m_root;
};

// A process no tool of ours started: it must survive everything.
class Bystander {
public:
    Bystander() {
        // sleep is found through PATH, so the bystander is a process that none of the swapper
        // tools started.
        tallowick::test::ChildStart sleeper;
        sleeper.argv = {"sleep", "60"};
        sleeper.searchPath = true;
        m_pid = tallowick::test::startChild(sleeper);
        EXPECT_GT(m_pid, 0);
    }
    ~Bystander() { tallowick::test::stopChild(m_pid, SIGKILL, std::chrono::seconds(5)); }
    pid_t pid() const { return m_pid; }
    // waitpid with WNOHANG returns 0 only for a child that still runs. Once the child has ended,
    // the call reaps it or fails, and either way the result is false.
    bool alive() const { return ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

} // namespace

// Two loads must give one daemon and one "started" line, and unload must wait for the daemon's
// end. A second unload then fails with 1, and a load after that starts a new daemon.
TEST(SwapperTest, LoadStartsTheDaemonOnceAndUnloadStopsIt) {
    SwapperRoot root;
    EXPECT_FALSE(root.daemonPid());
    const Outcome loaded = root.launchctl("load");
    ASSERT_EQ(loaded.code, 0) << loaded.output;
    const auto pid = root.daemonPid();
    ASSERT_TRUE(pid);
    EXPECT_EQ(root.journalCount("started"), 1u);
    const std::string daemon = root.path() + "/bin/Mac_SwapperDemon";

    EXPECT_EQ(root.launchctl("load -w").code, 0) << "already loaded";
    EXPECT_EQ(root.daemonPid(), pid);
    EXPECT_EQ(root.journalCount("started"), 1u);

    const Outcome unloaded = root.launchctl("unload");
    ASSERT_EQ(unloaded.code, 0) << unloaded.output;
    // unload returns once the daemon has ended and said so.
    EXPECT_FALSE(root.daemonPid());
    // The old pid is checked against the daemon's executable, not only for existence, so a pid
    // reused by another program does not count as the daemon.
    EXPECT_FALSE(swapper::runsProgram(*pid, daemon));
    EXPECT_FALSE(stdfs::exists(root.pidFile()));
    EXPECT_EQ(root.journalCount("stopped"), 1u);
    // With no daemon running, unload has nothing to stop and exits with 1.
    EXPECT_EQ(root.launchctl("unload").code, 1);

    ASSERT_EQ(root.launchctl("load").code, 0);
    EXPECT_TRUE(root.daemonPid());
    EXPECT_EQ(root.journalCount("started"), 2u);
}

TEST(SwapperTest, KillallStopsThisRootsDaemonAndNothingElse) {
    SwapperRoot mine, other;
    Bystander bystander;
    ASSERT_EQ(mine.launchctl("load").code, 0);
    ASSERT_EQ(other.launchctl("load").code, 0);
    const auto othersDaemon = other.daemonPid();
    ASSERT_TRUE(othersDaemon);

    const auto myDaemon = mine.daemonPid();
    ASSERT_TRUE(myDaemon);
    const Outcome killed = mine.tool("killall Mac_SwapperDemon");
    EXPECT_EQ(killed.code, 0) << killed.output;
    // killall does not wait, as the real one does not.
    ASSERT_TRUE(swapper::waitUntilEnded(*myDaemon, mine.path() + "/bin/Mac_SwapperDemon", 10));
    EXPECT_EQ(mine.journalCount("stopped"), 1u);

    const Outcome none = mine.tool("killall Mac_SwapperDemon");
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.output.find("Mac_SwapperDemon: no process found"), std::string::npos);
    // Even names of running processes, such as sleep, launchctl and init, get the same answer as a
    // missing daemon: exit code 1 and "no process found".
    for (const char* name : {"sleep", "launchctl", "init"}) {
        const Outcome unknown = mine.tool(std::string("killall ") + name);
        EXPECT_EQ(unknown.code, 1) << name;
        EXPECT_NE(unknown.output.find(std::string(name) + ": no process found"), std::string::npos);
    }
    // Without a name, killall exits with 2, a code apart from the 1 of "no process found".
    EXPECT_EQ(mine.tool("killall").code, 2);

    // The other root's daemon keeps its pid and wrote no "stopped" line, so killall in one root
    // signalled nothing in the other.
    EXPECT_EQ(other.daemonPid(), othersDaemon);
    EXPECT_EQ(other.journalCount("stopped"), 0u);
    EXPECT_TRUE(bystander.alive());
}

// The test holds the pid file's lock itself and writes the bystander's pid into it. Unload and
// killall must both refuse with 1, as that pid does not run this root's daemon.
TEST(SwapperTest, AProcessThatIsNotThisRootsDaemonIsNeverSignalled) {
    SwapperRoot root;
    Bystander bystander;
    {
        // A pid file held by someone else and naming another process.
        stdfs::create_directories(root.path() + "/var/run");
        const int fd = ::open(root.pidFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // LOCK_NB makes the test fail at once rather than block if the lock were already taken.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const std::string text = std::to_string(bystander.pid()) + "\n";
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        EXPECT_EQ(root.launchctl("unload").code, 1);
        EXPECT_EQ(root.tool("killall Mac_SwapperDemon").code, 1);
        ::close(fd);
    }
    EXPECT_TRUE(bystander.alive());

    // Launch agents that name no program, or one outside the root, start nothing.
    for (const std::string& agent :
         {std::string("not a property list"), launchAgent("/../../../../../../bin/sleep"),
          launchAgent("bin/Mac_SwapperDemon"),
          std::string("<plist version=\"1.0\"><dict><key>Label</key><string>x</string>"
                      "</dict></plist>")}) {
        SCOPED_TRACE(agent);
        // Each agent replaces the one before. A text that is no property list, a path that climbs
        // out of the root, a relative path and a dict without ProgramArguments must each make load
        // exit with 1.
        root.writeAgent(agent);
        EXPECT_EQ(root.launchctl("load").code, 1);
    }
    // No agent started a daemon, so the journal holds no "started" line.
    EXPECT_EQ(root.journalCount("started"), 0u);
    // An unknown verb exits with 2, apart from the 1 of a refused load.
    EXPECT_EQ(root.tool("launchctl start x").code, 2);
}
