/*
 * Runs posted tasks and scheduled timers on one thread, against either the real loop clock or a
 * virtual clock that only advance() moves. post() may be called from any thread: it appends to a
 * mutex-guarded deque and wakes the condition variable. Timers sit in a min-heap ordered by due
 * time, then by sequence number, and only the UI thread touches that heap. runPending() alternates
 * rounds of queued tasks and due timers until a round does nothing; run(), runUntil() and
 * advance() build on it and sleep on the condition variable between rounds.
 */
#include "platform/headless/HeadlessMainLoop.h"

#include <algorithm>
#include <cmath>

#include "platform/LoopClock.h"

namespace tallowick::platform {

// The heap holds one shared_ptr to each timer and the caller holds another, so invalidate() from
// either side only clears m_valid. The heap drops the entry later, when that entry reaches the
// top.
class HeadlessMainLoop::HeapTimer : public Timer {
public:
    HeapTimer(double interval, bool repeats, TimerAction action)
        : m_interval(interval), m_repeats(repeats), m_action(std::move(action)) {}
    void invalidate() override {
        m_valid = false;
        m_action = nullptr; // drop what the action holds, as NSTimer releases its target
    }
    bool isValid() const override { return m_valid; }
    double interval() const override { return m_interval; }
    bool repeats() const override { return m_repeats; }

    // A one-shot timer is invalidated before its action runs, so inside its own action it already
    // reads as invalid.
    void fire() {
        if (!m_valid)
            return;
        TimerAction action = m_action; // the action may invalidate this timer
        if (!m_repeats)
            invalidate();
        if (action)
            action(*this);
    }

private:
    double m_interval;
    bool m_repeats;
    TimerAction m_action;
    bool m_valid = true;
};

HeadlessMainLoop::HeadlessMainLoop(Clock clock)
    : m_clock(clock), m_start(loopClockSeconds()), m_uiThread(std::this_thread::get_id()) {}

HeadlessMainLoop::~HeadlessMainLoop() = default;

// Returns the task's 1-based position among all posts ever made. The notify comes after the lock
// is released, so the woken thread can take the mutex at once.
std::uint64_t HeadlessMainLoop::post(Task task) {
    std::uint64_t place = 0;
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        place = ++m_posted;
    }
    m_wake.notify_one();
    return place;
}

std::uint64_t HeadlessMainLoop::lastPosted() const {
    std::lock_guard lock(m_mutex);
    return m_posted;
}

std::shared_ptr<Timer> HeadlessMainLoop::scheduleTimer(double seconds, bool repeats,
                                                       TimerAction action) {
    // NSTimer takes a non-positive interval as 0.1 ms.
    const double interval = seconds > 0 ? seconds : 0.0001;
    auto timer = std::make_shared<HeapTimer>(interval, repeats, std::move(action));
    // The due time is on the loop's own clock. m_seq breaks ties, so timers due at the same
    // instant fire in the order they were scheduled.
    m_timers.push(Due{now() + interval, m_seq++, timer});
    // Expired entries are swept only once the list passes 64, which bounds its growth without a
    // sweep on every call.
    if (m_allTimers.size() > 64)
        std::erase_if(m_allTimers, [](const std::weak_ptr<HeapTimer>& w) { return w.expired(); });
    m_allTimers.push_back(timer);
    // Wakes a sleeping run() so it recomputes its wait against a due time that may be earlier than
    // the one it was waiting for.
    m_wake.notify_one();
    return timer;
}

double HeadlessMainLoop::now() const {
    if (m_clock == Clock::Virtual)
        return m_virtualNow;
    // Real time counts from construction, so loop times start near 0 on both clocks.
    return loopClockSeconds() - m_start;
}

// Waits are relative to now, so a suspend in between does not shift them.
std::chrono::steady_clock::time_point HeadlessMainLoop::wakeTime(double loopTime) const {
    // An overdue time wakes at once. A far-off time, or INFINITY, wakes after an hour at most, and
    // the loop then recomputes. For example, due 12.5 with now() at 10 gives a wake 2.5 s of
    // steady time from now.
    const double wait = std::clamp(loopTime - now(), 0.0, 3600.0);
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(wait));
}

bool HeadlessMainLoop::isUIThread() const {
    // Atomic because bindToCurrentThread() may run on another thread while isUIThread() is being
    // asked.
    return std::this_thread::get_id() == m_uiThread.load();
}

void HeadlessMainLoop::bindToCurrentThread() {
    m_uiThread = std::this_thread::get_id();
}

// Moves the front task out under the lock and runs it outside the lock, so a task may post() more
// without deadlocking. Returns false when the queue was empty.
bool HeadlessMainLoop::runOneTask() {
    Task task;
    {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty())
            return false;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
    }
    task();
    return true;
}

double HeadlessMainLoop::nextTimerDue() const {
    // The top entry may be an invalidated timer not yet popped, so this can be earlier than any
    // live timer.
    return m_timers.empty() ? INFINITY : m_timers.top().at;
}

// Fires at most one valid timer due at or before `until`, popping any invalidated entries it finds
// at the top on the way. Returns whether a timer fired.
bool HeadlessMainLoop::fireOneDueTimer(double until) {
    while (!m_timers.empty()) {
        Due due = m_timers.top();
        if (!due.timer->isValid()) {
            m_timers.pop();
            continue;
        }
        if (due.at > until)
            return false;
        m_timers.pop();
        if (due.timer->repeats()) {
            // The next firing keeps the timer's own schedule; missed firings are skipped.
            double next = due.at + due.timer->interval();
            // On the real clock a late timer skips ahead rather than catching up: interval 1, due
            // 2 and until 4.3 give next 5.3, not 3. On the virtual clock next stays at due plus
            // interval, so advance() fires every period in order.
            if (next <= until && m_clock == Clock::Real)
                next = until + due.timer->interval();
            m_timers.push(Due{next, m_seq++, due.timer});
        }
        // The clock jumps to the firing time so the action sees now() equal to its due time.
        // std::max keeps the clock from moving backwards.
        if (m_clock == Clock::Virtual)
            m_virtualNow = std::max(m_virtualNow, due.at);
        // Fired after the repeat is re-queued, so an action that invalidates its timer also
        // cancels that queued repeat.
        due.timer->fire();
        return true;
    }
    return false;
}

std::size_t HeadlessMainLoop::runPending() {
    std::size_t ran = 0;
    for (;;) {
        // One round runs the tasks queued when it began, then the timers that are due, so
        // that tasks posted without pause never keep the timers waiting.
        std::size_t queued;
        {
            std::lock_guard lock(m_mutex);
            // Snapshot of the count; tasks posted during this round wait for the next round.
            queued = m_tasks.size();
        }
        bool any = false;
        for (; queued > 0 && runOneTask(); --queued) {
            ++ran;
            any = true;
        }
        // Timers due by the current time, including ones the tasks above just scheduled with a
        // zero interval.
        while (fireOneDueTimer(now())) {
            ++ran;
            any = true;
        }
        // Ends when a whole round ran no task and fired no timer.
        if (!any)
            return ran;
    }
}

void HeadlessMainLoop::advance(double seconds) {
    // Each timer due up to the target fires one at a time, with pending work drained after each.
    // The clock then lands on the target. Example: at 0 with a 1 s repeating timer, advance(2.5)
    // fires at 1 and at 2 and ends at 2.5.
    const double target = m_virtualNow + seconds;
    runPending();
    while (fireOneDueTimer(target))
        runPending();
    m_virtualNow = target;
    runPending();
}

// The timeout is measured in steady time on both clocks. On the virtual clock no timer shortens
// the wait, so only a new task or the deadline ends it.
bool HeadlessMainLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
        runPending();
        if (done())
            return true;
        std::unique_lock lock(m_mutex);
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        auto wakeAt = deadline;
        if (m_clock == Clock::Real && !m_timers.empty())
            wakeAt = std::min(wakeAt, wakeTime(nextTimerDue()));
        // The predicate is checked under the lock, so a task posted after runPending() returned is
        // still seen. A wake caused by a timer just loops around to run it.
        m_wake.wait_until(lock, wakeAt, [&] { return !m_tasks.empty(); });
    }
}

// Takes the calling thread as the UI thread and loops until quit().
void HeadlessMainLoop::run() {
    bindToCurrentThread();
    while (!m_quit.load()) {
        runPending();
        std::unique_lock lock(m_mutex);
        // Checked again under the mutex that quit() sets it under, so a quit between the loop test
        // and the wait is not missed.
        if (m_quit.load())
            break;
        if (!m_tasks.empty())
            continue;
        // On the virtual clock timers never wake the loop; only a task or quit() does.
        const double due = m_clock == Clock::Real ? nextTimerDue() : INFINITY;
        if (std::isinf(due)) {
            m_wake.wait(lock, [&] { return !m_tasks.empty() || m_quit.load(); });
        } else {
            m_wake.wait_until(lock, wakeTime(due),
                              [&] { return !m_tasks.empty() || m_quit.load(); });
        }
    }
}

void HeadlessMainLoop::quit() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
}

std::size_t HeadlessMainLoop::validTimerCount() const {
    // Counts timers still held somewhere, by the heap or by a caller, and not invalidated.
    return static_cast<std::size_t>(std::count_if(m_allTimers.begin(), m_allTimers.end(),
                                                  [](const std::weak_ptr<HeapTimer>& w) {
                                                      auto t = w.lock();
                                                      return t && t->isValid();
                                                  }));
}

} // namespace tallowick::platform
