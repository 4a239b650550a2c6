// Version checks from the dashboard's request to the offer, with the real agent and server.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "CycleFixture.h"
#include "Texts.h"
#include "platform/SystemPaths.h"

using namespace tallowick::test;

namespace {

class CheckCycle : public CycleFixture {};

// The firmware version the QV230 description on the server offers at the start; the last test
// rewrites it to a newer one.
const std::string kFirmwareVersion = "21.230.07.00.00";

} // namespace

// request(1) is a manual request: the wait window comes up and shows the agent's local and server
// states before the offer. The script's click on Next then brings the module selection, where both
// packages start unchecked.
TEST_F(CheckCycle, AManualRequestShowsTheAgentsStatesThenTheOffer) {
    start({"wait ^m_UpdateInfoWnd front$", "click m_InfoNextBtn"});
    ASSERT_EQ(request(1), 0);
    ASSERT_TRUE(trace("^m_WaitWnd front$"));
    EXPECT_TRUE(trace(shows("m_WaitInfoView", en("CM_UPDATER_CHECKSTATE_LOCALVERSION_STR"))));
    EXPECT_TRUE(trace(shows("m_WaitInfoView", en("CM_UPDATER_CHECKSTATE_SERVICEVERSION_STR"))));
    ASSERT_TRUE(trace("^m_UpdateInfoWnd front$"));
    EXPECT_TRUE(trace("^m_WaitWnd hidden$"));
    EXPECT_TRUE(trace("^m_PackageInfoView text=\"" + literal(en("CM_UPDATER_CONFIRM_UPDATE_STR")) +
                      ".*" + literal(kFirmwareVersion)));
    ASSERT_TRUE(trace("^m_ModuleSelWnd front$"));
    EXPECT_TRUE(trace("^m_PackageListView row=0 checkstate=0 title=\"FirmwareUpdatePackage.zip\" "
                      "Version=\"" +
                      literal(kFirmwareVersion) + "\""));
    EXPECT_TRUE(trace("^m_PackageListView row=1 checkstate=0 title=\"CMUpdatePackage.zip\""));
    // The check leaves the downloaded description at its path under the root.
    EXPECT_TRUE(exists(tallowick::kDescriptionPath));
    EXPECT_EQ(program.stop(), 0);
}

// request(0) is automatic: the offer appears without the wait window ever coming up.
TEST_F(CheckCycle, AnAutomaticRequestOpensTheOfferDirectly) {
    start({});
    ASSERT_EQ(request(0), 0);
    ASSERT_TRUE(trace("^m_UpdateInfoWnd front$"));
    EXPECT_EQ(traceCount("^m_WaitWnd front$"), 0u);
}

// One failing check: the flag the agent reports, the text key the wait window must show for it,
// and an optional server message.
struct FlagCase {
    int flag;
    const char* key;
    const char* errMsg = nullptr; // CheckErrMsg: the server's own text, never shown
};

// Names the case in gtest's output, so the two flag-0 cases can be told apart.
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << "Flag " << c.flag << (c.errMsg ? " with ErrMsg" : "");
}

class FlagCycle : public CycleFixture, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagCycle, AFailedCheckShowsItsTextAndLetsTheUserClose) {
    const auto [flag, key, errMsg] = GetParam();
    setAgent("Faults", "CheckFlag=" + std::to_string(flag));
    if (errMsg)
        setAgent("Faults", std::string("CheckErrMsg=") + errMsg);
    // The script waits for the wait window's button to become enabled before clicking it, which
    // happens once the check has ended.
    start({"wait ^m_WaitOKBtn title=.* enabled=1$", "click m_WaitOKBtn"});
    ASSERT_EQ(request(1), 0);
    EXPECT_TRUE(trace(shows("m_WaitInfoView", en(key))));
    // literal escapes the quoted title so the pattern matches the OK text exactly as written.
    EXPECT_TRUE(trace("^m_WaitOKBtn title=" + literal("\"" + en("CM_UPDATER_STR_OK") + "\"") +
                      " enabled=1$"));
    EXPECT_TRUE(trace("^m_WaitWnd hidden$"));
    EXPECT_EQ(traceCount("^m_UpdateInfoWnd front$"), 0u);
    if (errMsg) {
        // The description carries the server's text; the user sees the flag's own text only.
        EXPECT_NE(file(tallowick::kDescriptionPath).find(errMsg), std::string::npos);
        EXPECT_EQ(traceCount(literal(errMsg)), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, FlagCycle,
    ::testing::Values(FlagCase{0, "CM_UPDATER_CHECK_VERSION_FAILED_STR"},
                      FlagCase{1, "CM_UPDATER_CHECKSTATE_ILLEGAL_ID_STR"},
                      FlagCase{2, "CM_UPDATER_CHECKSTATE_NOTFOUND_PACKAGE_STR"},
                      FlagCase{3, "CM_UPDATER_CHECKSTATE_NOTFOUND_VERSION_STR"},
                      FlagCase{0, "CM_UPDATER_CHECK_VERSION_FAILED_STR",
                               "Server closed for repairs"}),
    [](const auto& p) {
        // Test names must be unique; the suffix keeps the two flag-0 cases apart as Flag0 and
        // Flag0WithErrMsg.
        return "Flag" + std::to_string(p.param.flag) + (p.param.errMsg ? "WithErrMsg" : "");
    });

TEST_F(CheckCycle, ADeviceTypeWithoutPackagesGetsTheNotFoundText) {
    start({});
    // QV999 has no packages on the server, so the check ends with the not-found text instead of an
    // offer.
    ASSERT_EQ(request(1, "QV999"), 0);
    EXPECT_TRUE(trace(shows("m_WaitInfoView", en("CM_UPDATER_CHECKSTATE_NOTFOUND_PACKAGE_STR"))));
}

TEST_F(CheckCycle, ACheckThatNeverReportsLeavesTheWaitWindowUp) {
    setAgent("Faults", "NeverReport=true");
    start({});
    ASSERT_EQ(request(1), 0);
    ASSERT_TRUE(trace("^m_WaitWnd front$"));
    EXPECT_TRUE(program.waitForLog("^Update Command$"));
    // Nothing more comes: give the agent a moment to prove it.
    EXPECT_FALSE(trace("^m_(UpdateInfoWnd front|WaitWnd hidden)$", 1.5));
    const auto lines = program.traceLines();
    const auto front = std::find(lines.begin(), lines.end(), "m_WaitWnd front");
    ASSERT_NE(front, lines.end());
    // The wait window's coming up must be the last trace line: no state text, no hiding and no
    // offer followed it.
    EXPECT_EQ(front + 1, lines.end()) << "the wait window stays as it came up: " << lines.back();
}

TEST_F(CheckCycle, TheWaitCannotBeDismissedWhileItsCheckRuns) {
    // The wait window's button stays disabled until the check ends, so a click on it does
    // nothing and the late result still opens the offer.
    setAgent("Faults", "CheckDelayMs=700");
    start({"wait ^m_WaitWnd front$", "click m_WaitOKBtn"});
    ASSERT_EQ(request(1), 0);
    ASSERT_TRUE(trace("^m_UpdateInfoWnd front$"));
    // No click is traced because the button was disabled, and the offer still opened.
    EXPECT_EQ(traceCount("^m_WaitOKBtn clicked$"), 0u);
}

TEST_F(CheckCycle, LateStatesAfterTheOfferChangeNothingVisible) {
    setAgent("Faults", "NewVersionBeforeStates=true");
    start({});
    ASSERT_EQ(request(1), 0);
    ASSERT_TRUE(trace("^m_UpdateInfoWnd front$"));
    EXPECT_TRUE(trace(shows("m_WaitInfoView", en("CM_UPDATER_CHECKSTATE_SERVICEVERSION_STR"))));
    EXPECT_EQ(traceCount("^m_WaitWnd front$"), 1u);
    const auto lines = program.traceLines();
    // rfind with position 0 tests a prefix: the last trace line must be a change of the wait text,
    // made after the offer appeared.
    EXPECT_EQ(lines.back().rfind("m_WaitInfoView", 0), 0u) << "only the hidden wait text changed";
}

TEST_F(CheckCycle, LastDownloadAndStaleDownloadsAcrossTwoChecks) {
    const std::string download = tallowick::kDownloadFolder;
    // Two automatic requests, each offer cancelled; the second comes only after the test has
    // changed the download folder and the server.
    start({"wait ^m_UpdateInfoWnd front$", "click m_InfoCancelBtn", "wait ^m_UpdateInfoWnd front$",
           "click m_InfoCancelBtn"});
    ASSERT_EQ(request(0), 0);
    ASSERT_TRUE(trace("^m_UpdateInfoWnd hidden$"));
    ASSERT_TRUE(program.waitForLog("Update Command"));
    EXPECT_NE(file(tallowick::kLastDownloadPath).find(kFirmwareVersion), std::string::npos);
    // After the first check, standard output is empty because it deleted nothing.
    EXPECT_EQ(program.standardOutput(), "") << "the first check deletes nothing";

    // A partial firmware download and a complete dashboard package lie in the folder; the
    // server now offers a new firmware and the same dashboard.
    std::ofstream(root.path() + download + "/FirmwareUpdatePackage.zip.tmp") << "partial";
    std::ofstream(root.path() + download + "/FirmwareUpdatePackage.zip") << "old firmware";
    std::ofstream(root.path() + download + "/CMUpdatePackage.zip") << "dashboard";
    const std::string server = root.path() + "/srv/update/QV230/Description.xml";
    std::string description = file("/srv/update/QV230/Description.xml");
    // Replaces every occurrence of the old version in the server's description, so the next check
    // sees a newer firmware. at is set in the loop condition before its first use.
    for (std::size_t at; (at = description.find(kFirmwareVersion)) != std::string::npos;)
        description.replace(at, kFirmwareVersion.size(), "21.230.08.00.00");
    std::ofstream(server, std::ios::trunc) << description;

    ASSERT_EQ(request(0), 0);
    // Waits for the second hiding of the offer, which ends the second check.
    ASSERT_TRUE(traceTimes("^m_UpdateInfoWnd hidden$", 2));
    EXPECT_FALSE(exists(download + "/FirmwareUpdatePackage.zip.tmp"))
        << "the stale partial download goes";
    EXPECT_TRUE(exists(download + "/FirmwareUpdatePackage.zip")) << "one file per package per run";
    EXPECT_TRUE(exists(download + "/CMUpdatePackage.zip")) << "the dashboard did not change";
    EXPECT_EQ(program.standardOutput(), "To do nothong!\n");
    // The last-download record now names the new firmware version.
    EXPECT_NE(file(tallowick::kLastDownloadPath).find("21.230.08.00.00"), std::string::npos);
}

// A state the agent ends the check with, without a result, and what the wait window must do for
// it.
struct FinalStateCase {
    int state;
    const char* key;  // the text the wait window shows last; none for a state it does not know
    bool endsTheWait; // the button becomes OK and closes the window
};

void PrintTo(const FinalStateCase& c, std::ostream* os) {
    *os << "FinalState " << c.state;
}

class FinalStateCycle : public CycleFixture,
                        public ::testing::WithParamInterface<FinalStateCase> {};

TEST_P(FinalStateCycle, ACheckEndingWithAStateAndNoResultLeavesTheWaitWindowAsThatStateSays) {
    const FinalStateCase& c = GetParam();
    setAgent("Faults", "FinalState=" + std::to_string(c.state));
    // Only cases that end the wait get a script: it clicks the button once it is enabled.
    start(c.endsTheWait ? std::vector<std::string>{"wait ^m_WaitOKBtn title=.* enabled=1$",
                                                   "click m_WaitOKBtn"}
                        : std::vector<std::string>{});
    ASSERT_EQ(request(1), 0);
    ASSERT_TRUE(trace("^m_WaitWnd front$"));
    if (c.key) {
        EXPECT_TRUE(trace(shows("m_WaitInfoView", en(c.key))));
    }
    if (c.endsTheWait) {
        ASSERT_TRUE(trace("^m_WaitWnd hidden$"));
        // The cycle has ended: the next request checks again.
        ASSERT_EQ(request(1), 0);
        // A second appearance of the wait window shows that the next request started a new check.
        EXPECT_TRUE(traceTimes("^m_WaitWnd front$", 2));
    } else {
        // Once the agent is done and a later message has been handled, nothing has changed:
        // the wait window stays up with its button disabled.
        ASSERT_TRUE(eventually([&] { return journalCount("^check: end$") == 1; }));
        ASSERT_EQ(program.send({"CMD_ID:int=1"}), 0);
        ASSERT_TRUE(program.waitForLog("^Init Command$"));
        EXPECT_EQ(traceCount("^m_WaitWnd hidden$"), 0u);
        // lastTrace of the button gives its latest state, which must still be disabled.
        EXPECT_TRUE(lastTrace("m_WaitOKBtn ").ends_with(" enabled=0")) << lastTrace("m_WaitOKBtn ");
    }
    EXPECT_EQ(traceCount("^m_UpdateInfoWnd front$"), 0u);
}

// State 4 leaves the wait up, states 5 to 7 end it, and 0 is a state with no text of its own.
INSTANTIATE_TEST_SUITE_P(
    States, FinalStateCycle,
    ::testing::Values(FinalStateCase{4, "CM_UPDATER_CHECKSTATE_DOWNLOADSUCCEED_STR", false},
                      FinalStateCase{5, "CM_UPDATER_CHECKSTATE_DOWNLOADFAILED_STR", true},
                      FinalStateCase{6, "CM_UPDATER_CHECKSTATE_DOWNLOADREFUSED_STR", true},
                      FinalStateCase{7, "CM_UPDATER_CHECKSTATE_NODOWNLOAD_STR", true},
                      FinalStateCase{0, nullptr, false}),
    [](const auto& p) { return "State" + std::to_string(p.param.state); });

TEST_F(CheckCycle, AResultWithoutADescriptionEndsTheCheckButLeavesTheWaitWindowUp) {
    // The agent reports a result but no description: the program logs the missing description and
    // ends the check, and the next request checks again.
    setAgent("Faults", "MissingDescription=true");
    start({});
    ASSERT_EQ(request(1), 0);
    EXPECT_TRUE(trace(shows("m_WaitInfoView", en("CM_UPDATER_CHECKSTATE_SERVICEVERSION_STR"))));
    const std::string missing = "^Function:HaveNewVersion\t\tError:Can not find Description XML$";
    ASSERT_TRUE(program.waitForLog(missing));
    // The check is over, yet the wait window stays as it was, its button disabled.
    EXPECT_EQ(traceCount("^m_WaitWnd hidden$"), 0u);
    EXPECT_TRUE(lastTrace("m_WaitOKBtn ").ends_with(" enabled=0")) << lastTrace("m_WaitOKBtn ");
    // The next request is taken and checks again.
    ASSERT_EQ(request(1), 0);
    // eventually polls until the second check has logged the same error.
    EXPECT_TRUE(eventually([&] { return logCount(missing) == 2; }));
    // The agent's journal shows it received both requests for QV230.
    EXPECT_EQ(journalCount("^Update 1 QV230$"), 2u);
    EXPECT_EQ(traceCount("^m_UpdateInfoWnd front$"), 0u);
    // With no description, no last-download record is written.
    EXPECT_FALSE(exists(tallowick::kLastDownloadPath));
}
