// Start-up: from spawning the terminal to its board's first painted frame, offscreen on the
// 1280 x 800 screen, against the reference kitchen server on loopback with the demo kitchen.
// The terminal's sequence holds two fixed 60 ms pauses; they are taken off its time for the ratio.
// Peer: bin/minimal-qt, a QApplication with one QWidget shown full screen, from spawning to its
// first painted frame. Both report the frame on a pipe (DOVREL_FIRST_PAINT_FD).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "launch.h"
#include "summary.h"

namespace {

constexpr double kFixedPauses = 0.120;
constexpr const char* kTerminal = "BM_TerminalToBoard";
constexpr const char* kMinimal = "BM_MinimalQtToWindow";

bench::WorkFolder* Folder = nullptr;
std::string Terminal;

void TimeStart(benchmark::State& state, const std::string& program) {
    for (auto _ : state) {
        const std::unique_ptr<bench::Painted> child = bench::StartUntilPainted(*Folder, program);
        if (!child) {
            state.SkipWithError("no first frame");
            break;
        }
        state.SetIterationTime(child->seconds());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    bench::WorkFolder folder;
    bench::Kitchen kitchen(folder);
    Folder = &folder;
    Terminal = bench::InstallTerminal(folder);
    // One untimed start each, so libraries, fonts and the store are in the page cache.
    bench::StartUntilPainted(folder, Terminal);
    bench::StartUntilPainted(folder, DOVREL_MINIMAL_QT_PATH);

    // One start is one process: each repetition times a single one.
    bench::Fastest(benchmark::RegisterBenchmark(
                       kTerminal, [](benchmark::State& state) { TimeStart(state, Terminal); }))
        ->Iterations(1)
        ->UseManualTime();
    bench::Fastest(
        benchmark::RegisterBenchmark(
            kMinimal, [](benchmark::State& state) { TimeStart(state, DOVREL_MINIMAL_QT_PATH); }))
        ->Iterations(1)
        ->UseManualTime();

    bench::WallRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    const std::optional<double> ours = recorder.seconds(kTerminal);
    const std::optional<double> peer = recorder.seconds(kMinimal);
    std::printf("\nStart-up to first frame (fastest of %d, wall clock):\n", bench::kRepetitions);
    std::printf("  terminal to its board         %s\n",
                ours ? bench::Duration(*ours).c_str() : "n/a");
    std::printf("  minimal Qt program to window  %s\n",
                peer ? bench::Duration(*peer).c_str() : "n/a");
    const std::optional<double> withoutPauses =
        ours ? std::optional<double>(*ours - kFixedPauses) : std::nullopt;
    bench::PrintRatio("start-up to first frame, terminal less 120 ms of pauses / minimal Qt",
                      withoutPauses, peer, 1.5);
    return 0;
}
