// The property-list files the program reads from disk, through the code that reads them:
// UpdateCfg.plist (configuration and languages), LastDownload.plist (the last description
// evaluated, read when a check finds a new version) and PlatformMap.plist (a modem model's
// flashing library). The first byte picks the file; the rest is its content, XML or binary.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BuildPaths.h"
#include "FakeAgent.h"
#include "FuzzController.h"
#include "TempRoot.h"
#include "firmware/firmControl.h"
#include "platform/SystemPaths.h"

using namespace tallowick;

namespace {

constexpr const char* kDescription =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UpdateInfo><UpdateFile "
    "Filename=\"CMUpdatePackage.zip\" "
    "Version=\"2\" Size=\"10\" PriorityFlag=\"1\" Description=\"d\"/><UpdateFile "
    "Filename=\"FirmwareUpdatePackage.zip\" Version=\"3\" Size=\"10\" PriorityFlag=\"0\" "
    "Description=\"f\"/></UpdateInfo>\n";

// A controller over files in memory, and a resources folder of its own on disk for
// PlatformMap.plist, which the bundle reads.
struct Rig : fuzz::FuzzController {
    Rig() : FuzzController(resourcesFolder()) {
        const std::filesystem::path source(test::build::resources);
        std::filesystem::copy(source / "lang", std::filesystem::path(resourcesFolder()) / "lang",
                              std::filesystem::copy_options::recursive);
        start();
        fs.createDirectories(kDownloadFolder);
        fs.createDirectories(kConfigFolder);
        fs.writeFileAtomically(kDescriptionPath, kDescription);
    }
    static std::string resourcesFolder() {
        static const test::TempRoot folder("fuzz-plist-resources");
        return folder.path();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    if (size == 0)
        return 0;
    const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: // UpdateCfg.plist: the configuration, then a language looked up in it
        rig.fs.writeFileAtomically(kConfigPath, content);
        rig.control->LoadCfgFile();
        rig.control->LoadLanguage(std::string(data[0] & 0x10 ? "fr" : "en"), 1);
        rig.control->LoadLanguage(std::nullopt, 0);
        break;
    case 1: // LastDownload.plist: compared with the description when a new version is found
        rig.fs.writeFileAtomically(kLastDownloadPath, content);
        rig.control->m_UpdateState = STATE_CHECKING;
        rig.control->HaveNewVersion();
        rig.loop.runPending();
        break;
    default: { // PlatformMap.plist: a model that the built-in table does not know
        std::ofstream(std::filesystem::path(Rig::resourcesFolder()) / "PlatformMap.plist",
                      std::ios::binary | std::ios::trunc)
            << content;
        firmControl firmware(rig.services);
        (void)firmware.getPlatForm("QV299");
        break;
    }
    }
    // Nothing looks at the lines or the stand-in agent's calls; kept, they would grow with every
    // input.
    rig.logSink->clear();
    fakeagent::reset();
    return 0;
}
