// The stand-in installer, run as a program from a package folder in a temporary root, against
// a message socket that collects its reports.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "EngineRig.h"

using namespace tallowick;
using namespace enginetest;

namespace {

class EngineTest : public EngineRig {
protected:
    void SetUp() override {
        EngineRig::SetUp();
        placePackage(packageFolder(), "2.0");
        writeDashboard(root.path() + "/Applications/Dashboard.app", "1.0");
        // A file only the old dashboard has: a restored dashboard is the whole old folder.
        std::ofstream(root.path() + "/Applications/Dashboard.app/Contents/old-only.txt") << "old";
    }

    std::string installed() const { return versionAt(root.path() + "/Applications/Dashboard.app"); }
    std::string backup() const {
        return versionAt(root.path() + "/Applications/Dashboard.app.backup");
    }
    bool oldDashboardIsWhole() const {
        return installed() == "1.0" &&
               std::filesystem::exists(root.path() +
                                       "/Applications/Dashboard.app/Contents/old-only.txt");
    }
};

} // namespace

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
        std::filesystem::exists(root.path() + "/Applications/Dashboard.app/Contents/old-only.txt"));
    EXPECT_EQ(backup(), "1.0");
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/Applications/.Dashboard.app.new"));
    EXPECT_NE(journal().find("started with arguments: -u"), std::string::npos) << journal();
}

TEST_F(EngineTest, AFailingStageEndsWithItsResultAndLeavesTheOldDashboard) {
    struct Case {
        int stage;
        int result;
        bool rollback;
    };
    const std::vector<Case> cases = {
        {0, 1, false}, {1, 3, false}, {2, 4, false}, {3, 5, true}, {5, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("failing stage " + std::to_string(c.stage));
        const Outcome r = runEngine({"ENGINE_FAIL_STAGE=" + std::to_string(c.stage)});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        const Reports reports = collect();
        EXPECT_EQ(reports.results, (std::vector<int>{c.result}));
        EXPECT_TRUE(reports.resultCameLast);
        const auto states = reports.states();
        EXPECT_EQ(std::count(states.begin(), states.end(), 4), c.rollback ? 1 : 0);
        EXPECT_EQ(std::count(states.begin(), states.end(), 5), 0);
        EXPECT_TRUE(oldDashboardIsWhole());
        EXPECT_FALSE(std::filesystem::exists(root.path() + "/Applications/.Dashboard.app.new"));
    }
}

TEST_F(EngineTest, AFailingRollbackKeepsTheBackup) {
    const Outcome r = runEngine({"ENGINE_FAIL_STAGE=4"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    const Reports reports = collect();
    EXPECT_EQ(reports.states(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(reports.results, (std::vector<int>{6}));
    EXPECT_EQ(backup(), "1.0");
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/Applications/Dashboard.app"));
}

TEST_F(EngineTest, AMissingPayloadIsAnUnpackFailureAndAFreshInstallRollsBackToNothing) {
    std::filesystem::remove_all(packageFolder() + "/Dashboard.app");
    ASSERT_EQ(runEngine({}).exitCode, 1);
    EXPECT_EQ(collect().results, (std::vector<int>{3}));
    EXPECT_TRUE(oldDashboardIsWhole());

    // With no dashboard installed before, a rollback leaves none rather than a half one.
    placePackage(packageFolder(), "2.0");
    std::filesystem::remove_all(root.path() + "/Applications");
    ASSERT_EQ(runEngine({"ENGINE_FAIL_STAGE=5"}).exitCode, 1);
    EXPECT_EQ(collect().results, (std::vector<int>{2}));
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/Applications/Dashboard.app"));
}

TEST_F(EngineTest, ResultSilenceAndCrashSwitches) {
    // A chosen result is reported in place of the real one, after a normal installation.
    ASSERT_EQ(runEngine({"ENGINE_RESULT=9"}).exitCode, 0);
    Reports reports = collect();
    EXPECT_EQ(reports.results, (std::vector<int>{9}));
    EXPECT_EQ(installed(), "2.0");

    // Silence: every stage, then the program ends without a result.
    writeDashboard(root.path() + "/Applications/Dashboard.app", "1.0");
    ASSERT_EQ(runEngine({"ENGINE_SILENT=1"}).exitCode, 0);
    reports = collect();
    EXPECT_EQ(reports.states(), (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_TRUE(reports.results.empty());

    // A crash after the backup: no report after it, and no result.
    const Outcome crashed = runEngine({"ENGINE_CRASH_AFTER_STAGE=2"});
    EXPECT_EQ(crashed.signal, SIGABRT) << crashed.output;
    reports = collect();
    EXPECT_EQ(reports.states(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(reports.results.empty());
}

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
    ASSERT_TRUE(loop.runUntil([&] { return !received.empty(); }, 20));
    int status = 0;
    EXPECT_EQ(::waitpid(child.pid, &status, WNOHANG), 0) << "the stages take their time";
    const Outcome r = finish(child);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(collect().results, (std::vector<int>{0}));
}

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
