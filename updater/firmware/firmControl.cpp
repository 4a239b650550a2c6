// The flashing controller: the platform library loader and the flashing run.

#include "firmware/firmControl.h"

#include <cstring>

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

// The flashing controller whose library reports through getDownloadInfo.
std::atomic<firmControl*> g_reporting{nullptr};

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

firmControl::firmControl(const platform::Platform& platform)
    : m_platform(platform),
      m_reports(
          platform.mainLoop,
          [](StageReports& waiting, StageReports&& incoming) {
              for (int stage : incoming.stages)
                  if (waiting.stages.empty() || waiting.stages.back() != stage)
                      waiting.stages.push_back(stage); // a repeated stage adds no line
              waiting.percent = incoming.percent;
          },
          [](StageReports& batch) {
              if (UpdateControl* control = pUpdateControl.load())
                  control->UpdateFWProcessBatch(batch.stages, batch.percent);
          }) {
    firmControl* none = nullptr;
    g_reporting.compare_exchange_strong(none, this);
}

firmControl::~firmControl() {
    if (m_worker.joinable())
        m_worker.join();
    firmControl* mine = this;
    g_reporting.compare_exchange_strong(mine, nullptr);
    m_platform.dynamicLibrary.close(dunlib_handle);
    m_platform.dynamicLibrary.close(milib_handle);
}

void firmControl::report(int stage, int percent) {
    m_reports.post(StageReports{{stage}, static_cast<double>(percent)});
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
    const std::string model = options.stringValue("platform");
    if (!loadDylib(model))
        return false;
    // A platform without a flashing library leaves the entry points unset: never call them.
    if (!ui_download_fun.download || !ui_download_fun.initialize ||
        !ui_download_fun.registerEvent || !ui_download_fun.checkPlatform) {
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
    // The library may report from the moment it has the callbacks.
    g_reporting = this;
    if (call(ui_download_fun.registerEvent, &dun_download_fun) == 1) {
        log.line("function register ok");
    } else {
        log.line("function register not successful");
        return false;
    }
    std::int32_t platformId = getPlatForm(model);
    if (call(ui_download_fun.checkPlatform, &platformId) != 0) {
        log.line("platform is correct");
    } else {
        log.line("platform is not correct,the dylib is not correct");
        return false;
    }

    // A run started earlier has reported its result; its thread is gone or about to be.
    if (m_worker.joinable())
        m_worker.join();
    m_worker = std::thread([this] { download(); });
    return true;
}

void firmControl::download() {
    const int result = call(ui_download_fun.download, this) == 1 ? 1 : 0;
    m_platform.mainLoop.post([result] {
        if (UpdateControl* control = pUpdateControl.load())
            control->UpdateFWResult(result);
    });
}

extern "C" int getDownloadInfo(void* info) {
    firmControl* reporting = g_reporting.load();
    if (!info || !reporting)
        return 1;
    _DownloadInfo report;
    std::memcpy(&report, info, sizeof report);
    reporting->report(report.stage, report.percent);
    return 1;
}

} // namespace tallowick
