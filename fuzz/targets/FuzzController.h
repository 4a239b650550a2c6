#pragma once
// The controller over the headless window set, started as the program starts it, with test
// backends that touch nothing on the machine: its files are held in memory. What the targets
// that feed the controller messages and files share.

#include <memory>
#include <string>

#include "MemoryFileSystem.h"
#include "ServiceRig.h"
#include "platform/headless/HeadlessMainLoop.h"
#include "platform/headless/HeadlessWindowSet.h"

namespace tallowick::fuzz {

struct FuzzController : test::ServiceRig<platform::HeadlessMainLoop, test::MemoryFileSystem> {
    explicit FuzzController(const std::string& resources)
        : ServiceRig("/", resources, platform::HeadlessMainLoop::Clock::Virtual) {}
    void start() { control = startController(windows.windowSet()); }

    platform::HeadlessWindowSet windows{loop, trace};
    std::unique_ptr<UpdateControl> control;
};

} // namespace tallowick::fuzz
