// The stand-in administrator right of a sandbox root, as TALLOWICK_AUTH sets it: a right that
// cannot even be asked for, and a setting the program does not know.

#include <gtest/gtest.h>

#include "CycleFixture.h"
#include "Texts.h"
#include "platform/SystemPaths.h"

using namespace tallowick::test;

namespace {

class AuthorizationCycle : public CycleFixture {};

// The old dashboard's entry as it stands in the installed Info.plist. Still finding it at the end
// shows the dashboard was not replaced.
const std::string kOldDashboardEntry = "<string>" + kOldDashboard + "</string>";

} // namespace

// With create-fail=-60008 the right's creation fails. The script then clicks the enabled OK
// button, and the program ends with 0, having started no Engine, shown no sheet and written no
// engine log.
TEST_F(AuthorizationCycle, AFailedCreationEndsTheCycleWithoutASheet) {
    start(choosePackages({1}) +
              std::vector<std::string>{"wait ^m_OKCancelBtn title=\"OK\" enabled=1$ 60",
                                       "click m_OKCancelBtn"},
          {{"TALLOWICK_AUTH", "create-fail=-60008"}});
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_TRUE(program.waitForLog("^AuthorizationCreate failed!$", 1));
    EXPECT_EQ(logCount("AuthStartEngine result"), 0u) << "Engine is not started";
    EXPECT_TRUE(trace("^m_UpdateUIText text=.* color=gray$", 0));
    EXPECT_EQ(traceCount("sheet begin"), 0u);
    EXPECT_FALSE(exists("/tmp/tallowick/engine.log"));
    EXPECT_NE(file(std::string(tallowick::kDashboardApplication) + "/Contents/Info.plist")
                  .find(kOldDashboardEntry),
              std::string::npos);
}

TEST_F(AuthorizationCycle, AnUnknownSettingIsRefusedAtStart) {
    // Each of these settings must make the headless program exit with 2 within 10 seconds, its
    // output saying the value is not one of the known settings, grant among them.
    for (const char* setting : {"allow", "refuse=0", "create-fail=x"}) {
        std::string output;
        EXPECT_EQ(runProgram({binDir() + "/tallowick"},
                             {{"TALLOWICK_ROOT", root.path()},
                              {"TALLOWICK_UI", "headless"},
                              {"TALLOWICK_AUTH", setting}},
                             10, &output),
                  2)
            << setting;
        EXPECT_NE(output.find("is not one of grant"), std::string::npos) << output;
    }
}
