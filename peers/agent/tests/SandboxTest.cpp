// scripts/sandbox lays out a root that the agent works in as it stands.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "AgentHarness.h"
#include "ShellCommand.h"
#include "platform/SystemPaths.h"

using namespace agenttest;

namespace {

using tallowick::test::runShell;
using tallowick::test::sandboxCommand;
using Outcome = tallowick::test::ShellOutcome;

// Every file under the folder with its size and modification time.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    // Compares by path; the value is the size plus the modification time in clock ticks. Two equal
    // snapshots mean no regular file was added, removed, resized or rewritten. Directories are
    // left out.
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[e.path().string()] =
                std::to_string(e.file_size()) + " " +
                std::to_string(e.last_write_time().time_since_epoch().count());
    return files;
}

class SandboxTest : public AgentFixture {};

} // namespace

TEST_F(SandboxTest, TheAgentChecksAndDownloadsInALaidOutSandbox) {
    // The layout goes into the fixture's root itself, and the agent is initialised only once the
    // layout exists.
    const Outcome laid = runShell(sandboxCommand(root.path()));
    ASSERT_EQ(laid.code, 0) << laid.output;
    agent->Init();

    // QV240 is served by the laid-out sandbox, not by the fixture's standard server.
    update("QV240");
    ASSERT_TRUE(recorder.waitForLine("HaveNewVsersion"));
    const auto description = read(downloaded("Description.xml"));
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(*description, read(onServer("QV240", "Description.xml")));
    EXPECT_NE(description->find("<Device>QV240</Device>"), std::string::npos);

    writeSelection({kFirmware, kDashboard});
    agent->Download();
    ASSERT_TRUE(recorder.waitForLine("finished 1"));
    for (const char* name : {kFirmware, kDashboard}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read(downloaded(name)), read(onServer("QV240", name)));
        // Each archive unpacks into a folder named after it, without the extension.
        const Outcome listing = runShell("unzip -Z1 '" + fs.resolve(downloaded(name)) + "'");
        ASSERT_EQ(listing.code, 0) << listing.output;
        // The last four characters are dropped as the extension, so a name "X.zip" gives "X/".
        const std::string folder = std::string(name).substr(0, std::strlen(name) - 4) + "/";
        std::istringstream entries(listing.output);
        std::size_t count = 0;
        for (std::string entry; std::getline(entries, entry); ++count)
            EXPECT_EQ(entry.rfind(folder, 0), 0u) << entry;
        // At least the folder and one entry inside it.
        EXPECT_GE(count, 2u);
    }

    // The packages are signed with the root's own key, which the updater's configuration
    // names: a package altered on the server no longer passes.
    std::string altered = read(onServer("QV240", kFirmware)).value_or("");
    ASSERT_FALSE(altered.empty());
    // The middle byte is flipped while the published description stays as it was.
    altered[altered.size() / 2] ^= 1;
    write(onServer("QV240", kFirmware), altered);
    recorder.clear();
    agent->Download();
    EXPECT_TRUE(recorder.waitForLine("finished 0"));
}

TEST_F(SandboxTest, ASecondRunChangesNothingAndAnUnsafeRootIsRefused) {
    const std::string target = root.path() + "/sandbox";
    ASSERT_EQ(runShell(sandboxCommand(target)).code, 0);
    const auto before = snapshot(target);
    // The layout includes the agent's configuration and the QV230 description.
    EXPECT_TRUE(before.count(target + tallowick::kAgentConfigPath));
    EXPECT_TRUE(before.count(target + "/srv/update/QV230/Description.xml"));
    const Outcome again = runShell(sandboxCommand(target));
    ASSERT_EQ(again.code, 0) << again.output;
    // The second run leaves every file's size and modification time as they were.
    EXPECT_EQ(snapshot(target), before);

    // A root with a space, one with a semicolon, and "/" itself must each end with exit code 2.
    // The first two folders must not be created.
    for (const std::string& bad :
         {root.path() + "/two words", root.path() + "/a;b", std::string("/")}) {
        SCOPED_TRACE(bad);
        const Outcome refused = runShell(sandboxCommand(bad));
        EXPECT_EQ(refused.code, 2) << refused.output;
    }
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/two words"));
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/a;b"));
}
