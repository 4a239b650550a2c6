#pragma once
// The controller over the headless window set, started as the program starts it, with test
// backends that touch nothing outside its root: what the targets that feed the controller
// messages and files share.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/UpdateControl.h"
#include "platform/Trace.h"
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

struct FuzzController {
    FuzzController(std::string root, const std::string& resources)
        : rootPath(std::move(root)), bundle(resources) {
        userDefaults.languages = {"en"};
    }
    // Creates the controller: init, connections, awakeFromNib, applicationWillFinishLaunching.
    void start() {
        control = UpdateControl::init(services);
        control->connectInterface(windows.windowSet());
        control->awakeFromNib();
        control->applicationWillFinishLaunching();
    }

    std::string rootPath;
    platform::FileSystem fs{rootPath};
    platform::Log log{std::make_shared<platform::CaptureLogSink>()};
    platform::HeadlessMainLoop loop{platform::HeadlessMainLoop::Clock::Virtual};
    platform::StaticWorkspace workspace;
    platform::StaticUserDefaults userDefaults;
    platform::Bundle bundle;
    platform::DirectMessageChannel channel;
    platform::CountingSound sound;
    platform::RecordingShell shell;
    platform::ScriptedAuthorization authorization;
    platform::PosixDynamicLibrary dynamicLibrary{fs};
    platform::InlineTaskRunner background;
    platform::Platform services{loop,    fs,    log,   workspace,     userDefaults,   bundle,
                                channel, sound, shell, authorization, dynamicLibrary, background};
    platform::Trace trace;
    platform::HeadlessWindowSet windows{loop, trace};
    std::unique_ptr<UpdateControl> control;
};

} // namespace tallowick::fuzz
