// Work that runs away from the UI thread (unpacking, the flashing library) belongs to its
// update cycle: whatever ends the cycle meanwhile, nothing more is committed for it, and the
// program can still be ended when a library never returns. The real tallowick and its peers in
// a sandbox root, a slow stand-in `unzip` where a test needs time to act during the unpacking.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "CycleFixture.h"
#include "Texts.h"
#include "platform/FileSystem.h"
#include "platform/Workspace.h"
#include "platform/posix/PosixFileSystem.h"

using namespace tallowick::test;

namespace {

class BackgroundWork : public CycleFixture {
protected:
    void flashFault(const std::string& line) { appendLine("/tmp/tallowick/flash.faults", line); }
    bool unpackingStarted() {
        return eventually([this] { return exists(kUnzipStarted); }, 60);
    }
    bool unpackingFinished() {
        return eventually([this] { return exists(kUnzipFinished); }, 10);
    }
    // The dashboard holds its running-application lock, as the updater sees it.
    bool dashboardRuns() const {
        const tallowick::platform::PosixFileSystem fs(root.path());
        for (const auto& app : tallowick::platform::LockFileWorkspace(fs).launchedApplications())
            if (app.stringValue("NSApplicationBundleIdentifier") == "com.brenlo.USBMODEM")
                return true;
        return false;
    }
    // The progress lines shown after the first one with the key's text.
    std::vector<std::string> progressLinesAfter(const std::string& key) const {
        auto all = progressLines();
        const auto at = std::find(all.begin(), all.end(), en(key));
        return at == all.end() ? std::vector<std::string>{}
                               : std::vector<std::string>(at + 1, all.end());
    }
};

// How the cycle ends while the dashboard package is being unpacked.
enum class Ending { InstallationResult, Signal };

struct UnpackingEnd {
    const char* name;
    Ending ending;
};

void PrintTo(const UnpackingEnd& c, std::ostream* os) {
    *os << c.name;
}

class SlowUnpackingCycle : public BackgroundWork,
                           public ::testing::WithParamInterface<UnpackingEnd> {};

} // namespace

TEST_P(SlowUnpackingCycle, NoInstallerStartsOnceTheCycleHasEnded) {
    const UnpackingEnd& c = GetParam();
    slowUnzip(3);
    // With a result, the user closes the re-insert sheet and waits a while before OK ends the
    // program, time enough for the unpacking to finish meanwhile.
    const std::vector<std::string> afterTheResult{
        "wait ^m_ReInsertModemWnd sheet begin on=m_UpdateWnd$ 60", "click m_ReInsertModemOK",
        "wait ^m_ReInsertModemWnd sheet end$", "sleep 3", "click m_OKCancelBtn"};
    start(choosePackages({1}) +
          (c.ending == Ending::InstallationResult ? afterTheResult : std::vector<std::string>{}));
    ASSERT_EQ(request(1, "QV210"), 0);
    ASSERT_TRUE(unpackingStarted());

    if (c.ending == Ending::InstallationResult) {
        ASSERT_EQ(program.send({"CMD_ID:int=7", "UPDA_RESULT:int=0"}), 0);
        ASSERT_TRUE(trace("^m_ReInsertModemWnd sheet begin on=m_UpdateWnd$"));
        ASSERT_FALSE(exists(kUnzipFinished)) << "the result came after the unpacking";
        EXPECT_TRUE(unpackingFinished());
        EXPECT_EQ(program.waitForExit(30), 0);
    } else {
        ASSERT_FALSE(exists(kUnzipFinished)) << "the signal came after the unpacking";
        EXPECT_EQ(program.stop(30), 0);
        EXPECT_TRUE(unpackingFinished());
    }
    // The unpacking ran to its end, and nothing came after it: no right asked for, no Engine,
    // no step shown as running.
    EXPECT_EQ(logCount("^Tallowick:AuthStartEngine result"), 0u);
    EXPECT_FALSE(exists("/tmp/tallowick/engine.log"));
    EXPECT_EQ(installedDashboard(), kOldDashboard);
    EXPECT_EQ(traceCount("^m_UpdateUIText .*color=magenta$"), 0u);
}

INSTANTIATE_TEST_SUITE_P(BackgroundWork, SlowUnpackingCycle,
                         ::testing::Values(UnpackingEnd{"InstallationResult",
                                                        Ending::InstallationResult},
                                           UnpackingEnd{"Signal", Ending::Signal}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(BackgroundWork, TheModemFlashedIsTheOnePluggedInWhenOKWasClicked) {
    slowUnzip(3);
    start(choosePackages({0}) + kKeepThePower + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    ASSERT_TRUE(unpackingStarted());
    // OK was clicked for the QV210; a QV250 is plugged in while the package is unpacked.
    ASSERT_EQ(dashboard({"plug", "QV250"}), 0);
    ASSERT_TRUE(program.waitForLog("^Device State Command$"));
    ASSERT_FALSE(exists(kUnzipFinished)) << "the modem changed after the unpacking";

    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_EQ(logCount("^\\[firmControl\\] dlopen\\(\"/usr/lib/libArvenLib\\.dylib\", "
                       "RTLD_NOW\\): Successful"),
              1u);
    EXPECT_EQ(logCount("libCelmalib"), 0u);
    // The QV210's library finds another model on the port and leaves it as it was.
    EXPECT_NE(modem().find("model=QV250"), std::string::npos) << modem();
    EXPECT_NE(modem().find("version=" + kOldFirmware), std::string::npos) << modem();
}

namespace {

struct LateCase {
    const char* name;
    std::vector<int> rows;
    std::vector<std::string> afterTheResult; // the progress lines after the flashing's result
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.name;
}

class LateReportsCycle : public BackgroundWork, public ::testing::WithParamInterface<LateCase> {};

} // namespace

TEST_P(LateReportsCycle, ReportsAfterTheFlashingsResultAreDropped) {
    const LateCase& c = GetParam();
    // The library reports stage 17 at 5 % five more times, from about 100 ms after its answer.
    flashFault("FLASH_REPORT_AFTER_RESULT=5");
    // The user lingers on the re-insert sheet before ending the program.
    start(choosePackages(c.rows) + kKeepThePower +
          std::vector<std::string>{"wait ^m_ReInsertModemWnd sheet begin on=m_UpdateWnd$ 60",
                                   "sleep 1", "click m_ReInsertModemOK",
                                   "wait ^m_ReInsertModemWnd sheet end$", "click m_OKCancelBtn"});
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_EQ(logCount("5 more reports will follow the answer$"), 1u);

    EXPECT_EQ(traceCount(literal(en("CM_UPDATER_UPDATE_FIRMWARE_ERROR_FAIL_STR"))), 0u);
    std::vector<std::string> expected;
    for (const auto& key : c.afterTheResult)
        expected.push_back(en(key));
    EXPECT_EQ(progressLinesAfter("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"), expected);
    if (c.rows.size() == 1) {
        // Nothing else moves the bar after the result: it stays full.
        const auto after = traceAfter(progressPattern("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"));
        EXPECT_EQ(countIn(after, "^m_ProcessBar (redraw )?value=[0-9]{1,2}(\\.[0-9]+)?$"), 0u);
        EXPECT_EQ(lastTrace("m_ProcessBar redraw "), "m_ProcessBar redraw value=100");
    }
    EXPECT_NE(modem().find("version=" + kNewFirmware), std::string::npos) << modem();
}

INSTANTIATE_TEST_SUITE_P(
    BackgroundWork, LateReportsCycle,
    ::testing::Values(LateCase{"FirmwareOnly", {0}, {}},
                      LateCase{"FirmwareAndDashboard",
                               {0, 1},
                               {"CM_UPDATER_STARTUPDATE_CM_STR", "CM_UPDATER_UNZIP_PACKAGE_STR",
                                "CM_UPDATER_BACKUPVERSION", "CM_UPDATER_UPDATE_CM_STR",
                                "CM_UPDATER_UPDATESUCCESS"}}),
    [](const auto& p) { return std::string(p.param.name); });

namespace {

struct NeverReturnCase {
    const char* name;
    int signals;
    int exitCode;
    double within; // seconds from the last signal
};

void PrintTo(const NeverReturnCase& c, std::ostream* os) {
    *os << c.name;
}

class NeverReturningCycle : public BackgroundWork,
                            public ::testing::WithParamInterface<NeverReturnCase> {};

} // namespace

TEST_P(NeverReturningCycle, TheProgramCannotBeClosedWhileFlashingButASignalEndsIt) {
    const NeverReturnCase& c = GetParam();
    flashFault("FLASH_NEVER_RETURN=1");
    start(choosePackages({0}) + kKeepThePower +
          std::vector<std::string>{
              "wait " + progressPattern("CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR") + " 60",
              "close m_UpdateWnd"});
    ASSERT_EQ(request(1, "QV210"), 0);
    ASSERT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR"));

    // The update window's close box is refused while the modem is being written; the program
    // runs on and takes messages.
    ASSERT_TRUE(trace("^m_UpdateWnd close box$"));
    EXPECT_TRUE(program.waitForLog(
        "^The program cannot end now: the modem's firmware is being written\\.$"));
    ASSERT_EQ(program.send({"CMD_ID:int=3", "DEVICE_STATE:bool=true", "DEVICE_TYPE=QV210"}), 0);
    EXPECT_TRUE(program.waitForLog("^Device State Command$"));
    EXPECT_EQ(traceCount("^application terminate$"), 0u);

    ASSERT_TRUE(signalProgram(SIGTERM));
    if (c.signals == 2) {
        ASSERT_TRUE(program.waitForLog("^tallowick: SIGTERM: ending in order"));
        ASSERT_TRUE(signalProgram(SIGTERM));
    }
    EXPECT_EQ(program.waitForExit(c.within), c.exitCode);
    EXPECT_EQ(logCount("^The flashing library has not returned after 10 seconds; the program "
                       "ends without unloading it\\.$"),
              c.signals == 1 ? 1u : 0u);
    EXPECT_NE(modem().find("version=" + kOldFirmware), std::string::npos) << modem();
}

INSTANTIATE_TEST_SUITE_P(
    BackgroundWork, NeverReturningCycle,
    ::testing::Values(
        // The second signal does not wait for the library.
        NeverReturnCase{"TwoSignals", 2, 128 + SIGTERM, 5},
        // The orderly end waits its 10 seconds for the library, then ends without it.
        NeverReturnCase{"OneSignal", 1, 0, 20}),
    [](const auto& p) { return std::string(p.param.name); });

// After a first flashing, the dashboard (started meanwhile) has to quit, and the modem is
// changed to a QV230, whose platform has no flashing library: the flashing that follows fails
// at once, without calling the entry points of the library the first one loaded.
TEST_F(BackgroundWork, ASecondFlashingForAModemWithoutALibraryCallsNoEntryPoint) {
    flashFault("FLASH_STAGE_DELAY_MS=200");
    start(choosePackages({0, 1}) + kKeepThePower +
          std::vector<std::string>{"wait ^m_CloseUIWnd sheet begin on=m_UpdateWnd$ 60",
                                   // the second OK comes after the test has changed the modem
                                   // and quit the dashboard
                                   "click m_CloseUIOK", "sleep 2", "click m_CloseUIOK"} +
          kKeepThePower + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    ASSERT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR"));
    BackgroundProgram running({binDir() + "/dashboard", "run"}, {{"TALLOWICK_ROOT", root.path()}});
    ASSERT_TRUE(eventually([this] { return dashboardRuns(); }, 10));
    ASSERT_EQ(traceCount(literal(en("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"))), 0u)
        << "the first flashing ended before the dashboard ran";

    ASSERT_TRUE(trace("^m_CloseUIOK clicked$", 60));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR", 0));
    ASSERT_EQ(dashboard({"plug", "QV230"}), 0);
    ASSERT_TRUE(program.waitForLog("^Device State Command$"));
    ASSERT_EQ(dashboard({"quit"}), 0);
    ASSERT_EQ(traceCount("^m_CloseUIOK clicked$"), 1u) << "OK came again before the quit";

    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_EQ(traceCount("^m_MakeSureModemWnd sheet begin"), 2u);
    EXPECT_EQ(logCount("^No flashing library for this modem's platform\\.$"), 1u);
    EXPECT_EQ(logCount("^The download file is correct\\.$"), 1u);
    EXPECT_EQ(logCount("^platform is correct$"), 1u);
    const std::vector<std::string> tail{en("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"),
                                        en("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"),
                                        en("CM_UPDATER_STARTUPDATE_CM_STR")};
    const auto lines = progressLines();
    EXPECT_NE(std::search(lines.begin(), lines.end(), tail.begin(), tail.end()), lines.end())
        << ::testing::PrintToString(lines);
    // The first flashing's firmware, untouched by the second.
    EXPECT_NE(modem().find("model=QV230"), std::string::npos) << modem();
    EXPECT_NE(modem().find("version=" + kNewFirmware), std::string::npos) << modem();
    EXPECT_EQ(installedDashboard(), kNewDashboard);
}
