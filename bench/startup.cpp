// Start-up: from spawning the terminal to its board's first painted frame, offscreen on the
// 1280 x 800 screen, against the reference kitchen server on loopback with the demo kitchen.
// The terminal's sequence holds two fixed 60 ms pauses; they are taken off its time.
// Peer: bin/floor-terminal, linked like the terminal, from spawning to the first frame of its
// board: the status screen's background with a line of Chinese text painted, the two calls of the
// start-up to the same server (server time, device list), the board built from the real device
// list and painted.
// Reference: bin/minimal-qt, a QApplication with one QWidget shown full screen.
// The three start in turn, kRuns rounds, so that each round's figures share the machine's load.
// Each round then starts the three once more to count their user-space instructions up to the
// first frame: the counter slows what it counts, so those starts are not timed. The steps each
// program reports (DOVREL_PHASE_FD) are printed, from the spawn, so that what the terminal spends
// beyond the floor shows where it goes.

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launch.h"
#include "summary.h"

namespace {

constexpr double kFixedPauses = 0.120;

// One program's runs.
struct Subject {
    std::string program;
    std::vector<std::string> args;
    std::vector<double> seconds;
    std::vector<double> instructions;
    // Each step's time from the spawn, and its time since the step before, run by run.
    std::map<std::string, std::vector<double>> at;
    std::map<std::string, std::vector<double>> step;
    std::vector<std::string> order;

    bool count(const bench::WorkFolder& folder) {
        const std::unique_ptr<bench::Painted> child =
            bench::StartUntilPainted(folder, program, args, true);
        if (!child) {
            return false;
        }
        if (const std::optional<double> n = child->instructions()) {
            instructions.push_back(*n);
        }
        return true;
    }

    bool time(const bench::WorkFolder& folder) {
        const std::unique_ptr<bench::Painted> child =
            bench::StartUntilPainted(folder, program, args);
        if (!child) {
            return false;
        }
        seconds.push_back(child->seconds());
        double before = 0;
        for (const bench::Phase& phase : child->phases()) {
            if (std::find(order.begin(), order.end(), phase.step) == order.end()) {
                order.push_back(phase.step);
            }
            at[phase.step].push_back(phase.seconds);
            step[phase.step].push_back(phase.seconds - before);
            before = phase.seconds;
        }
        at["painted line read"].push_back(child->seconds());
        step["painted line read"].push_back(child->seconds() - before);
        return true;
    }
};

std::string Median(const std::map<std::string, std::vector<double>>& runs,
                   const std::string& step) {
    const auto it = runs.find(step);
    if (it == runs.end()) {
        return "-";
    }
    const std::optional<bench::Spread> s = bench::SpreadOf(it->second);
    return s ? bench::Duration(s->median) : "-";
}

void PrintPhases(const Subject& terminal, const Subject& floor) {
    std::printf(
        "\nWhere the time goes, medians of %d runs: when each step passed, from the spawn, and in\n"
        "brackets its time since the step before (the terminal's two 60 ms pauses fall between\n"
        "its status screen's first paint and the server time)\n",
        bench::kRuns);
    std::printf("  %-22s %-24s %s\n", "step", "terminal", "floor");
    std::vector<std::string> order = terminal.order;
    order.push_back("painted line read");
    for (const std::string& step : order) {
        const std::string ours =
            Median(terminal.at, step) + " (" + Median(terminal.step, step) + ")";
        const std::string peer = floor.at.count(step) != 0 ? Median(floor.at, step) + " (" +
                                                                 Median(floor.step, step) + ")"
                                                           : "-";
        std::printf("  %-22s %-24s %s\n", step.c_str(), ours.c_str(), peer.c_str());
    }
}

}  // namespace

int main() {
    bench::WorkFolder folder;
    bench::Kitchen kitchen(folder);
    Subject terminal{bench::InstallTerminal(folder)};
    Subject floor{bench::SubjectProgram("floor-terminal", DOVREL_FLOOR_PATH), {kitchen.url()}};
    // Kept running like the other two, so that all three counts leave out the same live threads.
    Subject minimal{bench::SubjectProgram("minimal-qt", DOVREL_MINIMAL_QT_PATH), {"--stay"}};

    // A start that fails ends the runs; the figures then lack runs and are judged not met.
    const bool measured = [&] {
        // One untimed start each, so libraries, fonts and the store are in the page cache.
        for (Subject* s : {&terminal, &floor, &minimal}) {
            Subject warm{s->program, s->args};
            if (!warm.time(folder)) {
                return false;
            }
        }
        for (int run = 0; run < bench::kRuns; ++run) {
            for (Subject* s : {&terminal, &floor, &minimal}) {
                if (!s->time(folder)) {
                    return false;
                }
            }
            for (Subject* s : {&terminal, &floor, &minimal}) {
                if (!s->count(folder)) {
                    return false;
                }
            }
        }
        return true;
    }();

    std::vector<double> lessPauses = terminal.seconds;
    for (double& s : lessPauses) {
        s -= kFixedPauses;
    }
    std::printf("Start-up to first frame, %d runs, wall clock:\n", bench::kRuns);
    bench::Judge(bench::ForSubjects(bench::Figure{
        .name = "start-up to first board frame, terminal less 120 ms of pauses / floor",
        .ours = lessPauses,
        .peer = floor.seconds,
        .target = 1.1,
        .oursInstructions = terminal.instructions,
        .peerInstructions = floor.instructions,
    }));
    bench::Judge(bench::ForSubjects(bench::Figure{
        .name = "start-up to first board frame, terminal less 120 ms of pauses / minimal Qt window",
        .ours = lessPauses,
        .peer = minimal.seconds,
        .reported = true,
        .oursInstructions = terminal.instructions,
        .peerInstructions = minimal.instructions,
    }));
    PrintPhases(terminal, floor);
    return measured ? 0 : 1;
}
