// Whole cycles with logind's stand-in on a system bus of the test's own: the lock against sleep
// and shutdown is seen by logind while the firmware is written and while the dashboard's
// installer runs, and is gone once each step has ended, however it ended. Without a system bus
// the cycle goes on as before.

#include <gtest/gtest.h>

#include <csignal>

#include "CycleFixture.h"
#include "PrivateSystemBus.h"
#include "Texts.h"

using namespace tallowick::test;

namespace {

constexpr const char* kWhat =
    "sleep:shutdown:handle-lid-switch:handle-suspend-key:handle-hibernate-key:handle-power-key";

Inhibitor lockFor(const char* whyKey) {
    return {kWhat, "Tallowick", en(whyKey), "block"};
}
const std::vector<Inhibitor> kNone;

class InhibitorCycle : public CycleFixture {
protected:
    void SetUp() override { ASSERT_TRUE(bus.ready()) << "no private system bus with logind"; }

    // Slow steps, so that a lock can be seen while its step runs.
    void flashFault(const std::string& line) { appendLine("/tmp/tallowick/flash.faults", line); }
    void engineFault(const std::string& line) { appendLine("/tmp/tallowick/engine.faults", line); }
    void startOnTheBus(const std::vector<std::string>& steps) {
        start(steps, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
    }
    // The program still runs: what it released, it released itself.
    bool stillRunning() const { return programPid() > 0; }

    PrivateSystemBus bus;
    const Inhibitor flashing = lockFor("CM_UPDATER_INHIBIT_FIRMWARE_STR");
    const Inhibitor installing = lockFor("CM_UPDATER_INHIBIT_CM_STR");
};

} // namespace

TEST_F(InhibitorCycle, EachStepHoldsOffSleepWhileItRunsAndReleasesItAtItsEnd) {
    flashFault("FLASH_STAGE_DELAY_MS=300");
    engineFault("ENGINE_STAGE_DELAY_MS=800");
    startOnTheBus(choosePackages({0, 1}) + kKeepThePower);
    ASSERT_EQ(request(1, "QV210"), 0);

    // Nothing is held before the make-sure sheet's OK.
    ASSERT_TRUE(trace("^m_MakeSureModemWnd sheet begin on=m_UpdateWnd$", 60));
    EXPECT_EQ(bus.inhibitors(), kNone);
    EXPECT_TRUE(bus.waitFor({flashing}));
    ASSERT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"));
    // The flashing's lock is gone; the installer's is there while it runs.
    EXPECT_TRUE(bus.waitFor({installing}));
    ASSERT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS"));
    EXPECT_TRUE(trace("^m_ReInsertModemWnd sheet begin on=m_UpdateWnd$", 30));
    EXPECT_TRUE(bus.waitFor(kNone));
    EXPECT_TRUE(stillRunning());
    EXPECT_NE(modem().find("version=" + kNewFirmware), std::string::npos) << modem();
    EXPECT_NE(installedDashboard(), kOldDashboard);
    EXPECT_EQ(logCount("^Sleep and shutdown are not held off"), 0u);
}

struct FailedStep {
    const char* name;
    bool firmware;     // the firmware is flashed, else the dashboard installed
    const char* fault; // the peer's fault line
    const char* failureKey;
};

void PrintTo(const FailedStep& c, std::ostream* os) {
    *os << c.name;
}

class FailedStepCycle : public InhibitorCycle, public ::testing::WithParamInterface<FailedStep> {};

TEST_P(FailedStepCycle, AFailedStepReleasesItsLock) {
    const FailedStep& c = GetParam();
    if (c.firmware) {
        flashFault("FLASH_STAGE_DELAY_MS=400");
        flashFault(c.fault);
        startOnTheBus(choosePackages({0}) + kKeepThePower);
    } else {
        engineFault("ENGINE_STAGE_DELAY_MS=800");
        engineFault(c.fault);
        startOnTheBus(choosePackages({1}));
    }
    ASSERT_EQ(request(1, "QV210"), 0);

    EXPECT_TRUE(bus.waitFor({c.firmware ? flashing : installing}));
    EXPECT_TRUE(progressShows(c.failureKey));
    EXPECT_TRUE(bus.waitFor(kNone));
    EXPECT_TRUE(stillRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStepCycle,
    ::testing::Values(FailedStep{"FlashingFails", true, "FLASH_FAIL_AT_STAGE=5",
                                 "CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"},
                      FailedStep{"ModemPulledOut", true, "FLASH_UNPLUG_AT_STAGE=5",
                                 "CM_UPDATER_UPDATE_FIRMWARE_ERROR_NOPHONE_STR"},
                      FailedStep{"InstallerFails", false, "ENGINE_RESULT=5",
                                 "CM_UPDATER_UPDATE_CM_FAILED_STR"},
                      FailedStep{"InstallerCrashes", false, "ENGINE_CRASH_AFTER_STAGE=2",
                                 "CM_UPDATER_UPDATE_CM_FAILED_STR"}),
    [](const auto& param) { return std::string(param.param.name); });

// SIGTERM ends the program in order while a step runs: the step's lock goes with it.
TEST_F(InhibitorCycle, TheProgramsEndWhileFlashingReleasesTheLock) {
    flashFault("FLASH_STAGE_DELAY_MS=300");
    startOnTheBus(choosePackages({0}) + kKeepThePower);
    ASSERT_EQ(request(1, "QV210"), 0);
    ASSERT_TRUE(bus.waitFor({flashing}));
    ASSERT_TRUE(signalProgram(SIGTERM));
    // The orderly end waits for the library to return.
    EXPECT_EQ(program.waitForExit(30), 0);
    EXPECT_TRUE(bus.waitFor(kNone));
}

// The installer runs on after the program has ended; it never had the lock's descriptor, so
// the lock is gone with the program.
TEST_F(InhibitorCycle, TheProgramsEndWhileInstallingReleasesTheLock) {
    engineFault("ENGINE_STAGE_DELAY_MS=1500");
    startOnTheBus(choosePackages({1}));
    ASSERT_EQ(request(1, "QV210"), 0);
    ASSERT_TRUE(bus.waitFor({installing}));
    ASSERT_TRUE(signalProgram(SIGTERM));
    EXPECT_EQ(program.waitForExit(30), 0);
    EXPECT_TRUE(bus.waitFor(kNone, 2));
    EXPECT_TRUE(eventually([&] { return installedDashboard() != kOldDashboard; }, 30));
}

// Without a system bus each step says so once in the log, and the cycle completes.
TEST_F(InhibitorCycle, WithoutASystemBusTheCycleGoesOnWithALogLinePerStep) {
    start(choosePackages({0, 1}) + kKeepThePower + kToTheEnd,
          {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root.path() + "/var/run/no-such-bus"}});
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_EQ(program.waitForExit(90), 0);
    EXPECT_NE(modem().find("version=" + kNewFirmware), std::string::npos) << modem();
    EXPECT_NE(installedDashboard(), kOldDashboard);
    EXPECT_EQ(logCount("^Sleep and shutdown are not held off while the modem's firmware is "
                       "written: no system bus: "),
              1u);
    EXPECT_EQ(logCount("^Sleep and shutdown are not held off while the dashboard is installed: "
                       "no system bus: "),
              1u);
    EXPECT_EQ(bus.inhibitors(), kNone);
}
