// The dashboard step in a root laid out by scripts/sandbox, with the shell commands the updater
// runs there: the swapper daemon stopped, the package unpacked, Engine run, the daemon started
// again.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "EngineRig.h"
#include "ShellCommand.h"
#include "platform/SystemPaths.h"

using namespace enginetest;

namespace {

using Shell = tallowick::test::ShellOutcome;

class SandboxInstallTest : public EngineRig {
protected:
    ~SandboxInstallTest() override {
        // A daemon a failed test left running goes with the test.
        if (std::filesystem::exists(root.path() + tallowick::kSwapperPidFile))
            sh("launchctl unload " + agent());
    }

    std::string agent() const { return root.path() + tallowick::kSwapperLaunchAgent; }

    // A command as the updater runs it in a root other than "/": the root's bin first.
    Shell sh(const std::string& command) const {
        return tallowick::test::runShell("PATH=" + root.path() + "/bin:\"$PATH\"; export PATH\n" +
                                         command);
    }

    std::string daemonJournal() const { return readFile(root.path() + tallowick::kSwapperJournal); }
};

} // namespace

TEST_F(SandboxInstallTest, TheDashboardStepInstallsThePackagesDashboardWhileTheSwapperIsStopped) {
    const Shell laid = sh(tallowick::test::sandboxCommand(root.path()));
    ASSERT_EQ(laid.code, 0) << laid.output;
    const std::string download = root.path() + tallowick::kDownloadFolder;
    std::filesystem::copy_file(root.path() + "/srv/update/QV230/CMUpdatePackage.zip",
                               download + "/CMUpdatePackage.zip");
    ASSERT_EQ(sh("launchctl load " + agent()).code, 0);
    EXPECT_EQ(versionAt(root.path() + tallowick::kDashboardApplication), "16.001.06.00.00");

    EXPECT_EQ(sh("launchctl unload " + agent()).code, 0);
    EXPECT_EQ(sh("killall Mac_SwapperDemon").code, 1) << "unload has stopped it already";
    const Shell unzipped =
        sh("cd  " + download + "\nunzip -u " + download + "/CMUpdatePackage.zip");
    ASSERT_EQ(unzipped.code, 0) << unzipped.output;
    struct stat st {};
    ASSERT_EQ(::stat((packageFolder() + "/Engine").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "the archive keeps Engine executable";

    const Outcome engine = runEngine({});
    EXPECT_EQ(engine.exitCode, 0) << engine.output;
    const Reports reports = collect();
    EXPECT_EQ(reports.states(), (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_EQ(reports.results, (std::vector<int>{0}));
    EXPECT_EQ(versionAt(root.path() + tallowick::kDashboardApplication), "16.002.01.00.00");
    EXPECT_EQ(versionAt(root.path() + tallowick::kDashboardBackup), "16.001.06.00.00");

    ASSERT_EQ(sh("launchctl load " + agent()).code, 0);
    const std::string journal = daemonJournal();
    const auto started = journal.find("started");
    const auto stopped = journal.find("stopped", started);
    EXPECT_NE(journal.find("started", stopped), std::string::npos) << journal;
}
