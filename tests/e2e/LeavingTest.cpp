// A person can always leave: the close box of a window whose own button is disabled ends the
// program (except while the firmware is written), and a second termination signal ends an
// orderly end that is held up.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "CycleFixture.h"
#include "Texts.h"

using namespace tallowick::test;

namespace {

// The firmware the sandbox's server offers a QV210.

using Leaving = CycleFixture;

struct CloseCase {
    const char* name;
    const char* fault;    // the agent's [Faults] line
    const char* ready;    // the trace line the scripted user waits for before the close box
    bool buttonReachable; // the wait window's OK can be clicked: the close box clicks it
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseBox : public Leaving, public ::testing::WithParamInterface<CloseCase> {};

} // namespace

TEST_P(CloseBox, TheWaitWindowsCloseBoxClicksItsButtonOrEndsTheProgram) {
    const CloseCase& c = GetParam();
    setAgent("Faults", c.fault);
    start({std::string("wait ") + c.ready, "close m_WaitWnd"});
    ASSERT_EQ(request(1), 0);
    ASSERT_TRUE(trace("^m_WaitWnd close box$"));
    if (c.buttonReachable) {
        // The close box stands for OK: the window goes, the program runs on and takes messages.
        EXPECT_TRUE(trace("^m_WaitOKBtn clicked$"));
        EXPECT_TRUE(trace("^m_WaitWnd hidden$"));
        ASSERT_EQ(program.send({"CMD_ID:int=1"}), 0);
        EXPECT_TRUE(program.waitForLog("^Init Command$"));
        EXPECT_EQ(traceCount("^application terminate$"), 0u);
        EXPECT_EQ(program.stop(), 0);
    } else {
        // The agent never answers and OK stays disabled: the close box ends the program.
        EXPECT_TRUE(trace("^application terminate$"));
        EXPECT_EQ(program.waitForExit(20), 0);
        EXPECT_EQ(traceCount("^m_WaitOKBtn clicked$"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Wait, CloseBox,
                         ::testing::Values(CloseCase{"AgentNeverAnswers", "NeverReport=true",
                                                     "^m_WaitWnd front$", false},
                                           CloseCase{"CheckEnded", "CheckFlag=3",
                                                     "^m_WaitOKBtn title=.* enabled=1$", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// While the modem is being written the close box of the update window, whose button is
// disabled, does nothing: the flashing goes on and the cycle ends as usual.
TEST_F(Leaving, TheCloseBoxDoesNothingWhileTheFirmwareIsWritten) {
    appendLine("/tmp/tallowick/flash.faults", "FLASH_STAGE_DELAY_MS=300");
    const std::string firstStage = "^m_ProcessInfoView text=\".*" +
                                   literal(en("CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR")) +
                                   ".*\"$";
    start(choosePackages({0}) + kKeepThePower +
          std::vector<std::string>{"wait " + firstStage + " 60", "close m_UpdateWnd"} + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    ASSERT_TRUE(trace("^m_UpdateWnd close box$", 60));
    EXPECT_TRUE(program.waitForLog("^The program cannot end now: the modem's firmware is being "
                                   "written\\.$"));
    EXPECT_EQ(program.waitForExit(120), 0);
    EXPECT_EQ(traceCount("^application terminate$"), 1u) << "only OK at the end";
    EXPECT_EQ(traceCount("^m_OKCancelBtn clicked$"), 1u);
    EXPECT_NE(modem().find("version=" + kNewFirmware), std::string::npos) << modem();
}

namespace {

struct SignalCase {
    int first;
    int second;
};

std::string signalName(int signal) {
    return signal == SIGHUP ? "SIGHUP" : signal == SIGINT ? "SIGINT" : "SIGTERM";
}

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << signalName(c.first) << " then " << signalName(c.second);
}

class SecondSignal : public Leaving, public ::testing::WithParamInterface<SignalCase> {};

} // namespace

// A flashing library that never returns holds the orderly end up (it waits a while for the
// library, then ends with exit code 0); a second SIGTERM or SIGINT ends the program at once.
TEST_P(SecondSignal, EndsAHeldUpEndAtOnce) {
    const auto [first, second] = GetParam();
    appendLine("/tmp/tallowick/flash.faults", "FLASH_NEVER_RETURN=1");
    start(choosePackages({0}) + kKeepThePower);
    ASSERT_EQ(request(1, "QV210"), 0);
    ASSERT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR"));
    const pid_t pid = programPid();
    ASSERT_GT(pid, 0);

    ASSERT_EQ(::kill(pid, first), 0);
    ASSERT_TRUE(program.waitForLog("^tallowick: " + signalName(first) + ": ending in order"));
    ASSERT_EQ(::kill(pid, second), 0);
    EXPECT_EQ(program.waitForExit(30), 128 + second);
    EXPECT_EQ(logCount("^tallowick: second " + signalName(second) + ": ending at once$"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SecondSignal,
    ::testing::Values(SignalCase{SIGTERM, SIGTERM}, SignalCase{SIGHUP, SIGINT}), [](const auto& p) {
        return signalName(p.param.first).substr(3) + "Then" + signalName(p.param.second).substr(3);
    });
