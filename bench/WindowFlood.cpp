// The UI thread under a flood of download reports, on each window set: the worst lateness of a
// 10 ms timer on the UI thread while 100,000 reports arrive from another thread and are shown,
// and the time until the last one is shown. Headless: the headless loop with nothing drawn; Qt:
// the Qt loop with the update window on screen (offscreen platform unless one is named).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <QApplication>

#include "ControllerFixture.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/QtWindowSet.h"

using namespace tallowick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kReports = 100000;
constexpr double kTimerSeconds = 0.010;

// A controller in the download state over one loop and one window set, with the update window
// shown.
template <typename Loop> struct Rig : test::TempRootHolder, test::ServiceRig<Loop> {
    using test::ServiceRig<Loop>::loop;
    using test::ServiceRig<Loop>::trace;

    Rig() : test::ServiceRig<Loop>(root.path(), TALLOWICK_TEST_RESOURCES) {
        fakeagent::reset();
        if constexpr (std::is_same_v<Loop, platform::QtMainLoop>)
            qt = std::make_unique<platform::QtWindowSet>(windows,
                                                         TALLOWICK_TEST_RESOURCES "/Tallowick.ui");
        control = this->startController(windows.windowSet());
        control->m_UpdateState = STATE_DOWNLOADING;
        windows.windowSet().m_UpdateWnd->orderFrontRegardless();
    }
    ~Rig() {
        qt.reset();
        control.reset();
    }

    // Runs the loop until the last report is shown; gives the worst lateness of the timer.
    double run(const std::string& last) {
        double worst = 0;
        auto previous = Clock::now();
        auto timer = loop.scheduleTimer(kTimerSeconds, true, [&](platform::Timer& t) {
            const auto now = Clock::now();
            worst = std::max(worst,
                             std::chrono::duration<double>(now - previous).count() - kTimerSeconds);
            previous = now;
            if (!control->m_ProcessViewList.empty() && control->m_ProcessViewList.back() == last) {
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

template <typename Loop> void BM_DownloadReportFlood(benchmark::State& state) {
    double worstLag = 0;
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
        worstLag = std::max(worstLag, rig.run(last));
        producer.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["worst_10ms_timer_lateness_ms"] = worstLag * 1000;
    state.SetItemsProcessed(state.iterations() * kReports);
}

} // namespace

BENCHMARK(BM_DownloadReportFlood<platform::HeadlessMainLoop>)
    ->Name("DownloadReportFlood/headless")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_DownloadReportFlood<platform::QtMainLoop>)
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
    return 0;
}
