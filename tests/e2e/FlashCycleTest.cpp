// Whole cycles that flash the firmware: the real tallowick, agent, dashboard, port library and
// platform libraries in a sandbox root, clicked through by a scripted user.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CycleFixture.h"
#include "Texts.h"

using namespace tallowick::test;

namespace {

std::vector<std::string> chooseFirmware() {
    return choosePackages({0});
}

class FlashCycle : public CycleFixture {
protected:
    void flashFault(const std::string& line) { appendLine("/tmp/tallowick/flash.faults", line); }
};

struct PlatformCase {
    const char* device;
    const char* newVersion;
};

void PrintTo(const PlatformCase& c, std::ostream* os) {
    *os << c.device;
}

class PlatformCycle : public FlashCycle, public ::testing::WithParamInterface<PlatformCase> {};

struct EntryResult {
    const char* name;
    const char* fault;   // the line of flash.faults
    const char* logLine; // where the updater stopped
    const char* version; // the modem's firmware afterwards
};

void PrintTo(const EntryResult& c, std::ostream* os) {
    *os << c.fault;
}

class EntryResultCycle : public FlashCycle, public ::testing::WithParamInterface<EntryResult> {};

} // namespace

TEST_P(PlatformCycle, TheFirmwareIsFlashedAndTheCycleEnds) {
    const PlatformCase& c = GetParam();
    ASSERT_EQ(dashboard({"plug", c.device}), 1); // nobody listens yet: only the modem changes
    start(chooseFirmware() + kKeepThePower + kToTheEnd);
    ASSERT_EQ(request(1, c.device), 0);

    ASSERT_TRUE(trace("^m_UpdateFWText text=.* color=magenta$", 60));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCESS_STR"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"));
    EXPECT_EQ(program.waitForExit(60), 0);
    // The run's last report (stage 18 at 100) sets the bar, after the download's end had.
    EXPECT_TRUE(traceFollows(progressPattern("CM_UPDATER_UPDATE_FIRMWARE_SUCCESS_STR"),
                             "^m_ProcessBar redraw value=100$"));
    EXPECT_NE(modem().find(std::string("version=") + c.newVersion), std::string::npos) << modem();
    EXPECT_TRUE(program.waitForLog("^platform is correct$", 1));
    EXPECT_FALSE(program.waitForLog("Updater: go to update UI process.", 0));
}

INSTANTIATE_TEST_SUITE_P(Platforms, PlatformCycle,
                         ::testing::Values(PlatformCase{"QV210", "21.110.03.00.00"},
                                           PlatformCase{"QV240", "21.240.05.00.00"},
                                           PlatformCase{"QV250", "21.250.02.00.00"},
                                           // named by PlatformMap.plist, not the model table
                                           PlatformCase{"QV260", "21.260.01.00.00"}));

TEST_F(FlashCycle, AModemWithoutAFlashingLibraryEndsAsAFailedFlashing) {
    ASSERT_EQ(dashboard({"plug", "QV230"}), 1);
    start(chooseFirmware() + kKeepThePower + kToTheEnd);
    ASSERT_EQ(request(1, "QV230"), 0);
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_NE(modem().find("version=" + kOldFirmware), std::string::npos) << modem();
    EXPECT_TRUE(program.waitForLog("No flashing library for this modem's platform.", 1));
}

TEST_F(FlashCycle, AModemPulledOutDuringFlashingEndsTheCycleAsAFailure) {
    flashFault("FLASH_UNPLUG_AT_STAGE=8");
    start(chooseFirmware() + kKeepThePower + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_ERROR_NOPHONE_STR"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_NE(modem().find("version=" + kOldFirmware), std::string::npos) << modem();
}

TEST_F(FlashCycle, PluggingAModemClosesTheNoDeviceSheetAndTheMakeSureSheetFollows) {
    ASSERT_EQ(dashboard({"unplug"}), 1);
    start(chooseFirmware() +
          std::vector<std::string>{"wait ^m_FirmwareCancelWnd sheet begin on=m_UpdateWnd$ 60"} +
          kKeepThePower + kToTheEnd);
    ASSERT_EQ(dashboard({"update", "--mode", "1", "--device", "QV210", "--device-state", "false"}),
              0);
    ASSERT_TRUE(trace("^m_FirmwareCancelWnd sheet begin on=m_UpdateWnd$", 60));
    // The modem is plugged in while no dashboard runs: the message comes from another sender.
    std::ofstream(root.path() + "/var/tallowick/modem/plugged") << "yes\n";
    ASSERT_EQ(program.send({"CMD_ID:int=3", "DEVICE_STATE:bool=true", "DEVICE_TYPE=QV210"}), 0);
    EXPECT_TRUE(trace("^m_FirmwareCancelWnd sheet end$"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_NE(modem().find("version=" + kNewFirmware), std::string::npos) << modem();
}

TEST_F(FlashCycle, PluggingAModemFromTheRunningDashboardAsksToCloseItFirst) {
    ASSERT_EQ(dashboard({"unplug"}), 1);
    BackgroundProgram running({binDir() + "/dashboard", "run"}, {{"TALLOWICK_ROOT", root.path()}});
    start(chooseFirmware() +
          std::vector<std::string>{"wait ^m_FirmwareCancelWnd sheet begin on=m_UpdateWnd$ 60",
                                   "wait ^m_CloseUIWnd sheet begin on=m_UpdateWnd$ 60",
                                   // the second OK comes after the test has quit the dashboard
                                   "click m_CloseUIOK", "sleep 3", "click m_CloseUIOK"} +
          kKeepThePower + kToTheEnd);
    ASSERT_EQ(dashboard({"update", "--mode", "1", "--device", "QV210", "--device-state", "false"}),
              0);
    ASSERT_TRUE(trace("^m_FirmwareCancelWnd sheet begin on=m_UpdateWnd$", 60));
    ASSERT_EQ(dashboard({"plug", "QV210"}), 0);
    ASSERT_TRUE(trace("^m_CloseUIWnd sheet begin on=m_UpdateWnd$"));
    // OK while the dashboard runs does nothing; after it has quit, OK goes on.
    ASSERT_TRUE(trace("^m_CloseUIOK clicked$"));
    EXPECT_EQ(traceCount("^m_CloseUIWnd sheet end$"), 0u);
    ASSERT_EQ(dashboard({"quit"}), 0);
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"));
    EXPECT_EQ(program.waitForExit(60), 0);
}

TEST_P(EntryResultCycle, AnEntryPointAnsweringNoEndsAsAFailedFlashing) {
    const EntryResult& c = GetParam();
    flashFault(c.fault);
    start(chooseFirmware() + kKeepThePower + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_TRUE(program.waitForLog(c.logLine, 1));
    EXPECT_EQ(traceCount(literal(en("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"))), 0u);
    EXPECT_TRUE(trace("^m_UpdateEndText text=.* color=purple$", 0));
    EXPECT_NE(modem().find(std::string("version=") + c.version), std::string::npos) << modem();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryResultCycle,
    ::testing::Values(EntryResult{"Initialize", "FLASH_INITIALIZE_RESULT=0",
                                  "^The download file is not correct\\.$", kOldFirmware.c_str()},
                      EntryResult{"Register", "FLASH_REGISTER_RESULT=0",
                                  "^function register not successful$", kOldFirmware.c_str()},
                      EntryResult{"CheckPlatform", "FLASH_CHECK_PLATFORM_RESULT=0",
                                  "^platform is not correct,the dylib is not correct$",
                                  kOldFirmware.c_str()},
                      // The run is complete and the modem runs the new firmware, but the library
                      // says no: the updater believes the library.
                      EntryResult{"Download", "FLASH_DOWNLOAD_RESULT=0", "^platform is correct$",
                                  kNewFirmware.c_str()}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FlashCycle, AProgramEndedDuringASlowFlashingWaitsForItToFinish) {
    flashFault("FLASH_STAGE_DELAY_MS=250");
    start(chooseFirmware() + kKeepThePower);
    ASSERT_EQ(request(1, "QV210"), 0);
    ASSERT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR"));
    // No way out while the modem is being written: the update window's button is disabled.
    EXPECT_TRUE(lastTrace("m_OKCancelBtn ").ends_with(" enabled=0")) << lastTrace("m_OKCancelBtn ");
    EXPECT_EQ(modem().find(std::string("version=") + kNewFirmware), std::string::npos)
        << "not done yet";
    // The program is told to end; it ends once the run has finished.
    EXPECT_EQ(program.stop(30), 0);
    EXPECT_NE(modem().find(std::string("version=") + kNewFirmware), std::string::npos) << modem();
}

TEST_F(FlashCycle, AFloodOfStageReportsFromTwoThreadsShowsEachStageOnce) {
    flashFault("FLASH_REPORTS_PER_STAGE=5000");
    flashFault("FLASH_TWO_THREADS=1");
    start(chooseFirmware() + kKeepThePower + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_EQ(program.waitForExit(120), 0);
    // Platform 0's stages 1-6 and 8-15, then 18; a stage whose line is the previous one's adds
    // none.
    std::vector<std::string> expected{"Downloading FirmwareUpdatePackage.zip"};
    for (const char* key :
         {"ENTER_STATUE", "CLOSE_AUTORUN", "RESET_DMP", "BACKUP_NV", "ENTER_QUAL", "DOWN_ARMPRG",
          "DOWN_TABLE", "DOWN_QCSBL", "DOWN_OEMSBL", "DOWN_VERSION", "DOWN_EFS", "RESET_SDP",
          "RESTORE_NV", "CLOSE", "SUCCESS"})
        expected.push_back(en(std::string("CM_UPDATER_UPDATE_FIRMWARE_") + key + "_STR"));
    expected.push_back(en("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"));
    EXPECT_EQ(progressLines(), expected);
    EXPECT_NE(modem().find(std::string("version=") + kNewFirmware), std::string::npos) << modem();
}
