// The main loops: the same contract for the headless loop and the Qt loop (one typed test),
// and the headless loop's virtual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/headless/HeadlessMainLoop.h"
#ifdef TALLOWICK_HAVE_QT
#include "platform/qt/QtMainLoop.h"
#endif

using tallowick::platform::HeadlessMainLoop;
using tallowick::platform::MainLoop;
using tallowick::platform::Timer;

namespace {

// Runs the loop until something quits it, or ends it from another thread after `seconds`.
// False when the watchdog had to end it.
bool runWithWatchdog(MainLoop& loop, double seconds = 10) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool fired = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return finished; })) {
            fired = true;
            loop.quit();
        }
    });
    loop.run();
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    return !fired;
}

template <typename Loop> class MainLoopContract : public ::testing::Test {
protected:
    Loop mainLoop;
};

#ifdef TALLOWICK_HAVE_QT
using Loops = ::testing::Types<HeadlessMainLoop, tallowick::platform::QtMainLoop>;
#else
using Loops = ::testing::Types<HeadlessMainLoop>;
#endif

class LoopNames {
public:
    template <typename T> static std::string GetName(int) {
        return std::is_same_v<T, HeadlessMainLoop> ? "Headless" : "Qt";
    }
};

} // namespace

TYPED_TEST_SUITE(MainLoopContract, Loops, LoopNames);

// Places are given under the lock that orders the queue: the k-th task to run has place k,
// whichever thread posted it and while the loop is running.
TYPED_TEST(MainLoopContract, TasksRunOnTheLoopInTheOrderOfTheirPlaces) {
    auto& loop = this->mainLoop;
    constexpr int kPerThread = 3000;
    std::vector<std::uint64_t> placeOf(std::size_t{2} * kPerThread);
    std::vector<int> ran;
    bool allOnUI = true;
    std::atomic<int> started{0};
    std::vector<std::thread> producers;
    loop.post([&] {
        for (int t = 0; t < 2; ++t)
            producers.emplace_back([&, t] {
                ++started;
                for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i)
                    placeOf[static_cast<std::size_t>(i)] = loop.post([&, i] {
                        allOnUI = allOnUI && loop.isUIThread();
                        ran.push_back(i);
                        if (ran.size() == placeOf.size())
                            loop.quit();
                    });
            });
    });
    ASSERT_TRUE(runWithWatchdog(loop));
    for (auto& p : producers)
        p.join();
    ASSERT_EQ(ran.size(), placeOf.size());
    for (std::size_t k = 0; k < ran.size(); ++k)
        ASSERT_EQ(placeOf[static_cast<std::size_t>(ran[k])], k + 2) << k; // place 1: the first post
    EXPECT_EQ(loop.lastPosted(), placeOf.size() + 1);
    EXPECT_TRUE(allOnUI);
    bool onOtherThread = true;
    std::thread([&] { onOtherThread = loop.isUIThread(); }).join();
    EXPECT_FALSE(onOtherThread);
}

TYPED_TEST(MainLoopContract, TimersFireUntilInvalidatedAndOneShotsInvalidateThemselves) {
    auto& loop = this->mainLoop;
    int repeating = 0;
    int once = 0;
    std::shared_ptr<Timer> oneShot;
    loop.post([&] {
        loop.scheduleTimer(0.005, true, [&](Timer& t) {
            EXPECT_TRUE(loop.isUIThread());
            if (++repeating == 3) {
                t.invalidate();
                loop.scheduleTimer(0.03, false, [&](Timer&) { loop.quit(); });
            }
        });
        oneShot = loop.scheduleTimer(0.001, false, [&](Timer& t) {
            EXPECT_FALSE(t.isValid());
            ++once;
        });
    });
    ASSERT_TRUE(runWithWatchdog(loop));
    EXPECT_EQ(repeating, 3);
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(oneShot->isValid());
    EXPECT_EQ(loop.validTimerCount(), 0u);
}

// The loop keeps a scheduled timer alive without its caller; invalidating it releases what its
// action holds.
TYPED_TEST(MainLoopContract, TheLoopKeepsATimerUntilItIsInvalidated) {
    auto& loop = this->mainLoop;
    auto token = std::make_shared<int>(0);
    loop.post([&] {
        loop.scheduleTimer(0.002, true, [&, held = token](Timer& t) {
            if (++*held == 2) {
                t.invalidate();
                loop.post([&] { loop.quit(); });
            }
        }); // the returned timer is dropped at once
    });
    ASSERT_TRUE(runWithWatchdog(loop));
    EXPECT_EQ(*token, 2);
    EXPECT_EQ(token.use_count(), 1);
}

TYPED_TEST(MainLoopContract, AQuitBeforeRunSticks) {
    auto& loop = this->mainLoop;
    bool ran = false;
    loop.quit();
    loop.post([&] { ran = true; });
    EXPECT_TRUE(runWithWatchdog(loop, 5));
    EXPECT_TRUE(runWithWatchdog(loop, 5));
    EXPECT_FALSE(ran);
}

TYPED_TEST(MainLoopContract, QuitFromAnotherThreadEndsRun) {
    auto& loop = this->mainLoop;
    std::thread quitter;
    loop.post([&] { quitter = std::thread([&] { loop.quit(); }); });
    EXPECT_TRUE(runWithWatchdog(loop));
    quitter.join();
}

// A thread that posts without pause does not keep a timer from firing.
TYPED_TEST(MainLoopContract, AStreamOfPostsDoesNotStarveTheTimers) {
    auto& loop = this->mainLoop;
    std::atomic<bool> stop{false};
    // The queue never runs dry, yet never grows past a bound, however slow the loop runs (the
    // sanitizer builds): a loop that ran tasks until none were left would never fire a timer.
    std::atomic<int> pending{0};
    std::thread producer([&] {
        while (!stop.load()) {
            if (pending.load() >= 1000) {
                std::this_thread::yield();
                continue;
            }
            ++pending;
            loop.post([&] { --pending; });
        }
    });
    int ticks = 0;
    loop.post([&] {
        loop.scheduleTimer(0.005, true, [&](Timer& t) {
            if (++ticks == 5) {
                t.invalidate();
                loop.quit();
            }
        });
    });
    const bool ended = runWithWatchdog(loop, 20);
    stop = true;
    producer.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(ticks, 5);
}

TEST(HeadlessVirtualClock, FiresTimersInOrderUntilInvalidated) {
    HeadlessMainLoop loop(HeadlessMainLoop::Clock::Virtual);
    std::vector<std::string> fired;
    auto repeating = loop.scheduleTimer(1.0, true, [&](Timer&) {
        fired.push_back("tick@" + std::to_string(static_cast<int>(loop.now())));
    });
    loop.scheduleTimer(2.5, false, [&](Timer&) { fired.push_back("once"); });
    loop.advance(0.5);
    EXPECT_TRUE(fired.empty());
    loop.advance(3.0);
    EXPECT_EQ(fired, (std::vector<std::string>{"tick@1", "tick@2", "once", "tick@3"}));
    EXPECT_EQ(loop.validTimerCount(), 1u);
    repeating->invalidate();
    loop.advance(10);
    EXPECT_EQ(fired.size(), 4u);
    EXPECT_EQ(loop.validTimerCount(), 0u);
}

TEST(HeadlessVirtualClock, PostedTasksWaitForTheLoop) {
    HeadlessMainLoop loop(HeadlessMainLoop::Clock::Virtual);
    std::vector<int> seen;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i)
            loop.post([&, i] { seen.push_back(i); });
    });
    producer.join();
    EXPECT_TRUE(seen.empty()); // nothing runs off the loop
    loop.runPending();
    EXPECT_EQ(seen.size(), 100u);
}
