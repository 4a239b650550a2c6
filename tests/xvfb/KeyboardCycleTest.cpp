// A whole cycle on the real Qt windows under a virtual X server with the keyboard alone: key
// events (xdotool key) for Tab, Shift+Tab, Space and Return. The pointer is never moved.

#include <gtest/gtest.h>

#include "Texts.h"
#include "VirtualDisplayFixture.h"

using namespace tallowick::test;

namespace {

class KeyboardOnly : public VirtualDisplayFixture {
protected:
    // Key presses, one after the other, to the window that has the keyboard.
    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args{"key", "--delay", "60"};
        args.insert(args.end(), names.begin(), names.end());
        ASSERT_EQ(xdotool(args), 0);
    }
};

} // namespace

TEST_F(KeyboardOnly, AWholeCycleWithBothModulesByKeys) {
    launch();
    ASSERT_EQ(request(1, "QV210"), 0);

    // The new-version window opens with the focus on Next: Tab goes on to the text, Shift+Tab
    // comes back, and Space presses Next.
    ASSERT_TRUE(shown("m_UpdateInfoWnd"));
    keys({"Tab", "shift+Tab", "space"});
    ASSERT_TRUE(trace("^m_InfoNextBtn clicked$"));

    // The module selection opens with the focus on the first row: Space ticks it through the
    // table's action, Tab goes to the second row, Space ticks that, Return presses Update.
    ASSERT_TRUE(shown("m_ModuleSelWnd"));
    keys({"space"});
    ASSERT_TRUE(trace("^m_PackageListView click row=0 column=0$"));
    ASSERT_TRUE(trace("^m_PackageListView row=0 checkstate=1 "));
    keys({"Tab", "space"});
    ASSERT_TRUE(trace("^m_PackageListView click row=1 column=0$"));
    ASSERT_TRUE(trace("^m_UpdateBtn title=.* enabled=1$"));
    keys({"Return"});
    ASSERT_TRUE(trace("^m_UpdateBtn clicked$"));

    // Return presses each sheet's OK, then the update window's OK, which ends the program.
    ASSERT_TRUE(shown("m_UpdateWnd"));
    ASSERT_TRUE(shown("m_MakeSureModemWnd"));
    keys({"Return"});
    ASSERT_TRUE(trace("^m_MakeSureOKBtn clicked$"));
    ASSERT_TRUE(shown("m_ReInsertModemWnd"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR", 1));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS", 1));
    keys({"Return"});
    ASSERT_TRUE(trace("^m_ReInsertModemWnd sheet end$"));
    ASSERT_TRUE(trace("^m_OKCancelBtn title=\"" + en("CM_UPDATER_STR_OK") + "\" enabled=1$"));
    keys({"Return"});
    ASSERT_TRUE(trace("^m_OKCancelBtn clicked$"));
    EXPECT_EQ(program.waitForExit(30), 0);
    EXPECT_NE(modem().find("version=21.110.03.00.00"), std::string::npos) << modem();
    EXPECT_EQ(installedDashboard(), "16.002.01.00.00");
}
