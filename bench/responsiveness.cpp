// Responsiveness: how long the terminal's GUI thread is kept from the window system while the
// server misbehaves, seen from outside as a window manager sees a hung window. Each case runs the
// real terminal (xcb) and the real kitchen-server on an Xvfb of its own at 1280 x 800 with no
// window manager, drives the case through the server's fault switches (and taps through XTest),
// and meanwhile pings the board window every 50 ms with _NET_WM_PING; Qt answers from its GUI
// thread. A ping's latency runs from sending it to seeing its answer; a ping still unanswered at
// the end counts with its age then.
//
// A case makes kRuns runs one after the other on its session, each one exercise of what the case
// is about: a refresh of the board under the fault (from one devices.list call's arrival at the
// server to the next one's, which the terminal makes only once it has dealt with the last), one
// dish-list call of the open catalogue, one connection test of the settings dialog. Judged, over
// the runs: each run's worst latency (< 100 ms), besides the length of a trickled exchange, the
// peak memory under a 200 MiB reply and the memory after a 5,000-station board and back.
//
// A run's length is set by the terminal's own intervals (the board refreshes 10 s after it has
// dealt with the last call; the catalogue asks again 5 s after a failed call), so the cases in
// which the terminal has little to do (the healthy server, the servers that keep it waiting, the
// 200 MiB reply that it cuts off at 16 MiB) run side by side, three at a time on X servers of
// their own, for the whole run to stay near 12 minutes; the 5,000-station board, which keeps a
// core busy for seconds each run, runs alone afterwards.
//
// Options: --case-seconds=N (default 5), the least time a run pings (a run also lasts until its
// exercise has ended); --lanes=N (default 3), how many light cases run side by side (1: every
// case alone); other options (those bench/run passes to every bench) are ignored.

#include <signal.h>
#include <sys/stat.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
#include "wm-ping/ping_probe.h"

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
constexpr double kPeakTargetKiB = 120 * 1024;
constexpr double kAfterTarget = 1.1;

constexpr std::string_view kBoardTitle = "Dovrel终端";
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
// The longest wait for the next call of a method: the board refreshes every 10 s once it has dealt
// with the last call, which a trickled exchange holds for up to 15 s.
constexpr auto kNextCall = 60s;
// How long after a board's call its reply has been laid out and what it freed reaped, short of the
// 10 s after which the board calls again.
constexpr auto kDealt = 9s;

// How long the probe goes on after a case's last run: a ping still unanswered at its stop counts
// with its age then, which would understate one sent just before.
constexpr auto kAnswerGrace = 2s;

// Output lines of cases that run side by side, each whole and marked with its case.
std::mutex gOutput;

void Say(int number, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Say(int number, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    const std::lock_guard lock(gOutput);
    std::printf("  [%d] %s\n", number, line);
    std::fflush(stdout);
}

// A block of text (the logs of a case that went wrong), whole.
void SayBlock(const std::string& text) {
    const std::lock_guard lock(gOutput);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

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
            test::Spawn{{DOVREL_KITCHEN_SERVER_PATH, "--port", "0", "--admin", "--db",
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
    // Waits for the next call of method after the count-th: the new count; raises
    // std::runtime_error when none comes within kNextCall.
    long nextCall(const std::string& method, long count) {
        long now = count;
        if (!test::pollUntil([&] { return (now = read().of(method)) > count; }, kNextCall, 100ms)) {
            throw std::runtime_error("no " + method + " call within " +
                                     std::to_string(kNextCall.count()) + " s");
        }
        return now;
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
        const auto doc = plat::json::read(result->body);
        if (!doc) {
            throw std::runtime_error("admin request: no JSON: " + result->body);
        }
        const plat::json::Node root(&*doc);
        if (root["public_response"]["code"].text() != "9000") {
            throw std::runtime_error("admin request refused: " + result->body);
        }
        Reply reply;
        const plat::json::Node served = root["private_response"]["served"];
        for (const std::string& method : {kServerTime, kDevicesList, kDishesList}) {
            if (served[method].exists()) {
                reply.served[method] = static_cast<long>(served[method].integer());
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
            if (w.title != kBoardTitle && w.title != kStatusTitle) {
                return true;
            }
        }
        return false;
    }

    // The settings dialog, drawn over the dimmed board at 960 x 600 + 160 + 100: both ends of
    // its blue title bar and its white panel, with the board's header no longer brand blue.
    bool settingsShown() {
        const test::Rgb blue = test::Rgb::fromHex(kBrandBlue);
        return screen_.pixel(162, 102).near(blue, 3) && screen_.pixel(1117, 102).near(blue, 3) &&
               screen_.pixel(180, 180).near(test::Rgb::fromHex(0xFFFFFF), 3) &&
               !screen_.pixel(kWidth - 1, kHeaderMiddle).near(blue, 3);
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

// One case as it goes: its runs' spans, and each run's figure besides the latency.
class Runs final {
public:
    Runs(int number, std::chrono::seconds least) : number_(number), least_(least) {}

    int number() const { return number_; }
    std::chrono::seconds least() const { return least_; }
    int done() const { return static_cast<int>(spans_.size()); }

    void begin() { begun_ = Clock::now(); }
    // Ends the run begun last; extra is its figure besides the latency, if the case has one.
    void end(std::optional<double> extra = std::nullopt) {
        spans_.push_back({begun_, Clock::now()});
        if (extra) {
            extras_.push_back(*extra);
        }
        Say(number_, "run %d of %d ended at %s", done(), bench::kRuns,
            at(spans_.back().end).c_str());
    }
    // "+12.3 s": how far into the case t is.
    std::string at(Clock::time_point t) const {
        char buf[32];
        std::snprintf(buf, sizeof buf, "+%.1f s",
                      std::chrono::duration<double>(t - first()).count());
        return buf;
    }

    struct Span {
        Clock::time_point start;
        Clock::time_point end;
    };
    const std::vector<Span>& spans() const { return spans_; }
    const std::vector<double>& extras() const { return extras_; }
    // What the extra figure's runs are compared with, one value a run; empty for none.
    std::vector<double> extraPeer;

private:
    Clock::time_point first() const { return spans_.empty() ? begun_ : spans_.front().start; }

    int number_;
    std::chrono::seconds least_;
    Clock::time_point begun_ = Clock::now();
    std::vector<Span> spans_;
    std::vector<double> extras_;
};

// Runs each from one call of method to the first call at least the run's least time later, the
// first from calls (the count the server gave at its start) or, with started, from now; at the
// end of each, atEnd gives its extra figure.
void CallToCall(Kitchen& k, Runs& runs, const std::string& method, long calls, bool started,
                const std::function<std::optional<double>()>& atEnd = {}) {
    if (!started) {
        calls = k.nextCall(method, calls);
    }
    for (int run = 0; run < bench::kRuns; ++run) {
        runs.begin();
        const auto least = Clock::now() + runs.least();
        do {
            calls = k.nextCall(method, calls);
        } while (Clock::now() < least);
        runs.end(atEnd ? atEnd() : std::nullopt);
    }
}

void Healthy(Session& s, Runs& runs) {
    CallToCall(s.kitchen(), runs, kDevicesList, s.kitchen().read().of(kDevicesList), false);
}

void Blackholed(Session& s, Runs& runs) {
    const long calls = s.kitchen().set({{"blackhole", kDevicesList}}).of(kDevicesList);
    CallToCall(s.kitchen(), runs, kDevicesList, calls, false);
}

void Delayed(Session& s, Runs& runs) {
    const long calls = s.kitchen().set({{"delay", kDevicesList + "=4000"}}).of(kDevicesList);
    CallToCall(s.kitchen(), runs, kDevicesList, calls, false);
}

void DishesBlackholed(Session& s, Runs& runs) {
    Kitchen& k = s.kitchen();
    long calls = k.set({{"blackhole", kDishesList}}).of(kDishesList);
    // The catalogue asks again 5 s after each failed call.
    for (int run = 0; run < bench::kRuns; ++run) {
        runs.begin();
        const auto least = Clock::now() + runs.least();
        if (run == 0) {
            // The first run takes the tap and the opening of the catalogue too.
            s.tap(kFirstTileX, kFirstTileY);
            if (!test::pollUntil([&] { return s.catalogueShown(); }, 10s)) {
                throw std::runtime_error("the catalogue did not open");
            }
            calls = k.nextCall(kDishesList, calls);
        }
        do {
            calls = k.nextCall(kDishesList, calls);
        } while (Clock::now() < least);
        runs.end();
    }
}

void SettingsBlackholed(Session& s, Runs& runs) {
    s.tap(kGearX, kHeaderMiddle);
    if (!test::pollUntil([&] { return s.settingsShown(); }, 10s)) {
        throw std::runtime_error("the settings dialog did not open");
    }
    s.kitchen().set({{"blackhole", kServerTime}});
    for (int run = 0; run < bench::kRuns; ++run) {
        runs.begin();
        const auto least = Clock::now() + runs.least();
        int tests = 0;
        do {
            s.tap(kOkX, kOkY);
            // The dialog hides while it tests the connection and comes back once the test failed.
            if (!test::pollUntil([&] { return !s.settingsShown(); }, 3s)) {
                continue;
            }
            ++tests;
            if (!test::pollUntil([&] { return s.settingsShown(); }, 20s)) {
                throw std::runtime_error("the settings dialog did not come back");
            }
        } while (Clock::now() < least);
        runs.end();
        Say(runs.number(), "run %d: connection tests %d", run + 1, tests);
    }
}

void Trickled(Session& s, Runs& runs) {
    Kitchen& k = s.kitchen();
    const long calls = k.set({{"trickle", kDevicesList}}).of(kDevicesList);
    // The exchange a run is about has ended once the next call arrives; the server gives the
    // length of the last trickled exchange that ended.
    CallToCall(k, runs, kDevicesList, calls, false, [&k]() -> std::optional<double> {
        const long ms = k.read().trickledMs;
        return ms > 0 ? std::optional<double>(static_cast<double>(ms) / 1000) : std::nullopt;
    });
}

// Forgets the process's peak resident set size (Linux 4.0 and later), so that the next VmHWM
// reading is the peak since now.
void ResetPeak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

void Padded(Session& s, Runs& runs) {
    Kitchen& k = s.kitchen();
    const pid_t pid = s.terminal().pid();
    long calls = k.set({{"pad", kDevicesList + "=200"}}).of(kDevicesList);
    calls = k.nextCall(kDevicesList, calls);
    ResetPeak(pid);
    // Read and forgotten as the next call arrives, before its reply's first bytes: the peak of
    // the exchange before.
    CallToCall(k, runs, kDevicesList, calls, true, [pid, &s]() -> std::optional<double> {
        const std::optional<long> peak = bench::StatusKiB(pid, "VmHWM");
        ResetPeak(pid);
        if (!peak || !s.terminal().running()) {
            return std::nullopt;
        }
        return static_cast<double>(*peak);
    });
}

// Each run: a 5,000-station board, then the demo kitchen's again, its memory measured once that
// has been dealt with, against the memory with the demo board before the first large one.
void ManyStations(Session& s, Runs& runs) {
    Kitchen& k = s.kitchen();
    const pid_t pid = s.terminal().pid();
    long calls = k.nextCall(kDevicesList, k.read().of(kDevicesList));
    std::this_thread::sleep_for(kDealt);
    const std::optional<long> baseline = bench::StatusKiB(pid, "VmRSS");
    if (!baseline) {
        throw std::runtime_error("no VmRSS of the terminal");
    }
    k.set({{"stations", "5000"}});
    calls = k.nextCall(kDevicesList, calls);
    for (int run = 0; run < bench::kRuns; ++run) {
        runs.begin();
        const auto large = Clock::now();
        k.clear();
        // The call after the large board's comes once the terminal has dealt with it.
        calls = k.nextCall(kDevicesList, calls);
        const auto small = Clock::now();
        // The next call comes 10 s after the terminal has dealt with that one.
        std::this_thread::sleep_for(kDealt);
        const std::optional<long> after = bench::StatusKiB(pid, "VmRSS");
        // A call that came before the switch was set got the demo board again; the next one takes
        // the large board.
        calls = k.set({{"stations", "5000"}}).of(kDevicesList);
        calls = k.nextCall(kDevicesList, calls);
        runs.end(after ? std::optional<double>(static_cast<double>(*after)) : std::nullopt);
        if (after) {
            runs.extraPeer.push_back(static_cast<double>(*baseline));
        }
        Say(runs.number(),
            "run %d: large board dealt with after %.1f s; RSS %s with the demo board, %s before",
            run + 1, std::chrono::duration<double>(small - large).count(),
            after ? bench::MiB(static_cast<double>(*after)).c_str() : "n/a",
            bench::MiB(static_cast<double>(*baseline)).c_str());
    }
}

struct Case {
    std::string name;
    void (*drive)(Session&, Runs&);
    // About how long a run lasts, set by the terminal's own intervals: the lanes take the longest
    // cases first.
    int runSeconds;
    // Whether the terminal has little to do in it (the server answers at once, or it waits on the
    // server), so that it may run beside another such case.
    bool light;
    // The judged figure besides the latency, if the case has one.
    std::string extraFigure;
    bench::Format extraFormat = bench::Duration;
    double extraTarget = 0;
};

struct Latency {
    double worst = 0;
    double p99 = 0;
    double median = 0;
    Clock::time_point worstSent;
    int pings = 0;
    int unanswered = 0;
};

std::optional<Latency> Summarise(const std::vector<wmping::Ping>& pings, Clock::time_point from,
                                 Clock::time_point to) {
    Latency l;
    std::vector<double> latencies;
    for (const wmping::Ping& p : pings) {
        if (p.sent < from || p.sent >= to) {
            continue;
        }
        latencies.push_back(p.latency);
        l.unanswered += p.answered ? 0 : 1;
        if (latencies.size() == 1 || p.latency > l.worst) {
            l.worst = p.latency;
            l.worstSent = p.sent;
        }
    }
    if (latencies.empty()) {
        return std::nullopt;
    }
    l.pings = static_cast<int>(latencies.size());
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

struct Result {
    std::vector<double> worst;  // one a run
    std::vector<double> extras;
    std::vector<double> extraPeer;
    bool failed = false;
};

Result RunCase(const Case& c, int number, std::chrono::seconds least) {
    Say(number, "%s: starting", c.name.c_str());
    Result r;
    try {
        // One lane starts its processes at a time, so that no lane's program is started while
        // another's copy of the terminal is still being written.
        static std::mutex starting;
        std::unique_lock<std::mutex> startingLock(starting);
        Session session;
        startingLock.unlock();
        wmping::PingProbe probe(session.display(), session.board(), kPingInterval);
        Runs runs(number, least);
        try {
            c.drive(session, runs);
        } catch (const std::exception& e) {
            Say(number, "the case broke off after %d runs: %s", runs.done(), e.what());
            SayBlock(session.logs());
            r.failed = true;
        }
        // The pings sent near the last run's end get the time to be answered that the others had.
        std::this_thread::sleep_for(kAnswerGrace);
        const std::vector<wmping::Ping> pings = probe.stop();
        for (std::size_t i = 0; i < runs.spans().size(); ++i) {
            const Runs::Span& span = runs.spans()[i];
            const std::optional<Latency> l = Summarise(pings, span.start, span.end);
            if (!l) {
                continue;
            }
            r.worst.push_back(l->worst);
            Say(number,
                "run %zu (%s, %.1f s): pings %d, unanswered at the end %d; latency median %s, "
                "p99 %s, worst %s (sent at %s)",
                i + 1, runs.at(span.start).c_str(),
                std::chrono::duration<double>(span.end - span.start).count(), l->pings,
                l->unanswered, bench::Duration(l->median).c_str(), bench::Duration(l->p99).c_str(),
                bench::Duration(l->worst).c_str(), runs.at(l->worstSent).c_str());
        }
        r.extras = runs.extras();
        r.extraPeer = runs.extraPeer;
        for (std::size_t i = 0; i < r.extras.size(); ++i) {
            Say(number, "run %zu: %s", i + 1, c.extraFormat(r.extras[i]).c_str());
        }
        if (!session.terminal().running()) {
            Say(number, "the terminal ended during the case");
            SayBlock(session.logs());
            r.failed = true;
        }
    } catch (const std::exception& e) {
        // The reason may carry the logs.
        Say(number, "no case:");
        SayBlock(std::string(e.what()) + "\n");
        r.failed = true;
    }
    Say(number, "%s: done", c.name.c_str());
    return r;
}

struct Options {
    std::chrono::seconds least = 5s;
    int lanes = 3;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&](std::string_view flag) -> std::optional<int> {
            if (arg.rfind(std::string(flag) + "=", 0) == 0) {
                return std::atoi(std::string(arg.substr(flag.size() + 1)).c_str());
            }
            if (arg == flag && i + 1 < argc) {
                return std::atoi(argv[++i]);
            }
            return std::nullopt;
        };
        if (const std::optional<int> seconds = value("--case-seconds")) {
            if (*seconds < 1 || *seconds > 600) {
                std::fprintf(stderr, "--case-seconds takes 1 to 600\n");
                std::exit(2);
            }
            o.least = std::chrono::seconds(*seconds);
        } else if (const std::optional<int> lanes = value("--lanes")) {
            if (*lanes < 1 || *lanes > 8) {
                std::fprintf(stderr, "--lanes takes 1 to 8\n");
                std::exit(2);
            }
            o.lanes = *lanes;
        } else {
            std::printf("(ignoring %s)\n", argv[i]);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<Case> cases = {
        {"healthy server", Healthy, 10, true, {}},
        {"devices.list blackholed", Blackholed, 15, true, {}},
        {"devices.list answered after 4 s", Delayed, 14, true, {}},
        {"dish list blackholed, catalogue open", DishesBlackholed, 10, true, {}},
        {"settings 确 认, getservertime blackholed", SettingsBlackholed, 7, true, {}},
        {"devices.list trickled", Trickled, 25, true,
         "trickled devices.list: one exchange, arrival to end (trickled_ms)", bench::Duration,
         kTrickleTarget},
        {"200 MiB devices.list reply", Padded, 10, true,
         "200 MiB devices.list reply: terminal's peak RSS (VmHWM)", bench::MiB, kPeakTargetKiB},
        {"5,000 stations, then the demo kitchen", ManyStations, 35, false,
         "RSS after a 5,000-station board and back / demo board before", bench::MiB, kAfterTarget},
    };

    std::printf(
        "GUI thread responsiveness: %zu cases of %d runs, each run pinging at least %lld s "
        "(--case-seconds), %d light case(s) side by side (--lanes)\n",
        cases.size(), bench::kRuns, static_cast<long long>(options.least.count()), options.lanes);
    std::fflush(stdout);
    std::vector<Result> results(cases.size());
    // The light cases first, shared out among the lanes as they come free, the longest first.
    std::vector<std::size_t> light;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].light) {
            light.push_back(i);
        }
    }
    std::stable_sort(light.begin(), light.end(), [&cases](std::size_t a, std::size_t b) {
        return cases[a].runSeconds > cases[b].runSeconds;
    });
    std::mutex queue;
    std::size_t next = 0;
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < options.lanes; ++lane) {
        lanes.emplace_back([&] {
            for (;;) {
                std::size_t i = 0;
                {
                    const std::lock_guard lock(queue);
                    if (next == light.size()) {
                        return;
                    }
                    i = light[next++];
                }
                results[i] = RunCase(cases[i], static_cast<int>(i + 1), options.least);
            }
        });
    }
    for (std::thread& t : lanes) {
        t.join();
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].light) {
            results[i] = RunCase(cases[i], static_cast<int>(i + 1), options.least);
        }
    }

    std::printf("\nGUI thread responsiveness, %d runs a case: each run's worst ping latency\n",
                bench::kRuns);
    const std::optional<bench::Spread> healthy = bench::SpreadOf(results.front().worst);
    bool ok = true;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Result& r = results[i];
        ok = ok && !r.failed;
        bench::Judge(
            {.name = "GUI thread, " + cases[i].name + ": worst ping latency",
             .ours = r.worst,
             .absolute = true,
             .bound = bench::Bound::AtMost,
             .target = kWorstTarget,
             .peerText = i == 0 || !healthy ? "-" : bench::Duration(healthy->median) + " healthy"});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (c.extraFigure.empty()) {
            continue;
        }
        bench::Judge({.name = c.extraFigure,
                      .ours = results[i].extras,
                      .peer = results[i].extraPeer,
                      .absolute = results[i].extraPeer.empty(),
                      .format = c.extraFormat,
                      .bound = bench::Bound::AtMost,
                      .target = c.extraTarget});
    }
    return ok ? 0 : 1;
}
