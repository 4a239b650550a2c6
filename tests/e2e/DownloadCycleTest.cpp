// Downloads from the user's choice to the step after the download, with the real agent.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "CycleFixture.h"
#include "Texts.h"
#include "platform/FileSystem.h"
#include "platform/SystemPaths.h"
#include "platform/Workspace.h"
#include "platform/posix/PosixFileSystem.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

// The same steps as choosePackages({0, 1}): both rows ticked, then Update.
const std::vector<std::string> kTickBothAndUpdate = {
    "wait ^m_UpdateInfoWnd front$", "click m_InfoNextBtn",
    "table m_PackageListView click 0 checkstate", "table m_PackageListView click 1 checkstate",
    "click m_UpdateBtn"};

// Looks only at the folder's own entries, without recursing. A missing folder makes
// directory_iterator throw, which fails the test.
std::vector<std::string> partialFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".tmp")
            found.push_back(entry.path().filename().string());
    return found;
}

// modem sets the request's --device-state. dashboardRuns starts a dashboard first. sheet is the
// one sheet expected to begin.
struct SheetCase {
    const char* name;
    bool modem;
    bool dashboardRuns;
    const char* sheet;
};

// Test output names each case by its name field.
void PrintTo(const SheetCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadCycle : public CycleFixture {};
class SheetCycle : public CycleFixture, public ::testing::WithParamInterface<SheetCase> {};

} // namespace

TEST_P(SheetCycle, BothPackagesDownloadThenTheSheetTheModemCallsFor) {
    const SheetCase& c = GetParam();
    std::unique_ptr<BackgroundProgram> runningDashboard;
    // The test waits up to 5 seconds until the lock-file workspace lists a launched application,
    // so the program starts only once the dashboard shows there. runningDashboard is held until
    // the test ends.
    if (c.dashboardRuns) {
        runningDashboard = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{binDir() + "/dashboard", "run"},
            std::map<std::string, std::string>{{"TALLOWICK_ROOT", root.path()}});
        platform::PosixFileSystem fs(root.path());
        platform::LockFileWorkspace workspace(fs);
        ASSERT_TRUE(eventually([&] { return !workspace.launchedApplications().empty(); }, 5))
            << "the dashboard did not announce itself";
    }
    start(kTickBothAndUpdate);
    ASSERT_EQ(dashboard({"update", "--mode", "1", "--device", "QV230", "--device-state",
                         c.modem ? "true" : "false"}),
              0);
    // Every check below depends on the sheet having begun, so this must hold for the test to go
    // on.
    ASSERT_TRUE(trace("^" + std::string(c.sheet) + " sheet begin on=m_UpdateWnd$"));

    const std::string selection = file(kUserSelectionPath);
    EXPECT_NE(selection.find("FirmwareUpdatePackage.zip"), std::string::npos) << selection;
    EXPECT_NE(selection.find("CMUpdatePackage.zip"), std::string::npos) << selection;
    EXPECT_TRUE(exists(kFirmwareArchive));
    EXPECT_TRUE(exists(kDashboardArchive));
    EXPECT_TRUE(partialFiles(root.path() + kDownloadFolder).empty());
    // In the source, "\\\\r\\\\n" becomes the regex \\r\\n, which matches the backslash-r
    // backslash-n characters the trace writes between progress lines.
    EXPECT_TRUE(trace("^m_ProcessInfoView text=\"Downloading "
                      "FirmwareUpdatePackage.zip\\\\r\\\\nDownloading CMUpdatePackage.zip\"$"));
    EXPECT_TRUE(trace("^m_ProcessBar redraw value=100$"));
    EXPECT_TRUE(trace("^m_DownLoadText text=.* color=magenta$"));
    EXPECT_TRUE(trace("^m_OKCancelBtn title=.* enabled=0$"));
    // Each sheet other than the expected one must never have begun.
    for (const char* other : {"m_FirmwareCancelWnd", "m_CloseUIWnd", "m_MakeSureModemWnd"})
        if (std::string(other) != c.sheet) {
            EXPECT_EQ(traceCount("^" + std::string(other) + " sheet begin"), 0u) << other;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Modems, SheetCycle,
    ::testing::Values(SheetCase{"NoModem", false, false, "m_FirmwareCancelWnd"},
                      SheetCase{"ModemAndDashboardRunning", true, true, "m_CloseUIWnd"},
                      SheetCase{"Modem", true, false, "m_MakeSureModemWnd"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DownloadCycle, AFailedDownloadShowsItsLineAndOKEndsTheCycle) {
    setAgent("Faults", "FailDownloadAtPercent=50");
    auto steps = kTickBothAndUpdate;
    // The cycle ends only when OK shows its English title with the button enabled again. The
    // scripted user then clicks it.
    steps.push_back("wait ^m_OKCancelBtn title=\"" + en("CM_UPDATER_STR_OK") + "\" enabled=1$");
    steps.push_back("click m_OKCancelBtn");
    start(steps);
    ASSERT_EQ(request(1), 0);
    ASSERT_TRUE(trace("^m_UpdateWnd hidden$"));
    EXPECT_TRUE(trace("^m_ProcessInfoView text=.*" +
                      literal(en("CM_UPDATER_CHECKSTATE_DOWNLOADFAILED_STR")) + "\"$"));
    EXPECT_TRUE(program.waitForLog("^Update:DownLoad failed!$"));
    // Every journal line is checked, one by one.
    for (const auto& line : agentJournal())
        EXPECT_NE(line, "StopDownload") << "a failed download is not stopped";
    // The cycle has ended: the next request is taken.
    ASSERT_EQ(request(0), 0);
    EXPECT_TRUE(traceTimes("^m_UpdateInfoWnd front$", 2));
}

TEST_F(DownloadCycle, CancelDuringASlowDownloadStopsItAndLeavesNoPartialFile) {
    setAgent("Faults", "SlowChunkMs=5000");
    auto steps = kTickBothAndUpdate;
    // The user cancels once the second package's download has begun.
    steps.push_back("wait ^m_ProcessInfoView text=.*Downloading CMUpdatePackage.zip\"$ 60");
    steps.push_back("click m_OKCancelBtn");
    start(steps);
    ASSERT_EQ(request(1), 0);
    ASSERT_TRUE(trace("^m_UpdateWnd hidden$", 60));
    const auto journal = agentJournal();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "StopDownload"), journal.end());
    // After the cancel, no .tmp file is left and the second package's archive is absent.
    EXPECT_TRUE(partialFiles(root.path() + kDownloadFolder).empty());
    EXPECT_FALSE(exists(kDashboardArchive));
    EXPECT_EQ(traceCount("sheet begin"), 0u);
    EXPECT_EQ(program.stop(), 0);
}

// Each round ticks only row 0 and clicks Cancel right after Update, then waits until the window
// hides before the next round.
TEST_F(DownloadCycle, FiftyCyclesInARow) {
    // Check, select, download, cancel, fifty times, with the agent's threads at work; the
    // sanitizer builds run this too.
    setAgent("Faults", "SlowChunkMs=2000");
    std::vector<std::string> steps;
    for (int i = 0; i < 50; ++i) {
        steps.insert(steps.end(),
                     {"wait ^m_UpdateInfoWnd front$", "click m_InfoNextBtn",
                      "table m_PackageListView click 0 checkstate", "click m_UpdateBtn",
                      "click m_OKCancelBtn", "wait ^m_UpdateWnd hidden$"});
    }
    start(steps);
    // Request i is sent only after the i-1 earlier hidden lines, so no request overlaps a running
    // cycle.
    for (std::size_t i = 1; i <= 50; ++i) {
        ASSERT_EQ(request(1), 0) << "cycle " << i;
        ASSERT_TRUE(traceTimes("^m_UpdateWnd hidden$", i)) << "cycle " << i;
    }
    // Exactly 50 hidden lines: no cycle hid its window twice.
    EXPECT_EQ(traceCount("^m_UpdateWnd hidden$"), 50u);
    EXPECT_EQ(program.stop(), 0);
    for (const auto& line : program.logLines())
        EXPECT_EQ(line.find("ThreadSanitizer"), std::string::npos) << line;
}

namespace {

struct ExtraReports {
    const char* name;
    const char* fault;        // the agent's [Faults] line
    const char* journalProof; // a journal line that shows the switch took effect (or none)
};

// Test output names each case by its [Faults] line.
void PrintTo(const ExtraReports& c, std::ostream* os) {
    *os << c.fault;
}

class ExtraReportsCycle : public CycleFixture,
                          public ::testing::WithParamInterface<ExtraReports> {};

} // namespace

TEST_P(ExtraReportsCycle, TheFirmwareIsStillFlashedOnceAndTheCycleEnds) {
    const ExtraReports& c = GetParam();
    setAgent("Faults", c.fault);
    // Only the firmware row is ticked, then OK on the make-sure sheet, then the steps to the end
    // of the program.
    start(choosePackages({0}) + kKeepThePower + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_EQ(program.waitForExit(60), 0);
    // A null journalProof skips the journal check.
    if (c.journalProof) {
        EXPECT_GE(journalCount(c.journalProof), 1u);
    }
    // Each count of exactly 1 shows that the extra reports repeated neither the flashing's result
    // nor any window or sheet.
    EXPECT_EQ(logCount("^Updater: enter the firmware result func\\.$"), 1u);
    EXPECT_EQ(traceCount("^m_WaitWnd front$"), 1u) << "the wait window does not come back";
    EXPECT_EQ(traceCount("^m_MakeSureModemWnd sheet end$"), 1u);
    EXPECT_EQ(traceCount("^m_ReInsertModemWnd sheet begin"), 1u);
    // The download's line once, then the flashing's.
    const auto lines = program.traceLines();
    const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
        return l.starts_with("m_ProcessInfoView text=");
    });
    ASSERT_NE(last, lines.rend());
    // Unlike the regex patterns, this is plain text for starts_with, so "\\r\\n" here is the
    // single backslash-r backslash-n that the trace writes.
    EXPECT_TRUE(
        last->starts_with("m_ProcessInfoView text=\"Downloading FirmwareUpdatePackage.zip\\r\\n" +
                          en("CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR")))
        << *last;
    EXPECT_NE(last->find(en("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR")), std::string::npos) << *last;
    EXPECT_NE(modem().find("version=" + kNewFirmware), std::string::npos) << modem();
}

// Three cases, each named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Agent, ExtraReportsCycle,
    ::testing::Values(
        // 50,000 progress reports more for the one chunk of the firmware package.
        ExtraReports{"CallbackStorm", "CallbackStorm=50000", nullptr},
        // The end of the download reported three times: the sheet comes once.
        ExtraReports{"RepeatDownloadFinished", "RepeatDownloadFinished=2", "^DownloadFinished 1$"},
        // The check's states 3 and 4 around the download reach only the hidden wait window.
        ExtraReports{"ReportDownloadStates", "ReportDownloadStates=true",
                     "^SetNowDownloadStatus 4$"}),
    [](const auto& p) { return std::string(p.param.name); });
