#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "ControllerFixture.h"
#include "firmware/firmControl.h"

using namespace tallowick;
using namespace tallowick::test;

namespace tallowick {
// Begins and ends flashing runs without a library, as StartUpdateFW and its worker do.
struct FlashingRunAccess {
    static std::uint64_t begin(firmControl& f) { return f.beginRun(); }
    static void finish(firmControl& f, std::uint64_t run, int result) { f.finishRun(run, result); }
};
} // namespace tallowick

namespace {

class FirmwareReportsTest : public ControllerFixture {
protected:
    FirmwareReportsTest() {
        startController();
        control->m_UpdateState = STATE_UPDATING_FIRMWARE;
        set().m_UpdateWnd->orderFrontRegardless();
        run = beginRun();
    }
    // The run's library returns, so that the controller's end need not wait for it.
    ~FirmwareReportsTest() override {
        if (control)
            finishRun(run, 0);
    }
    const platform::WindowSet& set() const { return windows.windowSet(); }
    std::uint64_t beginRun() { return FlashingRunAccess::begin(*control->m_FirmWareControl); }
    void finishRun(std::uint64_t which, int result) {
        FlashingRunAccess::finish(*control->m_FirmWareControl, which, result);
    }
    std::uint64_t run = 0;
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

TEST_F(FirmwareReportsTest, AReportBelongsToItsRunAndNothingComesAfterTheResult) {
    control->m_SelectedModule = MODULE_FIRMWARE;
    report(1, 50);
    finishRun(run, 1);
    report(17, 5); // a library thread that reports after its download returned
    loop.runPending();
    const std::vector<std::string> shown{text("CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR"),
                                         text("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR")};
    EXPECT_EQ(control->m_ProcessViewList, shown);
    EXPECT_EQ(set().m_ProcessBar->doubleValue(), 50.0);
    EXPECT_EQ(control->m_UpdateState, STATE_FINISHED);

    // A late report that was already on its way when the result was taken, and the result of
    // an earlier run arriving during a newer one, are dropped too.
    const std::uint64_t second = beginRun();
    report(2, 10);
    finishRun(run, 0);
    loop.runPending();
    finishRun(second, 1);
    report(3, 90);
    loop.runPending();
    EXPECT_EQ(std::count(control->m_ProcessViewList.begin(), control->m_ProcessViewList.end(),
                         text("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR")),
              0);
    EXPECT_EQ(control->m_ProcessViewList.back(), text("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"));
    EXPECT_EQ(set().m_ProcessBar->doubleValue(), 10.0);
}

TEST_F(FirmwareReportsTest, TheProgramCannotBeClosedWhileTheLibraryFlashes) {
    EXPECT_FALSE(control->applicationShouldTerminate());
    EXPECT_TRUE(
        logSink->contains("The program cannot end now: the modem's firmware is being written."));
    finishRun(run, 1);
    EXPECT_TRUE(control->applicationShouldTerminate());
}

TEST_F(FirmwareReportsTest, ARunWhoseCycleEndedShowsNothingMoreAndGoesNowhere) {
    // Firmware and dashboard: the run's result would go on to the installation.
    control->m_SelectedModule = MODULE_BOTH;
    report(1, 50);
    loop.runPending();
    send({{"CMD_ID", 7}, {"UPDA_RESULT", 0}}); // the cycle ends while the library still runs
    report(2, 60);
    finishRun(run, 1);
    loop.runPending();
    EXPECT_EQ(control->m_ProcessViewList,
              std::vector<std::string>{text("CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR")});
    EXPECT_EQ(set().m_ProcessBar->doubleValue(), 100.0);
    EXPECT_TRUE(logSink->contains("A flashing run ended after its update cycle, with result 1."));
    EXPECT_FALSE(logSink->contains("Updater: enter the firmware result func."));
    EXPECT_TRUE(shell.commands().empty()); // no installation started
    EXPECT_EQ(traced.count("m_ReInsertModemWnd sheet begin on=m_UpdateWnd"), 1u);
}

// The lock against sleep and shutdown lasts while the library writes: its cycle's end does not
// release it, the download's return does, before the result reaches the UI thread.
TEST_F(FirmwareReportsTest, TheSleepLockLastsUntilTheLibraryReturnsEvenPastItsCycle) {
    control->m_SelectedModule = MODULE_FIRMWARE;
    std::string error;
    control->m_FirmWareControl->holdDuringRun(sleepInhibitor.inhibit("writing", error));
    send({{"CMD_ID", 7}, {"UPDA_RESULT", 0}});
    loop.runPending();
    EXPECT_EQ(sleepInhibitor.held(), std::vector<std::string>{"writing"});
    finishRun(run, 0);
    EXPECT_TRUE(sleepInhibitor.held().empty());

    // With no run in progress nothing is kept.
    control->m_FirmWareControl->holdDuringRun(sleepInhibitor.inhibit("no run", error));
    EXPECT_TRUE(sleepInhibitor.held().empty());
}

TEST_F(FirmwareReportsTest, ALibraryThreadCallingBackWhileTheControllerGoesReachesNothingFreed) {
    finishRun(run, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread library([&] {
        while (!stop) {
            report(1, 10);
            ++calls;
        }
    });
    while (calls < 100)
        std::this_thread::yield();
    control.reset();
    loop.runPending();
    const int before = calls;
    while (calls < before + 100)
        std::this_thread::yield();
    stop = true;
    library.join();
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
    const std::string path = std::string("/root") + kFirmwarePackageFolder;
    const auto block = firmControl::initialisationBlock(path);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 260u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->data())), path);
    for (std::size_t i = path.size(); i < 260; ++i)
        ASSERT_EQ((*block)[i], 0) << "byte " << i;

    EXPECT_TRUE(firmControl::initialisationBlock(std::string(255, 'p')));
    EXPECT_FALSE(firmControl::initialisationBlock(std::string(256, 'p')));
}
