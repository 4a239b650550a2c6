#include "platform/TaskRunner.h"

#include "platform/MainLoop.h"

namespace tallowick::platform {

ThreadTaskRunner::ThreadTaskRunner(MainLoop& loop) : m_loop(loop) {
    m_worker = std::thread([this] { workerLoop(); });
}

ThreadTaskRunner::~ThreadTaskRunner() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

void ThreadTaskRunner::run(Job work, Job then) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.emplace_back(std::move(work), std::move(then));
    }
    m_changed.notify_all();
}

void ThreadTaskRunner::waitIdle() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

void ThreadTaskRunner::workerLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // stopping, and every job given has run
        auto [work, then] = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        work();
        checkpoint("continuation");
        m_loop.post(std::move(then));
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace tallowick::platform
