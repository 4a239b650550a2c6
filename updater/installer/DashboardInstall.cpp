// The dashboard step: stopping the swapper daemon, unpacking the dashboard package, obtaining
// the administrator right and starting the package's installer, then following its reports.
// The blocking steps run on the background runner, in their order, so the windows keep
// repainting while a large package is unpacked or the password dialog is up.

#include <cstdarg>
#include <cstdio>

#include "core/UpdateControl.h"
#include "installer/EngineWatch.h"
#include "installer/InstallHelper.h"
#include "installer/InstallerPaths.h"
#include "installer/PackageVerifier.h"

namespace tallowick {

namespace {

const char* const kInstallStateKeys[] = {
    "CM_UPDATER_STARTUPDATE_CM_STR", "CM_UPDATER_UNZIP_PACKAGE_STR", "CM_UPDATER_BACKUPVERSION",
    "CM_UPDATER_UPDATE_CM_STR",      "CM_UPDATER_STARTROLLBACK_STR", "CM_UPDATER_UPDATESUCCESS",
};

// The progress line of an installation result, for the results that mean a failure.
const char* installResultKey(int result) {
    switch (result) {
    case 1:
    case 2:
    case 5:
        return "CM_UPDATER_UPDATE_CM_FAILED_STR";
    case 3:
        return "CM_UPDATER_UNZIP_FAILED_STR";
    case 4:
        return "CM_UPDATER_BACKUPVERSION_FAILED";
    case 6:
        return "CM_UPDATER_ROLLBACK_FAILED_STR";
    default:
        return nullptr;
    }
}

// A command as it would be formatted into its fixed buffer; none when it would not fit, so
// that a cut command is never run.
__attribute__((format(printf, 1, 2))) std::optional<std::string> composeCommand(const char* format,
                                                                                ...) {
    char buffer[kCommandBufferSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0 || n >= kCommandBufferSize)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// "a/b.zip" -> "a/b"; the extension of the last path component only.
std::string deletingPathExtension(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return path;
    return path.substr(0, dot);
}

std::string deletingLastPathComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

void UpdateControl::runCommand(const std::optional<std::string>& command) {
    if (!command) {
        m_platform.log.NSLog("A shell command was not run: it does not fit its %d-byte buffer",
                             kCommandBufferSize);
        return;
    }
    m_platform.shell.run(*command);
}

void UpdateControl::dropDashboard() {
    m_SelectedModule = m_SelectedModule == MODULE_BOTH ? MODULE_FIRMWARE : MODULE_NONE;
}

void UpdateControl::GoToUIUpdate() {
    if (isProcExist(kDashboardBundleIdentifier)) {
        beginSheet(m_CloseUIWnd);
        return;
    }
    StartUIUpdate();
}

void UpdateControl::StartUIUpdate() {
    // What the job hands back to the UI thread: the right it obtained and the installer it
    // started.
    struct Job {
        bool refused = false;
        bool startFailed = false;
        std::unique_ptr<platform::AuthorizationRef> authRef;
        std::unique_ptr<platform::ToolProcess> engine;
        // Sleep and shutdown held off while the installer runs.
        std::unique_ptr<platform::SleepLock> sleepLock;
    };
    auto job = std::make_shared<Job>();
    runStep(
        [this, job, check = archiveCheck(kDashboardArchive),
         why = MapLangString("CM_UPDATER_INHIBIT_CM_STR")](const CycleSteps::Ticket& ticket) {
            killMacSwapper();
            checkpoint("unpacking");
            if (!ticket.current())
                return;
            if (!check()) {
                job->refused = true;
                return;
            }
            UnZipFile(kDashboardArchive);
            checkpoint("authorization");
            if (!ticket.current())
                return;
            if (creatAuthorization(job->authRef, ticket) != 0)
                return;
            checkpoint("engine");
            if (ticket.current())
                job->sleepLock = holdOffSleep(why, "the dashboard is installed");
            job->startFailed = AuthStartEngine(job->authRef.get(), ticket, job->engine) != 0;
            if (!job->engine)
                job->sleepLock.reset(); // nothing runs that must not be cut short
        },
        [this, job] {
            m_AuthRef = std::move(job->authRef);
            if (job->engine) {
                // The installer runs: its step label shows it, as the flashing's does. The
                // cycle's state stays as it is until the installer's result.
                UpdateTextColorFor(STATE_UPDATING_CM, m_SelectedModule);
                watchEngine(std::move(job->engine), std::move(job->sleepLock));
                return;
            }
            if (job->refused)
                AddProcessInfo(MapLangString("CM_UPDATER_UNZIP_FAILED_STR"), true);
            else if (job->startFailed)
                AddProcessInfo(MapLangString("CM_UPDATE_AUTHFAILED_STR"), true);
            CancelUIUpdate();
        },
        [this, job] {
            // The cycle ended meanwhile: a right obtained for it is given back unused, and
            // sleep is no longer held off for it.
            job->sleepLock.reset();
            if (job->authRef)
                m_platform.authorization.free(std::move(job->authRef));
        });
    // The analyzer loses the functor that std::function owns and reports it as leaked here.
} // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)

std::function<bool()> UpdateControl::archiveCheck(const std::string& archivePath) {
    const std::string name = archivePath.substr(archivePath.rfind('/') + 1);
    return [this, archivePath, name, attributes = packageAttributes(m_PackageList, name),
            signing = SigningConfig{packageSigningKey(m_ConfigDict), m_configUnreadable}] {
        const platform::FileSystem& fs = m_platform.fileSystem;
        const PackageVerdict verdict = verifyPackage(attributes, signing, fs.resolve(archivePath));
        if (verdict.accepted)
            return true;
        m_platform.log.NSLog("The package %s was refused: %s", name.c_str(),
                             verdict.reason.c_str());
        // An unpacked folder from before must not be installed or flashed in its place.
        const std::string folder = deletingPathExtension(archivePath);
        if (fs.fileExists(folder))
            fs.removeItem(folder);
        return false;
    };
}

void UpdateControl::UnZipFile(const std::string& archivePath) {
    const platform::FileSystem& fs = m_platform.fileSystem;
    const std::string folder = deletingPathExtension(archivePath);
    if (!fs.fileExists(archivePath)) {
        // A folder left from an earlier unpacking must never be flashed or installed in place
        // of this cycle's package.
        if (fs.fileExists(folder))
            fs.removeItem(folder);
        return;
    }
    if (fs.fileExists(folder))
        runCommand(composeCommand("rm -Rf  %s", fs.resolve(folder).c_str()));
    if (fs.fileExists(folder))
        fs.removeItem(folder);

    const auto changeFolder =
        composeCommand("cd  %s", fs.resolve(deletingLastPathComponent(archivePath)).c_str());
    const auto unzip = composeCommand("unzip -u %s", fs.resolve(archivePath).c_str());
    if (!changeFolder || !unzip) {
        runCommand(std::nullopt);
        return;
    }
    runCommand(composeCommand("%s\n%s", changeFolder->c_str(), unzip->c_str()));
}

bool UpdateControl::killMacSwapper() {
    runCommand(composeCommand("launchctl unload %s",
                              m_platform.fileSystem.resolve(kSwapperLaunchAgent).c_str()));
    runCommand(std::string("killall Mac_SwapperDemon"));
    return true;
}

bool UpdateControl::startMacSwapper() {
    runCommand(composeCommand("launchctl load %s",
                              m_platform.fileSystem.resolve(kSwapperLaunchAgent).c_str()));
    return true;
}

std::int32_t UpdateControl::creatAuthorization(std::unique_ptr<platform::AuthorizationRef>& authRef,
                                               const CycleSteps::Ticket& ticket) {
    std::int32_t status = m_platform.authorization.create(authRef);
    if (status != 0) {
        m_platform.log.line("AuthorizationCreate failed!");
        return status;
    }
    status = m_platform.authorization.copyRights(*authRef, kAdminRight,
                                                 platform::kAuthorizationFlagInteractionAllowed |
                                                     platform::kAuthorizationFlagExtendRights |
                                                     platform::kAuthorizationFlagPreAuthorize);
    if (status != 0)
        m_platform.log.NSLog("Authorization failed with :%d", status);
    else if (!ticket.current())
        status = platform::errAuthorizationCanceled; // the cycle ended while the dialog was up
    return status;
}

std::int32_t UpdateControl::AuthStartEngine(platform::AuthorizationRef* authRef,
                                            const CycleSteps::Ticket& ticket,
                                            std::unique_ptr<platform::ToolProcess>& started) {
    // The installer is started by the install helper, which checks and unpacks its own copy of
    // the package; it gets its temporary folder as an argument: this process's environment is
    // never changed off the UI thread.
    std::vector<std::string> arguments{m_platform.fileSystem.resolve(kDashboardArchive)};
    if (m_platform.environment.createTemporaryFile()) {
        m_platform.log.line("AuthStartEngine()::tempfile create success;");
    } else {
        m_platform.log.line("AuthStartEngine()::temp file create failed;");
        const std::optional<std::string> old = m_platform.environment.variable("TMPDIR");
        m_platform.log.NSLog("AuthStartEngine()::old tmp dir is:%s", old ? old->c_str() : "(null)");
        if (!m_platform.fileSystem.fileExists("/tmp"))
            m_platform.fileSystem.createDirectories("/tmp");
        arguments.insert(arguments.end(),
                         {kInstallHelperTmpDirOption, m_platform.fileSystem.resolve("/tmp")});
        m_platform.log.NSLog("AuthStartEngine()::new tmp dir is:%s", arguments.back().c_str());
    }

    std::int32_t status = platform::errAuthorizationInternal;
    if (authRef) {
        // Started only while the cycle is current; ending the cycle waits for a start in
        // progress, so no installer starts after it.
        const bool ran = ticket.commit([&] {
            status = m_platform.authorization.executeWithPrivileges(
                *authRef, m_platform.bundle.pathForAuxiliaryExecutable(kInstallHelperName),
                arguments, started);
        });
        if (!ran)
            status = platform::errAuthorizationCanceled;
    }
    m_platform.log.NSLog("Tallowick:AuthStartEngine result: %d", status);
    return status;
}

void UpdateControl::releaseAuthorization() {
    if (m_AuthRef)
        m_platform.authorization.free(std::move(m_AuthRef));
}

void UpdateControl::CancelUIUpdate() {
    withdrawPendingSteps();
    m_UpdateState = STATE_FINISHED;
    dropDashboard();
    finishWithOKButton();
}

bool UpdateControl::UpdateUIProcess(double fraction, int processState) {
    m_ProcessBar->setDoubleValue(100 * fraction);
    m_ProcessBar->displayIfNeeded();
    if (processState >= 0 && processState <= 5)
        AddProcessInfo(MapLangString(kInstallStateKeys[processState]), true);
    return true;
}

void UpdateControl::watchEngine(std::unique_ptr<platform::ToolProcess> engine,
                                std::unique_ptr<platform::SleepLock> sleepLock) {
    m_engineWatch = std::make_unique<EngineWatch>(
        m_platform.mainLoop, std::move(engine),
        [this](int exitCode, std::int32_t refusal) {
            // Ending the cycle stops the watch: that happens outside the watch's own timer.
            m_platform.mainLoop.post([this, exitCode, refusal] {
                if (pUpdateControl.load() == this)
                    engineEndedWithoutResult(exitCode, refusal);
            });
        },
        std::move(sleepLock));
}

void UpdateControl::engineEndedWithoutResult(int exitCode, std::int32_t authorizationStatus) {
    if (!m_engineWatch)
        return; // its result came first
    m_engineWatch.reset();
    if (authorizationStatus != 0) {
        // The right was refused as the helper was to start: as a refused right, nothing ran.
        m_platform.log.NSLog("Authorization failed with :%d", authorizationStatus);
        CancelUIUpdate();
        return;
    }
    if (exitCode == kInstallHelperRefused) {
        m_platform.log.line("The install helper refused the dashboard package; nothing was run.");
        UpdateUIResult(3);
        return;
    }
    if (exitCode == kInstallHelperNoInstaller) {
        // As an installer that cannot be started.
        m_platform.log.line("The dashboard package checked by the install helper holds no "
                            "installer; nothing was run.");
        AddProcessInfo(MapLangString("CM_UPDATE_AUTHFAILED_STR"), true);
        CancelUIUpdate();
        return;
    }
    m_platform.log.NSLog("The dashboard installer ended without a result (exit code %d)", exitCode);
    UpdateUIResult(1);
}

bool UpdateControl::UpdateUIResult(int result) {
    // The result ends the cycle whatever state it is in: nothing still pending for it may
    // start the installer or show its step.
    withdrawPendingSteps();
    m_engineWatch.reset();
    m_platform.log.line("Entry the Update UI result!");
    if (const char* key = installResultKey(result)) {
        dropDashboard();
        AddProcessInfo(MapLangString(key), true);
    }
    m_ProcessBar->setDoubleValue(100);
    m_ProcessBar->displayIfNeeded();
    m_UpdateState = STATE_FINISHED;
    finishWithOKButton();
    beginSheet(m_ReInsertModemWnd);
    m_platform.log.line("Exit the Update UI result!");
    return true;
}

} // namespace tallowick
