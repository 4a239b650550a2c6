#pragma once
// Every service a controller needs, each by its test backend (nothing outside the root is
// touched), over a root folder and a main loop of the given kind; and the controller started on
// them as the program starts it. The unit tests, the fuzz targets and the benchmarks build on
// it; it needs no test framework.

#include <memory>
#include <string>
#include <utility>

#include "RecordingSleepInhibitor.h"
#include "ScriptedEnvironment.h"
#include "StepRunner.h"
#include "core/UpdateControl.h"
#include "platform/Trace.h"

namespace tallowick::test {

template <typename Loop> struct ServiceRig {
    template <typename... LoopArguments>
    ServiceRig(const std::string& rootPath, std::string resources, LoopArguments&&... loopArguments)
        : fs(rootPath), loop(std::forward<LoopArguments>(loopArguments)...),
          bundle(std::move(resources), "/usr/libexec/tallowick") {
        userDefaults.languages = {"en"};
    }
    ServiceRig(const ServiceRig&) = delete;
    ServiceRig& operator=(const ServiceRig&) = delete;

    // Creates the controller as the program does: init, connections, awakeFromNib,
    // applicationWillFinishLaunching.
    std::unique_ptr<UpdateControl> startController(const platform::WindowSet& windowSet) {
        std::unique_ptr<UpdateControl> control = UpdateControl::init(services);
        control->connectInterface(windowSet);
        control->awakeFromNib();
        control->applicationWillFinishLaunching();
        return control;
    }

    platform::FileSystem fs;
    std::shared_ptr<platform::CaptureLogSink> logSink =
        std::make_shared<platform::CaptureLogSink>();
    platform::Log log{logSink};
    Loop loop;
    platform::StaticWorkspace workspace;
    platform::StaticUserDefaults userDefaults;
    platform::Bundle bundle;
    platform::DirectMessageChannel channel;
    platform::CountingSound sound;
    platform::RecordingShell shell;
    platform::ScriptedAuthorization authorization;
    platform::PosixDynamicLibrary dynamicLibrary{fs};
    StepRunner background{loop};
    ScriptedEnvironment environment;
    RecordingSleepInhibitor sleepInhibitor;
    platform::Platform services{
        loop,  fs,    log,           workspace,      userDefaults, bundle,      channel,
        sound, shell, authorization, dynamicLibrary, background,   environment, sleepInhibitor};
    platform::Trace trace;
};

} // namespace tallowick::test
