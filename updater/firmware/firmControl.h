#pragma once
// The flashing controller: loads the port I/O library and the platform's flashing library and
// runs the flashing on a worker thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ReportRun.h"
#include "firmware/FlashingLibrary.h"
#include "platform/Platform.h"
#include "platform/Plist.h"

namespace tallowick {

// Platform ids of the flashing platforms.
inline constexpr std::int32_t kPlatformArven = 0;
inline constexpr std::int32_t kPlatformNoLibrary = 2;
inline constexpr std::int32_t kPlatformCelma = 4;
inline constexpr std::int32_t kPlatformBosta = 5;

inline constexpr const char* kDunLibPath = "/usr/lib/dunLib.dylib";
inline constexpr std::size_t kInitBlockSize = 260;
inline constexpr std::size_t kInitPathBytes = 256;

class firmControl {
public:
    explicit firmControl(const platform::Platform& platform);
    // Waits for a flashing run in progress, then closes the port I/O library and the platform
    // library, in that order.
    ~firmControl();
    firmControl(const firmControl&) = delete;
    firmControl& operator=(const firmControl&) = delete;

    // ---- library loader ----
    std::int32_t getPlatForm(const std::string& model);
    bool loadDylib(const std::string& model);
    bool loadDunLib();
    bool loadMiLib(const char* path);

    // ---- flashing ----
    // Loads and prepares the libraries and starts the worker; NO when a step before it failed.
    bool StartUpdateFW(const std::string& folder, const plist::Dictionary& options);
    // The worker's body: runs the library's flashing and reports the result to the controller.
    void download();
    // The initialisation block for a package folder (a host path); none when the path does not
    // fit its 256 bytes.
    static std::optional<std::array<unsigned char, kInitBlockSize>>
    initialisationBlock(const std::string& packagePath);
    // Stage reports that arrived back to back: their stages in order, the last percentage.
    struct StageReports {
        std::vector<int> stages;
        double percent = 0;
    };
    // Hands a library's report to the controller on the UI thread (getDownloadInfo).
    void report(int stage, int percent);

    _IDownloadEvent dun_download_fun{};
    _UIDownloadEvent ui_download_fun{};
    void* dunlib_handle = nullptr;
    void* milib_handle = nullptr;

private:
    const platform::Platform& m_platform;
    ReportRun<StageReports> m_reports;
    std::thread m_worker;
};

// The progress callback handed to the platform library (the NotifyUIChange slot): reads the
// stage and percentage and hands them to the controller on the UI thread. Any thread may call
// it, any number of times. Returns 1.
extern "C" int getDownloadInfo(void* info);

} // namespace tallowick
