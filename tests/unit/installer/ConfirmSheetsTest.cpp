/*
 * Tests the confirmation sheets shown over the update window once a download has ended. For each
 * one, InstallerFixture first sets the chosen modules and whether the dashboard runs, and then one
 * of the sheet's handlers is pressed. A decision table drives one parameterized test, which checks
 * which sheets are up, the update state, the module left selected, whether the install helper was
 * executed with the right, and the update window's button. Two further tests cover the order of
 * sheet and shell steps in MakeSureOK, and the no-device sheet closing when the matching modem is
 * plugged in.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "InstallerFixture.h"
#include "platform/SystemPaths.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

// Sheet picks both the window that is begun as a sheet and the handler that is pressed; window()
// and press() map each value to its WindowSet fields.
enum class Sheet { FirmwareCancel, CloseUI, MakeSure, ReInsert };
enum class Button { OK, Cancel };

// One row of the decision table: the inputs set before the press, then what is expected after it;
// name becomes the test's name through the instantiation's name generator.
struct Row {
    const char* name;
    Sheet sheet;
    Button button;
    // One of the MODULE_ values, handed to afterDownload as the modules chosen for the cycle.
    int module;
    bool dashboardRunning;
    // Expected afterwards.
    std::vector<std::string> sheetsUp;
    // state is compared with m_UpdateState and moduleAfter with m_SelectedModule once the button
    // has been pressed.
    int state;
    int moduleAfter;
    // True when the authorization calls include startCall(), that is, when the install helper was
    // executed with the right.
    bool installerStarted;
};

class ConfirmSheetsTest : public InstallerFixture, public ::testing::WithParamInterface<Row> {
protected:
    // Returns nullptr only for a value outside the enum; the test dereferences the result, so
    // every Sheet needs its case here.
    platform::Window* window(Sheet sheet) const {
        switch (sheet) {
        case Sheet::FirmwareCancel:
            return set().m_FirmwareCancelWnd;
        case Sheet::CloseUI:
            return set().m_CloseUIWnd;
        case Sheet::MakeSure:
            return set().m_MakeSureModemWnd;
        case Sheet::ReInsert:
            return set().m_ReInsertModemWnd;
        }
        return nullptr;
    }

    // The button matters only for CloseUI; the other three sheets each have one handler here,
    // which is pressed whatever button the row names.
    void press(Sheet sheet, Button button) {
        switch (sheet) {
        case Sheet::FirmwareCancel:
            return control->CancelFirmwareUpdate(set().m_FirmwareCancelBtn);
        case Sheet::CloseUI:
            return button == Button::OK ? control->CloseUIOK(set().m_CloseUIOK)
                                        : control->CloseUICancel(set().m_CloseUICancel);
        case Sheet::MakeSure:
            return control->MakeSureCancel(set().m_MakeSureCancelBtn);
        case Sheet::ReInsert:
            return control->ReInsertModemOK(set().m_ReInsertModemOK);
        }
    }
};

// Expected lists for sheetsUp(), which names the visible sheets by their field names in a fixed
// order.
const std::vector<std::string> none;
const std::vector<std::string> closeUI{"m_CloseUIWnd"};
const std::vector<std::string> makeSure{"m_MakeSureModemWnd"};

} // namespace

// Each row sets up the same way, begins the row's sheet on the update window, presses, and then
// checks all four outcomes plus the button.
TEST_P(ConfirmSheetsTest, EachButtonDecidesByTheModulesAndTheRunningDashboard) {
    const Row& row = GetParam();
    // Leaves the state DOWNLOADING, the row's modules chosen, the update window's button disabled
    // and the dashboard reported as running or not.
    afterDownload(row.module, row.dashboardRunning);
    // The ReInsert sheet belongs to a finished cycle, so the state is set to FINISHED before it is
    // begun, as a result message would leave it.
    if (row.sheet == Sheet::ReInsert)
        control->m_UpdateState = STATE_FINISHED;
    set().application->beginSheet(*window(row.sheet), *set().m_UpdateWnd);

    // Passes the WindowSet's own button for the sheet, as a click on it would.
    press(row.sheet, row.button);

    EXPECT_EQ(sheetsUp(), row.sheetsUp);
    EXPECT_EQ(control->m_UpdateState, row.state);
    EXPECT_EQ(control->m_SelectedModule, row.moduleAfter);
    EXPECT_EQ(installerStarted(), row.installerStarted);
    // Only the ending leaves the update window's button as OK.
    const bool ended = row.state == STATE_FINISHED && row.sheet != Sheet::ReInsert;
    EXPECT_EQ(set().m_OKCancelBtn->isEnabled(), ended);
    if (ended) {
        EXPECT_EQ(set().m_OKCancelBtn->title(), text("CM_UPDATER_STR_OK"));
    }
}

// For example, in NoDeviceCancelBoth, BOTH with the dashboard closed, Cancel drops the firmware
// and leaves MODULE_CM, and the helper is executed; with the dashboard running, the CloseUI sheet
// goes up instead and nothing is started.
INSTANTIATE_TEST_SUITE_P(
    DecisionTable, ConfirmSheetsTest,
    ::testing::Values(Row{"NoDeviceCancelBothDashboardRunning", Sheet::FirmwareCancel,
                          Button::Cancel, MODULE_BOTH, true, closeUI, STATE_DOWNLOADING, MODULE_CM,
                          false},
                      Row{"NoDeviceCancelBoth", Sheet::FirmwareCancel, Button::Cancel, MODULE_BOTH,
                          false, none, STATE_DOWNLOADING, MODULE_CM, true},
                      Row{"NoDeviceCancelFirmware", Sheet::FirmwareCancel, Button::Cancel,
                          MODULE_FIRMWARE, true, none, STATE_FINISHED, MODULE_NONE, false},
                      Row{"CloseUIOKWhileItRuns", Sheet::CloseUI, Button::OK, MODULE_BOTH, true,
                          closeUI, STATE_DOWNLOADING, MODULE_BOTH, false},
                      Row{"CloseUIOKFirmware", Sheet::CloseUI, Button::OK, MODULE_FIRMWARE, false,
                          makeSure, STATE_DOWNLOADING, MODULE_FIRMWARE, false},
                      Row{"CloseUIOKBoth", Sheet::CloseUI, Button::OK, MODULE_BOTH, false, makeSure,
                          STATE_DOWNLOADING, MODULE_BOTH, false},
                      Row{"CloseUIOKDashboard", Sheet::CloseUI, Button::OK, MODULE_CM, false, none,
                          STATE_DOWNLOADING, MODULE_CM, true},
                      Row{"CloseUIOKNone", Sheet::CloseUI, Button::OK, MODULE_NONE, false, none,
                          STATE_DOWNLOADING, MODULE_NONE, true},
                      Row{"CloseUICancelBothDashboardRunning", Sheet::CloseUI, Button::Cancel,
                          MODULE_BOTH, true, closeUI, STATE_DOWNLOADING, MODULE_CM, false},
                      Row{"CloseUICancelBoth", Sheet::CloseUI, Button::Cancel, MODULE_BOTH, false,
                          none, STATE_DOWNLOADING, MODULE_CM, true},
                      Row{"CloseUICancelFirmware", Sheet::CloseUI, Button::Cancel, MODULE_FIRMWARE,
                          true, none, STATE_FINISHED, MODULE_NONE, false},
                      Row{"CloseUICancelDashboard", Sheet::CloseUI, Button::Cancel, MODULE_CM,
                          false, none, STATE_FINISHED, MODULE_NONE, false},
                      Row{"MakeSureCancelBothDashboardRunning", Sheet::MakeSure, Button::Cancel,
                          MODULE_BOTH, true, closeUI, STATE_DOWNLOADING, MODULE_CM, false},
                      Row{"MakeSureCancelBoth", Sheet::MakeSure, Button::Cancel, MODULE_BOTH, false,
                          none, STATE_DOWNLOADING, MODULE_CM, true},
                      Row{"MakeSureCancelFirmware", Sheet::MakeSure, Button::Cancel,
                          MODULE_FIRMWARE, false, none, STATE_FINISHED, MODULE_NONE, false},
                      Row{"ReInsertOK", Sheet::ReInsert, Button::OK, MODULE_BOTH, true, none,
                          STATE_FINISHED, MODULE_BOTH, false}),
    [](const ::testing::TestParamInfo<Row>& param) { return std::string(param.param.name); });

TEST_F(InstallerFixture, MakeSureOKUnpacksStopsTheSwapperAndStartsFlashing) {
    afterDownload(MODULE_FIRMWARE);
    control->m_DeviceType = "QV210";
    // An archive must be there, or UnZipFile issues no unzip command, as the unpacking cases in
    // DashboardInstallTest show.
    fs.writeFileAtomically(kFirmwareArchive, "zip");
    set().application->beginSheet(*set().m_MakeSureModemWnd, *set().m_UpdateWnd);
    // Clearing the trace makes index 0 the first line written after the press.
    traced.clear();

    control->MakeSureOK(set().m_MakeSureOKBtn);

    // The sheet is hidden, then ended, before anything else shows; the next sheet comes after.
    {
        const auto lines = traced.lines();
        // Returns the index of the first matching line, or lines.size() when there is none, so a
        // missing "next" line fails the EXPECT_LT below.
        const auto at = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) - lines.begin();
        };
        const auto hidden = at("m_MakeSureModemWnd hidden");
        const auto ended = at("m_MakeSureModemWnd sheet end");
        const auto next = at("m_ReInsertModemWnd sheet begin on=m_UpdateWnd");
        EXPECT_EQ(hidden, 0);
        EXPECT_EQ(ended, 1);
        EXPECT_LT(ended, next);
        EXPECT_LT(next, static_cast<std::ptrdiff_t>(lines.size()));
    }
    // Unzip in the download folder first, then unload the swapper's launch agent and kill its
    // daemon; the two spaces after cd match the command exactly as it is composed.
    const std::string folder = fs.resolve(kDownloadFolder);
    EXPECT_EQ(
        shell.commands(),
        (std::vector<std::string>{
            "cd  " + folder + "\nunzip -u " + folder + "/FirmwareUpdatePackage.zip",
            "launchctl unload " + fs.resolve(kSwapperLaunchAgent), "killall Mac_SwapperDemon"}));
    // The step labels showed the flashing step before flashing was started.
    const auto lines = traced.lines();
    // The firmware step label is colored magenta at some point in the trace.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("m_UpdateFWText ") && line.ends_with(" color=magenta");
    }));
    EXPECT_TRUE(logSink->contains("Load dunLib.dylib START"));
    // No port library in this root: the start fails and ends like a failed flashing.
    EXPECT_TRUE(logSink->contains("Updater: enter the firmware result func."));
    // The last progress line is the firmware failure, because the start of flashing fails under
    // this root.
    EXPECT_EQ(control->m_ProcessViewList.back(), text("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"));
    EXPECT_EQ(control->m_UpdateState, STATE_FINISHED);
    EXPECT_EQ(sheetsUp(), std::vector<std::string>{"m_ReInsertModemWnd"});
}

// Runs once with the dashboard closed and once with it running; the sheet that follows the
// no-device sheet depends on that.
TEST_F(InstallerFixture, PluggingAModemClosesTheNoDeviceSheetAndTheNextSheetFollows) {
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "dashboard running" : "dashboard closed");
        afterDownload(MODULE_BOTH, running);
        // A plugged modem's DEVICE_TYPE must equal this value before the no-device sheet is ended.
        control->m_PackageDeviceType = "QV240";
        set().application->beginSheet(*set().m_FirmwareCancelWnd, *set().m_UpdateWnd);
        // Another model does not close it; the right one does.
        send({{"CMD_ID", 3}, {"DEVICE_STATE", true}, {"DEVICE_TYPE", "QV250"}});
        // A CMD_ID 3 message for another model leaves the no-device sheet up.
        EXPECT_EQ(sheetsUp(), std::vector<std::string>{"m_FirmwareCancelWnd"});
        send({{"CMD_ID", 3}, {"DEVICE_STATE", true}, {"DEVICE_TYPE", "QV240"}});
        // A running dashboard leads to the CloseUI sheet; a closed one leads to the MakeSure
        // sheet.
        EXPECT_EQ(sheetsUp(),
                  std::vector<std::string>{running ? "m_CloseUIWnd" : "m_MakeSureModemWnd"});
        EXPECT_TRUE(logSink->contains("End the FirmwareCancelWnd ."));
        // Resets the state and takes down the sheet that followed, so the second pass starts with
        // no sheet up.
        control->m_UpdateState = STATE_IDLE;
        set().application->endSheet(running ? *set().m_CloseUIWnd : *set().m_MakeSureModemWnd);
        (running ? set().m_CloseUIWnd : set().m_MakeSureModemWnd)->orderOut();
    }
}
