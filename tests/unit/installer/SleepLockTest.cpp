// Sleep and shutdown are held off while the firmware is written and while the dashboard's
// installer runs: the lock is taken as each starts and released when it ends, however it ends.

#include <gtest/gtest.h>

#include <algorithm>

#include "InstallerFixture.h"
#include "platform/SystemPaths.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

class SleepLockTest : public InstallerFixture {
protected:
    SleepLockTest() {
        fs.writeFileAtomically(kDashboardArchive, "zip");
        fs.writeFileAtomically(kFirmwareArchive, "zip");
    }
    std::string installing() { return text("CM_UPDATER_INHIBIT_CM_STR"); }
    std::string flashing() { return text("CM_UPDATER_INHIBIT_FIRMWARE_STR"); }
    std::vector<std::string> held() const { return sleepInhibitor.held(); }

    void confirmFlashing() {
        afterDownload(MODULE_FIRMWARE);
        control->m_DeviceType = "QV210";
        set().application->beginSheet(*set().m_MakeSureModemWnd, *set().m_UpdateWnd);
        control->MakeSureOK(set().m_MakeSureOKBtn);
    }
};

enum class Ending { Success, Failure, EndedWithoutResult, ProgramEnd };

struct InstallEnding {
    const char* name;
    Ending ending;
};

class InstallEndingTest : public SleepLockTest,
                          public ::testing::WithParamInterface<InstallEnding> {};

} // namespace

// The lock is taken right before the installer starts, and held while it runs.
TEST_P(InstallEndingTest, TheInstallationHoldsOffSleepUntilItsInstallerEnds) {
    afterDownload(MODULE_CM);
    const std::string why = installing();
    std::vector<std::string> steps;
    authorization.observer = [&](const std::string& call) { steps.push_back(call); };
    sleepInhibitor.observe([&](const std::string& event) { steps.push_back(event); });

    control->StartUIUpdate();
    ASSERT_TRUE(installerStarted());
    EXPECT_EQ(steps,
              (std::vector<std::string>{"create", "copyRights system.privilege.admin flags=19",
                                        "take " + why, startCall()}));
    loop.advance(10); // it runs as long as it likes
    EXPECT_EQ(held(), std::vector<std::string>{why});

    switch (GetParam().ending) {
    case Ending::Success:
        send({{"CMD_ID", 7}, {"UPDA_RESULT", 0}});
        break;
    case Ending::Failure:
        send({{"CMD_ID", 7}, {"UPDA_RESULT", 5}});
        break;
    case Ending::EndedWithoutResult:
        *authorization.toolExitCode = 134;
        loop.advance(3);
        EXPECT_TRUE(
            logSink->contains("The dashboard installer ended without a result (exit code 134)"));
        break;
    case Ending::ProgramEnd:
        control.reset();
        break;
    }
    EXPECT_TRUE(held().empty());
    EXPECT_EQ(sleepInhibitor.events().back(), "release " + why);
}

INSTANTIATE_TEST_SUITE_P(Endings, InstallEndingTest,
                         ::testing::Values(InstallEnding{"Success", Ending::Success},
                                           InstallEnding{"Failure", Ending::Failure},
                                           InstallEnding{"EndedWithoutResult",
                                                         Ending::EndedWithoutResult},
                                           InstallEnding{"ProgramEnd", Ending::ProgramEnd}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SleepLockTest, AnInstallationThatDoesNotStartHoldsNothing) {
    // The right refused: the installer's start is never reached.
    afterDownload(MODULE_CM);
    authorization.copyStatus = platform::errAuthorizationDenied;
    control->StartUIUpdate();
    EXPECT_TRUE(sleepInhibitor.events().empty());

    // The installer cannot be started: the lock taken for it goes with the step.
    afterDownload(MODULE_CM);
    authorization.copyStatus = platform::errAuthorizationSuccess;
    authorization.executeStatus = platform::errAuthorizationToolExecuteFailure;
    control->StartUIUpdate();
    EXPECT_EQ(sleepInhibitor.events(),
              (std::vector<std::string>{"take " + installing(), "release " + installing()}));
    EXPECT_EQ(control->m_UpdateState, STATE_FINISHED);
}

// The lock is taken once the firmware package is unpacked and the swapper stopped, before the
// libraries are loaded; a start that fails writes nothing and holds nothing.
TEST_F(SleepLockTest, TheFlashingTakesTheLockAsItStartsAndAFailedStartGivesItBack) {
    bool librariesLoadedFirst = true;
    sleepInhibitor.observe([&](const std::string& event) {
        if (event.starts_with("take "))
            librariesLoadedFirst = logSink->contains("Load dunLib.dylib START");
    });
    confirmFlashing();
    EXPECT_FALSE(librariesLoadedFirst);
    EXPECT_EQ(sleepInhibitor.events(),
              (std::vector<std::string>{"take " + flashing(), "release " + flashing()}));
    EXPECT_TRUE(logSink->contains("Updater: enter the firmware result func."));
}

TEST_F(SleepLockTest, WithoutLogindEachStepLogsOnceAndGoesOn) {
    sleepInhibitor.refusal = "no system bus: No such file or directory";
    confirmFlashing();
    afterDownload(MODULE_CM);
    control->StartUIUpdate();

    EXPECT_EQ(logSink->count("Sleep and shutdown are not held off while the modem's firmware is "
                             "written: no system bus: No such file or directory"),
              1u);
    EXPECT_EQ(logSink->count("Sleep and shutdown are not held off while the dashboard is "
                             "installed: no system bus: No such file or directory"),
              1u);
    EXPECT_TRUE(logSink->contains("Load dunLib.dylib START"));
    EXPECT_TRUE(installerStarted());
    EXPECT_TRUE(held().empty());
}
