#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "ControllerFixture.h"
#include "firmware/firmControl.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

class FirmwareReportsTest : public ControllerFixture {
protected:
    FirmwareReportsTest() {
        startController();
        control->m_UpdateState = STATE_UPDATING_FIRMWARE;
        set().m_UpdateWnd->orderFrontRegardless();
    }
    const platform::WindowSet& set() const { return windows.windowSet(); }
    std::string text(const char* key) { return control->MapLangString(key); }

    // What a flashing library hands to NotifyUIChange.
    static int report(int stage, int percent) {
        _DownloadInfo info{7, 7, stage, percent};
        return getDownloadInfo(&info);
    }
};

} // namespace

TEST_F(FirmwareReportsTest, StagesBecomeLinesOnTheUIThreadAndTheBarTakesThePercentage) {
    std::thread library([] {
        EXPECT_EQ(report(0, 5), 1);
        report(12, 10); // the same text as stage 0: no second line
        report(30, 20); // and again
        report(1, 37);
        report(1, 38);
        report(36, 40); // no such stage: the bar moves, no line
        report(-1, 41);
        report(18, 100);
    });
    library.join();
    EXPECT_TRUE(control->m_ProcessViewList.empty()); // nothing before the UI thread runs
    loop.runPending();
    EXPECT_EQ(control->m_ProcessViewList,
              (std::vector<std::string>{text("CM_UPDATER_UPDATE_FIRMWARE_DOWN_EFS_STR"),
                                        text("CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR"),
                                        text("CM_UPDATER_UPDATE_FIRMWARE_SUCCESS_STR")}));
    EXPECT_EQ(set().m_ProcessBar->doubleValue(), 100.0);
    EXPECT_EQ(control->m_UpdateState, STATE_UPDATING_FIRMWARE);

    // The percentage is the bar's value, not rescaled.
    report(18, 37);
    loop.runPending();
    EXPECT_TRUE(traced.contains("m_ProcessBar redraw value=37"));
}

TEST_F(FirmwareReportsTest, AReportNeverOvertakesWhatWasPostedBeforeIt) {
    report(1, 10);
    loop.post([&] { control->AddProcessInfo("a message in between", true); });
    report(1, 20); // the same stage again, but after the message: a line of its own
    report(2, 30);
    EXPECT_EQ(loop.runPending(), 3u);
    EXPECT_EQ(control->m_ProcessViewList,
              (std::vector<std::string>{text("CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR"),
                                        "a message in between",
                                        text("CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR"),
                                        text("CM_UPDATER_UPDATE_FIRMWARE_CLOSE_AUTORUN_STR")}));
    EXPECT_EQ(set().m_ProcessBar->doubleValue(), 30.0);
}

TEST_F(FirmwareReportsTest, TheResultEndsTheCycleOrGoesOnToTheDashboard) {
    struct Case {
        int result;
        int module;
        const char* line; // the result's line, or none
        bool dashboardStep;
    };
    const Case cases[] = {
        {1, MODULE_FIRMWARE, "CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR", false},
        {0, MODULE_FIRMWARE, "CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR", false},
        {5, MODULE_FIRMWARE, nullptr, false},
        {1, MODULE_BOTH, "CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR", true},
        {0, MODULE_BOTH, "CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR", true},
        {5, MODULE_BOTH, nullptr, true},
        {1, MODULE_CM, "CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR", true},
        {0, MODULE_NONE, "CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("result " + std::to_string(c.result) + " module " + std::to_string(c.module));
        control->m_UpdateState = STATE_UPDATING_FIRMWARE;
        control->m_SelectedModule = c.module;
        control->m_ProcessViewList.clear();
        set().m_OKCancelBtn->setEnabled(false);
        set().m_ProcessBar->setDoubleValue(64);
        logSink->clear();
        // The dashboard runs, so the dashboard step shows its sheet and goes no further.
        workspace.bundleIdentifiers = {kDashboardBundleIdentifier};

        control->UpdateFWResult(c.result);

        EXPECT_EQ(control->m_ProcessViewList,
                  c.line ? std::vector<std::string>{text(c.line)} : std::vector<std::string>{});
        EXPECT_EQ(logSink->contains("UpdateFWResult: Invalidate resultcode"), c.line == nullptr);
        EXPECT_EQ(control->m_SelectedModule, c.module);
        EXPECT_EQ(set().m_ProcessBar->doubleValue(), 64);
        if (c.dashboardStep) {
            EXPECT_EQ(control->m_UpdateState, STATE_UPDATING_FIRMWARE);
            EXPECT_TRUE(set().m_CloseUIWnd->isVisible());
            EXPECT_FALSE(set().m_OKCancelBtn->isEnabled());
            EXPECT_TRUE(logSink->contains("Updater: go to update UI process."));
            control->CloseUICancel(nullptr);
        } else {
            EXPECT_EQ(control->m_UpdateState, STATE_FINISHED);
            EXPECT_TRUE(set().m_ReInsertModemWnd->isVisible());
            EXPECT_TRUE(set().m_OKCancelBtn->isEnabled());
            EXPECT_EQ(set().m_OKCancelBtn->title(), text("CM_UPDATER_STR_OK"));
            EXPECT_TRUE(logSink->contains("Updater: go to end process."));
            control->ReInsertModemOK(nullptr);
        }
        EXPECT_EQ(logSink->lines().front(), "Updater: enter the firmware result func.");
        EXPECT_EQ(logSink->lines().back(), "Updater: exit the firmware result func.");
    }
}

TEST(InitialisationBlock, HoldsThePathThenAZeroWordAndRefusesAPathThatDoesNotFit) {
    const std::string path = "/root/System/Library/Auto_Update/download/FirmwareUpdatePackage";
    const auto block = firmControl::initialisationBlock(path);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 260u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->data())), path);
    for (std::size_t i = path.size(); i < 260; ++i)
        ASSERT_EQ((*block)[i], 0) << "byte " << i;

    EXPECT_TRUE(firmControl::initialisationBlock(std::string(255, 'p')));
    EXPECT_FALSE(firmControl::initialisationBlock(std::string(256, 'p')));
}
