#pragma once
// Ours against a baseline measured in the same run: a Google Benchmark main that keeps each
// benchmark's mean time and, at the end, prints one line per pair in the form that
// scripts/bench gathers into its table:
//   RATIO <figure> | ours <time> | baseline <time> | <ratio>x | goal <= <goal>x

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Pair {
    std::string figure;
    std::string ours;     // benchmark name as reported
    std::string baseline; // benchmark name as reported
    double goal = 0;
    // CPU time for a loop on one thread (a shared machine's waits left out); real time where
    // the work spans threads (manual time).
    bool cpuTime = false;
};

// A console reporter that also remembers the real and CPU time of each benchmark, in
// milliseconds.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions (--benchmark_repetitions, best with random interleaving on a noisy
        // machine) the median is kept; without, the single run.
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single =
                run.run_type == Run::RT_Iteration && run.iterations > 0 && run.repetitions <= 1;
            if (!median && !single)
                continue;
            const std::string name = run.run_name.str();
            const double toMs = benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                                benchmark::GetTimeUnitMultiplier(run.time_unit);
            m_realMs[name] = run.GetAdjustedRealTime() * toMs;
            m_cpuMs[name] = run.GetAdjustedCPUTime() * toMs;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& times(bool cpu) const { return cpu ? m_cpuMs : m_realMs; }

private:
    std::map<std::string, double> m_realMs;
    std::map<std::string, double> m_cpuMs;
};

inline void printRatio(const std::string& figure, double oursMs, double baselineMs, double goal) {
    const double ratio = baselineMs > 0 ? oursMs / baselineMs : 0;
    std::printf("RATIO %s | ours %.3f ms | baseline %.3f ms | %.2fx | goal <= %.1fx%s\n",
                figure.c_str(), oursMs, baselineMs, ratio, goal, ratio <= goal ? "" : " MISSED");
}

// Runs the benchmarks selected on the command line and prints a RATIO line for each pair whose
// two halves both ran.
inline int runWithRatios(int argc, char** argv, const std::vector<Pair>& pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const Pair& pair : pairs) {
        const std::map<std::string, double>& times = reporter.times(pair.cpuTime);
        const auto ours = times.find(pair.ours);
        const auto baseline = times.find(pair.baseline);
        if (ours != times.end() && baseline != times.end())
            printRatio(pair.figure, ours->second, baseline->second, pair.goal);
    }
    std::fflush(stdout);
    return 0;
}

} // namespace bench
