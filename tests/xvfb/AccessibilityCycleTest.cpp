// A whole cycle on the real Qt windows under a virtual X server, driven through the
// accessibility bus alone (AT-SPI, by tests/xvfb/atspi_cycle.py): every window and button is
// found by its accessible name in the program's language, buttons are pressed and the package
// table ticked through their actions, and the progress is read back through the text and value
// interfaces. The test runs its own session bus and accessibility bus.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "BuildPaths.h"
#include "Texts.h"
#include "VirtualDisplayFixture.h"

using namespace tallowick::test;

namespace {

class AccessibleCycle : public VirtualDisplayFixture,
                        public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        for (const char* needed :
             {build::dbusDaemonProgram, build::atSpiBusLauncher, "/usr/bin/python3"})
            if (::access(needed, X_OK) != 0)
                GTEST_SKIP() << needed << " is not there";
        if (runProgram({"/usr/bin/python3", "-c", "import pyatspi"}, {}) != 0)
            GTEST_SKIP() << "Debian's python3 has no pyatspi";
        VirtualDisplayFixture::SetUp();
        if (HasFatalFailure())
            return;
        // A private session bus, and the accessibility bus it names; the bus launcher keeps
        // its socket in a runtime folder of this test's own.
        busFolder = root.path() + ".buses";
        std::filesystem::create_directories(busFolder + "/runtime");
        std::filesystem::permissions(busFolder + "/runtime", std::filesystem::perms::owner_all);
        busAddress = "unix:path=" + busFolder + "/session";
        sessionBus = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{build::dbusDaemonProgram, "--session", "--nofork",
                                     "--nopidfile", "--address=" + busAddress},
            std::map<std::string, std::string>{});
        ASSERT_TRUE(
            eventually([&] { return std::filesystem::exists(busFolder + "/session"); }, 10));
        accessibilityBus = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{build::atSpiBusLauncher, "--launch-immediately"}, busEnv());
        ASSERT_TRUE(eventually(
            [&] {
                return std::filesystem::exists(busFolder + "/runtime/at-spi/bus_" +
                                               display.substr(1));
            },
            10))
            << "the accessibility bus did not start";
    }
    void TearDown() override {
        VirtualDisplayFixture::TearDown();
        accessibilityBus.reset(); // it ends the accessibility bus it started
        sessionBus.reset();
        std::error_code ec;
        std::filesystem::remove_all(busFolder, ec);
    }
    std::map<std::string, std::string> busEnv() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", busAddress},
                {"XDG_RUNTIME_DIR", busFolder + "/runtime"},
                {"DISPLAY", display}};
    }
    std::string name(const std::string& key) const { return text(GetParam(), key); }

    std::string busFolder;
    std::string busAddress;
    std::unique_ptr<BackgroundProgram> sessionBus;
    std::unique_ptr<BackgroundProgram> accessibilityBus;
};

} // namespace

TEST_P(AccessibleCycle, AWholeCycleWithBothModulesThroughTheAccessibilityBus) {
    std::map<std::string, std::string> env = busEnv();
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    env["QT_ACCESSIBILITY"] = "1";
    launch(GetParam(), env);
    ASSERT_EQ(request(1, "QV210"), 0);

    std::vector<std::string> driver{std::string(build::sourceTree) + "/tests/xvfb/atspi_cycle.py"};
    for (const auto& [what, key] : std::map<std::string, std::string>{
             {"newversion_wnd", "CM_UPDATER_A11Y_NEWVERSION_WND_STR"},
             {"modulesel_wnd", "CM_UPDATER_A11Y_MODULESEL_WND_STR"},
             {"update_wnd", "CM_UPDATER_A11Y_UPDATE_WND_STR"},
             {"keeppower_sheet", "CM_UPDATER_A11Y_KEEPPOWER_SHEET_STR"},
             {"reinsert_sheet", "CM_UPDATER_A11Y_REINSERT_SHEET_STR"},
             {"package_table", "CM_UPDATER_A11Y_PACKAGE_TABLE_STR"},
             {"processinfo", "CM_UPDATER_A11Y_PROCESSINFO_STR"},
             {"progress", "CM_UPDATER_A11Y_PROGRESS_STR"},
             {"next", "CM_UPDATER_STR_NEXT"},
             {"update", "CM_UPDATER_STR_UPDATE"},
             {"ok", "CM_UPDATER_STR_OK"}})
        driver.push_back(what + "=" + name(key));
    driver.insert(driver.begin(), "/usr/bin/python3");
    std::string output;
    const int code = runProgram(driver, busEnv(), 180, &output);
    ASSERT_EQ(code, 0) << output;
    const std::vector<std::string> seen = lines(output);
    const auto saw = [&](const std::string& line) {
        return std::find(seen.begin(), seen.end(), line) != seen.end();
    };

    EXPECT_TRUE(saw("role=dialog")) << output;
    // Each row is told as its values after their headers, in the language.
    EXPECT_EQ(countIn(seen, "^row=FirmwareUpdatePackage\\.zip \\| " +
                                literal(name("Kind") + ": FirmwareUpdatePackage.zip, " +
                                        name("Version") + ": ")),
              1u)
        << output;
    EXPECT_EQ(countIn(seen, "^row=CMUpdatePackage\\.zip \\| "), 1u) << output;
    // The progress lines and the bar as a screen reader reads them at the end.
    EXPECT_TRUE(saw("line=" + name("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"))) << output;
    EXPECT_TRUE(saw("line=" + name("CM_UPDATER_UPDATESUCCESS"))) << output;
    EXPECT_TRUE(saw("bar=100")) << output;
    // Every step is done, which a screen reader tells beside the colour.
    for (const char* step : {"CM_UPDATE_DOWNLOAD_STR", "CM_UPDATE_UPDATEFIRMWARE_STR",
                             "CM_UPDATE_UPDATECM_STR", "CM_UPDATE_UPDATEEND_STR"})
        EXPECT_TRUE(saw("step=" + name(step) + " | " + name("CM_UPDATER_A11Y_STEP_DONE_STR")))
            << step << "\n"
            << output;

    EXPECT_EQ(program.waitForExit(30), 0);
    EXPECT_NE(modem().find("version=21.110.03.00.00"), std::string::npos) << modem();
    EXPECT_EQ(installedDashboard(), "16.002.01.00.00");
}

INSTANTIATE_TEST_SUITE_P(Languages, AccessibleCycle, ::testing::Values("en", "fr"),
                         [](const auto& param) { return std::string(param.param); });
