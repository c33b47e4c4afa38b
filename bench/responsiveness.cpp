// Responsiveness: how long the terminal's GUI thread is kept from the window system while the
// server misbehaves, seen from outside as a window manager sees a hung window. Each case runs the
// real terminal (xcb) and the real kitchen-server on an Xvfb of its own at 1280 x 800 with no
// window manager, drives the case through the server's fault switches (and taps through XTest),
// and meanwhile pings the board window every 50 ms with _NET_WM_PING; Qt answers from its GUI
// thread. A ping's latency runs from sending it to seeing its answer; a ping still unanswered at
// the end counts with its age then. Judged: each case's worst latency (< 100 ms), besides the
// length of a trickled exchange, the peak memory under a 200 MiB reply and the memory after a
// 5,000-station board. Peer: the healthy-server case's worst latency, for reference.
//
// Options: --case-seconds=N (default 30), how long each case pings; other options (those
// bench/run passes to every bench) are ignored.

#include <signal.h>
#include <sys/stat.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "launch.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "summary.h"
#include "support/child_process.h"
#include "support/xclient.h"
#include "support/xvfb.h"
#include "xprobe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The text of a file, empty when it cannot be read.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr auto kPingInterval = 50ms;
constexpr double kWorstTarget = 0.100;
constexpr double kTrickleTarget = 16.0;
constexpr double kPeakTargetMiB = 120;
constexpr double kAfterTarget = 1.1;

constexpr std::string_view kBoardTitle = "Dovrel终端";
constexpr std::string_view kSettingsTitle = "Form1";
constexpr std::string_view kStatusTitle = "Form2";
constexpr std::uint32_t kBrandBlue = 0x1C72C9;

const std::string kServerTime = "korvanthel.auth.getservertime";
const std::string kDevicesList = "korvanthel.devices.list";
const std::string kDishesList = "korvanthel.dishs.list";

// Where the screens put what is tapped, in root coordinates at 1280 x 800.
constexpr int kHeaderMiddle = 40;
constexpr int kGearX = kWidth - 2 * 88 + 44;
constexpr int kFirstTileX = 175;
constexpr int kFirstTileY = 270;
constexpr int kOkX = 566;
constexpr int kOkY = 530;

// A person looks at a screen before tapping it on purpose; quicker taps make a double tap.
constexpr auto kLook = 600ms;
// The status screen, the connection test and the first board refresh, on a busy machine.
constexpr auto kStartUp = 30s;
// How long a case may run past its length waiting for an exchange to end.
constexpr auto kOverrun = 40s;

// The kitchen-server program on a free loopback port with its store and the terminal's
// SYSTEM.INI in the folder, and its admin requests.
class Kitchen final {
public:
    using Switches = std::vector<std::pair<std::string, std::string>>;

    struct Reply {
        std::map<std::string, long> served;
        long trickledMs = 0;

        long of(const std::string& method) const {
            const auto it = served.find(method);
            return it == served.end() ? 0 : it->second;
        }
    };

    explicit Kitchen(const bench::WorkFolder& folder) {
        const std::string log = folder.file("kitchen.log");
        process_ = std::make_unique<test::ChildProcess>(
            test::Spawn{{DOVREL_KITCHEN_SERVER_PATH, "--port", "0", "--db",
                         folder.file("kitchen.db"), "--provision", folder.file("SYSTEM.INI")},
                        std::nullopt,
                        log,
                        -1});
        constexpr std::string_view kListening = "listening on http://127.0.0.1:";
        const bool up = test::pollUntil(
            [&] {
                const std::string text = ReadText(log);
                const std::size_t at = text.find(kListening);
                if (at == std::string::npos ||
                    text.find('/', at + kListening.size()) == std::string::npos) {
                    return false;
                }
                port_ = std::atoi(text.c_str() + at + kListening.size());
                return true;
            },
            20s);
        if (!up || port_ <= 0) {
            throw std::runtime_error("kitchen-server did not start: " + ReadText(log));
        }
    }

    // Flips the switches, which stay in force, as the server keeps them, until clear().
    Reply set(const Switches& switches) {
        inForce_.insert(inForce_.end(), switches.begin(), switches.end());
        return post(switches);
    }
    Reply clear() {
        inForce_.clear();
        return post({{"clear", "*"}});
    }
    // Every admin request flips some switch: this one flips those in force again.
    Reply read() { return inForce_.empty() ? post({{"clear", "*"}}) : post(inForce_); }

    // Waits until method has been served count times; false after limit.
    bool waitServed(const std::string& method, long count, std::chrono::milliseconds limit) {
        return test::pollUntil([&] { return read().of(method) >= count; }, limit, 100ms);
    }

private:
    Reply post(const Switches& switches) {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        httplib::Params form;
        for (const auto& [name, value] : switches) {
            form.emplace(name, value);
        }
        const httplib::Result result = client.Post("/__admin", form);
        if (!result) {
            throw std::runtime_error("admin request: no reply");
        }
        const std::optional<plat::json::Value> doc = plat::json::read(result->body);
        if (!doc) {
            throw std::runtime_error("admin request: no JSON: " + result->body);
        }
        const plat::json::Node root(&*doc);
        if (root["public_response"]["code"].text() != "9000") {
            throw std::runtime_error("admin request refused: " + result->body);
        }
        Reply reply;
        const plat::json::Node served = root["private_response"]["served"];
        if (served.exists() && served.value().kind() == plat::json::Kind::Object) {
            for (const plat::json::Member& m : served.value().members()) {
                reply.served[m.first] = static_cast<long>(plat::json::Node(&m.second).integer());
            }
        }
        const plat::json::Node trickled = root["private_response"]["trickled_ms"];
        reply.trickledMs = trickled.exists() ? static_cast<long>(trickled.integer()) : 0;
        return reply;
    }

    std::unique_ptr<test::ChildProcess> process_;
    int port_ = 0;
    Switches inForce_;
};

// One case's processes, in a folder of their own, up to the terminal's painted board.
class Session final {
public:
    Session()
        : xvfb_(kWidth, kHeight, folder_.file("xvfb.log")),
          screen_(xvfb_.display()),
          kitchen_(folder_) {
        const std::string runtime = folder_.file("run");
        const std::string home = folder_.file("home");
        std::filesystem::create_directory(runtime);
        std::filesystem::create_directory(home);
        chmod(runtime.c_str(), 0700);
        terminal_ = std::make_unique<test::ChildProcess>(test::Spawn{
            {bench::InstallTerminal(folder_)},
            std::vector<std::string>{"DISPLAY=" + xvfb_.display(), "QT_QPA_PLATFORM=xcb",
                                     "XDG_RUNTIME_DIR=" + runtime, "HOME=" + home,
                                     // A message box is logged and taken as answered.
                                     "DOVREL_MESSAGE_LOG=" + folder_.file("messages.log")},
            folder_.file("terminal.log"),
            -1});
        waitBoard();
    }

    const std::string& display() const { return xvfb_.display(); }
    unsigned long board() const { return board_; }
    test::XClient& screen() { return screen_; }
    Kitchen& kitchen() { return kitchen_; }
    test::ChildProcess& terminal() { return *terminal_; }

    // The ends of the logs, for a case that went wrong.
    std::string logs() const {
        std::string out;
        for (const char* name : {"terminal.log", "messages.log", "kitchen.log", "xvfb.log"}) {
            const std::string text = ReadText(folder_.file(name));
            if (!text.empty()) {
                out += "--- " + std::string(name) + "\n" +
                       text.substr(text.size() > 2000 ? text.size() - 2000 : 0) + "\n";
            }
        }
        return out;
    }

    // A deliberate tap, after a look at the screen.
    void tap(int x, int y) {
        std::this_thread::sleep_for(kLook);
        screen_.tap(x, y);
    }

    // Whether a top-level is mapped that is none of the terminal's titled windows: the dish
    // catalogue has no title of its own.
    bool catalogueShown() {
        for (const test::TopLevel& w : screen_.topLevels()) {
            if (w.title != kBoardTitle && w.title != kStatusTitle && w.title != kSettingsTitle) {
                return true;
            }
        }
        return false;
    }

private:
    void waitBoard() {
        const auto end = Clock::now() + kStartUp;
        const auto left = [&end] {
            return std::max(
                1ms, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        };
        std::optional<test::TopLevel> board;
        const bool shown =
            test::pollUntil([&] { return (board = screen_.window(kBoardTitle)).has_value(); },
                            left()) &&
            test::pollUntil(
                [&] {
                    return screen_.pixel(kWidth - 1, kHeaderMiddle)
                        .near(test::Rgb::fromHex(kBrandBlue), 3);
                },
                left()) &&
            kitchen_.waitServed(kDevicesList, 1, left());
        if (!shown) {
            throw std::runtime_error("the terminal showed no board within " +
                                     std::to_string(kStartUp.count()) + " s\n" + logs());
        }
        board_ = board->id;
        // The first refresh's panels laid out and painted.
        std::this_thread::sleep_for(1s);
    }

    bench::WorkFolder folder_;
    test::Xvfb xvfb_;
    test::XClient screen_;
    Kitchen kitchen_;
    std::unique_ptr<test::ChildProcess> terminal_;
    unsigned long board_ = 0;
};

// A judged figure of a case besides its latency.
struct Extra {
    std::string ours = "n/a";
    std::string peer = "-";
    std::string ratio = "-";
    bool met = false;
};

// A case's time: it pings from start and is driven until end, or somewhat later.
struct Span {
    Clock::time_point start;
    Clock::time_point end;

    // "+12.3 s": how far into the case t is.
    std::string at(Clock::time_point t) const {
        char buf[32];
        std::snprintf(buf, sizeof buf, "+%.1f s", std::chrono::duration<double>(t - start).count());
        return buf;
    }
};

struct Case {
    std::string name;
    // Sets the case up on a session whose board is up and pinged, and drives it; its extra
    // figure, if the case has one.
    std::function<Extra(Session&, const Span&)> drive;
    std::string extraFigure;
    std::string extraTarget;
};

std::string MiB(long kib) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(kib) / 1024);
    return buf;
}

Extra Healthy(Session&, const Span& span) {
    std::this_thread::sleep_until(span.end);
    return {};
}

Extra Blackholed(Session& s, const Span& span) {
    s.kitchen().set({{"blackhole", kDevicesList}});
    std::this_thread::sleep_until(span.end);
    std::printf("  devices.list served %ld times\n", s.kitchen().read().of(kDevicesList));
    return {};
}

Extra Delayed(Session& s, const Span& span) {
    s.kitchen().set({{"delay", kDevicesList + "=4000"}});
    std::this_thread::sleep_until(span.end);
    std::printf("  devices.list served %ld times\n", s.kitchen().read().of(kDevicesList));
    return {};
}

Extra DishesBlackholed(Session& s, const Span& span) {
    s.kitchen().set({{"blackhole", kDishesList}});
    s.tap(kFirstTileX, kFirstTileY);
    const bool opened = test::pollUntil([&] { return s.catalogueShown(); }, 10s);
    std::this_thread::sleep_until(span.end);
    std::printf("  catalogue %s; dishs.list served %ld times\n", opened ? "opened" : "NOT opened",
                s.kitchen().read().of(kDishesList));
    return {};
}

Extra SettingsBlackholed(Session& s, const Span& span) {
    s.tap(kGearX, kHeaderMiddle);
    if (!test::pollUntil([&] { return s.screen().window(kSettingsTitle).has_value(); }, 10s)) {
        std::printf("  the settings dialog did not open\n");
        std::this_thread::sleep_until(span.end);
        return {};
    }
    s.kitchen().set({{"blackhole", kServerTime}});
    int tests = 0;
    while (Clock::now() + kLook < span.end) {
        s.tap(kOkX, kOkY);
        // The dialog hides while it tests the connection and comes back once the test failed.
        if (!test::pollUntil([&] { return !s.screen().window(kSettingsTitle); }, 3s)) {
            continue;
        }
        ++tests;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(span.end - Clock::now());
        test::pollUntil([&] { return s.screen().window(kSettingsTitle).has_value(); },
                        std::max(left, 1ms));
    }
    std::this_thread::sleep_until(span.end);
    std::printf("  connection tests started %d; getservertime served %ld times\n", tests,
                s.kitchen().read().of(kServerTime));
    return {};
}

Extra Trickled(Session& s, const Span& span) {
    s.kitchen().set({{"trickle", kDevicesList}});
    std::this_thread::sleep_until(span.end);
    long ms = 0;
    test::pollUntil([&] { return (ms = s.kitchen().read().trickledMs) > 0; }, kOverrun, 200ms);
    Extra e;
    if (ms > 0) {
        e.ours = bench::Duration(static_cast<double>(ms) / 1000);
        e.met = ms <= kTrickleTarget * 1000;
    }
    std::printf("  trickled exchange lasted %s\n", e.ours.c_str());
    return e;
}

Extra Padded(Session& s, const Span& span) {
    const long before = s.kitchen().set({{"pad", kDevicesList + "=200"}}).of(kDevicesList);
    std::this_thread::sleep_until(span.end);
    // The second call after the switch comes only once the first has been dealt with.
    const bool dealt = s.kitchen().waitServed(kDevicesList, before + 2, kOverrun);
    const std::optional<long> peak = bench::StatusKiB(s.terminal().pid(), "VmHWM");
    Extra e;
    if (dealt && peak && s.terminal().running()) {
        e.ours = MiB(*peak);
        e.met = static_cast<double>(*peak) / 1024 < kPeakTargetMiB;
    }
    std::printf("  padded replies served %ld; terminal %s, peak RSS %s\n",
                s.kitchen().read().of(kDevicesList) - before,
                s.terminal().running() ? "running" : "ENDED", e.ours.c_str());
    return e;
}

Extra ManyStations(Session& s, const Span& span) {
    Kitchen& k = s.kitchen();
    Extra e;
    // The baseline once the board has been refreshed once more after its first showing.
    if (!k.waitServed(kDevicesList, k.read().of(kDevicesList) + 1, kOverrun)) {
        return e;
    }
    std::this_thread::sleep_for(2s);
    const std::optional<long> baseline = bench::StatusKiB(s.terminal().pid(), "VmRSS");
    const long large = k.set({{"stations", "5000"}}).of(kDevicesList);
    std::printf("  stations=5000 at %s\n", span.at(Clock::now()).c_str());
    const bool largeServed = k.waitServed(kDevicesList, large + 1, kOverrun);
    std::printf("  the first 5,000-station board served by %s\n", span.at(Clock::now()).c_str());
    // The second call after a switch comes only once the first has been dealt with.
    const bool largeDealt = largeServed && k.waitServed(kDevicesList, large + 2, kOverrun);
    const long small = k.clear().of(kDevicesList);
    std::printf("  back to the demo kitchen at %s\n", span.at(Clock::now()).c_str());
    const bool smallDealt = largeDealt && k.waitServed(kDevicesList, small + 2, kOverrun);
    std::this_thread::sleep_for(2s);
    const std::optional<long> after = bench::StatusKiB(s.terminal().pid(), "VmRSS");
    if (baseline && after && smallDealt && s.terminal().running()) {
        const double ratio = static_cast<double>(*after) / static_cast<double>(*baseline);
        char ratioText[32];
        std::snprintf(ratioText, sizeof ratioText, "%.2f", ratio);
        e = {MiB(*after), MiB(*baseline) + " before", ratioText, ratio <= kAfterTarget};
    }
    std::printf("  RSS with the demo board %s, after 5,000 stations and back %s\n",
                baseline ? MiB(*baseline).c_str() : "n/a", e.ours.c_str());
    return e;
}

struct Latency {
    double worst = 0;
    double p99 = 0;
    double median = 0;
    Clock::time_point worstSent;
    int unanswered = 0;
};

Latency Summarise(const std::vector<bench::Ping>& pings) {
    Latency l;
    std::vector<double> latencies;
    for (const bench::Ping& p : pings) {
        latencies.push_back(p.latency);
        l.unanswered += p.answered ? 0 : 1;
        if (latencies.size() == 1 || p.latency > l.worst) {
            l.worst = p.latency;
            l.worstSent = p.sent;
        }
    }
    std::sort(latencies.begin(), latencies.end());
    // Nearest rank.
    const auto rank = [&latencies](double p) {
        const auto n = static_cast<double>(latencies.size());
        const auto at = static_cast<std::size_t>(std::max(1.0, std::ceil(p * n))) - 1;
        return latencies[std::min(at, latencies.size() - 1)];
    };
    l.p99 = rank(0.99);
    l.median = rank(0.5);
    return l;
}

std::chrono::seconds ParseCaseLength(int argc, char** argv) {
    constexpr std::string_view kFlag = "--case-seconds";
    std::chrono::seconds length = 30s;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string value;
        if (arg.rfind(std::string(kFlag) + "=", 0) == 0) {
            value = arg.substr(kFlag.size() + 1);
        } else if (arg == kFlag && i + 1 < argc) {
            value = argv[++i];
        } else {
            std::printf("(ignoring %s)\n", argv[i]);
            continue;
        }
        const int seconds = std::atoi(value.c_str());
        if (seconds < 1 || seconds > 600) {
            std::fprintf(stderr, "--case-seconds takes 1 to 600\n");
            std::exit(2);
        }
        length = std::chrono::seconds(seconds);
    }
    return length;
}

}  // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds caseLength = ParseCaseLength(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<Case> cases = {
        {"healthy server", Healthy, {}, {}},
        {"devices.list blackholed", Blackholed, {}, {}},
        {"devices.list answered after 4 s", Delayed, {}, {}},
        {"dish list blackholed, catalogue open", DishesBlackholed, {}, {}},
        {"settings 确 认, getservertime blackholed", SettingsBlackholed, {}, {}},
        {"devices.list trickled", Trickled,
         "trickled devices.list: one exchange, arrival to end (trickled_ms)", "<= 16 s"},
        {"200 MiB devices.list reply", Padded,
         "200 MiB devices.list reply: terminal's peak RSS (VmHWM)", "< 120 MiB"},
        {"5,000 stations, then the demo kitchen", ManyStations,
         "RSS after a 5,000-station board and back / demo board before", "<= 1.1"},
    };

    std::printf("GUI thread responsiveness: %zu cases, each pinging for %lld s (--case-seconds)\n",
                cases.size(), static_cast<long long>(caseLength.count()));
    struct Result {
        std::optional<Latency> latency;
        Extra extra;
    };
    std::vector<Result> results;
    int failed = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::printf("\ncase %zu: %s\n", i + 1, c.name.c_str());
        std::fflush(stdout);
        Result r;
        try {
            Session session;
            bench::PingProbe probe(session.display(), session.board(), kPingInterval);
            const auto start = Clock::now();
            const Span span{start, start + caseLength};
            try {
                r.extra = c.drive(session, span);
            } catch (const std::exception& e) {
                std::printf("  the case broke off: %s\n%s", e.what(), session.logs().c_str());
                ++failed;
            }
            const std::vector<bench::Ping> pings = probe.stop();
            if (!pings.empty()) {
                r.latency = Summarise(pings);
                std::printf(
                    "  pings %zu, unanswered at the end %d; latency median %s, p99 %s, "
                    "worst %s (sent at %s)\n",
                    pings.size(), r.latency->unanswered, bench::Duration(r.latency->median).c_str(),
                    bench::Duration(r.latency->p99).c_str(),
                    bench::Duration(r.latency->worst).c_str(),
                    span.at(r.latency->worstSent).c_str());
            }
            if (!session.terminal().running()) {
                std::printf("  the terminal ended during the case\n%s", session.logs().c_str());
            }
        } catch (const std::exception& e) {
            std::printf("  no case: %s\n", e.what());
            ++failed;
        }
        std::fflush(stdout);
        results.push_back(std::move(r));
    }

    std::printf("\nWorst ping latency per case (target < 100 ms):\n");
    const std::optional<Latency> healthy = results.front().latency;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Result& r = results[i];
        std::string ours = "n/a";
        if (r.latency) {
            ours = bench::Duration(r.latency->worst) + " (p99 " + bench::Duration(r.latency->p99) +
                   ")";
        }
        const std::string peer =
            i == 0 || !healthy ? "-" : bench::Duration(healthy->worst) + " healthy";
        const bool met = r.latency && r.latency->worst < kWorstTarget;
        const std::string figure = "GUI thread, " + c.name + ": worst ping latency";
        std::printf("  %-64s %24s  (%s)\n", figure.c_str(), ours.c_str(), met ? "met" : "NOT met");
        bench::AppendRow(figure, ours, peer, "-", "< 100 ms", met);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (c.extraFigure.empty()) {
            continue;
        }
        const Extra& e = results[i].extra;
        std::printf("  %-64s %24s  (target %s: %s)\n", c.extraFigure.c_str(), e.ours.c_str(),
                    c.extraTarget.c_str(), e.met ? "met" : "NOT met");
        bench::AppendRow(c.extraFigure, e.ours, e.peer, e.ratio, c.extraTarget, e.met);
    }
    return failed == 0 ? 0 : 1;
}
