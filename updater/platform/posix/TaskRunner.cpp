#include "platform/TaskRunner.h"

#include <exception>
#include <string>

#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/posix/SystemLog.h"

namespace tallowick::platform {

namespace {

// Without a handler of its own, a runner writes to a log of the program's name, made the first
// time a job fails and kept to the end.
void logToSystem(std::string_view line) {
    static Log log(makeSystemLogSink("Tallowick"));
    log.line(line);
}

} // namespace

bool runCatching(const TaskRunner::Job& work, const TaskRunner::JobFailed& failed) noexcept {
    std::string line;
    try {
        try {
            work();
            return true;
        } catch (const std::exception& e) {
            line = std::string("A background job failed: ") + e.what();
        } catch (...) {
            line = "A background job failed: an unknown exception";
        }
        if (failed)
            failed(line);
        else
            logToSystem(line);
    } catch (...) {
        // Making or writing the line failed as well; the job has ended all the same.
    }
    return false;
}

ThreadTaskRunner::ThreadTaskRunner(MainLoop& loop, JobFailed failed)
    : m_loop(loop), m_failed(std::move(failed)) {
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
        // A job that threw still has its continuation: the step ends, as a failure.
        runCatching(work, m_failed);
        checkpoint("continuation");
        m_loop.post(std::move(then));
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace tallowick::platform
