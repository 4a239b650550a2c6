#pragma once
// The Qt window set as the program sees it: a module of its own (tallowick_qt.so), loaded only
// when the Qt windows are asked for, so that a headless run neither maps nor initialises Qt and
// the libraries below it. The session owns the application object and its main loop; the
// windows of the interface description are loaded into the shared layer once it exists.

#include "platform/BackendOnly.h"

#include <string>

#include "platform/MainLoop.h"
#include "platform/layer/WindowLayer.h"

namespace tallowick::platform {

class QtSession {
public:
    virtual ~QtSession() = default;
    virtual MainLoop& mainLoop() = 0;
    // Builds the windows and sheets of the interface description over the layer; false, with
    // the reason, when a control is missing or of another kind.
    virtual bool loadWindows(WindowLayer& layer, const std::string& description,
                             std::string& error) = 0;
    // Takes the windows down; the session and its loop stay.
    virtual void unloadWindows() = 0;
};

// The module's one entry point: a new session over the program's arguments (Qt may take some
// of its own out of them), or none when Qt cannot start.
using QtSessionEntry = QtSession* (*)(int* argc, char** argv);
inline constexpr const char* kQtSessionEntry = "tallowick_qt_session";
inline constexpr const char* kQtSessionModule = "tallowick_qt.so";

} // namespace tallowick::platform
