/*
 * Drives the update controller through the messages it receives and checks what each one leaves
 * behind: its state fields, the headless windows and buttons, the virtual loop's timers, the log
 * and the calls passed on to the fake agent. Every test of the fixture starts the controller first
 * and then clears the fake agent's record, so each count of agent calls holds only what the test
 * itself caused. Messages are property-list dictionaries keyed by CMD_ID; update requests come
 * from updateMessage with a mode, and device messages use CMD_ID 3. The last test stands alone and
 * checks the lock-file view of running applications on a real temporary folder.
 */
#include <gtest/gtest.h>

#include "ControllerFixture.h"
#include "platform/posix/PosixFileSystem.h"

using namespace tallowick;
using namespace tallowick::test;
using tallowick::plist::Dictionary;
using tallowick::plist::Value;

namespace {

class UpdateControlTest : public ControllerFixture {
protected:
    // The order matters: clearing the fake agent after the start drops anything the start
    // recorded.
    UpdateControlTest() {
        startController();
        fakeagent::reset();
    }
    // Both helpers dereference what the headless window set returns for a control's name.
    platform::Window& wnd(const char* name) { return *windows.window(name); }
    platform::Button& btn(const char* name) { return *windows.button(name); }
};

} // namespace

// Mode 1 is the request that shows the wait window; its button stays disabled until an answer
// comes.
TEST_F(UpdateControlTest, ManualRequestOpensTheWaitWithADisabledButtonAndOneTimer) {
    send(updateMessage(1));
    EXPECT_EQ(control->m_UpdateState, STATE_CHECKING);
    EXPECT_TRUE(wnd("m_WaitWnd").isVisible());
    EXPECT_FALSE(btn("m_WaitOKBtn").isEnabled());
    EXPECT_EQ(btn("m_WaitOKBtn").title(), control->MapLangString("CM_UPDATER_STR_OK"));
    EXPECT_TRUE(control->m_WaitOKBtnState);
    EXPECT_FALSE(control->m_WaitInfoCanceled);
    // The only timer is the wait time-out, which repeats every 120 seconds.
    EXPECT_EQ(loop.validTimerCount(), 1u);
    ASSERT_TRUE(control->m_WaitInfoTimeOut);
    EXPECT_DOUBLE_EQ(control->m_WaitInfoTimeOut->interval(), 120.0);
    EXPECT_TRUE(control->m_WaitInfoTimeOut->repeats());
    EXPECT_TRUE(traced.contains("m_WaitWnd front"));
    EXPECT_TRUE(logSink->contains("Update Command"));

    // The request is passed to the agent with the mode and every device and client field the
    // controller holds.
    const auto updates = fakeagent::updateCalls();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].mode, 1);
    EXPECT_STREQ(updates[0].info.OS, "Linux");
    EXPECT_STREQ(updates[0].info.DeviceType, "QV230");
    EXPECT_STREQ(updates[0].info.UIVersion, "UI 1.0");
    EXPECT_STREQ(updates[0].info.FWVersion, "FW 1.0");
    EXPECT_STREQ(updates[0].info.UnsignedID, "ID-42");
    EXPECT_STREQ(updates[0].info.ClientGroup, "group");
    EXPECT_STREQ(updates[0].info.Language, "en");
    EXPECT_STREQ(updates[0].info.ExternPara, "extra");

    // The time-out changes nothing, however often it fires.
    loop.advance(600);
    // On the virtual clock, advancing 600 seconds fires the 120-second timer five times, and the
    // state, the window and the single timer all stay as they were.
    EXPECT_EQ(control->m_UpdateState, STATE_CHECKING);
    EXPECT_TRUE(wnd("m_WaitWnd").isVisible());
    EXPECT_EQ(loop.validTimerCount(), 1u);
}

// Mode 0 still reaches the agent and the log, but leaves the state at idle with no window and no
// timer.
TEST_F(UpdateControlTest, AutomaticRequestOpensNothingAndPassesTheModeOn) {
    send(updateMessage(0));
    EXPECT_EQ(control->m_UpdateState, STATE_IDLE);
    EXPECT_FALSE(wnd("m_WaitWnd").isVisible());
    EXPECT_EQ(loop.validTimerCount(), 0u);
    ASSERT_EQ(fakeagent::updateCalls().size(), 1u);
    EXPECT_EQ(fakeagent::updateCalls()[0].mode, 0);
    EXPECT_TRUE(logSink->contains("Update Command"));
    // Any other mode goes to the agent unchanged.
    send(updateMessage(7));
    // Mode 7 reaches the agent as 7, with no mapping of unknown modes.
    EXPECT_EQ(fakeagent::updateCalls().back().mode, 7);
}

// The first request leaves one wait timer; the log and the agent are then cleared, so any trace of
// the later requests would show.
TEST_F(UpdateControlTest, RequestsOutsideIdleAreDroppedWhole) {
    send(updateMessage(1));
    logSink->clear();
    fakeagent::reset();
    const std::string language = control->m_CurLang;
    for (int state : {STATE_CHECKING, STATE_NEW_VERSION, STATE_SELECTING, STATE_DOWNLOADING,
                      STATE_UPDATING_FIRMWARE, STATE_UPDATING_CM, STATE_FINISHED}) {
        SCOPED_TRACE(state);
        control->m_UpdateState = state;
        // Each dropped request also carries a language and device fields, to prove that none of
        // them is applied outside idle.
        Dictionary message = updateMessage(1);
        message.set("UI_Language", "fr");
        message.set("DEVICE_STATE", true);
        message.set("DEVICE_TYPE", "OTHER");
        send(message);
        EXPECT_EQ(control->m_UpdateState, state);
        EXPECT_EQ(control->m_CurLang, language) << "the language must not change";
        EXPECT_FALSE(control->m_haveDevice);
    }
    EXPECT_TRUE(fakeagent::updateCalls().empty());
    EXPECT_TRUE(logSink->lines().empty());
    // The count is still the one timer from the first request.
    EXPECT_EQ(loop.validTimerCount(), 1u) << "the wait must not be restarted";
}

TEST_F(UpdateControlTest, DeviceFieldsFollowRequestsAndDeviceMessages) {
    // Preset values show whether an update request without DEVICE_STATE touches the fields.
    control->m_haveDevice = true;
    control->m_DeviceType = "KEPT";
    send(updateMessage(0)); // no DEVICE_STATE: the fields keep their values
    EXPECT_TRUE(control->m_haveDevice);
    EXPECT_EQ(control->m_DeviceType, "KEPT");

    Dictionary withState = updateMessage(0);
    withState.set("DEVICE_STATE", false);
    send(withState); // false, and the type is still taken
    EXPECT_FALSE(control->m_haveDevice);
    EXPECT_EQ(control->m_DeviceType, "QV230");

    // A device message with true takes its type; with false the type is emptied, unlike the update
    // request above, which keeps taking the type.
    send(Dictionary{{"CMD_ID", 3}, {"DEVICE_STATE", true}, {"DEVICE_TYPE", "QV240"}});
    EXPECT_TRUE(control->m_haveDevice);
    EXPECT_EQ(control->m_DeviceType, "QV240");
    send(Dictionary{{"CMD_ID", 3}, {"DEVICE_STATE", false}, {"DEVICE_TYPE", "QV240"}});
    EXPECT_FALSE(control->m_haveDevice);
    EXPECT_EQ(control->m_DeviceType, "");
    // Two lines, from the two device messages only; the update requests write their own line.
    EXPECT_EQ(logSink->count("Device State Command"), 2u);
}

TEST_F(UpdateControlTest, ArrivingModemMovesAWaitingFirmwareUpdateOn) {
    // The package's type is compared with the type each arriving modem reports.
    control->m_PackageDeviceType = "QV230";
    struct Case {
        const char* name;
        const char* type;
        bool dashboardRuns;
        const char* sheetAfter;
    };
    const Case cases[] = {
        {"other type", "QV231", false, "m_FirmwareCancelWnd"},
        {"same type, dashboard runs", "QV230", true, "m_CloseUIWnd"},
        {"same type, dashboard gone", "QV230", false, "m_MakeSureModemWnd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three sheets are hidden so that each case starts with only the firmware-cancel sheet
        // on the update window.
        for (const char* w : {"m_FirmwareCancelWnd", "m_CloseUIWnd", "m_MakeSureModemWnd"})
            wnd(w).orderOut();
        windows.windowSet().application->beginSheet(wnd("m_FirmwareCancelWnd"), wnd("m_UpdateWnd"));
        workspace.bundleIdentifiers.clear();
        // This identifier stands for the dashboard application; listing it makes the controller
        // ask for the dashboard to be closed.
        if (c.dashboardRuns)
            workspace.bundleIdentifiers.push_back("com.brenlo.USBMODEM");
        logSink->clear();
        send(Dictionary{{"CMD_ID", 3}, {"DEVICE_STATE", true}, {"DEVICE_TYPE", c.type}});
        for (const char* w : {"m_FirmwareCancelWnd", "m_CloseUIWnd", "m_MakeSureModemWnd"})
            EXPECT_EQ(wnd(w).isVisible(), std::string(w) == c.sheetAfter) << w;
        // The sheet moved on when it is no longer the firmware-cancel one; only then is its end
        // logged and traced.
        const bool moved = std::string(c.sheetAfter) != "m_FirmwareCancelWnd";
        EXPECT_EQ(logSink->contains("End the FirmwareCancelWnd ."), moved);
        if (moved) {
            EXPECT_TRUE(traced.contains(std::string(c.sheetAfter) + " sheet begin on=m_UpdateWnd"));
            EXPECT_TRUE(traced.contains("m_FirmwareCancelWnd sheet end"));
        }
        // Whatever the sheets do, the device message's own log line comes last.
        EXPECT_EQ(logSink->lines().back(), "Device State Command");
    }
    // Without the no-device sheet only the fields change.
    traced.clear();
    // After the last case the firmware-cancel sheet is no longer shown, so the same message traces
    // nothing.
    send(Dictionary{{"CMD_ID", 3}, {"DEVICE_STATE", true}, {"DEVICE_TYPE", "QV230"}});
    EXPECT_TRUE(traced.lines().empty());
}

TEST_F(UpdateControlTest, ResetReturnsToIdleAndEmptiesWhatTheStateHeld) {
    struct Case {
        int state;
        int after;
        bool packageDataEmptied;
        bool clockStopped;
    };
    const Case cases[] = {
        {STATE_IDLE, STATE_IDLE, false, false},
        {STATE_CHECKING, STATE_IDLE, false, false},
        {STATE_NEW_VERSION, STATE_IDLE, true, false},
        {STATE_SELECTING, STATE_IDLE, true, false},
        {STATE_DOWNLOADING, STATE_IDLE, true, true},
        {STATE_UPDATING_FIRMWARE, STATE_IDLE, true, true},
        {STATE_UPDATING_CM, STATE_IDLE, true, true},
        {STATE_FINISHED, STATE_FINISHED, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // Every field the reset might empty is filled first, so that each case shows which ones it
        // clears.
        control->m_UpdateState = c.state;
        control->m_SelectedModule = MODULE_BOTH;
        control->m_DescriptDic = Dictionary{{"Version", "2"}};
        control->m_SelectDic = Dictionary{{"Version", "2"}};
        control->m_PackageList =
            plist::Array{Value(Dictionary{{"Filename", "CMUpdatePackage.zip"}})};
        control->m_PackageInfo = "text";
        windows.windowSet().m_PackageInfoView->setString("text");
        windows.windowSet().m_ProcessBar->setDoubleValue(55);
        // A live repeating timer makes a stopped clock visible as a null pointer.
        control->m_ProcessTimer = loop.scheduleTimer(1, true, [](platform::Timer&) {});
        control->m_StartTime = 1.0;
        control->m_ProcessViewList = {"line"};

        control->ResetUpdateProcess();

        // For example, STATE_DOWNLOADING returns to idle, empties the package data, drops the
        // timer and start time and sets the bar to 0, while STATE_FINISHED is left entirely as it
        // was.
        EXPECT_EQ(control->m_UpdateState, c.after);
        EXPECT_EQ(control->m_SelectedModule, MODULE_BOTH);
        EXPECT_EQ(control->m_DescriptDic.empty(), c.packageDataEmptied);
        EXPECT_EQ(control->m_SelectDic.empty(), c.packageDataEmptied);
        EXPECT_EQ(control->m_PackageList.empty(), c.packageDataEmptied);
        EXPECT_EQ(control->m_PackageInfo.empty(), c.packageDataEmptied);
        EXPECT_EQ(windows.windowSet().m_PackageInfoView->string().empty(), c.packageDataEmptied);
        EXPECT_EQ(control->m_ProcessTimer == nullptr, c.clockStopped);
        EXPECT_EQ(control->m_StartTime.has_value(), !c.clockStopped);
        EXPECT_EQ(windows.windowSet().m_ProcessBar->doubleValue(), c.clockStopped ? 0.0 : 55.0);
        EXPECT_EQ(control->m_ProcessViewList.size(), 1u) << "progress lines stay";
        // Invalidating and dropping the timer keeps it from running into the next case.
        if (control->m_ProcessTimer)
            control->m_ProcessTimer->invalidate();
        control->m_ProcessTimer.reset();
    }
}

TEST_F(UpdateControlTest, CompatibleDeviceNeedsAPresentModemOfExactlyThePackagesType) {
    struct Case {
        bool have;
        const char* device;
        const char* package;
        bool compatible;
    };
    // The types must match exactly: a trailing space or other letter case fails, and two empty
    // types match when a device is present.
    const Case cases[] = {
        {true, "QV230", "QV230", true},
        {true, "QV230", "QV230 ", false},
        {true, "QV230", "qv230", false},
        {false, "QV230", "QV230", false},
        {true, "", "", true},
        {false, "", "", false},
    };
    for (const auto& c : cases) {
        control->m_haveDevice = c.have;
        control->m_DeviceType = c.device;
        control->m_PackageDeviceType = c.package;
        EXPECT_EQ(control->HaveCompatibleDevice(), c.compatible)
            << c.have << " '" << c.device << "' '" << c.package << "'";
    }
    // A dictionary holding only a file name is not enough for either kind of package.
    EXPECT_FALSE(
        control->HaveFirmwareWithInfo(Dictionary{{"Filename", "FirmwareUpdatePackage.zip"}}));
    EXPECT_FALSE(control->HaveUIWithInfo(Dictionary{{"Filename", "CMUpdatePackage.zip"}}));
}

// The match is against the workspace's bundle identifiers and is case-sensitive.
TEST_F(UpdateControlTest, RunningApplicationsAreMatchedExactly) {
    EXPECT_FALSE(control->isProcExist("com.brenlo.USBMODEM"));
    workspace.bundleIdentifiers = {"org.other.app", "com.brenlo.USBMODEM"};
    EXPECT_TRUE(control->isProcExist("com.brenlo.USBMODEM"));
    EXPECT_FALSE(control->isProcExist("com.brenlo.usbmodem"));
}

// The workspace lists applications from lock files under the test root; a held lock is listed, a
// second lock on the same identifier is refused, and once the lock goes out of scope the list is
// empty again.
TEST(RunningApplicationLockTest, AnnouncesTheApplicationWhileHeld) {
    TempRoot root;
    platform::PosixFileSystem fs(root.path());
    platform::LockFileWorkspace workspace(fs);
    EXPECT_TRUE(workspace.launchedApplications().empty());
    {
        platform::RunningApplicationLock lock(fs, "com.brenlo.USBMODEM");
        ASSERT_TRUE(lock.held());
        const auto apps = workspace.launchedApplications();
        ASSERT_EQ(apps.size(), 1u);
        EXPECT_EQ(apps[0].stringValue("NSApplicationBundleIdentifier"), "com.brenlo.USBMODEM");
        platform::RunningApplicationLock second(fs, "com.brenlo.USBMODEM");
        EXPECT_FALSE(second.held()) << "one instance holds the lock";
    }
    EXPECT_TRUE(workspace.launchedApplications().empty())
        << "a lock file left behind is not a running app";
}
