#pragma once
// A controller whose download has ended: the update window up with its button disabled, the
// modules chosen, and the dashboard running or not.

#include <string>
#include <vector>

#include "ControllerFixture.h"
#include "platform/SystemPaths.h"

namespace tallowick::test {

class InstallerFixture : public ControllerFixture {
protected:
    InstallerFixture() {
        fs.createDirectories(kDownloadFolder);
        startController();
        fakeagent::reset();
    }

    const platform::WindowSet& set() const { return windows.windowSet(); }

    void afterDownload(int module, bool dashboardRunning = false) {
        control->m_UpdateState = STATE_DOWNLOADING;
        control->m_SelectedModule = module;
        set().m_UpdateWnd->orderFrontRegardless();
        set().m_OKCancelBtn->setEnabled(false);
        dashboard(dashboardRunning);
    }

    void dashboard(bool running) {
        workspace.bundleIdentifiers.clear();
        if (running)
            workspace.bundleIdentifiers.push_back(kDashboardBundleIdentifier);
    }

    // The sheets that are up, by field name.
    std::vector<std::string> sheetsUp() const {
        std::vector<std::string> up;
        const std::pair<const char*, platform::Window*> sheets[] = {
            {"m_FirmwareCancelWnd", set().m_FirmwareCancelWnd},
            {"m_CloseUIWnd", set().m_CloseUIWnd},
            {"m_MakeSureModemWnd", set().m_MakeSureModemWnd},
            {"m_ReInsertModemWnd", set().m_ReInsertModemWnd},
        };
        for (const auto& [name, window] : sheets)
            if (window->isVisible())
                up.push_back(name);
        return up;
    }

    // The call that starts the install helper (which starts the installer) with the right.
    std::string startCall() const {
        return std::string("execute /usr/libexec/tallowick/tallowick-install-helper ") +
               fs.resolve(kDashboardArchive);
    }
    // True when the installer was started with the administrator right.
    bool installerStarted() const {
        for (const auto& call : authorization.calls())
            if (call == startCall())
                return true;
        return false;
    }

    std::string text(const char* key) { return control->MapLangString(key); }
};

} // namespace tallowick::test
