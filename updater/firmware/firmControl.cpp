// The flashing controller: the platform library loader and the flashing run.

#include "firmware/firmControl.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/ReportRun.h"
#include "core/UpdateControl.h"

namespace tallowick {

namespace {

constexpr const char* kFile = "firmControl";

struct ModelRow {
    const char* model;
    std::int32_t platform;
};

constexpr ModelRow kModelTable[] = {
    {"QV210", 0}, {"QV211", 0}, {"QV212", 0}, {"QV213", 0}, {"QV214", 0}, {"QV215", 0},
    {"QV216", 0}, {"QV217", 0}, {"QV218", 0}, {"QV219", 0}, {"QV220", 0}, {"QV221", 0},
    {"QV230", 2}, {"QV240", 5}, {"QV241", 5}, {"QV250", 4},
};

const char* platformLibrary(std::int32_t platform) {
    switch (platform) {
    case kPlatformArven:
        return "/usr/lib/libArvenLib.dylib";
    case kPlatformCelma:
        return "/usr/lib/libCelmalib.dylib";
    case kPlatformBosta:
        return "/usr/lib/libBostaLib.dylib";
    default:
        return nullptr;
    }
}

// One symbol of a library and the record slot it fills.
template <class Record> struct Binding {
    const char* symbol;
    void* Record::*slot;
    const char* logName; // as the success line spells it
};

constexpr Binding<_IDownloadEvent> kDunSymbols[] = {
    {"IsOpen", &_IDownloadEvent::CallbackFun_IsOpened, "IsOpen"},
    {"Open", &_IDownloadEvent::CallbackFun_Open, "Open"},
    {"Close", &_IDownloadEvent::CallbackFun_Close, "Close"},
    {"SendData", &_IDownloadEvent::CallbackFun_SendData, "SendData"},
    {"ReadData", &_IDownloadEvent::CallbackFun_ReadData, "ReadData"},
    {"ReadDataWaiting", &_IDownloadEvent::CallbackFun_ReadDataWaiting, "ReadDataWaiting"},
};

constexpr Binding<_UIDownloadEvent> kPlatformSymbols[] = {
    {"download", &_UIDownloadEvent::download, "Download"},
    {"initialize", &_UIDownloadEvent::initialize, "Initialize"},
    {"registrEvent", &_UIDownloadEvent::registerEvent, "RegisterEvent"},
    {"checkPlatform", &_UIDownloadEvent::checkPlatform, "CheckPlatform"},
};

// Looks the symbols up in their order, each stored in its slot before it is tested; the first
// one missing stops the run.
template <class Record, std::size_t N>
bool bindSymbols(platform::DynamicLibrary& dl, platform::Log& log, void* handle, Record& record,
                 const Binding<Record> (&bindings)[N]) {
    for (const Binding<Record>& b : bindings) {
        void*& slot = record.*(b.slot);
        slot = dl.symbol(handle, b.symbol);
        if (!slot) {
            log.NSLog("[%s] Unable to get symbol: %s\n", kFile, dl.lastError().c_str());
            return false;
        }
        log.NSLog("[%s] dlsym(lib_handle, \"%s\"): Successful\n", kFile, b.logName);
    }
    return true;
}

unsigned char call(void* entryPoint, void* argument) {
    return reinterpret_cast<FlashingEntryPoint>(entryPoint)(argument);
}

} // namespace

// A flashing run's way to the UI thread. The library's callback and the worker reach it on their
// own threads, at any time: it outlives the flashing controller, and once the controller is gone
// (closed) nothing more is posted. Each run has a number; a report or result is applied only
// while its run is the newest one and its result has not been taken (nor the run withdrawn).
class FlashingLink : public std::enable_shared_from_this<FlashingLink> {
public:
    explicit FlashingLink(platform::MainLoop& loop) : m_loop(loop) {}

    // Connects the report batching; called once, right after creation.
    void start() {
        m_reports.emplace(
            m_loop,
            [](firmControl::StageReports& waiting, firmControl::StageReports&& incoming) {
                if (incoming.run != waiting.run) {
                    // Only the newest run's reports can still be shown.
                    if (incoming.run > waiting.run)
                        waiting = std::move(incoming);
                    return;
                }
                for (int stage : incoming.stages)
                    if (waiting.stages.empty() || waiting.stages.back() != stage)
                        waiting.stages.push_back(stage); // a repeated stage adds no line
                waiting.percent = incoming.percent;
            },
            [weak = weak_from_this()](firmControl::StageReports& batch) {
                if (auto link = weak.lock(); link && link->shows(batch.run))
                    if (UpdateControl* control = pUpdateControl.load())
                        control->UpdateFWProcessBatch(batch.stages, batch.percent);
            });
    }

    // A new run begins (UI thread): the library may report from now on.
    std::uint64_t begin() {
        std::lock_guard lock(m_mutex);
        m_running = ++m_lastRun;
        m_shownRun = m_running;
        m_shownOver = false;
        return m_running;
    }
    // The run did not get to its worker (UI thread).
    void abandon(std::uint64_t run) {
        std::unique_ptr<platform::SleepLock> released;
        std::lock_guard lock(m_mutex);
        if (m_running == run) {
            m_running = 0;
            released = std::move(m_held);
        }
        if (m_shownRun == run)
            m_shownOver = true;
    }
    // Keeps `held` while the run in progress lasts (UI thread).
    void holdDuringRun(std::unique_ptr<platform::SleepLock> held) {
        std::lock_guard lock(m_mutex);
        if (m_running != 0)
            m_held = std::move(held);
    }
    // The run's later reports and result are not shown (UI thread).
    void withdraw() {
        std::lock_guard lock(m_mutex);
        m_shownOver = true;
    }
    bool running() const {
        std::lock_guard lock(m_mutex);
        return m_running != 0;
    }

    // A library's report (any thread): kept only while a run is under way.
    void report(int stage, int percent) {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_running == 0)
            return;
        m_reports->post({m_running, {stage}, static_cast<double>(percent)});
    }
    // The library's download returned (worker thread). What was held for the run is released
    // now, before the result reaches the UI thread.
    void finish(std::uint64_t run, int result) {
        std::unique_ptr<platform::SleepLock> released;
        std::lock_guard lock(m_mutex);
        if (m_running == run) {
            m_running = 0;
            released = std::move(m_held);
        }
        m_returned.notify_all();
        if (m_closed)
            return;
        m_loop.post([weak = weak_from_this(), run, result] {
            auto link = weak.lock();
            UpdateControl* control = pUpdateControl.load();
            if (!link || !control)
                return;
            if (!link->shows(run)) {
                control->platform().log.NSLog(
                    "A flashing run ended after its update cycle, with result %d.", result);
                return;
            }
            link->takeResult();
            control->UpdateFWResult(result);
        });
    }
    // Nothing more reaches the UI thread (the controller goes). Waits up to `seconds` for a run
    // in progress to return; true when none is left.
    bool close(double seconds) {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        return m_returned.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [this] { return m_running == 0; });
    }

private:
    // UI thread: a batch or result of `run` may be shown.
    bool shows(std::uint64_t run) const {
        std::lock_guard lock(m_mutex);
        return run == m_shownRun && !m_shownOver;
    }
    void takeResult() {
        std::lock_guard lock(m_mutex);
        m_shownOver = true;
    }

    platform::MainLoop& m_loop;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    std::optional<ReportRun<firmControl::StageReports>> m_reports;
    std::uint64_t m_lastRun = 0;
    std::uint64_t m_running = 0; // the run whose download has not returned, 0 for none
    std::unique_ptr<platform::SleepLock> m_held; // released when that run returns
    std::uint64_t m_shownRun = 0;
    bool m_shownOver = true;
    bool m_closed = false;
};

namespace {

// The link the library's callback reports through: the newest flashing controller's.
std::mutex g_linkMutex;
std::shared_ptr<FlashingLink> g_link;

} // namespace

firmControl::firmControl(const platform::Platform& platform)
    : m_platform(platform), m_link(std::make_shared<FlashingLink>(platform.mainLoop)) {
    m_link->start();
    std::lock_guard lock(g_linkMutex);
    g_link = m_link;
}

firmControl::~firmControl() {
    const bool returned = m_link->close(kFlashingReturnGrace);
    {
        std::lock_guard lock(g_linkMutex);
        if (g_link == m_link)
            g_link.reset();
    }
    if (!returned) {
        // Its thread keeps the library's code in use: neither joined nor unloaded.
        m_platform.log.NSLog("The flashing library has not returned after %d seconds; the "
                             "program ends without unloading it.",
                             static_cast<int>(kFlashingReturnGrace));
        if (m_worker.joinable())
            m_worker.detach();
        return;
    }
    if (m_worker.joinable())
        m_worker.join();
    if (m_callbacksHanded)
        return; // a library thread may still call the callback record or the port functions
    m_platform.dynamicLibrary.close(dunlib_handle);
    m_platform.dynamicLibrary.close(milib_handle);
}

void firmControl::withdrawRun() {
    m_link->withdraw();
}

bool firmControl::flashing() const {
    return m_link->running();
}

void firmControl::holdDuringRun(std::unique_ptr<platform::SleepLock> lock) {
    m_link->holdDuringRun(std::move(lock));
}

std::uint64_t firmControl::beginRun() {
    m_callbacksHanded = true;
    return m_link->begin();
}

void firmControl::finishRun(std::uint64_t run, int result) {
    m_link->finish(run, result);
}

std::int32_t firmControl::getPlatForm(const std::string& model) {
    for (const ModelRow& row : kModelTable)
        if (model == row.model)
            return row.platform;

    const std::optional<std::string> bytes =
        m_platform.bundle.pathForResource("PlatformMap", "plist")
            ? m_platform.bundle.contentsOfResource("PlatformMap.plist")
            : std::nullopt;
    // XML only: a hostile binary property list can stop the process inside libplist.
    const std::optional<plist::Value> map = bytes ? plist::parseXml(*bytes) : std::nullopt;
    if (!map || !map->asDictionary())
        return kPlatformArven;
    const plist::Value* entry = map->asDictionary()->find(model);
    const std::string* library = entry ? entry->asString() : nullptr;
    if (!library)
        return kPlatformArven;
    if (*library == "libBostaLib.dylib")
        return kPlatformBosta;
    if (*library == "libCelmalib.dylib")
        return kPlatformCelma;
    return kPlatformArven; // "libArvenLib.dylib" and any other name
}

bool firmControl::loadDylib(const std::string& model) {
    if (!loadDunLib())
        return false;
    const char* library = platformLibrary(getPlatForm(model));
    if (!library)
        return true; // a platform without a flashing library
    return loadMiLib(library);
}

bool firmControl::loadDunLib() {
    platform::Log& log = m_platform.log;
    platform::DynamicLibrary& dl = m_platform.dynamicLibrary;
    log.line("Load dunLib.dylib START");
    dunlib_handle = dl.open(kDunLibPath);
    if (!dunlib_handle) {
        log.NSLog("[%s] Unable to open library: %s\n", kFile, dl.lastError().c_str());
        return false;
    }
    log.NSLog("[%s] dlopen(\"%s\", RTLD_NOW): Successful\n", kFile, kDunLibPath);
    if (!bindSymbols(dl, log, dunlib_handle, dun_download_fun, kDunSymbols))
        return false;
    dun_download_fun.NotifyUIChange = reinterpret_cast<void*>(&getDownloadInfo);
    log.line("Load dunLib.dylib End");
    return true;
}

bool firmControl::loadMiLib(const char* path) {
    platform::Log& log = m_platform.log;
    platform::DynamicLibrary& dl = m_platform.dynamicLibrary;
    log.line("Load Platform Lib Start");
    milib_handle = dl.open(path);
    if (!milib_handle) {
        log.NSLog("[%s] Unable to open library: %s\n", kFile, dl.lastError().c_str());
        return false;
    }
    log.NSLog("[%s] dlopen(\"%s\", RTLD_NOW): Successful\n", kFile, path);
    if (!bindSymbols(dl, log, milib_handle, ui_download_fun, kPlatformSymbols))
        return false;
    log.line("Load Platform lib End");
    return true;
}

std::optional<std::array<unsigned char, kInitBlockSize>>
firmControl::initialisationBlock(const std::string& packagePath) {
    // The path and its terminating zero must fit before the word at byte 256.
    if (packagePath.size() >= kInitPathBytes)
        return std::nullopt;
    std::array<unsigned char, kInitBlockSize> block{};
    std::memcpy(block.data(), packagePath.data(), packagePath.size());
    const std::int32_t zero = 0;
    std::memcpy(block.data() + kInitPathBytes, &zero, sizeof zero);
    return block;
}

bool firmControl::StartUpdateFW(const std::string& folder, const plist::Dictionary& options) {
    platform::Log& log = m_platform.log;
    if (m_link->running()) {
        log.line("A flashing run is still in progress; no other starts.");
        return false;
    }
    const std::string model = options.stringValue("platform");
    if (!loadDylib(model))
        return false;
    // The model's platform decides whether there is a library to call, never the entry points
    // left from an earlier platform's library.
    if (!platformLibrary(getPlatForm(model))) {
        log.line("No flashing library for this modem's platform.");
        return false;
    }

    const std::string package = folder.empty() || folder.back() != '/'
                                    ? folder + "/FirmwareUpdatePackage"
                                    : folder + "FirmwareUpdatePackage";
    auto block = initialisationBlock(m_platform.fileSystem.resolve(package));
    if (!block) {
        log.line("The firmware package path does not fit the initialisation block.");
        return false;
    }
    if (call(ui_download_fun.initialize, block->data()) == 1) {
        log.line("The download file is correct.");
    } else {
        log.line("The download file is not correct.");
        return false;
    }
    // A run started earlier has returned; its thread is gone or about to be.
    if (m_worker.joinable())
        m_worker.join();
    // The library may report from the moment it has the callbacks.
    const std::uint64_t run = beginRun();
    if (call(ui_download_fun.registerEvent, &dun_download_fun) == 1) {
        log.line("function register ok");
    } else {
        log.line("function register not successful");
        m_link->abandon(run);
        return false;
    }
    std::int32_t platformId = getPlatForm(model);
    if (call(ui_download_fun.checkPlatform, &platformId) != 0) {
        log.line("platform is correct");
    } else {
        log.line("platform is not correct,the dylib is not correct");
        m_link->abandon(run);
        return false;
    }

    // The worker holds what it needs by value: it may outlive this object when the library
    // never returns.
    m_worker = std::thread([link = m_link, run, entry = ui_download_fun.download, context = this] {
        const int result = call(entry, context) == 1 ? 1 : 0;
        link->finish(run, result);
    });
    return true;
}

extern "C" int getDownloadInfo(void* info) {
    std::shared_ptr<FlashingLink> link;
    {
        std::lock_guard lock(g_linkMutex);
        link = g_link;
    }
    if (!info || !link)
        return 1;
    _DownloadInfo report;
    std::memcpy(&report, info, sizeof report);
    link->report(report.stage, report.percent);
    return 1;
}

} // namespace tallowick
