// Whole cycles on the real Qt windows under a virtual X server, driven by real pointer events
// (xdotool) on the buttons and the package table, not through the scripted user.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "CycleFixture.h"
#include "Texts.h"

using namespace tallowick::test;

namespace {

struct Rect {
    long x = 0, y = 0, w = 0, h = 0;
};

class RealInput : public CycleFixture {
protected:
    void SetUp() override {
        for (int n = 90 + static_cast<int>(::getpid() % 100); n < 400; ++n)
            if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
                !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
                display = ":" + std::to_string(n);
                socket = "/tmp/.X11-unix/X" + std::to_string(n);
                break;
            }
        ASSERT_FALSE(display.empty());
        xvfb = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{XVFB_PROGRAM, display, "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp"},
            std::map<std::string, std::string>{});
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(socket); }, 10))
            << "the X server did not start";
        geometryPath = root.path() + ".geometry";
    }
    // Starts tallowick on the virtual display, with no scripted user.
    void launch() {
        ASSERT_TRUE(program.start({{"TALLOWICK_UI", "qt"},
                                   {"QT_QPA_PLATFORM", "xcb"},
                                   {"DISPLAY", display},
                                   {"TALLOWICK_GEOMETRY", geometryPath},
                                   {"LANGUAGE", "en"}}));
    }
    void TearDown() override {
        program.stop();
        std::filesystem::remove(geometryPath);
    }

    static bool waitUntil(const std::function<bool()>& done, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The places the program wrote for a control, the newest last.
    std::vector<Rect> places(const std::string& name) const {
        std::vector<Rect> found;
        std::ifstream in(geometryPath);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string n;
            Rect r;
            if (fields >> n >> r.x >> r.y >> r.w >> r.h && n == name)
                found.push_back(r);
        }
        return found;
    }
    // Waits until a window has been drawn once more than before, on screen.
    bool shown(const std::string& window) {
        const std::size_t want = ++m_shown[window];
        return trace("^" + window + " (front|sheet begin)") &&
               waitUntil([&] { return places(window).size() >= want; }, 20);
    }
    // A real pointer click in the middle of a control.
    void clickOn(const std::string& name) {
        const auto found = places(name);
        ASSERT_FALSE(found.empty()) << name;
        const Rect r = found.back();
        const int code =
            runProgram({XDOTOOL_PROGRAM, "mousemove", "--sync", std::to_string(r.x + r.w / 2),
                        std::to_string(r.y + r.h / 2), "click", "1"},
                       {{"DISPLAY", display}});
        ASSERT_EQ(code, 0) << name;
    }

    // The offer, Next, both packages ticked in the table, and Update, all by pointer clicks.
    void clickThroughToTheDownload(const std::string& device = "QV230") {
        launch();
        ASSERT_EQ(request(1, device), 0);
        ASSERT_TRUE(shown("m_UpdateInfoWnd"));
        clickOn("m_InfoNextBtn");
        ASSERT_TRUE(shown("m_ModuleSelWnd"));
        clickOn("m_PackageListView.row1.Version");
        ASSERT_TRUE(trace("^m_PackageListView click row=1 column=1$"));
        ASSERT_TRUE(trace("^m_InfoView text=\"Dashboard"));
        for (int row : {0, 1}) {
            clickOn("m_PackageListView.row" + std::to_string(row) + ".checkstate");
            ASSERT_TRUE(
                trace("^m_PackageListView click row=" + std::to_string(row) + " column=0$"));
        }
        ASSERT_TRUE(trace("^m_PackageListView row=1 checkstate=1 "));
        ASSERT_TRUE(trace("^m_UpdateBtn title=.* enabled=1$"));
        clickOn("m_UpdateBtn");
        ASSERT_TRUE(trace("^m_UpdateBtn clicked$"));
        ASSERT_TRUE(shown("m_UpdateWnd"));
    }

    std::string display;
    std::string socket;
    std::string geometryPath;
    std::unique_ptr<BackgroundProgram> xvfb;

private:
    std::map<std::string, std::size_t> m_shown;
};

} // namespace

TEST_F(RealInput, AFailedDownloadCycleClickedToItsEnd) {
    setAgent("Faults", "FailDownloadAtPercent=50");
    clickThroughToTheDownload();
    ASSERT_TRUE(trace("^m_OKCancelBtn title=\"" + en("CM_UPDATER_STR_OK") + "\" enabled=1$"));
    clickOn("m_OKCancelBtn");
    ASSERT_TRUE(trace("^m_OKCancelBtn clicked$"));
    ASSERT_TRUE(trace("^m_UpdateWnd hidden$"));
    // The cycle has ended: the next request is taken and its offer can be refused.
    ASSERT_EQ(request(1), 0);
    ASSERT_TRUE(shown("m_UpdateInfoWnd"));
    clickOn("m_InfoCancelBtn");
    EXPECT_TRUE(trace("^m_UpdateInfoWnd hidden$"));
}

TEST_F(RealInput, AWholeCycleWithBothModulesClickedToItsEnd) {
    clickThroughToTheDownload("QV210");
    ASSERT_TRUE(shown("m_MakeSureModemWnd"));
    clickOn("m_MakeSureOKBtn");
    ASSERT_TRUE(trace("^m_MakeSureOKBtn clicked$"));
    // Flashing, then the dashboard's installation, then the re-insert-modem sheet.
    ASSERT_TRUE(shown("m_ReInsertModemWnd"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR", 1));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS", 1));
    clickOn("m_ReInsertModemOK");
    ASSERT_TRUE(trace("^m_ReInsertModemWnd sheet end$"));
    clickOn("m_OKCancelBtn");
    EXPECT_EQ(program.waitForExit(30), 0);
    EXPECT_NE(modem().find("version=21.110.03.00.00"), std::string::npos) << modem();
}
