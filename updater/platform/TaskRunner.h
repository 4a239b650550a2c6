#pragma once
// Work that would block the UI thread (unpacking an archive, starting a program, asking for a
// password) runs here, one job at a time in the order given; each job's continuation is then
// posted to the UI thread, so the windows stay responsive and the order of effects is kept.
//
// A job that throws ends there, never the program: the runner catches whatever it threw, tells
// its failure handler one line that says what, and posts the continuation all the same. A job
// hands its outcome to its continuation through what it set, and a job that threw set nothing,
// so its step ends as a failure; the runner goes on with the next job.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace tallowick::platform {

class MainLoop;

class TaskRunner {
public:
    using Job = std::function<void()>;
    // Told, on the thread that ran the job, that it threw: one line for the log.
    using JobFailed = std::function<void(std::string_view line)>;
    virtual ~TaskRunner() = default;
    // Runs `work` away from the UI thread, then posts `then` to the UI thread.
    virtual void run(Job work, Job then) = 0;
    // Waits until every job given so far has run (their continuations may still be queued).
    virtual void waitIdle() = 0;
    // A named point that a job has reached, on the thread that runs it ("continuation" just
    // before a continuation is posted). A runner may hold the job there (tests); by default it
    // goes on at once.
    virtual void checkpoint(std::string_view /*point*/) {}
};

// Runs `work`, catching whatever it throws: false when it threw, after telling `failed` (or,
// without one, writing the line to the program's log on standard error and syslog).
bool runCatching(const TaskRunner::Job& work, const TaskRunner::JobFailed& failed) noexcept;

// One worker thread; its destructor waits for the jobs given so far.
class ThreadTaskRunner : public TaskRunner {
public:
    explicit ThreadTaskRunner(MainLoop& loop, JobFailed failed = {});
    ~ThreadTaskRunner() override;
    ThreadTaskRunner(const ThreadTaskRunner&) = delete;
    ThreadTaskRunner& operator=(const ThreadTaskRunner&) = delete;
    void run(Job work, Job then) override;
    void waitIdle() override;

private:
    void workerLoop();

    MainLoop& m_loop;
    const JobFailed m_failed;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<Job, Job>> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace tallowick::platform
