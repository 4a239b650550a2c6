// Whole cycles on the real Qt windows under a virtual X server, driven by real pointer events
// (xdotool) on the buttons and the package table, not through the scripted user.

#include <gtest/gtest.h>

#include "Texts.h"
#include "VirtualDisplayFixture.h"

using namespace tallowick::test;

namespace {

class RealInput : public VirtualDisplayFixture {
protected:
    // A real pointer click in the middle of a control.
    void clickOn(const std::string& name) {
        const auto found = places(name);
        ASSERT_FALSE(found.empty()) << name;
        const Rect r = found.back();
        ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(r.x + r.w / 2),
                           std::to_string(r.y + r.h / 2), "click", "1"}),
                  0)
            << name;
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
