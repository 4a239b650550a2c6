// The stand-in dashboard, run as a program against a message socket in a temporary root.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/MessageChannel.h"
#include "platform/Plist.h"
#include "platform/Workspace.h"
#include "platform/headless/HeadlessMainLoop.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/SocketTransport.h"

#include "BuildPaths.h"
#include "CaptureLogSink.h"
#include "ChildProcess.h"
#include "Eventually.h"
#include "SimulatedModem.h"
#include "TempRoot.h"

using namespace tallowick;
using plist::Dictionary;
using plist::Value;
using tallowick::test::TempRoot;

namespace {

// A started dashboard process, its standard output on a pipe.
struct Child {
    // Both stay -1 until start fills them in: -1 marks no process and no pipe.
    pid_t pid = -1;
    int out = -1;
};

// The pipe's write end becomes the child's standard output, and the program path is put in front
// of the arguments as argv[0]. EXPECT rather than ASSERT lets start still return a Child when the
// pipe or the start goes wrong.
Child start(const std::string& root, std::vector<std::string> args) {
    int pipeFds[2];
    // O_CLOEXEC keeps these ends from passing into programs started later, so another dashboard
    // cannot hold this pipe open.
    EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    test::ChildStart start;
    start.argv = std::move(args);
    start.argv.insert(start.argv.begin(), test::build::dashboardProgram);
    start.inheritEnvironment = false;
    // With inheritEnvironment false, TALLOWICK_ROOT is the child's only variable, so it works
    // under this test's temporary root and sees nothing of the test's own environment.
    start.environment = {{"TALLOWICK_ROOT", root}};
    start.outputDescriptor = pipeFds[1];
    Child c;
    c.pid = test::startChild(start);
    EXPECT_GT(c.pid, 0);
    ::close(pipeFds[1]);
    c.out = pipeFds[0];
    return c;
}

// The exit code, or -1 when the process has not ended within the limit (it is killed then).
// Its output is drained meanwhile, so that a full pipe never holds it up.
int finish(Child& c, double seconds = 10) {
    // finishChild may call the lambda while it waits. The lambda polls with a zero timeout, so it
    // never blocks, and it throws away whatever bytes are ready.
    const test::ChildEnd end = test::finishChild(c.pid, test::fromSeconds(seconds), [&c] {
        pollfd p{c.out, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            char sink[256];
            [[maybe_unused]] const ssize_t n = ::read(c.out, sink, sizeof sink);
        }
    });
    ::close(c.out);
    return end.exitCode;
}

// What the child writes to its standard output until it ends, or until `until` (when given)
// has come (bounded).
std::string outputOf(const Child& c, const std::string& until = "", double seconds = 10) {
    std::string seen;
    // The steady clock keeps the bound unaffected by changes to the wall clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{c.out, POLLIN, 0};
        // The 20 ms timeout lets the loop look at the deadline often. poll also reports a hang-up,
        // and the read that follows then returns 0.
        if (::poll(&p, 1, 20) > 0) {
            char buffer[256];
            const ssize_t n = ::read(c.out, buffer, sizeof buffer);
            // 0 means every writer has closed the pipe, normally because the child ended. Both 0
            // and an error end the loop with what was seen so far.
            if (n <= 0)
                break;
            seen.append(buffer, static_cast<std::size_t>(n));
            // The search covers all the text gathered so far, so a marker split across reads is
            // still found, for example "dashboard: run" followed by "ning".
            if (!until.empty() && seen.find(until) != std::string::npos)
                break;
        }
    }
    return seen;
}

// Reads the child's output until `line` has come (bounded).
bool waitForOutput(const Child& c, const std::string& line) {
    // Bytes read past `line` in the same chunk are dropped. A later read of this child sees only
    // what comes after them.
    return outputOf(c, line).find(line) != std::string::npos;
}

class DashboardTest : public ::testing::Test {
protected:
    // Members are built in declaration order (root, fs, log, loop, channel, server), so everything
    // the server is given exists before it does.
    DashboardTest() : server(fs, loop, channel, log) {
        // The message comes as a plist in the "UCMS" parameter. One that is missing or not a
        // dictionary is still recorded, as {"not": "a dictionary"}, so a test fails on the
        // mismatch instead of waiting for nothing.
        channel.setEventHandler(platform::fourCharCode("GURL"), platform::fourCharCode("GURL"),
                                [this](const platform::AppleEvent& e) {
                                    const auto* p =
                                        e.paramDescriptorForKeyword(platform::fourCharCode("UCMS"));
                                    auto value = p ? plist::parse(p->data) : std::nullopt;
                                    received.push_back(value && value->isDictionary()
                                                           ? *value->asDictionary()
                                                           : Dictionary{{"not", "a dictionary"}});
                                });
    }
    // The server is stopped in the destructor body, before any member it uses is destroyed.
    ~DashboardTest() override { server.stop(); }

    // ASSERT_TRUE leaves only this helper and marks the test failed; the test itself carries on.
    void listen() {
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
    }

    // The exit code, or -1 when the dashboard was killed after finish's ten-second limit.
    int dashboard(std::vector<std::string> args) {
        Child c = start(root.path(), std::move(args));
        return finish(c);
    }

    // The workspace is read through fs, so only dashboards of this test's root count.
    bool dashboardRuns() const {
        for (const auto& app : platform::LockFileWorkspace(fs).launchedApplications())
            if (app.stringValue("NSApplicationBundleIdentifier") == "com.brenlo.USBMODEM")
                return true;
        return false;
    }

    TempRoot root;
    platform::PosixFileSystem fs{root.path()};
    platform::Log log{std::make_shared<test::CaptureLogSink>()};
    platform::HeadlessMainLoop loop{platform::HeadlessMainLoop::Clock::Real};
    platform::DirectMessageChannel channel;
    platform::SocketMessageServer server;
    // Filled by the event handler while the loop runs; the tests read it between runUntil calls.
    std::vector<Dictionary> received; // UI thread only
};

} // namespace

// The second case shows the defaults: with only --device-state given, UPDATE_MODE is 1 and
// DEVICE_TYPE is "QV230", and there is no UI_Language key at all, since the size check counts
// keys.
TEST_F(DashboardTest, EachSubcommandSendsItsMessage) {
    listen();
    const std::vector<std::pair<std::vector<std::string>, Dictionary>> cases = {
        {{"update", "--mode",         "0",  "--device",       "QV240", "--fw",
          "F1",     "--ui",           "U1", "--os",           "O",     "--unsigned-id",
          "I",      "--client-group", "G",  "--language",     "L",     "--extern-para",
          "E",      "--ui-language",  "fr", "--device-state", "true"},
         {{"CMD_ID", 2},
          {"UI_Language", "fr"},
          {"OS", "O"},
          {"DEVICE_TYPE", "QV240"},
          {"UI_VERSION", "U1"},
          {"FW_VERSION", "F1"},
          {"UNSIGNED_ID", "I"},
          {"CLIENT_GROUP", "G"},
          {"LANGUAGE", "L"},
          {"EXTERN_PARA", "E"},
          {"UPDATE_MODE", 0},
          {"DEVICE_STATE", true}}},
        {{"update", "--device-state", "false"},
         {{"CMD_ID", 2},
          {"OS", "Mac OS X"},
          {"DEVICE_TYPE", "QV230"},
          {"UI_VERSION", "16.001.06.00.00"},
          {"FW_VERSION", "21.100.00.00.00"},
          {"UNSIGNED_ID", "0123456789"},
          {"CLIENT_GROUP", "default"},
          {"LANGUAGE", "en"},
          {"EXTERN_PARA", ""},
          {"UPDATE_MODE", 1},
          {"DEVICE_STATE", false}}},
        {{"plug", "QV230"}, {{"CMD_ID", 3}, {"DEVICE_STATE", true}, {"DEVICE_TYPE", "QV230"}}},
        {{"plug", "QV250", "--fw", "X"},
         {{"CMD_ID", 3}, {"DEVICE_STATE", true}, {"DEVICE_TYPE", "QV250"}, {"FW_VERSION", "X"}}},
        {{"unplug"}, {{"CMD_ID", 3}, {"DEVICE_STATE", false}}},
        {{"init"}, {{"CMD_ID", 1}}},
        {{"close-net"}, {{"CMD_ID", 4}}},
        {{"close-ui"}, {{"CMD_ID", 5}}},
    };
    for (const auto& [args, expected] : cases) {
        // For {"update", "--device-state", "false"} the trace reads "update with 2 arguments".
        SCOPED_TRACE(args.front() + " with " + std::to_string(args.size() - 1) + " arguments");
        // Cleared so that runUntil waits for this case's message and not an earlier one.
        received.clear();
        EXPECT_EQ(dashboard(args), 0);
        // ASSERT stops the test here, since received.front() on an empty vector must not be
        // reached.
        ASSERT_TRUE(loop.runUntil([&] { return !received.empty(); }, 10));
        // Same keys, values and value types (a number is not a string of digits here).
        EXPECT_EQ(received.front().size(), expected.size());
        for (const auto& [key, value] : expected) {
            const Value* got = received.front().find(key);
            ASSERT_NE(got, nullptr) << key;
            EXPECT_EQ(*got, value) << key;
        }
    }
}

// Usage errors exit with 2 before anything is sent, whether or not a server listens. Examples are
// a missing value ("--mode" alone), a non-numeric mode ("manual"), or an argument too many
// ("unplug QV230").
TEST_F(DashboardTest, UsageErrorsAndAMissingReceiverHaveTheirExitCodes) {
    const std::vector<std::vector<std::string>> usageErrors = {
        {},
        {"fly"},
        {"update", "--mode"},
        {"update", "--mode", "manual"},
        {"update", "--device-state", "maybe"},
        {"update", "--colour", "red"},
        {"plug"},
        {"plug", "--fw", "1"},
        {"unplug", "QV230"},
        {"run", "now"},
    };
    for (const auto& args : usageErrors) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args.front() + " ...");
        EXPECT_EQ(dashboard(args), 2);
    }
    // No server has started, so the message cannot be delivered and the exit code is 1, not 2.
    EXPECT_EQ(dashboard({"init"}), 1) << "nothing listens yet";
    listen();
    EXPECT_EQ(dashboard({"init"}), 0);
    // One message only: none of the usage errors sent anything that arrived.
    ASSERT_TRUE(loop.runUntil([&] { return received.size() == 1; }, 10));
}

TEST_F(DashboardTest, RunHoldsTheRunningApplicationLockUntilItIsEnded) {
    listen();
    EXPECT_FALSE(dashboardRuns());
    Child running = start(root.path(), {"run"});
    // The lock is checked only after the dashboard has printed this line, so the check does not
    // race its start.
    ASSERT_TRUE(waitForOutput(running, "dashboard: running"));
    EXPECT_TRUE(dashboardRuns());

    // While one dashboard runs, another can still send; it cannot run a second time.
    EXPECT_EQ(dashboard({"plug", "QV230"}), 0);
    EXPECT_EQ(dashboard({"run"}), 1);
    EXPECT_TRUE(dashboardRuns());

    ::kill(running.pid, SIGTERM);
    EXPECT_EQ(finish(running), 0);
    EXPECT_FALSE(dashboardRuns());
    // The message from the plug subcommand.
    ASSERT_TRUE(loop.runUntil([&] { return received.size() == 1; }, 10));
}

TEST_F(DashboardTest, PlugAndUnplugChangeTheSimulatedModemWhetherOrNotTheMessageArrives) {
    const peers::SimulatedModem modem(root.path());
    const auto state = [&] {
        const peers::ModemState s = modem.read();
        return s.model + " " + s.version + " " + (s.plugged ? "plugged" : "unplugged");
    };
    // Nothing listens: the message is not delivered (1), the modem changes all the same.
    EXPECT_EQ(dashboard({"plug", "QV240"}), 1);
    // A modem plugged for the first time without --fw is given this version.
    EXPECT_EQ(state(), "QV240 21.100.00.00.00 plugged") << "a new modem's version";
    EXPECT_EQ(dashboard({"unplug"}), 1);
    EXPECT_EQ(state(), "QV240 21.100.00.00.00 unplugged");
    listen();
    EXPECT_EQ(dashboard({"plug", "QV250", "--fw", "21.250.09.00.00"}), 0);
    EXPECT_EQ(state(), "QV250 21.250.09.00.00 plugged");
    EXPECT_EQ(dashboard({"plug", "QV210"}), 0);
    EXPECT_EQ(state(), "QV210 21.250.09.00.00 plugged") << "without --fw the version stays";
    // The two plugs sent after listen() are received; the two sent before it were never delivered.
    ASSERT_TRUE(loop.runUntil([&] { return received.size() == 2; }, 10));

    Child shown = start(root.path(), {"modem"});
    // With no `until`, outputOf reads until the child closes its output, so the whole listing is
    // compared.
    EXPECT_EQ(outputOf(shown), "model=QV210\nversion=21.250.09.00.00\nplugged=yes\n");
    EXPECT_EQ(finish(shown), 0);
    // modem takes no argument, so this is a usage error.
    EXPECT_EQ(dashboard({"modem", "QV210"}), 2);
}

TEST_F(DashboardTest, QuitEndsTheRunningDashboardOfThisRootAndNothingElse) {
    EXPECT_EQ(dashboard({"quit"}), 1) << "no dashboard runs";
    EXPECT_EQ(dashboard({"quit", "now"}), 2);

    // A second root has its own lock, so its dashboard runs beside this root's.
    TempRoot otherRoot;
    Child mine = start(root.path(), {"run"});
    Child other = start(otherRoot.path(), {"run"});
    ASSERT_TRUE(waitForOutput(mine, "dashboard: running"));
    ASSERT_TRUE(waitForOutput(other, "dashboard: running"));

    // quit returns once the dashboard has let go of its lock.
    EXPECT_EQ(dashboard({"quit"}), 0);
    EXPECT_FALSE(dashboardRuns());
    EXPECT_EQ(finish(mine), 0);
    // With WNOHANG, waitpid returns 0 while the process has not yet ended.
    EXPECT_EQ(::waitpid(other.pid, nullptr, WNOHANG), 0) << "another root's dashboard runs on";
    ::kill(other.pid, SIGTERM);
    EXPECT_EQ(finish(other), 0);

    // A lock held by some other program, naming a process that is no dashboard.
    test::ChildStart sleeper;
    sleeper.argv = {"sleep", "60"};
    sleeper.searchPath = true;
    // A live process whose pid can stand in the lock file without being a dashboard.
    const pid_t bystander = test::startChild(sleeper);
    ASSERT_GT(bystander, 0);
    {
        // The test takes the dashboard's lock itself, then writes the bystander's pid into the
        // lock file.
        const platform::RunningApplicationLock lock(fs, "com.brenlo.USBMODEM");
        ASSERT_TRUE(lock.held());
        // Written in place: the held lock stays on this file.
        std::ofstream(fs.resolve("/tmp/tallowick/apps/com.brenlo.USBMODEM.lock"))
            << bystander << "\n";
        ASSERT_TRUE(dashboardRuns());
        // quit refuses, with 1, to end a process that is not a dashboard.
        EXPECT_EQ(dashboard({"quit"}), 1);
    }
    EXPECT_EQ(::waitpid(bystander, nullptr, WNOHANG), 0) << "the bystander was not signalled";
    // The bystander is ended with SIGKILL, waiting at most five seconds.
    test::stopChild(bystander, SIGKILL, std::chrono::seconds(5));
}
