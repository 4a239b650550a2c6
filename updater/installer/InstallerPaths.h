#pragma once
// The fixed paths, names and commands of the dashboard step and of flashing.

namespace tallowick {

inline constexpr const char* kDownloadFolder = "/System/Library/Auto_Update/download";
inline constexpr const char* kDashboardArchive =
    "/System/Library/Auto_Update/download/CMUpdatePackage.zip";
inline constexpr const char* kFirmwareArchive =
    "/System/Library/Auto_Update/download/FirmwareUpdatePackage.zip";
inline constexpr const char* kEngineArgument = "-u";
inline constexpr const char* kSwapperLaunchAgent =
    "/Library/LaunchAgents/cn.com.brenlo.usbswapper.plist";
inline constexpr const char* kAdminRight = "system.privilege.admin";

// Every composed command is built in a buffer of this size and must stay below it.
inline constexpr int kCommandBufferSize = 1024;

} // namespace tallowick
