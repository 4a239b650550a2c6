#pragma once
// The main loop on Qt's event loop: posted tasks run in their posting order from one queue that
// a queued invocation drains; timers are precise QTimers. Create it on the thread that runs the
// application object, after that object.

#include "platform/BackendOnly.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <QObject>

#include "platform/MainLoop.h"

class QEventLoop;

namespace tallowick::platform {

class QtMainLoop : public MainLoop {
public:
    QtMainLoop();
    ~QtMainLoop() override;
    QtMainLoop(const QtMainLoop&) = delete;
    QtMainLoop& operator=(const QtMainLoop&) = delete;

    std::uint64_t post(Task task) override;
    std::uint64_t lastPosted() const override;
    std::shared_ptr<Timer> scheduleTimer(double seconds, bool repeats, TimerAction action) override;
    double now() const override;
    bool isUIThread() const override;
    void run() override;
    void quit() override;

    // Timers that are still valid.
    std::size_t validTimerCount() const { return m_timers.size(); }

private:
    class QtTimer;
    void drain();
    void wake();

    const double m_start;
    const std::thread::id m_uiThread;
    QObject m_receiver; // lives on the UI thread; queued invocations and timers hang off it
    std::atomic<bool> m_quit{false};
    QEventLoop* m_running = nullptr; // UI thread only

    mutable std::mutex m_mutex;
    std::deque<Task> m_tasks;
    std::uint64_t m_posted = 0; // under m_mutex
    bool m_drainQueued = false; // under m_mutex

    // The valid timers, kept alive by the loop as the run loop keeps a scheduled NSTimer.
    std::map<const QtTimer*, std::shared_ptr<QtTimer>> m_timers; // UI thread only
};

} // namespace tallowick::platform
