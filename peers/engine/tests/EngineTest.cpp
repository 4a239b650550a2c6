// The stand-in installer, run as a program from a package folder in a temporary root, against
// a message socket that collects its reports.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "EngineRig.h"
#include "platform/SystemPaths.h"

using namespace tallowick;
using namespace enginetest;

namespace {

// Each test starts from the same layout: a version 2.0 package in the package folder, and an
// installed version 1.0 dashboard that also holds a marker file.
class EngineTest : public EngineRig {
protected:
    void SetUp() override {
        EngineRig::SetUp();
        placePackage(packageFolder(), "2.0");
        writeDashboard(root.path() + kDashboardApplication, "1.0");
        // A file only the old dashboard has: a restored dashboard is the whole old folder.
        std::ofstream(root.path() + kDashboardApplication + "/Contents/old-only.txt") << "old";
    }

    std::string installed() const { return versionAt(root.path() + kDashboardApplication); }
    std::string backup() const { return versionAt(root.path() + kDashboardBackup); }
    // Checking the version alone would also pass if only Info.plist had been restored. The marker
    // file proves that the whole old folder is back.
    bool oldDashboardIsWhole() const {
        return installed() == "1.0" && std::filesystem::exists(root.path() + kDashboardApplication +
                                                               "/Contents/old-only.txt");
    }
};

// Closes a descriptor when the scope ends.
struct Descriptor {
    int fd = -1;
    // Closes only a non-negative descriptor; code that closes the descriptor itself sets fd to -1
    // first, so it is not closed twice.
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// While it lives, the orphans of this process's children become its children (so that a
// grandchild can be waited for).
struct AdoptOrphans {
    // PR_SET_CHILD_SUBREAPER makes orphaned descendants reparent to this process, so waitpid can
    // reap the engine's forked grandchild. The destructor turns this off again.
    AdoptOrphans() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    ~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

} // namespace

// A clean run must report the states 0, 1, 2, 3, 5 in that order. Its fractions must not decrease,
// must start at 0 and end at 1, and a single result 0 must come last.
TEST_F(EngineTest, InstallsThePackagesDashboardKeepingABackupAndReportsEveryStage) {
    const Outcome r = runEngine({});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Reports reports = collect();

    EXPECT_EQ(reports.states(), (std::vector<int>{0, 1, 2, 3, 5}));
    double last = -1;
    for (double f : reports.fractions) {
        EXPECT_GE(f, last);
        EXPECT_LE(f, 1.0);
        last = f;
    }
    EXPECT_EQ(reports.fractions.front(), 0.0);
    EXPECT_EQ(reports.fractions.back(), 1.0);
    EXPECT_EQ(reports.results, (std::vector<int>{0}));
    EXPECT_TRUE(reports.resultCameLast);

    EXPECT_EQ(installed(), "2.0");
    EXPECT_FALSE(
        std::filesystem::exists(root.path() + kDashboardApplication + "/Contents/old-only.txt"));
    EXPECT_EQ(backup(), "1.0");
    EXPECT_FALSE(std::filesystem::exists(root.path() + kDashboardStaging));
    EXPECT_NE(journal().find("started with arguments: -u"), std::string::npos) << journal();
}

// Each case gives a failing stage and its expected result. `rollback` says whether state 4 must
// appear exactly once; in this table that holds only for stages 3 and 5.
TEST_F(EngineTest, AFailingStageEndsWithItsResultAndLeavesTheOldDashboard) {
    struct Case {
        int stage;
        int result;
        bool rollback;
    };
    const std::vector<Case> cases = {
        {0, 1, false}, {1, 3, false}, {2, 4, false}, {3, 5, true}, {5, 2, true},
    };
    // All the cases share one root, so each run must leave the old dashboard whole for the next
    // one. Each collect() drains only that run's reports.
    for (const Case& c : cases) {
        SCOPED_TRACE("failing stage " + std::to_string(c.stage));
        const Outcome r = runEngine({"ENGINE_FAIL_STAGE=" + std::to_string(c.stage)});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        const Reports reports = collect();
        EXPECT_EQ(reports.results, (std::vector<int>{c.result}));
        EXPECT_TRUE(reports.resultCameLast);
        const auto states = reports.states();
        // For example, {3, 5, true}: failing stage 3 must give result 5 and exactly one state-4
        // report.
        EXPECT_EQ(std::count(states.begin(), states.end(), 4), c.rollback ? 1 : 0);
        EXPECT_EQ(std::count(states.begin(), states.end(), 5), 0);
        EXPECT_TRUE(oldDashboardIsWhole());
        EXPECT_FALSE(std::filesystem::exists(root.path() + kDashboardStaging));
    }
}

// Here stage 4 itself fails. The run ends with result 6, leaving no installed dashboard but still
// a version 1.0 backup.
TEST_F(EngineTest, AFailingRollbackKeepsTheBackup) {
    const Outcome r = runEngine({"ENGINE_FAIL_STAGE=4"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    const Reports reports = collect();
    EXPECT_EQ(reports.states(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(reports.results, (std::vector<int>{6}));
    EXPECT_EQ(backup(), "1.0");
    EXPECT_FALSE(std::filesystem::exists(root.path() + kDashboardApplication));
}

// Without Dashboard.app in the package the run fails with result 3, the same result as failing
// stage 1 in the case table.
TEST_F(EngineTest, AMissingPayloadIsAnUnpackFailureAndAFreshInstallRollsBackToNothing) {
    std::filesystem::remove_all(packageFolder() + "/Dashboard.app");
    ASSERT_EQ(runEngine({}).exitCode, 1);
    EXPECT_EQ(collect().results, (std::vector<int>{3}));
    EXPECT_TRUE(oldDashboardIsWhole());

    // With no dashboard installed before, a rollback leaves none rather than a half one.
    placePackage(packageFolder(), "2.0");
    // Removes the installed dashboard, so the failing run at stage 5 starts from a fresh install.
    std::filesystem::remove_all(root.path() + "/Applications");
    ASSERT_EQ(runEngine({"ENGINE_FAIL_STAGE=5"}).exitCode, 1);
    EXPECT_EQ(collect().results, (std::vector<int>{2}));
    EXPECT_FALSE(std::filesystem::exists(root.path() + kDashboardApplication));
}

// The three runs share one root. The result run installs 2.0, so 1.0 is written back before the
// silence run; the crash run checks only its reports.
TEST_F(EngineTest, ResultSilenceAndCrashSwitches) {
    // A chosen result is reported in place of the real one, after a normal installation.
    ASSERT_EQ(runEngine({"ENGINE_RESULT=9"}).exitCode, 0);
    Reports reports = collect();
    EXPECT_EQ(reports.results, (std::vector<int>{9}));
    EXPECT_EQ(installed(), "2.0");

    // Silence: every stage, then the program ends without a result.
    writeDashboard(root.path() + kDashboardApplication, "1.0");
    ASSERT_EQ(runEngine({"ENGINE_SILENT=1"}).exitCode, 0);
    reports = collect();
    EXPECT_EQ(reports.states(), (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_TRUE(reports.results.empty());

    // A crash after the backup: no report after it, and no result.
    const Outcome crashed = runEngine({"ENGINE_CRASH_AFTER_STAGE=2"});
    // A run ended by a signal has exitCode -1, so the signal is checked instead.
    EXPECT_EQ(crashed.signal, SIGABRT) << crashed.output;
    reports = collect();
    EXPECT_EQ(reports.states(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(reports.results.empty());
}

// The environment asks for stage 1, which would give result 3. The file's stage 2 wins, giving
// result 4 as in the case table. The comment line is skipped, and the unknown name is written to
// the journal.
TEST_F(EngineTest, TheFaultsFileInTheRootOverridesTheEnvironment) {
    std::filesystem::create_directories(root.path() + "/tmp/tallowick");
    std::ofstream(root.path() + "/tmp/tallowick/engine.faults")
        << "# set by a test after the updater started\nENGINE_FAIL_STAGE=2\nENGINE_BOGUS=1\n";
    ASSERT_EQ(runEngine({"ENGINE_FAIL_STAGE=1"}).exitCode, 1);
    EXPECT_EQ(collect().results, (std::vector<int>{4}));
    EXPECT_NE(journal().find("ignores the fault line \"ENGINE_BOGUS=1\""), std::string::npos);
}

TEST_F(EngineTest, ASlowEngineIsStillRunningAfterItsFirstReport) {
    Child child = startEngine({"ENGINE_STAGE_DELAY_MS=400"});
    // With a 400 ms pause per stage, the first report comes well before the end. WNOHANG returns 0
    // only while the child is still running.
    ASSERT_TRUE(loop.runUntil([&] { return !received.empty(); }, 20));
    int status = 0;
    EXPECT_EQ(::waitpid(child.pid, &status, WNOHANG), 0) << "the stages take their time";
    const Outcome r = finish(child);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(collect().results, (std::vector<int>{0}));
}

// Each of these argument lists must exit with 2 and report no state. The journal must still record
// the rejected arguments "-u extra".
TEST_F(EngineTest, OnlyTheOneArgumentIsTaken) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"-x"}, {"-u", "extra"}, {"u"}}) {
        SCOPED_TRACE(std::to_string(args.size()) + " arguments");
        EXPECT_EQ(runEngine({}, args).exitCode, 2);
    }
    EXPECT_TRUE(collect().states().empty());
    EXPECT_TRUE(oldDashboardIsWhole());
    EXPECT_NE(journal().find("started with arguments: -u extra"), std::string::npos);
}

// The rig's server is stopped and a socket the test holds takes its path. The child's connection
// then waits in the listen queue, unacknowledged, so the parent can only exit 0 if it did not wait
// for the installation.
TEST_F(EngineTest, AForkingEngineEndsAtOnceAndItsChildInstallsAndReports) {
    const AdoptOrphans adopt;
    // The test holds the message socket itself: the child's first report stays unanswered until
    // the parent has ended, so the parent cannot have waited for the installation.
    server.stop();
    const std::string socketPath = server.socketPath();
    Descriptor hold{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, which memcpy copies.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(hold.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ASSERT_EQ(::listen(hold.fd, 4), 0);

    const Child parent = startEngine({"ENGINE_FORK=1"});
    const Outcome ended = finish(parent);
    ASSERT_EQ(ended.exitCode, 0) << ended.output;

    // The parent handed its work to a child in its own process group, and reported nothing.
    const std::string parentLine = "Engine[" + std::to_string(parent.pid) + "] ";
    const std::string handed = parentLine + "handed its work to child ";
    std::string text = journal();
    const auto at = text.find(handed);
    ASSERT_NE(at, std::string::npos) << text;
    // stoi reads the digits right after the prefix and stops at the first character that is not a
    // digit.
    const pid_t child = std::stoi(text.substr(at + handed.size()));
    EXPECT_EQ(::getpgid(child), ::getpgrp());
    EXPECT_EQ(text.find(parentLine + "reported"), std::string::npos) << text;

    // The child's first report (state 0) is taken here; the rig's server takes the rest.
    pollfd waiting{hold.fd, POLLIN, 0};
    // Waits up to 20 s for the child to connect.
    ASSERT_EQ(::poll(&waiting, 1, 20000), 1) << "the child reports";
    Descriptor sender{::accept4(hold.fd, nullptr, nullptr, SOCK_CLOEXEC)};
    ASSERT_GE(sender.fd, 0);
    std::string bytes;
    // Reads until the peer closes, a read fails, or 20 s pass without data.
    for (pollfd more{sender.fd, POLLIN, 0}; ::poll(&more, 1, 20000) == 1;) {
        char chunk[4096];
        const ssize_t n = ::read(sender.fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    // Exactly one complete frame is expected. It is delivered to the channel by hand, so it lands
    // in `received` as if the server had taken it.
    const platform::frame::DecodeResult first = platform::frame::decode(bytes);
    ASSERT_EQ(first.status, platform::frame::DecodeStatus::Complete) << first.error;
    channel.deliver(first.event);
    ::close(hold.fd);
    // Keeps the Descriptor destructor from closing the descriptor again.
    hold.fd = -1;
    ::unlink(socketPath.c_str());
    std::string error;
    // The path is unlinked and the server restarted before the acknowledgement is sent, so the
    // child's later reports find the server listening.
    ASSERT_TRUE(server.start(error)) << error;
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE.
    ASSERT_EQ(::send(sender.fd, "K", 1, MSG_NOSIGNAL), 1);

    // The child writes to the parent's output file. finish can wait for this grandchild only
    // because AdoptOrphans is in effect.
    const Outcome childEnded = finish(Child{child, parent.outputFile});
    EXPECT_EQ(childEnded.exitCode, 0) << childEnded.output;
    const Reports reports = collect();
    EXPECT_EQ(reports.states(), (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_EQ(reports.results, (std::vector<int>{0}));
    EXPECT_TRUE(reports.resultCameLast);
    EXPECT_EQ(installed(), "2.0");
    EXPECT_EQ(backup(), "1.0");
    text = journal();
    EXPECT_NE(text.find("Engine[" + std::to_string(child) + "] took over the work of Engine[" +
                        std::to_string(parent.pid) + "]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Engine[" + std::to_string(child) + "] reported result 0"),
              std::string::npos)
        << text;
}
