#pragma once
// The flashing controller: loads the port I/O library and the platform's flashing library and
// runs the flashing on a worker thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "firmware/FlashingLibrary.h"
#include "platform/Platform.h"
#include "platform/Plist.h"
#include "platform/SystemPaths.h"

namespace tallowick {

// Platform ids of the flashing platforms.
inline constexpr std::int32_t kPlatformArven = 0;
inline constexpr std::int32_t kPlatformNoLibrary = 2;
inline constexpr std::int32_t kPlatformCelma = 4;
inline constexpr std::int32_t kPlatformBosta = 5;

inline constexpr std::size_t kInitBlockSize = 260;
inline constexpr std::size_t kInitPathBytes = 256;
// How long the program's end waits for a flashing library that does not return.
inline constexpr double kFlashingReturnGrace = 10.0;

class FlashingLink;

class firmControl {
public:
    explicit firmControl(const platform::Platform& platform);
    // Waits for a flashing run in progress (at most kFlashingReturnGrace seconds), then closes
    // the port I/O library and the platform library, in that order. Libraries that were handed
    // the callback record stay loaded: their threads may still call it.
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
    // The current run's later reports and its result no longer reach the controller: its
    // update cycle has ended (UI thread).
    void withdrawRun();
    // A flashing run is in progress: the library's download has not returned.
    bool flashing() const;
    // Keeps `lock` until the run in progress returns, also when its update cycle ends first
    // (the library still writes then); dropped at once when no run is in progress (UI thread).
    void holdDuringRun(std::unique_ptr<platform::SleepLock> lock);
    // The initialisation block for a package folder (a host path); none when the path does not
    // fit its 256 bytes.
    static std::optional<std::array<unsigned char, kInitBlockSize>>
    initialisationBlock(const std::string& packagePath);
    // Stage reports of one run that arrived back to back: their stages in order, the last
    // percentage.
    struct StageReports {
        std::uint64_t run = 0;
        std::vector<int> stages;
        double percent = 0;
    };

    _IDownloadEvent dun_download_fun{};
    _UIDownloadEvent ui_download_fun{};
    void* dunlib_handle = nullptr;
    void* milib_handle = nullptr;

private:
    friend struct FlashingRunAccess; // tests begin and end runs without a library
    // A run begins when the library gets the callback record; its reports count from then.
    std::uint64_t beginRun();
    // The library's download of `run` returned with `result` (any thread).
    void finishRun(std::uint64_t run, int result);

    const platform::Platform& m_platform;
    // The run's way to the UI thread, shared with the worker and the library's callback.
    std::shared_ptr<FlashingLink> m_link;
    std::thread m_worker;
    bool m_callbacksHanded = false;
};

// The progress callback handed to the platform library (the NotifyUIChange slot): reads the
// stage and percentage and hands them to the controller on the UI thread. Any thread may call
// it, any number of times. Returns 1.
extern "C" int getDownloadInfo(void* info);

} // namespace tallowick
