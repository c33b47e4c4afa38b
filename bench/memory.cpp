// Memory: the terminal's resident set (VmRSS) offscreen on the 1280 x 800 screen, a second after
// its board's first painted frame, with the reference kitchen server on loopback holding the five
// demo stations with no device at all and with 1,000 devices. The figures are the empty board's
// RSS next to the peer's, and the cost of a tile, (RSS with 1,000 - RSS with none) / 1,000.
// Peer: bin/floor-terminal, linked like the terminal, a second after the first frame of its board
// (the status screen's frame, the two start-up calls to the same server, the board of the device
// list painted; see floor.cpp).
// Reference: bin/minimal-qt --stay, a QApplication with one QWidget shown full screen.
// Each round starts the empty terminal, the floor, the bare window and the full terminal in turn,
// kRuns rounds. Where the empty terminal's memory goes beyond the floor's is printed from
// /proc/<pid>/smaps_rollup and /proc/<pid>/smaps, mappings grouped by what they map.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launch.h"
#include "summary.h"

namespace {

constexpr int kTiles = 1000;
constexpr auto kSettle = std::chrono::seconds(1);
// Groups whose medians differ by less are left out of the comparison.
constexpr double kShownDifferenceKiB = 64;

using Sizes = std::map<std::string, double>;

// "Name:   1234 kB" lines: the sizes by name, in KiB.
void AddSizeLine(const std::string& line, Sizes& sizes, const std::string& group = {}) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || line.size() < 3 || line.compare(line.size() - 3, 3, " kB")) {
        return;
    }
    const std::string name = line.substr(0, colon);
    sizes[group.empty() ? name : group] += std::strtod(line.c_str() + colon + 1, nullptr);
}

Sizes Rollup(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Sizes sizes;
    for (std::string line; std::getline(in, line);) {
        AddSizeLine(line, sizes);
    }
    return sizes;
}

bool IsFont(const std::string& path) {
    for (const char* ext : {".ttf", ".ttc", ".otf", ".pcf", ".pcf.gz", ".pfb"}) {
        const std::string e(ext);
        if (path.size() > e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0) {
            return true;
        }
    }
    return path.find("/fonts/") != std::string::npos;
}

// What a mapping maps: its library or file by name, a font file, the program's own file, the
// heap, the stack, or anonymous memory.
std::string GroupOf(const std::string& path, const std::string& program) {
    if (path.empty()) {
        return "[anon]";
    }
    if (path.front() == '[') {
        return path;
    }
    if (path == program) {
        return "[program]";
    }
    const std::string name = std::filesystem::path(path).filename().string();
    return IsFont(path) ? "font " + name : name;
}

// The Rss of each group of mappings in /proc/<pid>/smaps, in KiB.
Sizes RssByGroup(pid_t pid, const std::string& program) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    Sizes sizes;
    std::string group;
    for (std::string line; std::getline(in, line);) {
        // A mapping's header starts with its address range: "7f..-7f.. r-xp 0000 08:01 123 /path".
        const std::size_t dash = line.find('-');
        if (dash != std::string::npos && dash > 0 &&
            line.find_first_not_of("0123456789abcdef") == dash) {
            std::size_t at = 0;
            for (int field = 0; field < 5 && at != std::string::npos; ++field) {
                at = line.find_first_not_of(' ', line.find(' ', at));
            }
            group = GroupOf(at == std::string::npos ? std::string() : line.substr(at), program);
            sizes[group] += 0;
        } else if (line.rfind("Rss:", 0) == 0) {
            AddSizeLine(line, sizes, group);
        }
    }
    return sizes;
}

// One program's runs.
struct Subject {
    std::string program;
    std::vector<std::string> args;
    bool inspect = false;
    std::vector<double> rss;
    std::map<std::string, std::vector<double>> rollup;
    std::map<std::string, std::vector<double>> groups;

    bool start(const bench::WorkFolder& folder) {
        const std::unique_ptr<bench::Painted> child =
            bench::StartUntilPainted(folder, program, args);
        if (!child) {
            return false;
        }
        std::this_thread::sleep_for(kSettle);
        const std::optional<long> kib = child->rssKiB();
        if (!kib) {
            return false;
        }
        rss.push_back(static_cast<double>(*kib));
        if (inspect) {
            Keep(Rollup(child->pid()), rollup);
            Keep(RssByGroup(child->pid(), program), groups);
        }
        return true;
    }

    // A name missing in one run counts as 0 there, so every name has one value a run.
    void Keep(const Sizes& sizes, std::map<std::string, std::vector<double>>& runs) const {
        const std::size_t before = rss.size() - 1;
        for (const auto& [name, kib] : sizes) {
            runs[name].resize(before, 0);
            runs[name].push_back(kib);
        }
        for (auto& [name, values] : runs) {
            values.resize(before + 1, 0);
        }
    }
};

double MedianOf(const std::map<std::string, std::vector<double>>& runs, const std::string& name) {
    const auto it = runs.find(name);
    if (it == runs.end()) {
        return 0;
    }
    const std::optional<bench::Spread> s = bench::SpreadOf(it->second);
    return s ? s->median : 0;
}

// The two programs' medians side by side, the largest differences first.
void PrintDifferences(const char* title, const std::map<std::string, std::vector<double>>& ours,
                      const std::map<std::string, std::vector<double>>& peer, double shownFrom) {
    std::vector<std::pair<std::string, double>> rows;
    std::map<std::string, bool> names;
    for (const auto& [name, values] : ours) {
        names[name] = true;
    }
    for (const auto& [name, values] : peer) {
        names[name] = true;
    }
    for (const auto& [name, seen] : names) {
        rows.emplace_back(name, MedianOf(ours, name) - MedianOf(peer, name));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::abs(a.second) > std::abs(b.second);
    });
    std::printf("\n%s\n  %-40s %12s %12s %12s\n", title, "", "terminal", "floor", "difference");
    double total = 0;
    for (const auto& [name, difference] : rows) {
        total += difference;
        const bool none = MedianOf(ours, name) == 0 && MedianOf(peer, name) == 0;
        if (none || std::abs(difference) < shownFrom) {
            continue;
        }
        std::printf("  %-40s %9.0f kB %9.0f kB %+9.0f kB\n", name.c_str(), MedianOf(ours, name),
                    MedianOf(peer, name), difference);
    }
    if (shownFrom > 0) {
        std::printf("  %-40s %12s %12s %+9.0f kB\n", "(sum of the differences of all groups)", "",
                    "", total);
    }
}

}  // namespace

int main() {
    bench::WorkFolder folder;
    bench::Kitchen kitchen(folder);
    const std::string installed = bench::InstallTerminal(folder);
    Subject empty{installed, {}, true};
    Subject floor{
        bench::SubjectProgram("floor-terminal", DOVREL_FLOOR_PATH), {kitchen.url()}, true};
    Subject minimal{bench::SubjectProgram("minimal-qt", DOVREL_MINIMAL_QT_PATH), {"--stay"}};
    Subject full{installed};

    // A start that fails ends the runs; the figures then lack runs and are judged not met.
    const bool measured = [&] {
        for (int run = 0; run < bench::kRuns; ++run) {
            kitchen.setDevices(0);
            for (Subject* s : {&empty, &floor, &minimal}) {
                if (!s->start(folder)) {
                    return false;
                }
            }
            kitchen.setDevices(kTiles);
            if (!full.start(folder)) {
                return false;
            }
        }
        return true;
    }();

    std::vector<double> perTile;
    for (std::size_t i = 0; measured && i < full.rss.size(); ++i) {
        perTile.push_back((full.rss[i] - empty.rss[i]) / kTiles);
    }
    std::printf("Resident memory a second after the first frame, %d runs:\n", bench::kRuns);
    bench::Judge(bench::ForSubjects(bench::Figure{
        .name = "RSS, terminal with 0 tiles / floor",
        .ours = empty.rss,
        .peer = floor.rss,
        .format = bench::MiB,
        .target = 1.2,
    }));
    bench::Judge(bench::ForSubjects(bench::Figure{
        .name = "RSS, terminal with 0 tiles / minimal Qt window",
        .ours = empty.rss,
        .peer = minimal.rss,
        .reported = true,
        .format = bench::MiB,
    }));
    bench::Judge(bench::ForSubjects(bench::Figure{
        .name = "RSS per tile, (1,000 tiles - 0 tiles) / 1,000",
        .ours = perTile,
        .absolute = true,
        .format = bench::KiB,
        .target = 4,
    }));

    PrintDifferences("smaps_rollup of the terminal with 0 tiles and of the floor (medians):",
                     empty.rollup, floor.rollup, 0);
    PrintDifferences("Rss by mapping (smaps), terminal with 0 tiles minus floor (medians):",
                     empty.groups, floor.groups, kShownDifferenceKiB);
    return measured ? 0 : 1;
}
