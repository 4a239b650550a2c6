#pragma once
// The controller over the headless window set, started as the program starts it, with test
// backends that touch nothing outside its root: what the targets that feed the controller
// messages and files share.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ServiceRig.h"
#include "platform/headless/HeadlessMainLoop.h"
#include "platform/headless/HeadlessWindowSet.h"

namespace tallowick::fuzz {

// A new folder in the temporary folder; `pattern` ends in "XXXXXX".
inline std::string makeTempFolder(const char* pattern) {
    std::string path = (std::filesystem::temp_directory_path() / pattern).string();
    if (!::mkdtemp(path.data()))
        std::abort();
    return path;
}

struct FuzzController : test::ServiceRig<platform::HeadlessMainLoop> {
    FuzzController(const std::string& root, const std::string& resources)
        : ServiceRig(root, resources, platform::HeadlessMainLoop::Clock::Virtual) {}
    void start() { control = startController(windows.windowSet()); }

    platform::HeadlessWindowSet windows{loop, trace};
    std::unique_ptr<UpdateControl> control;
};

} // namespace tallowick::fuzz
