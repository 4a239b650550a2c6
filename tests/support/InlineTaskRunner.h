#pragma once
// A background runner without a thread: each job and its continuation run at once, on the
// calling thread.

#include <utility>

#include "platform/TaskRunner.h"

namespace tallowick::test {

class InlineTaskRunner : public platform::TaskRunner {
public:
    explicit InlineTaskRunner(JobFailed failed = {}) : m_failed(std::move(failed)) {}
    void run(Job work, Job then) override {
        platform::runCatching(work, m_failed);
        then();
    }
    void waitIdle() override {}

private:
    JobFailed m_failed;
};

} // namespace tallowick::test
