// The confirmation sheets between the download, the flashing and the installation.

#include "core/UpdateControl.h"
#include "installer/InstallerPaths.h"

namespace tallowick {

void UpdateControl::cancelledEnding() {
    withdrawPendingSteps();
    m_UpdateState = STATE_FINISHED;
    m_SelectedModule = MODULE_NONE;
    finishWithOKButton();
}

// The firmware is given up: the dashboard alone goes on when it was chosen too.
void UpdateControl::skipFirmware() {
    if (m_SelectedModule == MODULE_BOTH) {
        m_SelectedModule = MODULE_CM;
        GoToUIUpdate();
    } else {
        cancelledEnding();
    }
}

void UpdateControl::CancelFirmwareUpdate(platform::Control*) {
    endSheet(m_FirmwareCancelWnd);
    skipFirmware();
}

void UpdateControl::CloseUIOK(platform::Control*) {
    if (isProcExist(kDashboardBundleIdentifier))
        return;
    endSheet(m_CloseUIWnd);
    if (m_SelectedModule == MODULE_FIRMWARE || m_SelectedModule == MODULE_BOTH)
        beginSheet(m_MakeSureModemWnd);
    else
        StartUIUpdate();
}

void UpdateControl::CloseUICancel(platform::Control*) {
    endSheet(m_CloseUIWnd);
    skipFirmware();
}

void UpdateControl::MakeSureOK(platform::Control*) {
    endSheet(m_MakeSureModemWnd);
    // The modem flashed is the one plugged in now, when the person confirmed it.
    const std::string model = m_DeviceType;
    // A package that fails its check is never unpacked: the flashing step fails instead.
    auto accepted = std::make_shared<bool>(false);
    runStep(
        [this, accepted, check = archiveCheck(kFirmwareArchive)](const CycleSteps::Ticket& ticket) {
            checkpoint("unpacking");
            if (!ticket.current())
                return;
            *accepted = check();
            if (*accepted)
                UnZipFile(kFirmwareArchive);
        },
        [this, accepted, model] {
            m_UpdateState = STATE_UPDATING_FIRMWARE;
            UpdateTextColorFor(STATE_UPDATING_FIRMWARE, m_SelectedModule);
            if (!*accepted) {
                UpdateFWResult(0);
                return;
            }
            // Sleep and shutdown are held off from here until the library has written the
            // firmware; the lock is taken off the UI thread, as the bus may be slow to answer.
            auto sleepLock = std::make_shared<std::unique_ptr<platform::SleepLock>>();
            runStep(
                [this, sleepLock, why = MapLangString("CM_UPDATER_INHIBIT_FIRMWARE_STR")](
                    const CycleSteps::Ticket& ticket) {
                    killMacSwapper();
                    if (ticket.current())
                        *sleepLock = holdOffSleep(why, "the modem's firmware is written");
                },
                [this, model, sleepLock] { startFlashing(model, std::move(*sleepLock)); });
        });
}

std::unique_ptr<platform::SleepLock> UpdateControl::holdOffSleep(const std::string& why,
                                                                 const char* step) {
    std::string error;
    std::unique_ptr<platform::SleepLock> lock = m_platform.sleepInhibitor.inhibit(why, error);
    if (!lock)
        m_platform.log.NSLog("Sleep and shutdown are not held off while %s: %s", step,
                             error.c_str());
    return lock;
}

void UpdateControl::MakeSureCancel(platform::Control*) {
    endSheet(m_MakeSureModemWnd);
    skipFirmware();
}

void UpdateControl::ReInsertModemOK(platform::Control*) {
    endSheet(m_ReInsertModemWnd);
}

} // namespace tallowick
