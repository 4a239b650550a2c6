/*
 * Polls a tool process on a repeating timer; once its end is seen on two ticks in a row, stops the
 * timer, drops the held sleep lock and reports exit code and authorization status.
 */
#include "installer/EngineWatch.h"

namespace tallowick {

EngineWatch::EngineWatch(platform::MainLoop& loop, std::unique_ptr<platform::ToolProcess> process,
                         Ended ended, std::unique_ptr<platform::SleepLock> held, double interval)
    : m_process(std::move(process)), m_ended(std::move(ended)), m_held(std::move(held)) {
    m_timer = loop.scheduleTimer(interval, true, [this](platform::Timer&) { look(); });
}

EngineWatch::~EngineWatch() {
    m_timer->invalidate();
}

void EngineWatch::look() {
    if (!m_process->hasEnded())
        return;
    // The first tick that sees the end only marks it; the report waits one more interval.
    if (!m_seenEnded) {
        m_seenEnded = true;
        return;
    }
    m_timer->invalidate();
    m_held.reset();
    m_ended(m_process->exitCode(), m_process->authorizationStatus());
}

} // namespace tallowick
