// Whole cycles that flash the firmware: the real tallowick, agent, dashboard, port library and
// platform libraries in a sandbox root, clicked through by a scripted user.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CycleFixture.h"
#include "Texts.h"

using namespace tallowick::test;

namespace {

const std::string kFirmwareOnly = "table m_PackageListView click 0 checkstate";

// Offer, Next, tick the firmware package, Update.
std::vector<std::string> chooseFirmware() {
    return {"wait ^m_UpdateInfoWnd front$", "click m_InfoNextBtn", kFirmwareOnly,
            "click m_UpdateBtn"};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kKeepThePower = {
    "wait ^m_MakeSureModemWnd\\ sheet\\ begin\\ on=m_UpdateWnd$ 60", "click m_MakeSureOKBtn"};

// The re-insert sheet's OK, then OK on the update window: the program ends.
const std::vector<std::string> kToTheEnd = {
    "wait ^m_ReInsertModemWnd\\ sheet\\ begin\\ on=m_UpdateWnd$ 60", "click m_ReInsertModemOK",
    "wait ^m_OKCancelBtn\\ title=\"OK\"\\ enabled=1$", "click m_OKCancelBtn"};

class FlashCycle : public CycleFixture {
protected:
    std::string modem() {
        std::string out;
        runProgram({binDir() + "/dashboard", "modem"}, {{"TALLOWICK_ROOT", root.path()}}, 10, &out);
        return out;
    }
    void flashFault(const std::string& line) {
        std::filesystem::create_directories(root.path() + "/tmp/tallowick");
        std::ofstream(root.path() + "/tmp/tallowick/flash.faults", std::ios::app) << line << "\n";
    }
    bool progressShows(const std::string& key) {
        return trace("^m_ProcessInfoView text=\".*" + literal(en(key)) + ".*\"$", 60);
    }
};

struct PlatformCase {
    const char* device;
    const char* newVersion;
};

void PrintTo(const PlatformCase& c, std::ostream* os) {
    *os << c.device;
}

class PlatformCycle : public FlashCycle, public ::testing::WithParamInterface<PlatformCase> {};

} // namespace

TEST_P(PlatformCycle, TheFirmwareIsFlashedAndTheCycleEnds) {
    const PlatformCase& c = GetParam();
    ASSERT_EQ(dashboard({"plug", c.device}), 1); // nobody listens yet: only the modem changes
    start(chooseFirmware() + kKeepThePower + kToTheEnd);
    ASSERT_EQ(request(1, c.device), 0);

    ASSERT_TRUE(trace("^m_UpdateFWText text=.* color=magenta$", 60));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCESS_STR"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"));
    EXPECT_TRUE(trace("^m_ProcessBar redraw value=100$"));
    EXPECT_EQ(program.waitForExit(60), 0);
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
    EXPECT_NE(modem().find("version=21.100.00.00.00"), std::string::npos) << modem();
    EXPECT_TRUE(program.waitForLog("No flashing library for this modem's platform.", 1));
}

TEST_F(FlashCycle, AModemPulledOutDuringFlashingEndsTheCycleAsAFailure) {
    flashFault("FLASH_UNPLUG_AT_STAGE=8");
    start(chooseFirmware() + kKeepThePower + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_ERROR_NOPHONE_STR"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_NE(modem().find("version=21.100.00.00.00"), std::string::npos) << modem();
}

TEST_F(FlashCycle, PluggingAModemClosesTheNoDeviceSheet) {
    ASSERT_EQ(dashboard({"unplug"}), 1);
    start(
        chooseFirmware() +
        std::vector<std::string>{"wait ^m_FirmwareCancelWnd\\ sheet\\ begin\\ on=m_UpdateWnd$ 60"} +
        kKeepThePower + kToTheEnd);
    ASSERT_EQ(dashboard({"update", "--mode", "1", "--device", "QV210", "--device-state", "false"}),
              0);
    ASSERT_TRUE(trace("^m_FirmwareCancelWnd sheet begin on=m_UpdateWnd$", 60));
    ASSERT_EQ(dashboard({"plug", "QV210"}), 0);
    EXPECT_TRUE(trace("^m_FirmwareCancelWnd sheet end$"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_NE(modem().find("version=21.110.03.00.00"), std::string::npos) << modem();
}
