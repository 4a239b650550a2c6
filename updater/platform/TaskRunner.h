#pragma once
// Work that would block the UI thread (unpacking an archive, starting a program, asking for a
// password) runs here, one job at a time in the order given; each job's continuation is then
// posted to the UI thread, so the windows stay responsive and the order of effects is kept.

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

// One worker thread; its destructor waits for the jobs given so far.
class ThreadTaskRunner : public TaskRunner {
public:
    explicit ThreadTaskRunner(MainLoop& loop);
    ~ThreadTaskRunner() override;
    ThreadTaskRunner(const ThreadTaskRunner&) = delete;
    ThreadTaskRunner& operator=(const ThreadTaskRunner&) = delete;
    void run(Job work, Job then) override;
    void waitIdle() override;

private:
    void workerLoop();

    MainLoop& m_loop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<Job, Job>> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_worker;
};

// Runs each job and its continuation at once, on the calling thread (tests).
class InlineTaskRunner : public TaskRunner {
public:
    void run(Job work, Job then) override {
        work();
        then();
    }
    void waitIdle() override {}
};

} // namespace tallowick::platform
