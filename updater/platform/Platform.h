#pragma once
// The services the logic reaches the outside world through, chosen at start.

#include "platform/Authorization.h"
#include "platform/Bundle.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/MessageChannel.h"
#include "platform/ProcessEnvironment.h"
#include "platform/Shell.h"
#include "platform/SleepInhibitor.h"
#include "platform/Sound.h"
#include "platform/TaskRunner.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

namespace tallowick::platform {

struct Platform {
    MainLoop& mainLoop;
    const FileSystem& fileSystem;
    Log& log;
    const Workspace& workspace;
    const UserDefaults& userDefaults;
    const Bundle& bundle;
    MessageChannel& messageChannel;
    Sound& sound;
    Shell& shell;
    Authorization& authorization;
    DynamicLibrary& dynamicLibrary;
    TaskRunner& background; // blocking work away from the UI thread
    const ProcessEnvironment& environment;
    SleepInhibitor& sleepInhibitor; // holds off sleep and shutdown while a step must not be cut
};

} // namespace tallowick::platform
