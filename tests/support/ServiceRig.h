#pragma once
// Every service a controller needs, each by its test backend (nothing outside the root is
// touched), over a root folder and a main loop of the given kind, with the real files under the
// root or files held in memory; and the controller started on them as the program starts it. The
// unit tests, the fuzz targets and the benchmarks build on it; it needs no test framework.

#include <memory>
#include <string>
#include <utility>

#include "CaptureLogSink.h"
#include "RecordingShell.h"
#include "RecordingSleepInhibitor.h"
#include "ScriptedAuthorization.h"
#include "ScriptedEnvironment.h"
#include "StaticServices.h"
#include "StepRunner.h"
#include "core/UpdateControl.h"
#include "platform/layer/Trace.h"
#include "platform/posix/DirectoryBundle.h"
#include "platform/posix/PosixFileSystem.h"

namespace tallowick::test {

template <typename Loop, typename Files = platform::PosixFileSystem> struct ServiceRig {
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

    Files fs;
    std::shared_ptr<test::CaptureLogSink> logSink = std::make_shared<test::CaptureLogSink>();
    platform::Log log{logSink};
    Loop loop;
    test::StaticWorkspace workspace;
    test::StaticUserDefaults userDefaults;
    platform::DirectoryBundle bundle;
    platform::DirectMessageChannel channel;
    test::CountingSound sound;
    test::RecordingShell shell;
    test::ScriptedAuthorization authorization;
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
