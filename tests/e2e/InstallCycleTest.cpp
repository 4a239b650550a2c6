// Whole cycles that install the dashboard, alone or after flashing: the real tallowick, agent,
// dashboard, swapper daemon with its tools, platform libraries and the package's Engine, in a
// sandbox root, clicked through by a scripted user.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "CycleFixture.h"
#include "Texts.h"
#include "platform/SystemPaths.h"

using namespace tallowick::test;

namespace {

class InstallCycle : public CycleFixture {
protected:
    InstallCycle() { launchctl("load"); }
    void TearDown() override {
        CycleFixture::TearDown();
        program.stop();
        launchctl("unload"); // the daemon must not outlive the root
    }

    int launchctl(const std::string& verb) {
        return runProgram(
            {root.path() + "/bin/launchctl", verb, root.path() + tallowick::kSwapperLaunchAgent},
            {});
    }
    // "started" and "stopped", in the order the swapper daemon wrote them.
    std::vector<std::string> swapperEvents() const {
        std::vector<std::string> events;
        const std::regex event("(started|stopped)$");
        for (const auto& line : lines(file(tallowick::kSwapperJournal))) {
            std::smatch m;
            if (std::regex_search(line, m, event))
                events.push_back(m[1]);
        }
        return events;
    }
    void engineFault(const std::string& line) { appendLine("/tmp/tallowick/engine.faults", line); }
    // Changes a byte of a downloaded archive, as a package altered on disk.
    void alter(const std::string& archive) {
        std::fstream f(root.path() + tallowick::kDownloadFolder + "/" + archive,
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(20);
        f.put('\x5a');
    }
    // The signing key of the root's configuration replaced by another one.
    void configureAnotherKey() {
        const std::string path = root.path() + tallowick::kConfigPath;
        std::string text = file(tallowick::kConfigPath);
        text = std::regex_replace(text, std::regex("MCowBQYDK2VwAyEA[A-Za-z0-9+/=]+"),
                                  "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lZhHvQCqpOwWkd3sOcTsI5M=");
        std::ofstream(path, std::ios::trunc) << text;
    }
};

} // namespace

TEST_F(InstallCycle, TheDashboardAloneIsInstalledToTheEnd) {
    start(choosePackages({1}) + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);

    EXPECT_TRUE(progressShows("CM_UPDATER_STARTUPDATE_CM_STR"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS"));
    EXPECT_TRUE(trace("^m_UpdateUIText text=.* color=purple$"));
    EXPECT_EQ(program.waitForExit(60), 0);
    // The result sets the bar once the installation's last line is there.
    EXPECT_TRUE(traceFollows(progressPattern("CM_UPDATER_UPDATESUCCESS"),
                             "^m_ProcessBar redraw value=100$"));
    EXPECT_EQ(installedDashboard(), kNewDashboard);
    // Stopped for the installation, running again after OK.
    EXPECT_EQ(swapperEvents(), (std::vector<std::string>{"started", "stopped", "started"}));
    EXPECT_NE(file("/tmp/tallowick/engine.log").find("started with arguments: -u"),
              std::string::npos);
    EXPECT_TRUE(exists(std::string(tallowick::kDownloadFolder) + "/CMUpdatePackage/Engine"));
    EXPECT_TRUE(program.waitForLog("^Tallowick:AuthStartEngine result: 0$", 1));
}

struct EngineFailure {
    const char* stage;
    int result;
    const char* line;
};

void PrintTo(const EngineFailure& c, std::ostream* os) {
    *os << "stage " << c.stage << " result " << c.result;
}

class EngineFailureCycle : public InstallCycle,
                           public ::testing::WithParamInterface<EngineFailure> {};

TEST_P(EngineFailureCycle, AFailedInstallationKeepsTheOldDashboard) {
    const EngineFailure& c = GetParam();
    engineFault(std::string("ENGINE_FAIL_STAGE=") + c.stage);
    start(choosePackages({1}) + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);

    EXPECT_TRUE(progressShows(c.line));
    // The dashboard is dropped from the modules: its step shows as left out.
    EXPECT_TRUE(trace("^m_UpdateUIText text=.* color=gray$"));
    EXPECT_TRUE(trace("^m_UpdateEndText text=.* color=purple$"));
    EXPECT_EQ(program.waitForExit(60), 0);
    if (c.result != 6) { // a failed rollback keeps the backup instead
        EXPECT_EQ(installedDashboard(), kOldDashboard);
    }
    EXPECT_NE(file("/tmp/tallowick/engine.log").find("result " + std::to_string(c.result)),
              std::string::npos)
        << file("/tmp/tallowick/engine.log");
}

INSTANTIATE_TEST_SUITE_P(Results, EngineFailureCycle,
                         ::testing::Values(EngineFailure{"0", 1, "CM_UPDATER_UPDATE_CM_FAILED_STR"},
                                           EngineFailure{"5", 2, "CM_UPDATER_UPDATE_CM_FAILED_STR"},
                                           EngineFailure{"1", 3, "CM_UPDATER_UNZIP_FAILED_STR"},
                                           EngineFailure{"2", 4, "CM_UPDATER_BACKUPVERSION_FAILED"},
                                           EngineFailure{"3", 5, "CM_UPDATER_UPDATE_CM_FAILED_STR"},
                                           EngineFailure{"4", 6,
                                                         "CM_UPDATER_ROLLBACK_FAILED_STR"}));

TEST_F(InstallCycle, ARefusedRightEndsTheCycleWithoutASheet) {
    start(choosePackages({1}) +
              std::vector<std::string>{"wait ^m_OKCancelBtn title=\"OK\" enabled=1$ 60",
                                       "click m_OKCancelBtn"},
          {{"TALLOWICK_AUTH", "refuse=-60006"}});
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_TRUE(program.waitForLog("^Authorization failed with :-60006$", 1));
    EXPECT_EQ(traceCount("sheet begin"), 0u);
    EXPECT_FALSE(exists("/tmp/tallowick/engine.log"));
    EXPECT_EQ(installedDashboard(), kOldDashboard);
    EXPECT_FALSE(progressShows("CM_UPDATE_AUTHFAILED_STR", 0));
}

TEST_F(InstallCycle, APackageWithoutItsInstallerEndsTheCycleWithoutASheet) {
    // A package without Engine, published without digest or signature, and no key: used as
    // it is, as before packages carried either.
    const std::string server = root.path() + "/srv/update/QV210";
    ASSERT_EQ(runProgram({"/usr/bin/zip", "-q", "-d", server + "/CMUpdatePackage.zip",
                          "CMUpdatePackage/Engine"},
                         {}),
              0);
    std::string description = file("/srv/update/QV210/Description.xml");
    description =
        std::regex_replace(description, std::regex(" (SHA256|Signature|Size)=\"[^\"]*\""), "");
    std::ofstream(server + "/Description.xml", std::ios::trunc) << description;
    const std::string config = tallowick::kConfigPath;
    std::string text = file(config);
    text = std::regex_replace(
        text, std::regex("\\s*<key>PackageSigningKey</key>\\s*<string>[^<]*</string>"), "");
    std::ofstream(root.path() + config, std::ios::trunc) << text;

    start(choosePackages({1}) +
          std::vector<std::string>{"wait ^m_OKCancelBtn title=\"OK\" enabled=1$ 60",
                                   "click m_OKCancelBtn"});
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_TRUE(progressShows("CM_UPDATE_AUTHFAILED_STR"));
    EXPECT_EQ(program.waitForExit(60), 0);
    // The install helper finds no installer in its own copy of the package.
    EXPECT_TRUE(program.waitForLog("^The dashboard package checked by the install helper holds "
                                   "no installer; nothing was run.$",
                                   1));
    EXPECT_EQ(traceCount("sheet begin"), 0u);
    EXPECT_EQ(installedDashboard(), kOldDashboard);
}

TEST_F(InstallCycle, TheRunningDashboardMustQuitBeforeItIsReplaced) {
    BackgroundProgram running({binDir() + "/dashboard", "run"}, {{"TALLOWICK_ROOT", root.path()}});
    start(choosePackages({1}) +
          std::vector<std::string>{"wait ^m_CloseUIWnd sheet begin on=m_UpdateWnd$ 60",
                                   // the second OK comes after the test has quit the dashboard
                                   "click m_CloseUIOK", "sleep 3", "click m_CloseUIOK"} +
          kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    ASSERT_TRUE(trace("^m_CloseUIOK clicked$", 60));
    EXPECT_EQ(traceCount("^m_CloseUIWnd sheet end$"), 0u);
    EXPECT_EQ(swapperEvents(), std::vector<std::string>{"started"}); // not touched yet
    ASSERT_EQ(dashboard({"quit"}), 0);
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_EQ(installedDashboard(), kNewDashboard);
}

TEST_F(InstallCycle, AnInstallationResultOutsideAnyCycleStillEndsWithTheSheet) {
    start({});
    ASSERT_EQ(program.send({"CMD_ID:int=7", "UPDA_RESULT:int=0"}), 0);
    EXPECT_TRUE(trace("^m_ReInsertModemWnd sheet begin on=m_UpdateWnd$"));
    EXPECT_TRUE(trace("^m_UpdateEndText text=.* color=purple$"));
}

TEST_F(InstallCycle, BothModulesFlashThenInstallToTheEnd) {
    start(choosePackages({0, 1}) + kKeepThePower + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_NE(modem().find("version=" + kNewFirmware), std::string::npos) << modem();
    EXPECT_EQ(installedDashboard(), kNewDashboard);
    EXPECT_TRUE(program.waitForLog("^Updater: go to update UI process\\.$", 1));
}

TEST_F(InstallCycle, AFailedFlashingGoesOnToTheDashboard) {
    appendLine("/tmp/tallowick/flash.faults", "FLASH_FAIL_AT_STAGE=5");
    appendLine("/tmp/tallowick/flash.faults", "FLASH_FAIL_WITH=27");
    start(choosePackages({0, 1}) + kKeepThePower + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_ERROR_DLFAIL_STR"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_NE(modem().find("version=" + kOldFirmware), std::string::npos) << modem();
    EXPECT_EQ(installedDashboard(), kNewDashboard);
}

TEST_F(InstallCycle, PackagesAlteredOnDiskAreNeitherFlashedNorInstalled) {
    start(choosePackages({0, 1}) +
          std::vector<std::string>{"wait ^m_MakeSureModemWnd sheet begin on=m_UpdateWnd$ 60",
                                   "sleep 2", "click m_MakeSureOKBtn",
                                   "wait ^m_OKCancelBtn title=\"OK\" enabled=1$ 60",
                                   "click m_OKCancelBtn"});
    ASSERT_EQ(request(1, "QV210"), 0);
    ASSERT_TRUE(trace("^m_MakeSureModemWnd sheet begin on=m_UpdateWnd$", 60));
    alter("FirmwareUpdatePackage.zip");
    alter("CMUpdatePackage.zip");

    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UNZIP_FAILED_STR"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_TRUE(program.waitForLog(
        "^The package FirmwareUpdatePackage.zip was refused: digest mismatch$", 1));
    EXPECT_TRUE(
        program.waitForLog("^The package CMUpdatePackage.zip was refused: digest mismatch$", 1));
    EXPECT_NE(modem().find("version=" + kOldFirmware), std::string::npos) << modem();
    EXPECT_EQ(installedDashboard(), kOldDashboard);
    EXPECT_FALSE(exists(tallowick::kFirmwarePackageFolder));
    EXPECT_FALSE(exists(tallowick::kDashboardPackageFolder));
    EXPECT_FALSE(exists("/tmp/tallowick/engine.log"));
}

TEST_F(InstallCycle, PackagesSignedWithAnotherKeyAreRefused) {
    configureAnotherKey();
    setAgent("Faults", "SkipPackageCheck=true"); // the agent serves them unchecked
    start(choosePackages({0}) + kKeepThePower +
          std::vector<std::string>{"wait ^m_ReInsertModemWnd sheet begin on=m_UpdateWnd$ 60"});
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"));
    EXPECT_TRUE(program.waitForLog(
        "^The package FirmwareUpdatePackage.zip was refused: signature does not verify$"));
    EXPECT_NE(modem().find("version=" + kOldFirmware), std::string::npos) << modem();
}

TEST_F(InstallCycle, WholeCyclesInARow) {
    // Check, select both, download, flash, install, end, again and again, with the agent's
    // threads, the flashing worker and a library reporting from two threads at once; the
    // thread sanitizer's build runs this with TALLOWICK_E2E_CYCLES=100. Every other cycle the
    // library also reports after its answer (those reports are dropped while the installation
    // runs) and Engine hands its work to a child and ends at once.
    const char* wanted = std::getenv("TALLOWICK_E2E_CYCLES");
    const int cycles = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 10;
    for (int i = 1; i <= cycles; ++i) {
        const bool late = i % 2 == 0;
        std::filesystem::remove(root.path() + "/tmp/tallowick/flash.faults");
        std::filesystem::remove(root.path() + "/tmp/tallowick/engine.faults");
        appendLine("/tmp/tallowick/flash.faults", "FLASH_TWO_THREADS=1");
        appendLine("/tmp/tallowick/flash.faults", "FLASH_REPORTS_PER_STAGE=20");
        if (late) {
            appendLine("/tmp/tallowick/flash.faults", "FLASH_REPORT_AFTER_RESULT=3");
            engineFault("ENGINE_FORK=1");
        }
        start(choosePackages({0, 1}) + kKeepThePower + kToTheEnd);
        ASSERT_EQ(request(1, "QV210"), 0) << "cycle " << i;
        ASSERT_EQ(program.waitForExit(120), 0) << "cycle " << i;
        for (const auto& line : program.logLines())
            ASSERT_EQ(line.find("ThreadSanitizer"), std::string::npos) << "cycle " << i << line;
        ASSERT_EQ(traceCount(literal(en("CM_UPDATER_UPDATESUCCESS"))), 1u) << "cycle " << i;
        ASSERT_EQ(traceCount(literal(en("CM_UPDATER_UPDATE_FIRMWARE_ERROR_FAIL_STR"))), 0u)
            << "cycle " << i;
        ASSERT_EQ(logCount("^The dashboard installer ended without a result"), 0u) << "cycle " << i;
        if (late) {
            ASSERT_EQ(logCount("3 more reports will follow the answer$"), 1u) << "cycle " << i;
            ASSERT_NE(file("/tmp/tallowick/engine.log").find("handed its work to child"),
                      std::string::npos)
                << "cycle " << i;
        }
    }
    EXPECT_NE(modem().find("version=" + kNewFirmware), std::string::npos) << modem();
    EXPECT_EQ(installedDashboard(), kNewDashboard);
}

struct SilentEnd {
    const char* name;
    const char* fault;
    int exitCode;
    const std::string& installed; // the dashboard Engine left installed
};

void PrintTo(const SilentEnd& c, std::ostream* os) {
    *os << c.fault;
}

class SilentEngineCycle : public InstallCycle, public ::testing::WithParamInterface<SilentEnd> {};

TEST_P(SilentEngineCycle, AnInstallerThatEndsWithoutAResultEndsTheCycleAsFailed) {
    const SilentEnd& c = GetParam();
    engineFault(c.fault);
    start(choosePackages({1}) + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);

    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_CM_FAILED_STR"));
    EXPECT_TRUE(trace("^m_UpdateUIText text=.* color=gray$"));
    EXPECT_TRUE(trace("^m_UpdateEndText text=.* color=purple$"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_TRUE(program.waitForLog("^The dashboard installer ended without a result \\(exit code " +
                                       std::to_string(c.exitCode) + "\\)$",
                                   1));
    EXPECT_EQ(installedDashboard(), c.installed);
}

INSTANTIATE_TEST_SUITE_P(Engine, SilentEngineCycle,
                         ::testing::Values(
                             // It installs the new dashboard and ends without telling.
                             SilentEnd{"Silent", "ENGINE_SILENT=1", 0, kNewDashboard},
                             // It crashes once the backup is made, before it replaces anything.
                             SilentEnd{"CrashAfterTheBackup", "ENGINE_CRASH_AFTER_STAGE=2",
                                       128 + SIGABRT, kOldDashboard}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(InstallCycle, TheReportedResultIsBelievedWhateverWasInstalled) {
    struct Case {
        const char* result;
        const char* line; // the result's progress line, or none
        const char* dashboardStep;
    };
    for (const Case c :
         {Case{"9", nullptr, "purple"}, Case{"2", "CM_UPDATER_UPDATE_CM_FAILED_STR", "gray"}}) {
        SCOPED_TRACE(c.result);
        engineFault(std::string("ENGINE_RESULT=") + c.result);
        start(choosePackages({1}) + kToTheEnd);
        ASSERT_EQ(request(1, "QV210"), 0);
        EXPECT_TRUE(trace(std::string("^m_UpdateUIText text=.* color=") + c.dashboardStep + "$"));
        EXPECT_EQ(program.waitForExit(60), 0);
        EXPECT_EQ(traceCount(literal(en("CM_UPDATER_UPDATE_CM_FAILED_STR"))), c.line ? 1u : 0u);
        // The result sets the bar after its own line, or after Engine's last one.
        EXPECT_TRUE(traceFollows(progressPattern(c.line ? c.line : "CM_UPDATER_UPDATESUCCESS"),
                                 "^m_ProcessBar redraw value=100$"));
        // Engine installed the new dashboard either way.
        EXPECT_EQ(installedDashboard(), kNewDashboard);
        std::filesystem::remove(root.path() + "/tmp/tallowick/engine.faults");
    }
}

TEST_F(InstallCycle, ASlowInstallerKeepsTheWindowAliveAndItsButtonDisabled) {
    engineFault("ENGINE_STAGE_DELAY_MS=700");
    start(choosePackages({1}) + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    ASSERT_TRUE(progressShows("CM_UPDATER_BACKUPVERSION"));
    // While Engine pauses in its stages, the clock goes on and the user cannot end the cycle.
    const std::size_t ticks = traceCount("^m_ElapseTime ");
    EXPECT_TRUE(traceTimes("^m_ElapseTime ", ticks + 1, 5));
    EXPECT_TRUE(lastTrace("m_OKCancelBtn ").ends_with(" enabled=0")) << lastTrace("m_OKCancelBtn ");
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_EQ(installedDashboard(), kNewDashboard);
}

TEST_F(InstallCycle, AnInstallerThatHandsItsWorkToAChildEndsAsASuccess) {
    // Engine ends at once and its child installs and reports; the child's stages take longer
    // than the watch's grace after Engine's own end, so only following the child (Engine's
    // process group) lets its result come first.
    engineFault("ENGINE_FORK=1");
    engineFault("ENGINE_STAGE_DELAY_MS=500");
    start(choosePackages({1}) + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS"));
    EXPECT_TRUE(trace("^m_UpdateUIText text=.* color=purple$"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_EQ(traceCount(literal(en("CM_UPDATER_UPDATE_CM_FAILED_STR"))), 0u);
    EXPECT_EQ(logCount("^The dashboard installer ended without a result"), 0u);
    EXPECT_EQ(traceCount("^m_ReInsertModemWnd sheet begin"), 1u);
    EXPECT_EQ(installedDashboard(), kNewDashboard);
    EXPECT_NE(file("/tmp/tallowick/engine.log").find("handed its work to child"), std::string::npos)
        << file("/tmp/tallowick/engine.log");
}

TEST_F(InstallCycle, ADownloadEndReportedThreeTimesInstallsOnce) {
    setAgent("Faults", "RepeatDownloadFinished=2");
    start(choosePackages({1}) + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_EQ(journalCount("^DownloadFinished 1$"), 3u);
    EXPECT_EQ(logCount("^A second end of the same download was ignored \\(result 1\\)$"), 2u);
    EXPECT_EQ(logCount("^Tallowick:AuthStartEngine result: 0$"), 1u);
    EXPECT_EQ(traceCount("^m_ReInsertModemWnd sheet begin"), 1u);
    EXPECT_EQ(installedDashboard(), kNewDashboard);
    // The backup is the dashboard that was installed before, not a second copy of the new one.
    EXPECT_NE(
        file(std::string(tallowick::kDashboardBackup) + "/Contents/Info.plist").find(kOldDashboard),
        std::string::npos);
}
