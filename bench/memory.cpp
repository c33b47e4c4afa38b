// Memory: the terminal's resident set (VmRSS) offscreen on the 1280 x 800 screen, a second after
// its board's first painted frame, with the reference kitchen server on loopback holding the five
// demo stations with no device at all and with 1,000 devices. The figures are the cost of a tile,
// (RSS with 1,000 - RSS with none) / 1,000, and the empty board's RSS next to the peer's.
// Peer: bin/minimal-qt --stay, a QApplication with one QWidget shown full screen, a second after
// its first painted frame. Each is started three times and its smallest figure kept.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launch.h"
#include "summary.h"

namespace {

constexpr int kRuns = 3;
constexpr int kTiles = 1000;
constexpr auto kSettle = std::chrono::seconds(1);

std::optional<long> SmallestRss(const bench::WorkFolder& folder, const std::string& program,
                                const std::vector<std::string>& args = {}) {
    std::optional<long> smallest;
    for (int i = 0; i < kRuns; ++i) {
        const std::unique_ptr<bench::Painted> child =
            bench::StartUntilPainted(folder, program, args);
        if (!child) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kSettle);
        const std::optional<long> rss = child->rssKiB();
        if (!rss) {
            return std::nullopt;
        }
        smallest = smallest ? std::min(*smallest, *rss) : *rss;
    }
    return smallest;
}

std::string MiB(std::optional<long> kib) {
    char buf[32] = "n/a";
    if (kib) {
        std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(*kib) / 1024);
    }
    return buf;
}

}  // namespace

int main() {
    bench::WorkFolder folder;
    bench::Kitchen kitchen(folder);
    const std::string terminal = bench::InstallTerminal(folder);

    const std::optional<long> minimal = SmallestRss(folder, DOVREL_MINIMAL_QT_PATH, {"--stay"});
    kitchen.setDevices(0);
    const std::optional<long> empty = SmallestRss(folder, terminal);
    kitchen.setDevices(kTiles);
    const std::optional<long> full = SmallestRss(folder, terminal);

    std::printf("Resident memory a second after the first frame (smallest of %d):\n", kRuns);
    std::printf("  minimal Qt program              %s\n", MiB(minimal).c_str());
    std::printf("  terminal, board of 0 tiles      %s\n", MiB(empty).c_str());
    std::printf("  terminal, board of 1,000 tiles  %s\n", MiB(full).c_str());

    std::optional<double> perTile;
    char perTileText[32] = "n/a";
    if (empty && full) {
        perTile = static_cast<double>(*full - *empty) / kTiles;
        std::snprintf(perTileText, sizeof perTileText, "%.2f KiB", *perTile);
    }
    bench::Judge("RSS per tile, (1,000 tiles - 0 tiles) / 1,000, in KiB", perTileText,
                 "4 KiB allowed", perTile, bench::Bound::AtMost, 4);
    std::optional<double> ratio;
    if (empty && minimal && *minimal > 0) {
        ratio = static_cast<double>(*empty) / static_cast<double>(*minimal);
    }
    bench::Judge("RSS, terminal with 0 tiles / minimal Qt program", MiB(empty), MiB(minimal), ratio,
                 bench::Bound::AtMost, 1.5);
    return 0;
}
