// The installation's and the flashing's blocking steps run on the real runner thread; each case
// holds a step at a named point, puts a message, a click or the controller's end in between, and
// looks at what the step then did.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "BuildPaths.h"
#include "InstallerFixture.h"
#include "platform/SystemPaths.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

enum class Step { Installation, Flashing };
enum class Inject { Result, ResultThenOK, DeviceChange, Terminate };

struct Interleaving {
    const char* name;
    Step step;
    const char* holdAt;
    Inject inject;
    // What the step did afterwards.
    bool unpacked;
    bool rightAsked;
    bool engineStarted;
    const char* library; // the flashing library opened, or none
};

void PrintTo(const Interleaving& c, std::ostream* os) {
    *os << c.name;
}

const char* const kArven = "/usr/lib/libArvenLib.dylib";

const Interleaving kInterleavings[] = {
    // The installer's result arrives while its start is still under way.
    {"ResultWhileUnpacking", Step::Installation, "unpacking", Inject::Result, false, false, false,
     nullptr},
    {"ResultBeforeTheRight", Step::Installation, "authorization", Inject::Result, true, false,
     false, nullptr},
    {"ResultBeforeEngineStarts", Step::Installation, "engine", Inject::Result, true, true, false,
     nullptr},
    {"ResultBeforeTheContinuation", Step::Installation, "continuation", Inject::Result, true, true,
     true, nullptr},
    // The person ends the program at the end of the cycle, or it is ended, while the job runs.
    {"OKAtTheEndBeforeEngineStarts", Step::Installation, "engine", Inject::ResultThenOK, true, true,
     false, nullptr},
    {"TerminateWhileUnpacking", Step::Installation, "unpacking", Inject::Terminate, false, false,
     false, nullptr},
    {"TerminateBeforeEngineStarts", Step::Installation, "engine", Inject::Terminate, true, true,
     false, nullptr},
    // The modem plugged in when OK was clicked is the one flashed.
    {"AnotherModemWhileUnpacking", Step::Flashing, "unpacking", Inject::DeviceChange, true, false,
     false, kArven},
    {"AnotherModemBeforeTheContinuation", Step::Flashing, "continuation", Inject::DeviceChange,
     true, false, false, kArven},
    // A cycle that ended while the firmware package was unpacked never starts flashing.
    {"ResultWhileUnpackingTheFirmware", Step::Flashing, "unpacking", Inject::Result, false, false,
     false, nullptr},
    {"ResultBeforeTheFirmwareContinuation", Step::Flashing, "continuation", Inject::Result, true,
     false, false, nullptr},
};

class BackgroundStepsTest : public InstallerFixture,
                            public ::testing::WithParamInterface<Interleaving> {
protected:
    BackgroundStepsTest() : runner(background.threaded()) {
        // The port library and the platform libraries, so that the one opened shows the model.
        fs.createDirectories("/usr/lib");
        for (const char* name : {"dunLib.dylib", "libArvenLib.dylib", "libCelmalib.dylib"})
            std::filesystem::copy_file(std::string(build::peerLibraries) + "/" + name,
                                       fs.resolve(std::string("/usr/lib/") + name));
        fs.writeFileAtomically(kDashboardArchive, "zip");
        fs.writeFileAtomically(kFirmwareArchive, "zip");
    }

    // Lets the held step go on and runs what it leads to, to its end.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            runner.waitIdle();
            loop.runPending();
        }
    }

    bool ran(const std::string& command) const {
        const auto commands = shell.commands();
        return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) {
            return c.find(command) != std::string::npos;
        });
    }
    bool called(const std::string& prefix) const {
        const auto calls = authorization.calls();
        return std::any_of(calls.begin(), calls.end(),
                           [&](const std::string& c) { return c.starts_with(prefix); });
    }

    HoldingTaskRunner& runner;
};

} // namespace

TEST_P(BackgroundStepsTest, AStepOfAnEndedCycleCommitsNothing) {
    const Interleaving& c = GetParam();
    if (c.step == Step::Installation) {
        afterDownload(MODULE_CM);
    } else {
        afterDownload(MODULE_FIRMWARE);
        control->m_DeviceType = "QV210";
        set().application->beginSheet(*set().m_MakeSureModemWnd, *set().m_UpdateWnd);
    }
    runner.holdAt(c.holdAt);
    if (c.step == Step::Installation)
        control->StartUIUpdate();
    else
        control->MakeSureOK(set().m_MakeSureOKBtn);
    ASSERT_TRUE(runner.waitHeld(c.holdAt));

    switch (c.inject) {
    case Inject::Result:
        send({{"CMD_ID", 7}, {"UPDA_RESULT", 0}});
        break;
    case Inject::ResultThenOK:
        send({{"CMD_ID", 7}, {"UPDA_RESULT", 0}});
        control->ReInsertModemOK(nullptr);
        control->UpdateCancelOK(set().m_OKCancelBtn);
        EXPECT_TRUE(windows.terminated());
        break;
    case Inject::DeviceChange:
        send({{"CMD_ID", 3}, {"DEVICE_STATE", true}, {"DEVICE_TYPE", "QV250"}});
        break;
    case Inject::Terminate:
        control.reset(); // the program's end: the step is let go while the controller goes
        break;
    }
    settle();

    EXPECT_EQ(ran("unzip -u"), c.unpacked);
    EXPECT_EQ(called("copyRights"), c.rightAsked);
    EXPECT_EQ(installerStarted(), c.engineStarted);
    if (c.rightAsked && !c.engineStarted && c.inject != Inject::Terminate) {
        EXPECT_EQ(authorization.calls().back(), "free"); // the right is given back unused
    }
    EXPECT_EQ(logSink->contains(std::string("[firmControl] dlopen(\"") + kArven +
                                "\", RTLD_NOW): Successful\n"),
              c.library == kArven);
    EXPECT_FALSE(logSink->contains(
        "[firmControl] dlopen(\"/usr/lib/libCelmalib.dylib\", RTLD_NOW): Successful\n"));
    // Only a step that went as far as starting its work held off sleep, and nothing is held
    // once the step is over.
    EXPECT_EQ(!sleepInhibitor.events().empty(), c.engineStarted || c.library != nullptr);
    EXPECT_TRUE(sleepInhibitor.held().empty());
    if (c.inject == Inject::Terminate || c.inject == Inject::DeviceChange)
        return;

    // The result ended the cycle for good: nothing of the step shows afterwards.
    EXPECT_EQ(control->m_UpdateState,
              c.inject == Inject::ResultThenOK ? STATE_IDLE : STATE_FINISHED);
    EXPECT_NE(set().m_UpdateUIText->textColor(), platform::NamedColor::Magenta);
    EXPECT_NE(set().m_UpdateFWText->textColor(), platform::NamedColor::Magenta);
    EXPECT_FALSE(logSink->contains("Load dunLib.dylib START"));
    // An installer that was started ends after its result: that is no failure.
    *authorization.toolExitCode = 0;
    loop.advance(5);
    EXPECT_FALSE(logSink->contains("The dashboard installer ended without a result (exit code 0)"));
    EXPECT_TRUE(control->m_ProcessViewList.empty());
    EXPECT_EQ(traced.count("m_ReInsertModemWnd sheet begin on=m_UpdateWnd"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Interleavings, BackgroundStepsTest, ::testing::ValuesIn(kInterleavings),
                         [](const ::testing::TestParamInfo<Interleaving>& param) {
                             return std::string(param.param.name);
                         });
