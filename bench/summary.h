#pragma once

// What every bench program shares: the fastest of several runs as each case's figure (the machine
// is shared and its neighbours only ever add time), and the lines of the summary.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

constexpr int kRepetitions = 5;
inline const char* const kFastest = "min";

inline benchmark::internal::Benchmark* Fastest(benchmark::internal::Benchmark* b) {
    return b->Unit(benchmark::kMicrosecond)
        ->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly()
        ->ComputeStatistics(kFastest, [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
}

// The console output as usual; each case's fastest CPU time per iteration is kept.
class Recorder final : public benchmark::ConsoleReporter {
public:
    Recorder()
        : ConsoleReporter(static_cast<OutputOptions>(
              OO_Tabular | (isatty(STDOUT_FILENO) ? OO_Color : OO_None))) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == kFastest &&
                !run.error_occurred && run.iterations > 0) {
                fastest_[run.run_name.function_name] =
                    run.cpu_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::optional<double> seconds(const std::string& name) const {
        const auto it = fastest_.find(name);
        return it == fastest_.end() ? std::nullopt : std::optional<double>(it->second);
    }

private:
    std::map<std::string, double> fastest_;
};

// One figure: its time divided by count, in ns per unit.
inline void PrintPer(const Recorder& r, const std::string& name, int count, const char* unit) {
    if (const std::optional<double> s = r.seconds(name)) {
        std::printf("  %-60s %11.1f ns per %s\n", name.c_str(), *s * 1e9 / count, unit);
    } else {
        std::printf("  %-60s         n/a\n", name.c_str());
    }
}

inline void PrintRatio(const std::string& label, std::optional<double> top,
                       std::optional<double> bottom, double target) {
    if (!top || !bottom || *bottom <= 0) {
        std::printf("  %-72s   n/a  (target at most %g)\n", label.c_str(), target);
        return;
    }
    const double ratio = *top / *bottom;
    std::printf("  %-72s %5.2f  (target at most %g: %s)\n", label.c_str(), ratio, target,
                ratio <= target ? "met" : "NOT met");
}

}  // namespace bench
