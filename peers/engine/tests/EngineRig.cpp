/*
 * Test fixture support that runs the built Engine program as a child process inside a temporary
 * root and gathers the reports it sends over a message socket. The constructor registers a handler
 * on the channel that appends each decoded report dictionary to `received`, and SetUp then starts
 * the socket server that feeds that channel. A test starts the engine, waits for it with finish(),
 * and calls collect() to drain `received` into a Reports value. The destructor stops the server.
 */
#include "EngineRig.h"

#include "BuildPaths.h"
#include "ChildProcess.h"
#include "platform/SystemPaths.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace tallowick;

namespace enginetest {

// Walks the messages in arrival order and keeps the UPDA_STATE of each CMD_ID 6 message only the
// first time that state appears. For example, states 0, 1, 1, 2, 1 give {0, 1, 2}.
std::vector<int> Reports::states() const {
    std::vector<int> out;
    for (const auto& m : messages)
        if (m.intValue("CMD_ID") == 6 &&
            std::find(out.begin(), out.end(), m.intValue("UPDA_STATE")) == out.end())
            out.push_back(m.intValue("UPDA_STATE"));
    return out;
}

// The output file is read only after finishChild returns, so it holds everything the child wrote.
// When the child was not ended in time, a note is put before that output.
Outcome finish(const Child& child, double seconds) {
    const test::ChildEnd end = test::finishChild(child.pid, test::fromSeconds(seconds));
    Outcome r;
    r.exitCode = end.exitCode;
    r.signal = end.signal;
    r.output = (end.ended ? "" : "(killed: did not end in time) ") + readFile(child.outputFile);
    return r;
}

// Removes any existing bundle first, so files of an earlier dashboard (such as a marker file) do
// not survive. Only the identifier and the version are written.
void writeDashboard(const std::string& bundle, const std::string& version) {
    std::filesystem::remove_all(bundle);
    std::filesystem::create_directories(bundle + "/Contents");
    plist::Dictionary info;
    info.set("CFBundleIdentifier", "com.brenlo.USBMODEM");
    info.set("CFBundleShortVersionString", version);
    std::ofstream(bundle + "/Contents/Info.plist") << plist::toXml(info);
}

// Gives "" when the Info.plist does not parse or its top-level value is not a dictionary.
std::string versionAt(const std::string& bundle) {
    const auto value = plist::parse(readFile(bundle + "/Contents/Info.plist"));
    const auto* dict = value ? value->asDictionary() : nullptr;
    return dict ? dict->stringValue("CFBundleShortVersionString") : "";
}

// The handler is registered here, before SetUp starts the server. Events whose UCMS parameter is
// missing or does not parse to a plist dictionary are dropped without a trace.
EngineRig::EngineRig() : server(fs, loop, channel, log) {
    channel.setEventHandler(platform::fourCharCode("GURL"), platform::fourCharCode("GURL"),
                            [this](const platform::AppleEvent& e) {
                                const auto* p =
                                    e.paramDescriptorForKeyword(platform::fourCharCode("UCMS"));
                                auto value = p ? plist::parseXml(p->data) : std::nullopt;
                                if (value && value->isDictionary())
                                    received.push_back(*value->asDictionary());
                            });
}

// Stops the server explicitly rather than leaving it to member destruction.
EngineRig::~EngineRig() {
    server.stop();
}

// A fatal assertion in SetUp stops the test when the server cannot start, and the server's error
// text is shown with it.
void EngineRig::SetUp() {
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
}

std::string EngineRig::packageFolder() const {
    return root.path() + kDashboardPackageFolder;
}

// Overwrites any Engine copied earlier, so a test can call this again on the same folder, for
// example to put back a removed Dashboard.app.
void EngineRig::placePackage(const std::string& folder, const std::string& version) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(test::build::engineProgram, folder + "/Engine",
                               std::filesystem::copy_options::overwrite_existing);
    writeDashboard(folder + "/Dashboard.app", version);
}

// Always runs packageFolder()/Engine, whatever folder placePackage was given.
Child EngineRig::startEngine(const std::vector<std::string>& environment,
                             const std::vector<std::string>& args) {
    Child c;
    // Every run uses this same file and truncates it, so only the latest run's output remains;
    // standard error is merged into it.
    c.outputFile = root.path() + "/engine-output.txt";
    test::ChildStart start;
    start.argv = {packageFolder() + "/Engine"};
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    // Only the root and the entries given: nothing of the test's own environment.
    start.inheritEnvironment = false;
    start.environment["TALLOWICK_ROOT"] = root.path();
    start.addEnvironment(environment);
    start.outputFile = c.outputFile;
    start.errorToOutput = true;
    start.truncate = true;
    c.pid = test::startChild(start);
    // Non-fatal check: the caller still gets the Child even when starting failed.
    EXPECT_GT(c.pid, 0);
    return c;
}

// Waits up to 1 for a CMD_ID 7 message, then runs whatever is still queued on the loop. After that
// it splits the messages into fractions (CMD_ID 6) and results (CMD_ID 7).
Reports EngineRig::collect() {
    // The server acknowledges each report before it posts it here, so the installer may have
    // ended while its last reports are still on their way: wait (bounded) for its result. An
    // installer that ends without one costs the whole second.
    const auto resultArrived = [this] {
        return std::any_of(received.begin(), received.end(),
                           [](const plist::Dictionary& m) { return m.intValue("CMD_ID") == 7; });
    };
    loop.runUntil(resultArrived, 1);
    loop.runPending();
    Reports r;
    r.messages = std::move(received);
    // The moved-from vector's state is unspecified, so it is cleared to start the next collect()
    // empty.
    received.clear();
    for (const auto& m : r.messages) {
        if (m.intValue("CMD_ID") == 6)
            r.fractions.push_back(m.doubleValue("UPDA_PROCESS"));
        else if (m.intValue("CMD_ID") == 7)
            r.results.push_back(m.intValue("UPDA_RESULT"));
    }
    // False when nothing arrived at all.
    r.resultCameLast = !r.messages.empty() && r.messages.back().intValue("CMD_ID") == 7;
    return r;
}

std::string EngineRig::journal() const {
    return readFile(root.path() + "/tmp/tallowick/engine.log");
}

} // namespace enginetest
