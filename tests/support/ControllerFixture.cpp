/*
 * Implements the controller test rig and a recorder of trace lines. The recorder's listener holds
 * shared pointers to the mutex and the line list, so the state it writes stays valid whichever of
 * trace and recorder lives longer. The rig resets the fake agent when built. It sends messages by
 * delivering them to the channel and running pending tasks. On destruction it drops the controller
 * first, then runs whatever that left pending.
 */
#include "ControllerFixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "BuildPaths.h"

namespace tallowick::test {

TraceRecorder::TraceRecorder(platform::Trace& trace) {
    // Captures copies of the shared pointers rather than this, so the listener still has valid
    // state if the recorder is destroyed while the trace keeps calling it.
    trace.addListener([mutex = m_mutex, lines = m_lines](const std::string& line) {
        std::lock_guard lock(*mutex);
        lines->push_back(line);
    });
}

std::vector<std::string> TraceRecorder::lines() const {
    std::lock_guard lock(*m_mutex);
    return *m_lines;
}

bool TraceRecorder::contains(const std::string& line) const {
    return count(line) > 0;
}

std::size_t TraceRecorder::count(const std::string& line) const {
    std::lock_guard lock(*m_mutex);
    return static_cast<std::size_t>(std::count(m_lines->begin(), m_lines->end(), line));
}

void TraceRecorder::clear() {
    std::lock_guard lock(*m_mutex);
    m_lines->clear();
}

ControllerRig::ControllerRig(platform::HeadlessMainLoop::Clock clock)
    : ServiceRig(root.path(), build::resources, clock) {
    fakeagent::reset();
}

ControllerRig::~ControllerRig() {
    control.reset();
    loop.runPending();
}

void ControllerRig::startController() {
    control = ServiceRig::startController(windows.windowSet());
}

void ControllerRig::send(const plist::Dictionary& message) {
    channel.deliver(platform::makeMessageEvent(message));
    loop.runPending();
}

bool ControllerRig::runUntil(const std::function<bool()>& done, double seconds) {
    return loop.runUntil(done, seconds);
}

plist::Dictionary updateMessage(int mode) {
    return plist::Dictionary{
        {"CMD_ID", 2},
        {"OS", "Linux"},
        {"DEVICE_TYPE", "QV230"},
        {"UI_VERSION", "UI 1.0"},
        {"FW_VERSION", "FW 1.0"},
        {"UNSIGNED_ID", "ID-42"},
        {"CLIENT_GROUP", "group"},
        {"LANGUAGE", "en"},
        {"EXTERN_PARA", "extra"},
        {"UPDATE_MODE", mode},
    };
}

} // namespace tallowick::test
