#pragma once

// The main of a program of Google Benchmark cases, in the pieces every such bench shares: its
// flags, the kiosk's screen for those that show widgets, the registration of a case run by run,
// the runs with the summary that judges them, and the figure most summaries judge.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "summary.h"

namespace bench {

// Takes Google Benchmark's flags out of argv; false, with the others named on standard error,
// when anything else is left.
inline bool ReadFlags(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

// Before the application object: the offscreen platform's own screen is 800 x 600.
inline void UseKioskScreen() {
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" DOVREL_BENCH_SCREEN_CONFIG, 1);
}

// Registers fn, called with args, as the case name in the given run (see RunName).
template <class Fn, class... Args>
benchmark::internal::Benchmark* Register(const std::string& name, int run, Fn&& fn,
                                         Args&&... args) {
    return Case(benchmark::RegisterBenchmark(RunName(name, run).c_str(), std::forward<Fn>(fn),
                                             std::forward<Args>(args)...));
}

// Runs every registered case, hands their runs to summarise, which prints the program's figures,
// and ends Google Benchmark.
inline void RunCases(const std::function<void(const Recorder&)>& summarise) {
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    summarise(recorder);
    benchmark::Shutdown();
}

// ours' CPU time over peer's, run by run, two cases of one program measured side by side, with
// both cases' instruction counts beside it.
inline Figure CpuRatio(const Recorder& r, std::string name, const std::string& ours,
                       const std::string& peer, double target) {
    return {.name = std::move(name),
            .ours = r.cpu(ours),
            .peer = r.cpu(peer),
            .bound = Bound::AtMost,
            .target = target,
            .oursInstructions = r.instructions(ours),
            .peerInstructions = r.instructions(peer)};
}

}  // namespace bench
