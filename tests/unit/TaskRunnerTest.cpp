// The background runners: a job that throws ends there, with one line for the log, its
// continuation still posted and the next job run; for the threaded runner and the inline one.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "InlineTaskRunner.h"
#include "platform/TaskRunner.h"
#include "platform/headless/HeadlessMainLoop.h"

using namespace tallowick::platform;

namespace {

using Lines = std::vector<std::string>;

// What the jobs and their failure handler left behind; jobs run on the runner's thread.
struct Record {
    std::mutex mutex;
    Lines failures;
    Lines events;
    Lines continued;
    void add(Lines& to, std::string line) {
        std::lock_guard lock(mutex);
        to.push_back(std::move(line));
    }
    Lines get(const Lines& from) {
        std::lock_guard lock(mutex);
        return from;
    }
};

enum class Kind { Threaded, Inline };

class TaskRunnerTest : public ::testing::TestWithParam<Kind> {
protected:
    TaskRunnerTest() {
        const TaskRunner::JobFailed failed = [this](std::string_view line) {
            record.add(record.failures, std::string(line));
        };
        if (GetParam() == Kind::Threaded)
            runner = std::make_unique<ThreadTaskRunner>(loop, failed);
        else
            runner = std::make_unique<tallowick::test::InlineTaskRunner>(failed);
    }

    // Runs every job given so far and their continuations.
    void settle() {
        runner->waitIdle();
        loop.runPending();
    }

    HeadlessMainLoop loop{HeadlessMainLoop::Clock::Virtual};
    Record record;
    std::unique_ptr<TaskRunner> runner;
};

} // namespace

TEST_P(TaskRunnerTest, AJobThatThrowsEndsThereAndTheRunnerGoesOn) {
    struct Case {
        const char* name;
        TaskRunner::Job work;
        const char* failure; // the handler's line, or none
    };
    const Case cases[] = {
        {"runs", [] {}, nullptr},
        {"standard exception", [] { throw std::runtime_error("the disk is gone"); },
         "A background job failed: the disk is gone"},
        {"allocation", [] { throw std::bad_alloc(); }, "A background job failed: std::bad_alloc"},
        {"anything else", [] { throw 7; }, "A background job failed: an unknown exception"},
    };
    Lines failures;
    Lines events;
    Lines continued;
    for (const Case& c : cases) {
        runner->run(
            [&, c] {
                record.add(record.events, std::string(c.name) + " started");
                c.work();
                record.add(record.events, std::string(c.name) + " ended");
            },
            [&, c] { record.add(record.continued, c.name); });
        events.push_back(std::string(c.name) + " started");
        if (c.failure)
            failures.push_back(c.failure);
        else
            events.push_back(std::string(c.name) + " ended");
        continued.push_back(c.name);
    }
    settle();
    // Every job ran, in order; each continuation came, whether its job threw or not.
    EXPECT_EQ(record.get(record.events), events);
    EXPECT_EQ(record.get(record.failures), failures);
    EXPECT_EQ(record.get(record.continued), continued);
}

INSTANTIATE_TEST_SUITE_P(Runners, TaskRunnerTest, ::testing::Values(Kind::Threaded, Kind::Inline),
                         [](const auto& param) {
                             return param.param == Kind::Threaded ? "Threaded" : "Inline";
                         });

// A runner that was given no handler writes the line to the program's log, on standard error.
TEST(TaskRunnerLog, WithoutAHandlerTheLineGoesToTheLog) {
    ::testing::internal::CaptureStderr();
    const bool ran = runCatching([] { throw std::runtime_error("no space left"); }, {});
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ran);
    EXPECT_NE(written.find("] A background job failed: no space left\n"), std::string::npos)
        << written;
    EXPECT_TRUE(runCatching([] {}, {}));
}
