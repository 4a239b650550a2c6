#pragma once
// A scripted user: reads a file line by line and acts on the window set as a person at the
// screen would, whatever backend draws it.
//
//   wait PATTERN [SECONDS]          until a trace line matching PATTERN (an extended regular
//                                   expression) is written after the previous match; fails
//                                   loudly after SECONDS (default 30)
//   click FIELD                     clicks a button by its field name
//   close FIELD                     the close box of a window (not a sheet) by its field name
//   table FIELD click ROW COLUMN    clicks a table cell (row number, column identifier)
//   table FIELD select ROW          selects a table row
//   sleep SECONDS
//   # comment
//
// A click on a control a person could not reach (its window hidden or covered by a sheet, the
// button disabled) does nothing, as on a screen; the close box follows the layer's rule. Names are
// checked against the control lists on the pilot's thread; every action runs on the UI thread.

#include "platform/BackendOnly.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/layer/Trace.h"
#include "platform/layer/WindowLayer.h"

namespace tallowick::platform {

class Pilot {
public:
    // `onFailure` runs (on the pilot's thread) with the reason when a step fails.
    Pilot(std::string scriptPath, MainLoop& loop, WindowLayer& windows, Trace& trace,
          std::function<void(const std::string&)> onFailure);
    ~Pilot();
    Pilot(const Pilot&) = delete;
    Pilot& operator=(const Pilot&) = delete;

    void start();
    // Stops a running script (a wait in progress ends at once).
    void stop();

private:
    void run();
    bool step(const std::string& line, std::string& error);
    bool waitFor(const std::string& pattern, double seconds, std::string& error);
    bool onUIThread(const std::function<bool()>& action);

    std::string m_scriptPath;
    MainLoop& m_loop;
    WindowLayer& m_windows;
    std::function<void(const std::string&)> m_onFailure;
    Trace& m_trace;
    std::size_t m_listener = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::size_t m_cursor = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace tallowick::platform
