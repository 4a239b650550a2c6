// The layer over every window set: what a user can reach, and the one route of user actions.

#include <gtest/gtest.h>

#include "ControllerFixture.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

class WindowLayerTest : public ::testing::Test {
protected:
    WindowLayerTest() {
        for (const char* name : {"m_OKCancelBtn", "m_CloseUIOK", "m_InfoNextBtn"})
            windows.button(name)->setAction([this, name] { acted.emplace_back(name); });
    }
    platform::Window& wnd(const char* name) { return *windows.window(name); }
    platform::Application& app() { return *windows.windowSet().application; }

    platform::HeadlessMainLoop loop{platform::HeadlessMainLoop::Clock::Virtual};
    platform::Trace trace;
    TraceRecorder traced{trace};
    platform::HeadlessWindowSet windows{loop, trace};
    std::vector<std::string> acted;
};

} // namespace

// A sheet blocks the window it is attached to; its own buttons, and other windows, stay reachable.
TEST_F(WindowLayerTest, ASheetBlocksEveryControlOfItsWindowUntilItEnds) {
    wnd("m_UpdateWnd").orderFrontRegardless();
    wnd("m_UpdateInfoWnd").orderFrontRegardless();
    EXPECT_TRUE(windows.click("m_OKCancelBtn"));

    app().beginSheet(wnd("m_CloseUIWnd"), wnd("m_UpdateWnd"));
    traced.clear();
    EXPECT_FALSE(windows.click("m_OKCancelBtn"));
    EXPECT_FALSE(traced.contains("m_OKCancelBtn clicked"));
    EXPECT_TRUE(windows.click("m_InfoNextBtn"));
    EXPECT_TRUE(windows.click("m_CloseUIOK"));

    wnd("m_CloseUIWnd").orderOut();
    app().endSheet(wnd("m_CloseUIWnd"));
    EXPECT_FALSE(windows.click("m_CloseUIOK"));
    EXPECT_TRUE(windows.click("m_OKCancelBtn"));
    EXPECT_EQ(acted, (std::vector<std::string>{"m_OKCancelBtn", "m_InfoNextBtn", "m_CloseUIOK",
                                               "m_OKCancelBtn"}));
}

// The table of the module selection window follows the same rule as every button.
TEST_F(WindowLayerTest, HiddenOrDisabledControlsCannotBeReached) {
    EXPECT_FALSE(windows.click("m_InfoNextBtn")); // its window is not on screen
    EXPECT_FALSE(windows.clickTable("m_PackageListView", 0, "checkstate"));
    EXPECT_FALSE(windows.selectTableRow("m_PackageListView", 0));
    wnd("m_UpdateInfoWnd").orderFrontRegardless();
    windows.button("m_InfoNextBtn")->setEnabled(false);
    EXPECT_FALSE(windows.click("m_InfoNextBtn"));
    windows.button("m_InfoNextBtn")->setEnabled(true);
    EXPECT_TRUE(windows.click("m_InfoNextBtn"));
    wnd("m_ModuleSelWnd").orderFrontRegardless();
    EXPECT_TRUE(windows.clickTable("m_PackageListView", 0, "checkstate"));
    EXPECT_EQ(acted, (std::vector<std::string>{"m_InfoNextBtn"}));
}
