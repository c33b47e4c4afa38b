#pragma once

// What every bench program shares: the fastest of several runs as each case's figure (the machine
// is shared and its neighbours only ever add time), and the lines of the summary.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// A time in the unit that suits it: "850 ns", "12.3 us", "4.56 ms", "1.23 s".
inline std::string Duration(double seconds) {
    char buf[32];
    const double ns = seconds * 1e9;
    if (ns < 1e3) {
        std::snprintf(buf, sizeof buf, "%.0f ns", ns);
    } else if (ns < 1e6) {
        std::snprintf(buf, sizeof buf, "%.1f us", ns / 1e3);
    } else if (ns < 1e9) {
        std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
    } else {
        std::snprintf(buf, sizeof buf, "%.2f s", ns / 1e9);
    }
    return buf;
}

enum class Bound { AtMost, AtLeast };

// Appends one row to the run's one table, the file DOVREL_BENCH_TABLE names (bench/run sets
// it), tab-separated: figure, ours, peer, ratio, target, met.
inline void AppendRow(const std::string& figure, const std::string& ours, const std::string& peer,
                      const std::string& ratio, const std::string& target, bool met) {
    if (const char* table = std::getenv("DOVREL_BENCH_TABLE"); table && *table) {
        if (std::FILE* f = std::fopen(table, "a")) {
            std::fprintf(f, "%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), ours.c_str(), peer.c_str(),
                         ratio.c_str(), target.c_str(), met ? "yes" : "no");
            std::fclose(f);
        }
    }
}

// One judged figure: printed as a line of the program's summary and appended as a row of the
// run's table. ratio is ours / peer; an absent ratio is not met.
inline bool Judge(const std::string& figure, const std::string& ours, const std::string& peer,
                  const std::optional<double>& ratio, Bound bound, double target) {
    const bool met = ratio && (bound == Bound::AtMost ? *ratio <= target : *ratio >= target);
    char ratioText[32] = "n/a";
    if (ratio) {
        std::snprintf(ratioText, sizeof ratioText, "%.2f", *ratio);
    }
    char targetText[32];
    std::snprintf(targetText, sizeof targetText, "%s %g",
                  bound == Bound::AtMost ? "<=" : ">=", target);
    std::printf("  %-72s %5s  (target %s: %s)\n", figure.c_str(), ratioText, targetText,
                met ? "met" : "NOT met");
    AppendRow(figure, ours, peer, ratioText, targetText, met);
    return met;
}

// A ratio of two measured times, top / bottom, judged against an upper bound.
inline void PrintRatio(const std::string& label, std::optional<double> top,
                       std::optional<double> bottom, double target) {
    const std::optional<double> ratio =
        top && bottom && *bottom > 0 ? std::optional<double>(*top / *bottom) : std::nullopt;
    Judge(label, top ? Duration(*top) : "n/a", bottom ? Duration(*bottom) : "n/a", ratio,
          Bound::AtMost, target);
}

}  // namespace bench
