#pragma once
// A temporary root with a message socket that collects what the stand-in installer reports,
// and the means to run the installer as a program.

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

#include "CaptureLogSink.h"
#include "ReadFile.h"
#include "TempRoot.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/MessageChannel.h"
#include "platform/Plist.h"
#include "platform/headless/HeadlessMainLoop.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/SocketTransport.h"

namespace enginetest {

using tallowick::test::readFile;

// What arrived on the socket, in order.
struct Reports {
    std::vector<tallowick::plist::Dictionary> messages;
    std::vector<double> fractions; // of CMD_UE_PROCESS
    std::vector<int> results;      // of CMD_UE_RESULT
    bool resultCameLast = false;
    // The states of CMD_UE_PROCESS, each once where it first came.
    std::vector<int> states() const;
};

struct Child {
    pid_t pid = -1;
    std::string outputFile;
};

struct Outcome {
    int exitCode = -1; // -1 when ended by a signal or not ended in time
    int signal = 0;
    std::string output; // standard output and error
};

// Runs to its end within the limit, or is killed.
Outcome finish(const Child& child, double seconds = 30);

// A dashboard bundle with its version in Contents/Info.plist.
void writeDashboard(const std::string& bundle, const std::string& version);
// The bundle's version, or "" when it has none.
std::string versionAt(const std::string& bundle);

class EngineRig : public ::testing::Test {
protected:
    EngineRig();
    ~EngineRig() override;
    void SetUp() override;

    // The unpacked package folder under the root, as the updater leaves it.
    std::string packageFolder() const;
    // Engine and a dashboard of this version in the folder.
    void placePackage(const std::string& folder, const std::string& version);

    // Starts the package's Engine with TALLOWICK_ROOT and the extra environment entries.
    Child startEngine(const std::vector<std::string>& environment,
                      const std::vector<std::string>& args = {"-u"});
    Outcome runEngine(const std::vector<std::string>& environment,
                      const std::vector<std::string>& args = {"-u"}) {
        return finish(startEngine(environment, args));
    }
    // What has arrived since the last collect().
    Reports collect();
    std::string journal() const;

    tallowick::test::TempRoot root;
    tallowick::platform::PosixFileSystem fs{root.path()};
    tallowick::platform::Log log{std::make_shared<tallowick::test::CaptureLogSink>()};
    tallowick::platform::HeadlessMainLoop loop{tallowick::platform::HeadlessMainLoop::Clock::Real};
    tallowick::platform::DirectMessageChannel channel;
    tallowick::platform::SocketMessageServer server;
    std::vector<tallowick::plist::Dictionary> received; // UI thread only
};

} // namespace enginetest
