// The layer over every window set: what a user can reach, and the one route of user actions.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "ControllerFixture.h"
#include "platform/ApplicationDelegate.h"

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

// Answers the close box's question as a test says, and counts the questions.
class ScriptedDelegate : public platform::ApplicationDelegate {
public:
    explicit ScriptedDelegate(bool answer) : m_answer(answer) {}
    void awakeFromNib() override {}
    void applicationWillFinishLaunching() override {}
    bool applicationShouldTerminate() override {
        ++asked;
        return m_answer;
    }
    int asked = 0;

private:
    bool m_answer;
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

// The close box of a window: its dismissing button when a person could click it; nothing while
// a sheet is attached; otherwise the program ends, when the application's delegate agrees.
TEST_F(WindowLayerTest, TheCloseBoxClicksTheDismissingButtonOrEndsTheProgramIfTheDelegateAgrees) {
    enum Outcome { Nothing, Clicked, Refused, Terminated };
    struct Case {
        const char* name;
        bool visible;
        bool sheet;                   // a sheet is attached to the update window
        bool buttonEnabled;           // its dismissing button, m_OKCancelBtn
        std::optional<bool> delegate; // its answer; none: no delegate registered
        Outcome outcome;
    };
    const Case cases[] = {
        {"button reachable", true, false, true, false, Clicked},
        {"sheet attached", true, true, true, true, Nothing},
        {"sheet attached, button disabled", true, true, false, true, Nothing},
        {"window hidden", false, false, false, true, Nothing},
        {"button disabled, delegate agrees", true, false, false, true, Terminated},
        {"button disabled, delegate refuses", true, false, false, false, Refused},
        {"button disabled, no delegate", true, false, false, std::nullopt, Terminated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Trace caseTrace;
        TraceRecorder caseTraced{caseTrace};
        platform::HeadlessWindowSet layer{loop, caseTrace};
        int pressed = 0;
        layer.button("m_OKCancelBtn")->setAction([&] { ++pressed; });
        ScriptedDelegate delegate(c.delegate.value_or(true));
        if (c.delegate)
            layer.windowSet().application->setDelegate(&delegate);
        if (c.visible)
            layer.window("m_UpdateWnd")->orderFrontRegardless();
        if (c.sheet)
            layer.windowSet().application->beginSheet(*layer.window("m_CloseUIWnd"),
                                                      *layer.window("m_UpdateWnd"));
        layer.button("m_OKCancelBtn")->setEnabled(c.buttonEnabled);
        caseTraced.clear();

        EXPECT_EQ(layer.closeBox("m_UpdateWnd"), c.outcome != Nothing);
        std::vector<std::string> lines;
        if (c.outcome != Nothing)
            lines.emplace_back("m_UpdateWnd close box");
        if (c.outcome == Clicked)
            lines.emplace_back("m_OKCancelBtn clicked");
        if (c.outcome == Terminated)
            lines.emplace_back("application terminate");
        EXPECT_EQ(caseTraced.lines(), lines);
        EXPECT_EQ(pressed, c.outcome == Clicked ? 1 : 0);
        EXPECT_EQ(layer.terminated(), c.outcome == Terminated);
        // Asked only when the button cannot be clicked.
        EXPECT_EQ(delegate.asked,
                  c.delegate && (c.outcome == Refused || c.outcome == Terminated) ? 1 : 0);
    }
}

// Only a window has a close box; every window's and sheet's dismissing button sits in it.
TEST_F(WindowLayerTest, SheetsAndControlsHaveNoCloseBox) {
    ScriptedDelegate delegate(true);
    app().setDelegate(&delegate);
    wnd("m_UpdateWnd").orderFrontRegardless();
    app().beginSheet(wnd("m_MakeSureModemWnd"), wnd("m_UpdateWnd"));
    windows.button("m_MakeSureCancelBtn")->setEnabled(false);
    traced.clear();
    for (const char* name : {"m_MakeSureModemWnd", "m_MakeSureCancelBtn", "m_NoSuchWnd"})
        EXPECT_FALSE(windows.closeBox(name)) << name;
    EXPECT_TRUE(traced.lines().empty());
    EXPECT_EQ(delegate.asked, 0);
    EXPECT_FALSE(windows.terminated());

    for (const platform::ControlPlace& place : platform::kControlPlaces) {
        if (place.kind != platform::ControlKind::Window)
            continue;
        const platform::Window* in =
            windows.windowOf(platform::WindowLayer::dismissButton(place.name));
        ASSERT_NE(in, nullptr) << place.name;
        EXPECT_EQ(in->name(), place.name);
    }
    EXPECT_EQ(platform::WindowLayer::dismissButton("m_CloseUIWnd"), "m_CloseUICancel");
    EXPECT_EQ(platform::WindowLayer::dismissButton("m_ReInsertModemWnd"), "")
        << "its only button goes on";
}

// The list of controls is checked when it is compiled; each fault it could hold is found.
TEST(ControlPlaces, AFaultyListIsFound) {
    using enum platform::ControlKind;
    const platform::ControlPlace sound[] = {{"w", Window, "", "b"},
                                            {"b", Button, "w", ""},
                                            {"s", Sheet, "", ""},
                                            {"l", Label, "s", ""}};
    EXPECT_EQ(platform::controlPlacesFault(sound), "");
    const struct {
        std::size_t index;
        platform::ControlPlace place;
        std::string_view fault;
    } cases[] = {
        {0, {"w", Window, "s", "b"}, "a window sits in a window"},
        {0, {"w", Window, "", "l"}, "a window is dismissed by no button"},
        {0, {"w", Window, "", "x"}, "a window is dismissed by no button"},
        {1, {"b", Button, "s", ""}, "a window is dismissed by a button of another window"},
        {3, {"l", Label, "b", ""}, "a control sits in no window"},
        {3, {"l", Label, "", ""}, "a control sits in no window"},
        {3, {"l", Label, "s", "b"}, "a control that is no window is dismissed"},
    };
    for (const auto& c : cases) {
        platform::ControlPlace places[std::size(sound)];
        std::copy(std::begin(sound), std::end(sound), places);
        places[c.index] = c.place;
        EXPECT_EQ(platform::controlPlacesFault(places), c.fault) << c.place.name;
    }
}

// The controller registers itself as the application's delegate: the wait window of a check
// that never ends, its button disabled, can still be closed and the program ends.
TEST(WindowLayerWithController, TheWaitWindowOfAnUnansweredCheckCanBeClosed) {
    ControllerRig rig;
    rig.startController();
    EXPECT_EQ(rig.windows.windowSet().application->delegate(), rig.control.get());
    rig.send(updateMessage(1));
    ASSERT_TRUE(rig.windows.window("m_WaitWnd")->isVisible());
    ASSERT_FALSE(rig.windows.button("m_WaitOKBtn")->isEnabled());
    rig.traced.clear();

    EXPECT_TRUE(rig.windows.closeBox("m_WaitWnd"));
    EXPECT_EQ(rig.traced.lines(),
              (std::vector<std::string>{"m_WaitWnd close box", "application terminate"}));
    EXPECT_TRUE(rig.windows.terminated());
}
