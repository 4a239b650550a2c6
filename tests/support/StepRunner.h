#pragma once
// The background runner of the test rigs. It runs each job and its continuation at once on the
// calling thread (where order alone matters), or, once threaded() is called, on the real runner
// thread, where a test can hold a job at a named checkpoint ("unpacking", "authorization",
// "engine", "continuation") to put a message, a click or the controller's end in between.
// Waiting for the runner to be idle lets every held job go on, as the program's end does.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "InlineTaskRunner.h"
#include "platform/TaskRunner.h"

namespace tallowick::test {

class HoldingTaskRunner : public platform::ThreadTaskRunner {
public:
    using ThreadTaskRunner::ThreadTaskRunner;
    ~HoldingTaskRunner() override;
    HoldingTaskRunner(const HoldingTaskRunner&) = delete;
    HoldingTaskRunner& operator=(const HoldingTaskRunner&) = delete;

    // The next job to reach `point` waits there until release().
    void holdAt(std::string point);
    // True once a job waits at `point` (bounded real-time wait).
    bool waitHeld(const std::string& point, double seconds = 5.0);
    // Lets a held job go on; no further holds until the next holdAt.
    void release();

    void checkpoint(std::string_view point) override;
    void waitIdle() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string, std::less<>> m_holds;
    std::string m_held; // the point a job waits at, empty when none
};

class StepRunner : public platform::TaskRunner {
public:
    explicit StepRunner(platform::MainLoop& loop) : m_loop(loop) {}

    // From now on jobs run on a real runner thread that can hold them (call before the
    // controller starts).
    HoldingTaskRunner& threaded();

    void run(Job work, Job then) override;
    void waitIdle() override;
    void checkpoint(std::string_view point) override;

private:
    platform::MainLoop& m_loop;
    test::InlineTaskRunner m_inline;
    std::unique_ptr<HoldingTaskRunner> m_thread;
};

inline HoldingTaskRunner::~HoldingTaskRunner() {
    release();
}

inline void HoldingTaskRunner::holdAt(std::string point) {
    std::lock_guard lock(m_mutex);
    m_holds.insert(std::move(point));
}

inline bool HoldingTaskRunner::waitHeld(const std::string& point, double seconds) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return m_held == point; });
}

inline void HoldingTaskRunner::release() {
    {
        std::lock_guard lock(m_mutex);
        m_holds.clear();
        m_held.clear();
    }
    m_changed.notify_all();
}

inline void HoldingTaskRunner::checkpoint(std::string_view point) {
    std::unique_lock lock(m_mutex);
    const auto hold = m_holds.find(point);
    if (hold == m_holds.end())
        return;
    m_holds.erase(hold);
    m_held = std::string(point);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_held != point; });
}

inline void HoldingTaskRunner::waitIdle() {
    release();
    ThreadTaskRunner::waitIdle();
}

inline HoldingTaskRunner& StepRunner::threaded() {
    if (!m_thread)
        m_thread = std::make_unique<HoldingTaskRunner>(m_loop);
    return *m_thread;
}

inline void StepRunner::run(Job work, Job then) {
    if (m_thread)
        m_thread->run(std::move(work), std::move(then));
    else
        m_inline.run(std::move(work), std::move(then));
}

inline void StepRunner::waitIdle() {
    if (m_thread)
        m_thread->waitIdle();
}

inline void StepRunner::checkpoint(std::string_view point) {
    if (m_thread)
        m_thread->checkpoint(point);
}

} // namespace tallowick::test
