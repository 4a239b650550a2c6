#pragma once
// The controller over the headless window set, started as the program starts it, with test
// backends that touch nothing outside its root: what the targets that feed the controller
// messages and files share.

#include <memory>
#include <string>
#include <string_view>

#include "ServiceRig.h"
#include "TempRoot.h"
#include "platform/headless/HeadlessMainLoop.h"
#include "platform/headless/HeadlessWindowSet.h"

namespace tallowick::fuzz {

// The controller's root folder: a base of its own, so that it is made before the services that
// live in it and removed after them.
struct FuzzRoot {
    explicit FuzzRoot(std::string_view prefix) : rootFolder(prefix) {}
    test::TempRoot rootFolder;
};

struct FuzzController : FuzzRoot, test::ServiceRig<platform::HeadlessMainLoop> {
    // The root is a new temporary folder whose name starts with `rootPrefix`.
    FuzzController(std::string_view rootPrefix, const std::string& resources)
        : FuzzRoot(rootPrefix),
          ServiceRig(rootFolder.path(), resources, platform::HeadlessMainLoop::Clock::Virtual) {}
    void start() { control = startController(windows.windowSet()); }

    platform::HeadlessWindowSet windows{loop, trace};
    std::unique_ptr<UpdateControl> control;
};

} // namespace tallowick::fuzz
