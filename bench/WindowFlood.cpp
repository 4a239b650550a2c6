// The UI thread under a flood of download reports, on each window set: the worst lateness of a
// 10 ms timer on the UI thread while 100,000 reports arrive from another thread and are shown,
// and the time until the last one is shown. Headless: the headless loop with nothing drawn; Qt:
// the Qt loop with the update window on screen (the display of the environment, offscreen
// without one). Prints a FIGURE line per window set for scripts/bench: the worst lateness over
// every round, goal <= 10 ms, next to the same timer's worst lateness on a loop with nothing to
// do (what the machine alone costs).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "BuildPaths.h"
#include "ControllerFixture.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/QtWindowSet.h"

using namespace tallowick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kReports = 100000;
constexpr double kTimerSeconds = 0.010;
constexpr double kLatenessGoalMs = 10;

// The worst lateness of each window set's timer, in milliseconds, over all its rounds: during
// the flood, and on a quiet loop.
struct Lateness {
    double flood = 0;
    double quiet = 0;
};
std::map<std::string, Lateness>& worstLateness() {
    static std::map<std::string, Lateness> worst;
    return worst;
}

// A controller in the download state over one loop and one window set, with the update window
// shown.
template <typename Loop> struct Rig : test::TempRootHolder, test::ServiceRig<Loop> {
    using test::ServiceRig<Loop>::loop;
    using test::ServiceRig<Loop>::trace;

    Rig() : test::ServiceRig<Loop>(root.path(), test::build::resources) {
        fakeagent::reset();
        if constexpr (std::is_same_v<Loop, platform::QtMainLoop>)
            qt = std::make_unique<platform::QtWindowSet>(
                windows, std::string(test::build::resources) + "/Tallowick.ui");
        control = this->startController(windows.windowSet());
        control->m_UpdateState = STATE_DOWNLOADING;
        windows.windowSet().m_UpdateWnd->orderFrontRegardless();
        if (qt)
            waitUntilDrawn(static_cast<QWidget*>(qt->widget("m_UpdateWnd")));
    }

    // The window's first showing (mapping, exposure, the first paint) is not part of the flood.
    static void waitUntilDrawn(QWidget* window) {
        QElapsedTimer waited;
        waited.start();
        while (!(window->windowHandle() && window->windowHandle()->isExposed()) &&
               waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
    }
    ~Rig() {
        qt.reset();
        control.reset();
    }

    // Runs the loop until `done` holds at a tick of the timer; gives the timer's worst lateness.
    double run(const std::function<bool()>& done) {
        double worst = 0;
        auto previous = Clock::now();
        auto timer = loop.scheduleTimer(kTimerSeconds, true, [&](platform::Timer& t) {
            const auto now = Clock::now();
            worst = std::max(worst,
                             std::chrono::duration<double>(now - previous).count() - kTimerSeconds);
            previous = now;
            if (done()) {
                t.invalidate();
                loop.quit();
            }
        });
        loop.run();
        return worst;
    }

    platform::WindowLayer windows{loop, trace};
    std::unique_ptr<platform::QtWindowSet> qt;
    std::unique_ptr<UpdateControl> control;
};

template <typename Loop> void BM_DownloadReportFlood(benchmark::State& state, const char* set) {
    double worstLag = 0;
    double worstQuiet = 0;
    int round = 0;
    for (auto _ : state) {
        // A loop runs once: each round has its own.
        Rig<Loop> rig;
        const std::string last = "last " + std::to_string(round++);
        const auto start = Clock::now();
        std::thread producer([&] {
            CMUpdaterInterface* agent = fakeagent::registered();
            char text[] = "Downloading FirmwareUpdatePackage.zip";
            for (int i = 0; i < kReports; ++i)
                agent->DownloadProcess(text, 1 + i % 100);
            std::string lastText = last;
            agent->DownloadProcess(lastText.data(), 100);
        });
        worstLag = std::max(worstLag, rig.run([&] {
            return !rig.control->m_ProcessViewList.empty() &&
                   rig.control->m_ProcessViewList.back() == last;
        }));
        producer.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());

        // The same timer on a loop with nothing to do, ten ticks: how late the machine alone
        // lets it be.
        Rig<Loop> quiet;
        int ticks = 0;
        worstQuiet = std::max(worstQuiet, quiet.run([&] { return ++ticks >= 10; }));
    }
    state.counters["worst_10ms_timer_lateness_ms"] = worstLag * 1000;
    state.SetItemsProcessed(state.iterations() * kReports);
    Lateness& worst = worstLateness()[set];
    worst.flood = std::max(worst.flood, worstLag * 1000);
    worst.quiet = std::max(worst.quiet, worstQuiet * 1000);
}

void BM_HeadlessFlood(benchmark::State& state) {
    BM_DownloadReportFlood<platform::HeadlessMainLoop>(state, "headless");
}
void BM_QtFlood(benchmark::State& state) {
    BM_DownloadReportFlood<platform::QtMainLoop>(state, "Qt");
}

} // namespace

BENCHMARK(BM_HeadlessFlood)
    ->Name("DownloadReportFlood/headless")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_QtFlood)
    ->Name("DownloadReportFlood/qt")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::string platformName = QGuiApplication::platformName().toStdString();
    for (const auto& [set, worst] : worstLateness())
        std::printf("FIGURE worst lateness of a 10 ms UI timer, 100,000 download reports (%s%s) | "
                    "%.2f ms (with no reports: %.2f ms) | goal <= %.0f ms%s\n",
                    set.c_str(), set == "Qt" ? (", " + platformName).c_str() : "", worst.flood,
                    worst.quiet, kLatenessGoalMs, worst.flood <= kLatenessGoalMs ? "" : " MISSED");
    std::fflush(stdout);
    return 0;
}
