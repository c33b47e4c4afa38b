// wm-ping: plays a window manager's ping to one window and watches the answers, for scripts/soak.

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wm-ping/ping_probe.h"

namespace {

// Parses the command line, starts a PingProbe on the window, then polls the probe's list of pings
// from the main thread while the probe sends and times them on its own thread. The loop ends
// either when a stop signal arrives or when a ping turns out overdue. Both ways lead through the
// same overdue check and summary, so the last line on standard output has one form for the calling
// script. Stop signals must be blocked before the probe exists, and the final verdict is drawn
// only from the list that stop() returns.
constexpr std::string_view kUsage = R"usage(usage: wm-ping [--every MS] [--limit MS] WINDOW

Sends WINDOW on $DISPLAY the window manager's ping (a WM_PROTOCOLS client message naming
_NET_WM_PING) every MS milliseconds (default 1000), from the start until SIGTERM or SIGINT,
and watches the answers, as a window manager's check for a hung window does: each ping must
be answered within the limit (default 5000 ms). WINDOW is a window id, decimal or 0x
hexadecimal, as xdotool and xwininfo print it; its WM_PROTOCOLS must name _NET_WM_PING.

On SIGTERM or SIGINT it prints one line and exits 0:
  pings N, answered N, in flight N, latency median X ms, slowest X ms
("in flight": sent less than the limit before the end, not answered yet). As soon as a ping
has waited past the limit (or was answered only after it), it says so on standard error,
"ping N unanswered after X ms (sent S s after the start)", prints that line and exits 1.
Exit code 2: wrong arguments; 3: no display, or no such window, or one whose WM_PROTOCOLS
lack _NET_WM_PING.
)usage";

// The defaults stand for options not given. The window has no usable default: 0 is never accepted
// from the command line, and parse fails without a window.
struct Arguments {
    std::chrono::milliseconds every{1000};
    std::chrono::milliseconds limit{5000};
    unsigned long window = 0;
};

// Takes the whole text or nothing: "12a" stops at the "a" and is refused, as are empty text, zero,
// negative values and values too large for a long.
std::optional<long> number(std::string_view text, int base) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// Options and the window may come in any order, and a repeated option keeps its last value. A
// second window, an unknown option or a bad number fails the whole parse.
std::optional<Arguments> parse(const std::vector<std::string_view>& args) {
    Arguments a;
    bool haveWindow = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--every" || arg == "--limit") {
            // The increment consumes the option's value, so the loop does not take it for the
            // window; an option at the very end has none and is refused.
            const std::optional<long> ms =
                i + 1 < args.size() ? number(args[++i], 10) : std::nullopt;
            if (!ms || *ms > 3'600'000) {
                return std::nullopt;
            }
            (arg == "--every" ? a.every : a.limit) = std::chrono::milliseconds(*ms);
        } else if (!haveWindow && !arg.starts_with("-")) {
            // std::from_chars takes no 0x prefix, so it is cut off here: "0x1a" is read as "1a" in
            // base 16, giving 26.
            const bool hex = arg.starts_with("0x") || arg.starts_with("0X");
            const std::optional<long> id = number(hex ? arg.substr(2) : arg, hex ? 16 : 10);
            if (!id) {
                return std::nullopt;
            }
            a.window = static_cast<unsigned long>(*id);
            haveWindow = true;
        } else {
            return std::nullopt;
        }
    }
    return haveWindow ? std::optional<Arguments>(a) : std::nullopt;
}

double inMs(double seconds) {
    return seconds * 1000;
}

// Prints the summary line; the pings unanswered and younger than the limit are in flight.
void summarise(const std::vector<wmping::Ping>& pings) {
    std::vector<double> latencies;
    int inFlight = 0;
    for (const wmping::Ping& p : pings) {
        if (p.answered) {
            latencies.push_back(p.latency);
        } else {
            ++inFlight;
        }
    }
    std::sort(latencies.begin(), latencies.end());
    // The lower middle for an even count: with four latencies the index is (4 - 1) / 2 = 1, the
    // second smallest. With no answers both figures print as 0.
    const double median = latencies.empty() ? 0 : latencies[(latencies.size() - 1) / 2];
    const double slowest = latencies.empty() ? 0 : latencies.back();
    std::printf("pings %zu, answered %zu, in flight %d, latency median %.1f ms, slowest %.1f ms\n",
                pings.size(), latencies.size(), inFlight, inMs(median), inMs(slowest));
    std::fflush(stdout);
}

// Reports the first ping that has waited, or was answered, past the limit, then the summary;
// false when there is none.
bool reportedOverdue(const std::vector<wmping::Ping>& pings, double limitSeconds,
                     std::chrono::steady_clock::time_point start) {
    // One comparison covers both cases, because the probe gives an unanswered ping its age as
    // latency. A latency of exactly the limit still passes.
    const auto late = std::find_if(pings.begin(), pings.end(), [limitSeconds](const auto& p) {
        return p.latency > limitSeconds;
    });
    if (late == pings.end()) {
        return false;
    }
    std::fprintf(stderr, "ping %td %s after %.0f ms (sent %.1f s after the start)\n",
                 late - pings.begin() + 1, late->answered ? "answered only" : "unanswered",
                 inMs(late->latency), std::chrono::duration<double>(late->sent - start).count());
    summarise(pings);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> args =
        parse(std::vector<std::string_view>(argv + 1, argv + argc));
    if (!args) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fputs("wm-ping: DISPLAY is not set\n", stderr);
        return 3;
    }

    // Blocked before the probe's thread starts, so that it inherits the mask and the signals
    // reach only the wait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // An optional, so that construction can fail inside the try while the probe lives on after it;
    // emplace builds it in place, as it cannot be copied.
    std::optional<wmping::PingProbe> probe;
    try {
        probe.emplace(display, args->window, args->every);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wm-ping: %s\n", e.what());
        return 3;
    }
    const auto start = std::chrono::steady_clock::now();
    // In seconds, the unit of Ping::latency: 5000 ms becomes 5.0.
    const double limit = std::chrono::duration<double>(args->limit).count();
    // Looked at ten times a second: an overdue ping is reported within 100 ms of its limit.
    const timespec tick{0, 100'000'000};
    for (;;) {
        // Doubles as the loop's sleep: it returns the pending stop signal at once, or -1 with
        // EAGAIN when the tick runs out, which leads on to the next check.
        const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGINT || signal == SIGTERM) {
            break;
        }
        if (signal < 0 && errno != EAGAIN && errno != EINTR) {
            std::perror("wm-ping: sigtimedwait");
            return 3;
        }
        if (reportedOverdue(probe->pings(), limit, start)) {
            probe->stop();
            return 1;
        }
    }
    const std::vector<wmping::Ping> pings = probe->stop();
    // Checked once more, since a ping can pass its limit between the last tick and the stop; the
    // ages are now fixed at the moment the probe's thread ended.
    if (reportedOverdue(pings, limit, start)) {
        return 1;
    }
    summarise(pings);
    return 0;
}
