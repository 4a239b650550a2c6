// The stand-in platform flashing library, built once per platform (FLASHLIB_PLATFORM, with its
// file name in FLASHLIB_NAME): libArvenLib.dylib (0), libCelmalib.dylib (4), libBostaLib.dylib
// (5). The updater calls its four entry points; `download` walks the platform's stages, reports
// each through the record's NotifyUIChange and reaches the modem only through the record's port
// functions (dunLib.dylib, never linked here). Fault switches: Faults.h.
//
// A variant built with WITHOUT_<entry point> lacks that one entry point.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Faults.h"
#include "FirmwareImage.h"
#include "PortIO.h"
#include "SimulatedModem.h"
#include "firmware/FlashingLibrary.h"

#define FLASHLIB_EXPORT extern "C" __attribute__((visibility("default")))

using namespace tallowick::peers;

namespace {

constexpr int kPlatform = FLASHLIB_PLATFORM;

// The stages this platform walks through, in order; stage 18 (success) follows the last.
#if FLASHLIB_PLATFORM == 0
constexpr int kStages[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#elif FLASHLIB_PLATFORM == 4
constexpr int kStages[] = {1, 2, 3, 4, 5, 7, 8, 31, 32, 33, 0, 13, 14, 16};
#elif FLASHLIB_PLATFORM == 5
constexpr int kStages[] = {1, 2, 4, 31, 32, 33, 34, 35, 30, 14, 15};
#else
#error "FLASHLIB_PLATFORM is 0, 4 or 5"
#endif
constexpr int kStageCount = static_cast<int>(std::size(kStages));

constexpr int kStageFailed = 17;
constexpr int kStageSuccess = 18;
constexpr int kStageNoModem = 19;
constexpr int kStageNoImage = 20;
constexpr int kStageHandshake = 24;
constexpr int kStageDownloadFailed = 27;

// Bytes of the image per "AT^DATA=" command.
constexpr std::size_t kChunk = 512;

void note(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", FLASHLIB_NAME, text.c_str());
}

std::mutex g_imageMutex;
std::optional<FirmwareImage> g_image; // set by initialize
std::atomic<const _IDownloadEvent*> g_record{nullptr};

// Sends stage reports through NotifyUIChange; any thread may report.
class Reporter {
public:
    explicit Reporter(NotifyFunction notify) : m_notify(notify) {}

    void report(int stage, int percent) {
        FlashReport info{kPlatform, m_sequence++, stage, percent};
        m_notify(&info);
    }
    NotifyFunction callback() const { return m_notify; }
    std::int32_t nextSequence() const { return m_sequence.load(); }

private:
    NotifyFunction m_notify;
    std::atomic<std::int32_t> m_sequence{0};
};

// The modem behind the record's port functions.
class ModemPort {
public:
    enum class Reply { Ok, Error, Gone };

    explicit ModemPort(const _IDownloadEvent& r)
        : m_open(reinterpret_cast<PortOpenFunction>(r.CallbackFun_Open)),
          m_close(reinterpret_cast<PortCloseFunction>(r.CallbackFun_Close)),
          m_send(reinterpret_cast<PortSendDataFunction>(r.CallbackFun_SendData)),
          m_read(reinterpret_cast<PortReadDataFunction>(r.CallbackFun_ReadData)),
          m_waiting(reinterpret_cast<PortReadDataWaitingFunction>(r.CallbackFun_ReadDataWaiting)) {}
    ~ModemPort() {
        if (m_opened && m_close)
            m_close();
    }
    ModemPort(const ModemPort&) = delete;
    ModemPort& operator=(const ModemPort&) = delete;

    bool open() {
        if (!m_open || !m_close || !m_send || !m_read || !m_waiting)
            return false;
        m_opened = m_open() == 1;
        return m_opened;
    }

    // Sends one command and collects the modem's answer up to its "OK" or "ERROR"; the lines
    // before it go to `text`. A port that fails, or a modem that stays silent for about a
    // second, counts as gone.
    Reply command(const std::string& line, std::string* text = nullptr) {
        const std::string framed = line + "\r";
        if (m_send(framed.data(), static_cast<int>(framed.size())) !=
            static_cast<int>(framed.size()))
            return Reply::Gone;
        std::string answer;
        for (int quiet = 0; quiet < 1000;) {
            const int waiting = m_waiting();
            if (waiting < 0)
                return Reply::Gone;
            if (waiting == 0) {
                ++quiet;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::vector<char> buffer(static_cast<std::size_t>(waiting));
            const int n = m_read(buffer.data(), waiting);
            if (n < 0)
                return Reply::Gone;
            answer.append(buffer.data(), static_cast<std::size_t>(n));
            for (std::size_t start = 0, end;
                 (end = answer.find("\r\n", start)) != std::string::npos; start = end + 2) {
                const std::string got = answer.substr(start, end - start);
                if (got == "OK" || got == "ERROR") {
                    if (text)
                        *text = answer.substr(0, start);
                    return got == "OK" ? Reply::Ok : Reply::Error;
                }
            }
        }
        return Reply::Gone;
    }

private:
    PortOpenFunction m_open;
    PortCloseFunction m_close;
    PortSendDataFunction m_send;
    PortReadDataFunction m_read;
    PortReadDataWaitingFunction m_waiting;
    bool m_opened = false;
};

std::string field(const std::string& text, const std::string& name) {
    const std::string prefix = name + ": ";
    const auto at = text.find(prefix);
    if (at == std::string::npos)
        return {};
    const auto end = text.find("\r\n", at);
    return text.substr(at + prefix.size(), end - at - prefix.size());
}

std::string hex(const char* data, std::size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

int percentOf(long long done, long long total) {
    return total > 0 ? static_cast<int>(done * 100 / total) : 0;
}

// The whole flashing run; the result of `download` (unused in the variant without it).
[[maybe_unused]] unsigned char flash(Reporter& reporter, const _IDownloadEvent& record,
                                     const Faults& faults) {
    std::optional<FirmwareImage> image;
    {
        const std::lock_guard lock(g_imageMutex);
        image = g_image;
    }
    if (!image) {
        note("download: no firmware image was accepted by initialize");
        reporter.report(kStageNoImage, 0);
        return 0;
    }
    ModemPort port(record);
    std::string identity;
    if (!port.open() || port.command("ATI", &identity) != ModemPort::Reply::Ok) {
        note("download: no modem answers on the port");
        reporter.report(kStageNoModem, 0);
        return 0;
    }
    const std::string model = field(identity, "MODEL");
    if (model != image->model) {
        note("download: the modem is a \"" + model + "\", the image is for a \"" + image->model +
             "\"");
        reporter.report(kStageHandshake, 0);
        return 0;
    }
    // A failed exchange: the error stage that says why.
    const auto failed = [&](ModemPort::Reply reply, int percent) {
        const bool gone = reply == ModemPort::Reply::Gone;
        note(gone ? "download: the modem went away" : "download: the modem refused the image");
        reporter.report(gone ? kStageNoModem : kStageDownloadFailed, percent);
        return static_cast<unsigned char>(0);
    };
    if (const auto r = port.command("AT^BEGIN=" + std::to_string(image->data.size()));
        r != ModemPort::Reply::Ok)
        return failed(r, 0);

    const long long perStage = faults.reportsPerStage;
    const long long total = kStageCount * perStage;
    const std::size_t size = image->data.size();
    for (int i = 0; i < kStageCount; ++i) {
        const int stage = kStages[i];
        if (faults.unplugAtStage == stage) {
            note("download: pulling the modem out at stage " + std::to_string(stage));
            SimulatedModem(rootFromEnvironment()).pullOut();
        }
        const auto reports = [&] {
            for (long long k = 0; k < perStage; ++k)
                reporter.report(stage, percentOf(i * perStage + k, total));
        };
        if (faults.twoThreads) {
            std::thread second(reports);
            reports();
            second.join();
        } else {
            reports();
        }
        const int percent = percentOf((i + 1) * perStage - 1, total);
        if (faults.failAtStage == stage) {
            note("download: failing at stage " + std::to_string(stage));
            reporter.report(faults.failWith, percent);
            return 0;
        }
        // This stage's share of the image; a stage with none still checks the modem is there.
        const std::size_t from = size * static_cast<std::size_t>(i) / kStageCount;
        const std::size_t to = size * static_cast<std::size_t>(i + 1) / kStageCount;
        if (from == to) {
            if (const auto r = port.command("AT"); r != ModemPort::Reply::Ok)
                return failed(r, percent);
        }
        for (std::size_t at = from; at < to; at += kChunk) {
            const std::size_t n = std::min(kChunk, to - at);
            if (const auto r = port.command("AT^DATA=" + hex(image->data.data() + at, n));
                r != ModemPort::Reply::Ok)
                return failed(r, percent);
        }
        if (faults.stageDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(faults.stageDelayMs));
    }
    if (const auto r = port.command("AT^COMMIT=" + image->version); r != ModemPort::Reply::Ok)
        return failed(r, 99);
    reporter.report(kStageSuccess, 100);
    return faults.downloadResult.value_or(1);
}

// Makes this library stay loaded until the process ends, whoever closes it: a thread of its own
// may still run after its entry point has answered, and its code must stay mapped meanwhile.
bool keepLoaded() {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&keepLoaded), &self) == 0 || !self.dli_fname)
        return false;
    return ::dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

// Reports after the answer (FLASH_REPORT_AFTER_RESULT): a detached thread reports the failure
// stage `count` times, the first about 100 ms from now. It holds only the values it is given,
// never the library's own state, which is gone once the library is closed.
[[maybe_unused]] void reportAfterResult(NotifyFunction notify, std::int32_t sequence, int count) {
    if (!keepLoaded())
        note("download: cannot keep the library loaded for its late reports");
    note("download: " + std::to_string(count) + " more reports will follow the answer");
    try {
        std::thread([notify, sequence, count] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (int k = 0; k < count; ++k) {
                if (k > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                FlashReport info{kPlatform, sequence + k, kStageFailed, 5};
                notify(&info);
            }
        }).detach();
    } catch (const std::system_error& e) {
        note(std::string("download: no thread for the late reports: ") + e.what());
    }
}

// A download that hangs (FLASH_NEVER_RETURN): it sleeps for good rather than spinning.
[[maybe_unused]] [[noreturn]] void hang() {
    note("download: hanging; this call never returns");
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace

#ifndef WITHOUT_initialize
// The block: the unpacked firmware package's folder, NUL-padded, in bytes 0 to 255, then a
// 32-bit word this library does not use. Accepted when the folder holds an image for this
// platform.
FLASHLIB_EXPORT unsigned char initialize(void* block) {
    const Faults faults = readFaults();
    bool accepted = false;
    const auto* bytes = static_cast<const char*>(block);
    const std::size_t length = bytes ? strnlen(bytes, 256) : 256;
    if (length == 0 || length >= 256) {
        note("initialize: the block holds no package folder");
    } else {
        std::string problem;
        auto image =
            readFirmwareImage(std::string(bytes, length) + "/" + kFirmwareImageName, problem);
        if (image && image->platform != kPlatform)
            problem = "the image is for platform " + std::to_string(image->platform);
        else if (image)
            accepted = true;
        if (!accepted)
            note("initialize: " + problem);
        const std::lock_guard lock(g_imageMutex);
        g_image = accepted ? std::move(image) : std::nullopt;
    }
    return faults.initializeResult.value_or(accepted ? 1 : 0);
}
#endif

#ifndef WITHOUT_registrEvent
// Keeps the callback record for `download`.
FLASHLIB_EXPORT unsigned char registrEvent(void* record) {
    const Faults faults = readFaults();
    g_record = static_cast<const _IDownloadEvent*>(record);
    return faults.registerResult.value_or(record ? 1 : 0);
}
#endif

#ifndef WITHOUT_checkPlatform
// 1 when the 32-bit platform id is this library's.
FLASHLIB_EXPORT unsigned char checkPlatform(void* platformId) {
    const Faults faults = readFaults();
    std::int32_t id = -1;
    if (platformId)
        std::memcpy(&id, platformId, sizeof id);
    return faults.checkPlatformResult.value_or(platformId && id == kPlatform ? 1 : 0);
}
#endif

#ifndef WITHOUT_download
// The whole flashing run, on the caller's thread; 1 when the modem runs the new firmware. Only
// the late reports of FLASH_REPORT_AFTER_RESULT come from a thread of the library's own.
FLASHLIB_EXPORT unsigned char download(void*) {
    const Faults faults = readFaults();
    const _IDownloadEvent* record = g_record;
    if (!record || !record->NotifyUIChange) {
        note("download: no callback record was registered");
        return 0;
    }
    Reporter reporter(reinterpret_cast<NotifyFunction>(record->NotifyUIChange));
    if (faults.neverReturn) {
        reporter.report(kStages[0], 0);
        hang();
    }
    const unsigned char result = flash(reporter, *record, faults);
    if (faults.reportsAfterResult > 0)
        reportAfterResult(reporter.callback(), reporter.nextSequence(), faults.reportsAfterResult);
    return result;
}
#endif
