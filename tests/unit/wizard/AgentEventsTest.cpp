/*
 * Drives the controller's handlers for agent events directly: check-state reports, the end of a
 * download and download progress. Each test uses the WizardFixture to put the controller in a
 * state (a sent update message, an offer or a started download). It then calls ManualUpdateState,
 * DownloadFinished or DownloadProcess and checks window texts, button states, timers, sheets, log
 * lines and the trace. Table-driven cases call ResetUpdateProcess between rows so each starts from
 * a fresh cycle.
 */
#include <gtest/gtest.h>

#include "WizardFixture.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

class AgentEventsTest : public WizardFixture {};

} // namespace

// States 1 to 4 report progress and keep the wait timer running. States 5 to 7 end the wait: they
// enable and relabel OK, drop m_WaitInfoTimeOut and leave no valid timer. Every case shows its
// text in the wait window and leaves the cycle in STATE_CHECKING.
TEST_F(AgentEventsTest, CheckStatesShowInTheWaitWindowAndThreeEndTheWait) {
    struct Case {
        int state;
        const char* key;
        bool ends;
    };
    const Case cases[] = {
        {1, "CM_UPDATER_CHECKSTATE_LOCALVERSION_STR", false},
        {2, "CM_UPDATER_CHECKSTATE_SERVICEVERSION_STR", false},
        {3, "CM_UPDATER_CHECKSTATE_DOWNLOADING_STR", false},
        {4, "CM_UPDATER_CHECKSTATE_DOWNLOADSUCCEED_STR", false},
        {5, "CM_UPDATER_CHECKSTATE_DOWNLOADFAILED_STR", true},
        {6, "CM_UPDATER_CHECKSTATE_DOWNLOADREFUSED_STR", true},
        {7, "CM_UPDATER_CHECKSTATE_NODOWNLOAD_STR", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        control->m_UpdateState = STATE_IDLE;
        send(updateMessage(1));
        // Cleared before each call so the check shows the handler itself setting it for the ending
        // states.
        control->m_WaitOKBtnState = false;
        control->ManualUpdateState(c.state);
        EXPECT_EQ(set().m_WaitInfoView->string(), control->MapLangString(c.key));
        EXPECT_EQ(set().m_WaitOKBtn->isEnabled(), c.ends);
        EXPECT_EQ(control->m_WaitInfoTimeOut == nullptr, c.ends);
        EXPECT_EQ(loop.validTimerCount(), c.ends ? 0u : 1u);
        EXPECT_EQ(control->m_WaitOKBtnState, c.ends);
        EXPECT_EQ(control->m_UpdateState, STATE_CHECKING);
        if (c.ends) {
            EXPECT_EQ(set().m_WaitOKBtn->title(), control->MapLangString("CM_UPDATER_STR_OK"));
        }
        // Invalidates any timer still held so it does not count toward the next case's
        // validTimerCount.
        control->ResetUpdateProcess();
        if (control->m_WaitInfoTimeOut)
            control->m_WaitInfoTimeOut->invalidate();
    }
}

// States 0, 8, -1 and 100 lie outside 1 to 7, and state 5 is dropped while the wait is canceled or
// the cycle is idle. None of these calls touches a window, and the one wait timer stays.
TEST_F(AgentEventsTest, CheckStatesAreIgnoredWhenIdleCanceledOrUnknown) {
    send(updateMessage(1));
    set().m_WaitInfoView->setString("before");
    traced.clear();
    for (int state : {0, 8, -1, 100})
        control->ManualUpdateState(state);
    control->m_WaitInfoCanceled = true;
    control->ManualUpdateState(5);
    control->m_WaitInfoCanceled = false;
    control->m_UpdateState = STATE_IDLE;
    control->ManualUpdateState(5);
    EXPECT_TRUE(traced.lines().empty());
    EXPECT_EQ(loop.validTimerCount(), 1u);

    // Outside the check the hidden wait window's text still follows.
    control->m_UpdateState = STATE_DOWNLOADING;
    set().m_WaitWnd->orderOut();
    // In STATE_DOWNLOADING a known state still rewrites the wait text but does not bring the
    // hidden window back.
    control->ManualUpdateState(2);
    EXPECT_EQ(set().m_WaitInfoView->string(),
              control->MapLangString("CM_UPDATER_CHECKSTATE_SERVICEVERSION_STR"));
    EXPECT_FALSE(set().m_WaitWnd->isVisible());
}

// The second end is logged as ignored and adds no line. The failure fills the bar to 100 without a
// redraw trace and enables OK so the user can end the cycle, which stays in STATE_DOWNLOADING.
TEST_F(AgentEventsTest, AFailedDownloadShowsItsLineAndLetsTheUserEndTheCycle) {
    startDownload({{"FirmwareUpdatePackage.zip"}}, {0});
    traced.clear();
    control->DownloadFinished(false);
    control->DownloadFinished(false);
    const std::string failed = control->MapLangString("CM_UPDATER_CHECKSTATE_DOWNLOADFAILED_STR");
    EXPECT_EQ(control->m_ProcessViewList, std::vector<std::string>{failed});
    EXPECT_EQ(logSink->count("Update:DownLoad failed!"), 1u);
    EXPECT_TRUE(logSink->contains("A second end of the same download was ignored (result 0)"));
    EXPECT_TRUE(control->m_isDownfailed);
    EXPECT_EQ(set().m_ProcessBar->doubleValue(), 100.0);
    EXPECT_FALSE(traced.contains("m_ProcessBar redraw value=100"));
    EXPECT_TRUE(set().m_OKCancelBtn->isEnabled());
    EXPECT_EQ(set().m_OKCancelBtn->title(), control->MapLangString("CM_UPDATER_STR_OK"));
    EXPECT_EQ(control->m_UpdateState, STATE_DOWNLOADING);
}

// The sheet shown on m_UpdateWnd after a success depends on the ticked packages, whether a modem
// is present, its type and whether the dashboard runs. A QV240 modem gets the same sheet as no
// modem; only the dashboard or an unknown package opens none.
TEST_F(AgentEventsTest, ASuccessfulDownloadGoesOnByModuleAndModem) {
    struct Case {
        const char* name;
        std::vector<int> ticks;
        bool modem;
        const char* deviceType;
        bool dashboardRuns;
        const char* sheet; // or nullptr
    };
    const Case cases[] = {
        {"firmware, no modem", {0}, false, "QV230", false, "m_FirmwareCancelWnd"},
        {"firmware, other modem", {0}, true, "QV240", false, "m_FirmwareCancelWnd"},
        {"firmware, modem, dashboard runs", {0}, true, "QV230", true, "m_CloseUIWnd"},
        {"firmware, modem", {0}, true, "QV230", false, "m_MakeSureModemWnd"},
        {"both, modem, dashboard runs", {0, 1}, true, "QV230", true, "m_CloseUIWnd"},
        {"both, no modem", {0, 1}, false, "", true, "m_FirmwareCancelWnd"},
        {"dashboard only", {1}, false, "", false, nullptr},
        {"nothing known", {2}, true, "QV230", false, nullptr},
    };
    const std::vector<Package> packages{
        {"FirmwareUpdatePackage.zip"}, {"CMUpdatePackage.zip"}, {"Other.zip"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides every sheet first, so visibility reflects only this case.
        for (const char* w : {"m_FirmwareCancelWnd", "m_CloseUIWnd", "m_MakeSureModemWnd"})
            windows.window(w)->orderOut();
        control->m_UpdateState = STATE_IDLE;
        startDownload(packages, c.ticks);
        control->m_haveDevice = c.modem;
        control->m_DeviceType = c.deviceType;
        workspace.bundleIdentifiers.clear();
        // A running dashboard is signalled by its bundle identifier in the workspace's list.
        if (c.dashboardRuns)
            workspace.bundleIdentifiers.push_back("com.brenlo.USBMODEM");
        traced.clear();
        control->DownloadFinished(true);
        EXPECT_TRUE(traced.contains("m_ProcessBar redraw value=100"));
        EXPECT_FALSE(set().m_OKCancelBtn->isEnabled());
        for (const char* w : {"m_FirmwareCancelWnd", "m_CloseUIWnd", "m_MakeSureModemWnd"})
            EXPECT_EQ(windows.window(w)->isVisible(), c.sheet && std::string(w) == c.sheet) << w;
        if (c.sheet) {
            EXPECT_TRUE(traced.contains(std::string(c.sheet) + " sheet begin on=m_UpdateWnd"));
        }
        EXPECT_EQ(control->m_UpdateState, STATE_DOWNLOADING);
        control->ResetUpdateProcess();
    }
}

// Clicking Next from the offer does not start a download here, so both ends change nothing and no
// failure is recorded.
TEST_F(AgentEventsTest, DownloadEndsOutsideTheDownloadAreIgnored) {
    offer({{"FirmwareUpdatePackage.zip"}});
    click("m_InfoNextBtn");
    traced.clear();
    control->DownloadFinished(true);
    control->DownloadFinished(false);
    EXPECT_TRUE(traced.lines().empty());
    EXPECT_FALSE(control->m_isDownfailed);
}

// Only the first end of a download is acted on, and each later one logs its result as ignored. The
// dashboard case starts the engine once, a firmware success opens the modem sheet that a later
// failure leaves as it is, and failure then success opens no sheet.
TEST_F(AgentEventsTest, OnlyTheFirstEndOfADownloadIsTaken) {
    const std::vector<Package> packages{{"FirmwareUpdatePackage.zip"}, {"CMUpdatePackage.zip"}};
    struct Case {
        const char* name;
        std::vector<int> ticks;
        std::vector<bool> ends;
    };
    const Case cases[] = {
        {"dashboard: the installation starts once", {1}, {true, true, true}},
        {"firmware: a late failure stays unseen under the sheet", {0}, {true, false}},
        {"failure, then success: no sheet", {0}, {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control->m_UpdateState = STATE_IDLE;
        startDownload(packages, c.ticks);
        control->m_haveDevice = true;
        control->m_DeviceType = "QV230";
        traced.clear();
        logSink->clear();
        for (const bool success : c.ends)
            control->DownloadFinished(success);
        // ticks[0] == 1 means the dashboard package alone, whose success starts the installation
        // engine: {1} expects one start line, {0} none.
        EXPECT_EQ(logSink->count("Tallowick:AuthStartEngine result: 0"), c.ticks[0] == 1 ? 1u : 0u);
        EXPECT_EQ(traced.count("m_MakeSureModemWnd sheet begin on=m_UpdateWnd"),
                  c.ticks[0] == 0 && c.ends[0] ? 1u : 0u);
        EXPECT_EQ(control->m_isDownfailed, !c.ends[0]);
        // In every case the later ends share ends[1], so the expected count is ends.size() - 1
        // lines for that result, e.g. 2 lines with result 1 for the dashboard case.
        EXPECT_EQ(logSink->count("A second end of the same download was ignored (result " +
                                 std::to_string(c.ends[1] ? 1 : 0) + ")"),
                  c.ends.size() - 1);
        control->ResetUpdateProcess();
        for (const char* w : {"m_MakeSureModemWnd", "m_ReInsertModemWnd"})
            windows.window(w)->orderOut();
    }
    // The next download's end is taken again.
    control->m_UpdateState = STATE_IDLE;
    // A fresh startDownload makes the first end count again, so this failure is taken.
    startDownload(packages, {0});
    control->DownloadFinished(false);
    EXPECT_TRUE(control->m_isDownfailed);
}

// Each new text adds one line and the same text again adds none, while the bar takes the newer
// value, 20, with no redraw trace.
TEST_F(AgentEventsTest, DownloadProgressAddsOneLinePerTextAndMovesTheBar) {
    startDownload({{"FirmwareUpdatePackage.zip"}}, {0});
    traced.clear();
    control->DownloadProcess(std::string("Downloading"), 10);
    control->DownloadProcess(std::string("Downloading"), 20);
    EXPECT_EQ(control->m_ProcessViewList, std::vector<std::string>{"Downloading"});
    EXPECT_EQ(set().m_ProcessBar->doubleValue(), 20.0);
    EXPECT_FALSE(traced.contains("m_ProcessBar redraw value=20"));
    // Progress is shown in any state.
    control->m_UpdateState = STATE_IDLE;
    control->DownloadProcess(std::string("late"), 30);
    EXPECT_EQ(control->m_ProcessViewList.back(), "late");
}
