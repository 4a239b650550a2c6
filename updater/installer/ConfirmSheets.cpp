// The confirmation sheets between the download, the flashing and the installation.

#include "core/UpdateControl.h"
#include "firmware/firmControl.h"
#include "installer/InstallerPaths.h"

namespace tallowick {

void UpdateControl::cancelledEnding() {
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
    runInBackground([this] { UnZipFile(kFirmwareArchive); },
                    [this] {
                        m_UpdateState = STATE_UPDATING_FIRMWARE;
                        UpdateTextColorFor(STATE_UPDATING_FIRMWARE, m_SelectedModule);
                        runInBackground([this] { killMacSwapper(); }, [this] { startFlashing(); });
                    });
}

void UpdateControl::startFlashing() {
    plist::Dictionary options;
    options.set("platform", m_DeviceType);
    // A start that fails ends like a failed flashing, so the cycle never waits for a result
    // that cannot come.
    if (!m_FirmWareControl->StartUpdateFW(kDownloadFolder, options))
        UpdateFWResult(0);
}

void UpdateControl::MakeSureCancel(platform::Control*) {
    endSheet(m_MakeSureModemWnd);
    skipFirmware();
}

void UpdateControl::ReInsertModemOK(platform::Control*) {
    endSheet(m_ReInsertModemWnd);
}

} // namespace tallowick
