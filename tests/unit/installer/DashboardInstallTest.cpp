/*
 * Tests the dashboard install step, from the moment it begins to the moment the program quits.
 * GoToUIUpdate and StartUIUpdate stop the swapper, unpack the archive, obtain the admin right and
 * execute the install helper. The installer's CMD_ID 6 messages then drive the progress lines and
 * the bar, and its CMD_ID 7 result ends the cycle with the ReInsert sheet. Further tests cover a
 * helper that ends without a result, the final OK that reloads the swapper and frees the right,
 * and the guard against quitting while the installer runs. The shell, authorization, log and loop
 * fakes record every call, and each test checks the order of those calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "InstallerFixture.h"
#include "platform/SystemPaths.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

// These resolve paths under the fixture's root, so they match the absolute paths inside the
// recorded commands.
class DashboardInstallTest : public InstallerFixture {
protected:
    std::string folder() const { return fs.resolve(kDownloadFolder); }
    std::string launchAgent() const { return fs.resolve(kSwapperLaunchAgent); }
};

} // namespace

// With the dashboard running, the step stops at the CloseUI sheet and neither the swapper nor the
// authorization is touched.
TEST_F(DashboardInstallTest, TheDashboardStepWaitsForTheDashboardToQuit) {
    afterDownload(MODULE_CM, true);
    control->GoToUIUpdate();
    EXPECT_EQ(sheetsUp(), std::vector<std::string>{"m_CloseUIWnd"});
    EXPECT_TRUE(shell.commands().empty()); // the swapper daemon is not touched
    EXPECT_TRUE(authorization.calls().empty());
}

TEST_F(DashboardInstallTest, StartingTheInstallationRunsItsStepsInOrder) {
    afterDownload(MODULE_CM);
    fs.writeFileAtomically(kDashboardArchive, "zip");
    // An old unpacked folder makes the step issue rm -Rf before the unzip.
    fs.createDirectories(std::string(kDashboardPackageFolder) + "/old");
    // The commands and the authorization calls in one list, in the order they were made.
    std::vector<std::string> steps;
    // Both observers append to one vector, so the order between shell commands and authorization
    // calls can be checked as well.
    shell.observer = [&](const std::string& command) { steps.push_back(command); };
    authorization.observer = [&](const std::string& call) { steps.push_back(call); };

    control->GoToUIUpdate();

    // Unload the swapper and kill its daemon, remove the old package folder, unzip, create the
    // authorization, copy the admin right with flags 19, then execute the helper on the archive.
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "launchctl unload " + launchAgent(), "killall Mac_SwapperDemon",
                         "rm -Rf  " + folder() + "/CMUpdatePackage",
                         "cd  " + folder() + "\nunzip -u " + folder() + "/CMUpdatePackage.zip",
                         "create", "copyRights system.privilege.admin flags=19", startCall()}));
    EXPECT_TRUE(logSink->contains("Tallowick:AuthStartEngine result: 0"));
    // The cycle now waits for the installer's messages, its step label lit.
    EXPECT_EQ(control->m_UpdateState, STATE_DOWNLOADING);
    EXPECT_EQ(set().m_UpdateUIText->textColor(), platform::NamedColor::Magenta);
    EXPECT_FALSE(set().m_OKCancelBtn->isEnabled());
    EXPECT_TRUE(sheetsUp().empty());
}

TEST_F(DashboardInstallTest,
       WithoutATemporaryFileTheInstallerIsGivenTheRootsTmpAndTheProcessKeepsItsOwn) {
    afterDownload(MODULE_CM);
    // With no temporary file to be made, the step takes the fallback that the following log lines
    // record.
    environment.temporaryFiles = false;
    environment.variables["TMPDIR"] = "/nowhere";
    const char* before = std::getenv("TMPDIR");
    const std::string processTmp = before ? before : "(unset)";

    control->StartUIUpdate();

    const std::vector<std::string> lines = logSink->lines();
    const auto first =
        std::find(lines.begin(), lines.end(), "AuthStartEngine()::temp file create failed;");
    ASSERT_NE(first, lines.end());
    ASSERT_GE(lines.end() - first, 3);
    EXPECT_EQ(first[1], "AuthStartEngine()::old tmp dir is:/nowhere");
    EXPECT_EQ(first[2], "AuthStartEngine()::new tmp dir is:" + fs.resolve("/tmp"));
    EXPECT_TRUE(fs.isDirectory("/tmp"));
    // The helper is then given the root's /tmp explicitly through --tmpdir.
    EXPECT_EQ(authorization.calls().back(), startCall() + " --tmpdir " + fs.resolve("/tmp"));
    const char* after = std::getenv("TMPDIR");
    EXPECT_EQ(after ? after : "(unset)", processTmp); // this process's own is left alone

    // With a temporary file, the installer gets this process's environment unchanged.
    afterDownload(MODULE_CM);
    environment.temporaryFiles = true;
    logSink->clear();
    control->StartUIUpdate();
    EXPECT_TRUE(logSink->contains("AuthStartEngine()::tempfile create success;"));
    // When the temporary file is made, no --tmpdir is added to the start call.
    EXPECT_EQ(authorization.calls().back(), startCall());
}

TEST_F(DashboardInstallTest, UnpackingComposesItsCommandsUnderTheRoot) {
    const std::string archive = kFirmwareArchive;
    const std::string unpacked = kFirmwarePackageFolder;
    // Commands as UnZipFile composes them: cd into the download folder, a newline, then unzip -u
    // on the archive.
    const std::string unzip = "cd  " + folder() + "\nunzip -u " + fs.resolve(archive);
    const std::string rm = "rm -Rf  " + fs.resolve(unpacked);
    struct Case {
        const char* name;
        bool archive;
        bool folder;
        std::vector<std::string> commands;
    };
    // An archive alone gives only the unzip; an archive and an old folder give rm, then unzip;
    // with no archive, no command is issued.
    const Case cases[] = {
        {"archive only", true, false, {unzip}},
        {"archive and an old folder", true, true, {rm, unzip}},
        {"no archive", false, false, {}},
        // The old folder goes all the same, so it is never flashed in place of this cycle's.
        {"an old folder without an archive", false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a clean shell record, with neither the archive nor the unpacked
        // folder in place.
        fs.removeItem(archive);
        fs.removeItem(unpacked);
        shell.clear();
        if (c.archive)
            fs.writeFileAtomically(archive, "zip");
        if (c.folder) {
            fs.createDirectories(unpacked);
            fs.writeFileAtomically(unpacked + "/image.bin", "old image");
        }
        control->UnZipFile(archive);
        EXPECT_EQ(shell.commands(), c.commands);
        // The recording shell runs nothing: the file manager removes what rm left.
        EXPECT_FALSE(fs.fileExists(unpacked));
    }
}

// Five segments of 200 characters make a path of over 1000 bytes, so the rm command and the unzip
// command each exceed 1024 bytes and neither is run.
TEST_F(DashboardInstallTest, ACommandThatWouldNotFitItsBufferIsNotRun) {
    std::string deep = kDownloadFolder;
    for (int i = 0; i < 5; ++i)
        deep += "/" + std::string(200, 'd');
    fs.createDirectories(deep + "/Package");
    fs.writeFileAtomically(deep + "/Package.zip", "zip");
    fs.createDirectories(deep + "/Package");
    control->UnZipFile(deep + "/Package.zip");
    EXPECT_TRUE(shell.commands().empty());
    // Two log lines, one for each command that was held back.
    EXPECT_EQ(logSink->count("A shell command was not run: it does not fit its 1024-byte buffer"),
              2u);
    // The old folder is still removed through the file manager, without the rm command.
    EXPECT_FALSE(fs.fileExists(deep + "/Package"));
}

// Create, copy and execute each fail in turn; a status of 0 means that stage succeeds.
TEST_F(DashboardInstallTest, EachAuthorizationFailureEndsTheCycleWithoutASheet) {
    struct Case {
        const char* name;
        std::int32_t create, copy, execute;
        std::string logLine;
        bool authFailedLine;
    };
    const Case cases[] = {
        {"create fails", -60008, 0, 0, "AuthorizationCreate failed!", false},
        {"dialog cancelled", 0, -60006, 0, "Authorization failed with :-60006", false},
        {"right refused", 0, -60005, 0, "Authorization failed with :-60005", false},
        {"installer not startable", 0, 0, -60031, "Tallowick:AuthStartEngine result: -60031", true},
    };
    for (const auto& c : cases) {
        // Every module choice is tried, to show that the dashboard is the one dropped from it.
        for (const int module : {MODULE_BOTH, MODULE_CM, MODULE_FIRMWARE, MODULE_NONE}) {
            SCOPED_TRACE(std::string(c.name) + " module " + std::to_string(module));
            logSink->clear();
            control->m_ProcessViewList.clear();
            set().m_ProcessBar->setDoubleValue(100);
            authorization.createStatus = c.create;
            authorization.copyStatus = c.copy;
            authorization.executeStatus = c.execute;
            afterDownload(module);

            control->StartUIUpdate();

            EXPECT_TRUE(logSink->contains(c.logLine));
            // Only a failed execute adds the auth-failed progress line; failures in create and
            // copy only log.
            EXPECT_EQ(control->m_ProcessViewList,
                      c.authFailedLine ? std::vector<std::string>{text("CM_UPDATE_AUTHFAILED_STR")}
                                       : std::vector<std::string>{});
            EXPECT_EQ(control->m_UpdateState, STATE_FINISHED);
            // A failure drops the dashboard, so BOTH becomes FIRMWARE and every other choice
            // becomes NONE.
            EXPECT_EQ(control->m_SelectedModule,
                      module == MODULE_BOTH ? MODULE_FIRMWARE : MODULE_NONE);
            EXPECT_TRUE(set().m_OKCancelBtn->isEnabled());
            EXPECT_EQ(set().m_OKCancelBtn->title(), text("CM_UPDATER_STR_OK"));
            EXPECT_EQ(set().m_ProcessBar->doubleValue(), 100);
            EXPECT_TRUE(sheetsUp().empty());
        }
    }
}

// UPDA_PROCESS is a fraction scaled to the bar, so 0.42 gives 42 and the text "0.75" gives 75;
// when it is absent, the bar goes to 0.
TEST_F(DashboardInstallTest, InstallationStagesBecomeProgressLinesAndTheBar) {
    struct Step {
        plist::Dictionary message;
        double bar;
        std::vector<std::string> lines;
    };
    const std::string unpack = text("CM_UPDATER_UNZIP_PACKAGE_STR");
    const std::string update = text("CM_UPDATER_UPDATE_CM_STR");
    // UPDA_STATE 1 adds the unpack line and 3 adds the update line; a repeated state adds nothing,
    // and 9 adds no line.
    const Step steps[] = {
        {{{"CMD_ID", 6}, {"UPDA_PROCESS", 0.42}, {"UPDA_STATE", 1}}, 42, {unpack}},
        {{{"CMD_ID", 6}, {"UPDA_PROCESS", 0.42}, {"UPDA_STATE", 1}}, 42, {unpack}},
        {{{"CMD_ID", 6}, {"UPDA_PROCESS", 0.5}, {"UPDA_STATE", 3}}, 50, {unpack, update}},
        {{{"CMD_ID", 6}, {"UPDA_PROCESS", "0.75"}, {"UPDA_STATE", 9}}, 75, {unpack, update}},
        {{{"CMD_ID", 6}, {"UPDA_STATE", 3}}, 0, {unpack, update}},
    };
    // They act in any state, outside a cycle too.
    for (const auto& step : steps) {
        send(step.message);
        EXPECT_DOUBLE_EQ(set().m_ProcessBar->doubleValue(), step.bar);
        EXPECT_EQ(control->m_ProcessViewList, step.lines);
    }
    // No cycle was started, and progress messages do not change the state.
    EXPECT_EQ(control->m_UpdateState, STATE_IDLE);
}

// Result 0 adds no line and keeps the modules; 1, 2 and 5 map to the CM failure line, while 3, 4
// and 6 each have their own; 9 and -1 add no line and keep the modules.
TEST_F(DashboardInstallTest, TheInstallationResultEndsTheCycleWithTheReInsertSheet) {
    struct Case {
        int result;
        const char* key; // the result's line, or none
    };
    const Case cases[] = {
        {0, nullptr},
        {1, "CM_UPDATER_UPDATE_CM_FAILED_STR"},
        {2, "CM_UPDATER_UPDATE_CM_FAILED_STR"},
        {3, "CM_UPDATER_UNZIP_FAILED_STR"},
        {4, "CM_UPDATER_BACKUPVERSION_FAILED"},
        {5, "CM_UPDATER_UPDATE_CM_FAILED_STR"},
        {6, "CM_UPDATER_ROLLBACK_FAILED_STR"},
        {9, nullptr},
        {-1, nullptr},
    };
    for (const auto& c : cases) {
        for (const int module : {MODULE_BOTH, MODULE_CM, MODULE_FIRMWARE, MODULE_NONE}) {
            SCOPED_TRACE("result " + std::to_string(c.result) + " module " +
                         std::to_string(module));
            afterDownload(module);
            control->m_ProcessViewList.clear();
            set().m_ProcessBar->setDoubleValue(30);
            logSink->clear();

            send({{"CMD_ID", 7}, {"UPDA_RESULT", c.result}});

            const int dropped = module == MODULE_BOTH ? MODULE_FIRMWARE : MODULE_NONE;
            // A result with a failure line drops the dashboard from the modules, in the same way
            // as an authorization failure.
            EXPECT_EQ(control->m_SelectedModule, c.key ? dropped : module);
            EXPECT_EQ(control->m_ProcessViewList,
                      c.key ? std::vector<std::string>{text(c.key)} : std::vector<std::string>{});
            // The bar is 100 after every result, from the 30 it was set to.
            EXPECT_EQ(set().m_ProcessBar->doubleValue(), 100);
            EXPECT_EQ(control->m_UpdateState, STATE_FINISHED);
            EXPECT_TRUE(set().m_OKCancelBtn->isEnabled());
            EXPECT_EQ(sheetsUp(), std::vector<std::string>{"m_ReInsertModemWnd"});
            EXPECT_EQ(logSink->lines(), (std::vector<std::string>{"Entry the Update UI result!",
                                                                  "Exit the Update UI result!"}));
            // Closes the ReInsert sheet so that the next iteration begins with no sheet up.
            control->ReInsertModemOK(nullptr);
        }
    }
}

TEST_F(DashboardInstallTest, AResultOutsideAnyCycleStillEndsItWithTheSheet) {
    send({{"CMD_ID", 7}, {"UPDA_RESULT", 0}});
    EXPECT_EQ(control->m_UpdateState, STATE_FINISHED);
    EXPECT_EQ(sheetsUp(), std::vector<std::string>{"m_ReInsertModemWnd"});
}

TEST_F(DashboardInstallTest, OKAtTheEndRestartsTheSwapperFreesTheRightAndQuits) {
    afterDownload(MODULE_CM);
    control->StartUIUpdate();
    send({{"CMD_ID", 7}, {"UPDA_RESULT", 0}});
    // Takes down the ReInsert sheet, leaving the update window's OK to end the program.
    control->ReInsertModemOK(nullptr);
    shell.clear();

    control->UpdateCancelOK(set().m_OKCancelBtn);

    // The swapper agent is loaded again, the right is freed last, and the window set is
    // terminated.
    EXPECT_EQ(shell.commands(), std::vector<std::string>{"launchctl load " + launchAgent()});
    EXPECT_EQ(authorization.calls().back(), "free");
    EXPECT_TRUE(windows.terminated());
    EXPECT_EQ(control->m_AuthRef, nullptr);
}

// Freeing twice with no authorization made issues no call at all.
TEST_F(DashboardInstallTest, FreeingWithoutAnAuthorizationDoesNothing) {
    control->releaseAuthorization();
    control->releaseAuthorization();
    EXPECT_TRUE(authorization.calls().empty());
}

TEST_F(DashboardInstallTest, AnInstallerThatEndsWithoutAResultEndsTheCycleAsFailed) {
    struct Case {
        const char* name;
        bool resultFirst; // the installer sends its result, then ends
    };
    for (const Case c : {Case{"silent", false}, Case{"result, then its end", true}}) {
        SCOPED_TRACE(c.name);
        afterDownload(MODULE_BOTH);
        *authorization.toolExitCode = -1;
        // An exit code of -1 keeps the fake helper running.
        control->StartUIUpdate();
        control->m_ProcessViewList.clear();
        logSink->clear();

        // Thirty units of loop time pass without the cycle ending or the button being enabled.
        loop.advance(30); // it runs as long as it likes
        EXPECT_FALSE(set().m_OKCancelBtn->isEnabled());
        if (c.resultFirst)
            send({{"CMD_ID", 7}, {"UPDA_RESULT", 0}});
        *authorization.toolExitCode = 134;
        // With exit code 134, the helper's end is noticed within three units.
        loop.advance(3);

        EXPECT_EQ(control->m_UpdateState, STATE_FINISHED);
        EXPECT_EQ(sheetsUp(), std::vector<std::string>{"m_ReInsertModemWnd"});
        // The result handling runs once, even when a result is followed by the helper's end.
        EXPECT_EQ(logSink->count("Entry the Update UI result!"), 1u);
        EXPECT_EQ(
            logSink->contains("The dashboard installer ended without a result (exit code 134)"),
            !c.resultFirst);
        // A silent end counts as a CM failure and drops the dashboard; a result that came first
        // keeps BOTH.
        EXPECT_EQ(control->m_SelectedModule, c.resultFirst ? MODULE_BOTH : MODULE_FIRMWARE);
        EXPECT_EQ(control->m_ProcessViewList,
                  c.resultFirst
                      ? std::vector<std::string>{}
                      : std::vector<std::string>{text("CM_UPDATER_UPDATE_CM_FAILED_STR")});
        control->ReInsertModemOK(nullptr);
    }
}

// Quitting is allowed before the step starts and after the result, but refused while the helper is
// running.
TEST_F(DashboardInstallTest, TheProgramCannotBeClosedWhileTheInstallerRuns) {
    EXPECT_TRUE(control->applicationShouldTerminate());
    afterDownload(MODULE_CM);
    control->StartUIUpdate();
    EXPECT_FALSE(control->applicationShouldTerminate());
    EXPECT_TRUE(logSink->contains("The program cannot end now: the dashboard is being installed."));
    send({{"CMD_ID", 7}, {"UPDA_RESULT", 0}});
    EXPECT_TRUE(control->applicationShouldTerminate());
}
