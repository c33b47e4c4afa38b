#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/events.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

// What the fault suite shares: the ways a server misbehaves, the replies that carry them, the
// time a failing call may take, and small probes of the running terminal.
namespace faults {

// A time-out of 5000 ms must fire in this window (libcurl looks at an idle transfer about once a
// second, so it may fire up to a second late); a failure without a wait well under a second.
inline constexpr std::int64_t kTimeOutMinMs = 4500;
inline constexpr std::int64_t kTimeOutMaxMs = 7000;
inline constexpr std::int64_t kInstantMaxMs = 1000;
// A call that keeps receiving ends at the exchange's limit of 15 s, which libcurl keeps to within
// milliseconds.
inline constexpr std::int64_t kExchangeMinMs = 14500;
inline constexpr std::int64_t kExchangeMaxMs = 17000;
// The largest reply body a call takes.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

enum class Fault {
    Refused,
    Silence,
    ServerError,
    GzipBody,
    DeepNesting,
    InvalidUtf8,
    NoContent,
    OversizedBody,
    Trickle
};

struct FaultInfo {
    Fault fault;
    const char* name;
    std::int64_t minMs;
    std::int64_t maxMs;
};

// The faults every screen's server call meets.
extern const std::vector<FaultInfo> kScreenFaults;
// The faults that take a call to the exchange's limit. The screens' calls keep the limit at its
// real 15 s, so these are met by one screen only: the board, which refreshes unattended.
extern const std::vector<FaultInfo> kExchangeFaults;

std::string FaultName(const ::testing::TestParamInfo<FaultInfo>& info);
void PrintTo(const FaultInfo& f, std::ostream* os);

// A call's good reply body and the same reply with invalid UTF-8 in its texts.
struct CallReplies {
    std::string good;
    std::string invalidUtf8;
};

// The reply that carries a fault (not Refused, which has none): for GzipBody the good reply
// gzipped, for InvalidUtf8 the call's reply with invalid UTF-8, for OversizedBody the good reply
// padded to one byte more than a call takes, for Trickle a body that arrives a byte every 300 ms
// for longer than the exchange's limit.
test::Reply FaultReply(Fault fault, const CallReplies& replies);

// One server address that meets every call with the fault until recover() makes it answer.
class FaultSite final {
public:
    FaultSite(Fault fault, const CallReplies& replies);

    std::string url() const { return server_.url("/gateway"); }
    const test::ScriptedServer& server() const { return server_; }
    // From now on the site answers with these replies (the last one repeats).
    void recover(std::vector<test::Reply> replies);

private:
    test::ScriptedServer server_;
};

// A gzip stream of data (stored deflate blocks): what any inflating client would turn back into
// data.
std::string Gzip(std::string_view data);
// Arrays nested depth levels deep.
std::string NestedArrays(int depth);

// Milliseconds since construction.
class Stopwatch final {
public:
    std::int64_t ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start_ = Clock::now();
};

// Adds a failure unless a call that met the fault took a time within its bounds; records the
// time as a property of the test under `what`.
void ExpectTakes(std::int64_t ms, const FaultInfo& f, const std::string& what,
                 std::int64_t slackMs = 0);

using test::Settle;
using test::WaitFor;
// Whether the event loop still delivers a queued timer.
bool LoopTurns();

// SYSTEM.INI as the kitchen has it, with a comment, an unknown key and a second section that
// every write must keep.
std::string IniText(const std::string& url, const std::string& code = "C-1",
                    const std::string& token = "tok-1",
                    const std::string& dateTime = "2026-01-01 00:00:00");

// A folder with SYSTEM.INI and a message log that message boxes write to instead of showing.
class ScreenFaults : public ::testing::TestWithParam<FaultInfo> {
protected:
    ScreenFaults();
    ~ScreenFaults() override;

    const FaultInfo& fault() const { return GetParam(); }
    bool is(Fault f) const { return GetParam().fault == f; }
    void writeIni(const std::string& url);
    std::string iniBytes() const { return test::readFile(ini); }
    // The message boxes shown so far, each as "icon|caption|text".
    std::vector<std::string> messages() const;
    // A message box of the screens: no icon, the application's title.
    static std::string Box(const std::string& text);

    test::TempDir dir;
    std::string home;
    std::string ini;
    std::string log;
};

}  // namespace faults
