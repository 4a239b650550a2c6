#pragma once
// The system's fixed paths: where the agent downloads, where the configuration and the agent's
// settings live, where the dashboard and the swapper are installed. They are the system's own
// names and never change; the program, its tools, the peers and the tests all take them from
// here. Each is a path under the root (see FileSystem.h), "/" on a real system.

namespace tallowick {

// The agent's download folder and what lands in it.
inline constexpr const char* kDownloadFolder = "/System/Library/Auto_Update/download";
inline constexpr const char* kDescriptionPath =
    "/System/Library/Auto_Update/download/Description.xml";
inline constexpr const char* kUserSelectionPath =
    "/System/Library/Auto_Update/download/UserSelection.xml";
inline constexpr const char* kDashboardArchive =
    "/System/Library/Auto_Update/download/CMUpdatePackage.zip";
inline constexpr const char* kDashboardPackageFolder =
    "/System/Library/Auto_Update/download/CMUpdatePackage";
inline constexpr const char* kFirmwareArchive =
    "/System/Library/Auto_Update/download/FirmwareUpdatePackage.zip";
inline constexpr const char* kFirmwarePackageFolder =
    "/System/Library/Auto_Update/download/FirmwareUpdatePackage";

// The modem list: the last description seen, the updater's configuration, the agent's settings.
inline constexpr const char* kModemListFolder = "/System/Library/ModemList";
inline constexpr const char* kLastDownloadPath = "/System/Library/ModemList/LastDownload.plist";
inline constexpr const char* kConfigFolder = "/System/Library/ModemList/Update";
inline constexpr const char* kConfigPath = "/System/Library/ModemList/Update/UpdateCfg.plist";
inline constexpr const char* kAgentConfigPath = "/System/Library/ModemList/Update/UpdateCfg.ini";

// The dashboard application, its backup and the folder a new one is staged in.
inline constexpr const char* kDashboardApplication = "/Applications/Dashboard.app";
inline constexpr const char* kDashboardBackup = "/Applications/Dashboard.app.backup";
inline constexpr const char* kDashboardStaging = "/Applications/.Dashboard.app.new";

// The swapper daemon: its launch agent, pid file and journal.
inline constexpr const char* kSwapperLaunchAgent =
    "/Library/LaunchAgents/cn.com.brenlo.usbswapper.plist";
inline constexpr const char* kSwapperPidFile = "/var/run/Mac_SwapperDemon.pid";
inline constexpr const char* kSwapperJournal = "/var/log/Mac_SwapperDemon.log";

// The port I/O library that flashing loads first.
inline constexpr const char* kDunLibPath = "/usr/lib/dunLib.dylib";

} // namespace tallowick
