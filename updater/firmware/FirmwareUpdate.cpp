// The flashing run from the controller's side: its start, its stage reports and its result.

#include <array>

#include "core/UpdateControl.h"
#include "firmware/firmControl.h"
#include "installer/InstallerPaths.h"

namespace tallowick {

namespace {

// The progress line of each stage the flashing library reports.
constexpr std::array<const char*, 36> m_progress = {
    "CM_UPDATER_UPDATE_FIRMWARE_DOWN_EFS_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_CLOSE_AUTORUN_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_RESET_DMP_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_BACKUP_NV_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ENTER_QUAL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_DOWN_ARMPRG_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_SKIP_ARMPRG_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_DOWN_TABLE_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_DOWN_QCSBL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_DOWN_OEMSBL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_DOWN_VERSION_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_DOWN_EFS_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_RESET_SDP_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_RESTORE_NV_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_CLOSE_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_CLOSE_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ERROR_FAIL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_SUCCESS_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ERROR_NOPHONE_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ERROR_OPENFILEFAIL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ERROR_CREATENVFAIL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ERROR_BACKUPFAIL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ERROR_SWITCHFAIL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ERROR_HANDFAIL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ERROR_ALARMPRGFAIL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ERROR_SKIPFAIL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ERROR_DLFAIL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ERROR_RESETFAIL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_ERROR_RESORFAIL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_DOWN_EFS_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_DOWN_DBL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_DOWN_FSBL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_DOWN_OSBL_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_DOWN_DSP1_STR",
    "CM_UPDATER_UPDATE_FIRMWARE_DOWN_DSP2_STR",
};

} // namespace

// Passes the model under "platform", the key StartUpdateFW reads to choose the flashing library;
// after a good start, the result arrives later on the UI thread through the flashing link.
void UpdateControl::startFlashing(const std::string& model,
                                  std::unique_ptr<platform::SleepLock> sleepLock) {
    plist::Dictionary options;
    options.set("platform", model);
    // A start that fails ends like a failed flashing, so the cycle never waits for a result
    // that cannot come; nothing is written then, so nothing is held off.
    if (!m_FirmWareControl->StartUpdateFW(kDownloadFolder, options)) {
        sleepLock.reset();
        UpdateFWResult(0);
        return;
    }
    // The link keeps the lock only while the run's download has not returned; the link's finish
    // releases it on the worker thread. If the worker has already returned by now, the lock is
    // dropped here instead.
    m_FirmWareControl->holdDuringRun(std::move(sleepLock));
}

// A single library report taken as a batch of one stage; the answer is always true.
bool UpdateControl::UpdateFWProcess(double percent, int stage) {
    UpdateFWProcessBatch({stage}, percent);
    return true;
}

// Each stage indexes m_progress and becomes a line in the current language, so stages 0, 12 and 30
// all give the same EFS line.
void UpdateControl::UpdateFWProcessBatch(const std::vector<int>& stages, double percent) {
    std::vector<std::optional<std::string>> lines;
    for (int stage : stages) {
        // A stage the table does not know adds no line.
        if (stage >= 0 && static_cast<std::size_t>(stage) < m_progress.size())
            lines.emplace_back(MapLangString(m_progress[static_cast<std::size_t>(stage)]));
    }
    // needCheck is true, so a line equal to the one before it is not added again.
    appendProcessLines(lines, true);
    // The bar gets the batch's last percentage even when no stage added a line.
    m_ProcessBar->setDoubleValue(percent);
    m_ProcessBar->displayIfNeeded();
}

// A result of 1 adds the success line and 0 the failure line; any other value is only logged. In
// all three cases the cycle goes on to its next step.
bool UpdateControl::UpdateFWResult(int result) {
    m_platform.log.line("Updater: enter the firmware result func.");
    if (result == 1)
        AddProcessInfo(MapLangString("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"), true);
    else if (result == 0)
        AddProcessInfo(MapLangString("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"), true);
    else
        m_platform.log.line("UpdateFWResult: Invalidate resultcode");

    // The dashboard bit decides the next step, whatever the firmware result was: MODULE_CM (2) and
    // MODULE_BOTH (3) both go on to the installation.
    if (m_SelectedModule == MODULE_CM || m_SelectedModule == MODULE_BOTH) {
        GoToUIUpdate();
        m_platform.log.line("Updater: go to update UI process.");
    } else {
        // Pending steps are withdrawn before the state becomes STATE_FINISHED, so any late
        // flashing report is dropped. The cycle then ends on the sheet asking to insert the modem
        // again.
        withdrawPendingSteps();
        m_UpdateState = STATE_FINISHED;
        finishWithOKButton();
        beginSheet(m_ReInsertModemWnd);
        m_platform.log.line("Updater: go to end process.");
    }
    m_platform.log.line("Updater: exit the firmware result func.");
    return true;
}

} // namespace tallowick
