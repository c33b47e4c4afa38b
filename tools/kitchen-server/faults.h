#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kitchen {

// What one method does wrong on purpose, so that tests can watch the terminal cope.
struct MethodFaults {
    int delayMs = 0;
    std::string failCode;    // not empty: answer with this code instead of running the method
    bool broken = false;     // run the method, then send only the first half of its reply
    bool blackhole = false;  // read the request and never answer
    bool trickle = false;    // send the reply's body one byte a second
    int padMiB = 0;          // not 0: pad the reply to this many MiB
    int stations = 0;        // korvanthel.devices.list only; not 0: a board of this many stations
    bool shortList = false;  // korvanthel.dishs.list only: dishcount one more than dishlist holds

    bool operator==(const MethodFaults&) const = default;
};

// One change to the fault switches, from the command line or the admin request.
struct FaultChange {
    enum class Kind { Delay, Fail, Broken, Clear, Blackhole, Trickle, Pad, Stations, Short };

    Kind kind = Kind::Clear;
    std::string method;  // with Kind::Clear, "*" stands for every method
    int delayMs = 0;     // Kind::Delay; 0 takes the delay away
    std::string failCode;
    int padMiB = 0;    // Kind::Pad
    int stations = 0;  // Kind::Stations, whose method is always korvanthel.devices.list
};

inline constexpr int kMaxDelayMs = 600000;
inline constexpr int kMaxPadMiB = 1024;
inline constexpr int kMaxStations = 100000;

// Reads the value of a switch: "METHOD=MS" for a delay, "METHOD=CODE" for a forced code,
// "METHOD=MB" for padding, "N" for a board of N stations, "METHOD" for a broken, blackholed or
// trickled reply, korvanthel.dishs.list for a list cut short, "METHOD" or "*" for clearing. Raises
// std::invalid_argument with a message for the operator.
FaultChange parseFaultChange(FaultChange::Kind kind, std::string_view text);
// "delay", "fail", "broken", "blackhole", "trickle", "pad", "stations", "short" or "clear".
std::optional<FaultChange::Kind> faultKindNamed(std::string_view name);

// The current fault switches of every method; safe to use from several threads.
class FaultSwitches final {
public:
    void apply(const FaultChange& change);
    MethodFaults of(std::string_view method) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, MethodFaults, std::less<>> faults_;
};

// A sleep that interrupt() cuts short, so that a delayed or held reply cannot hold up shutdown.
class Pause final {
public:
    enum class End { TimeUp, HungUp, Interrupted };

    Pause();  // raises std::system_error when the system has no event descriptor to spare
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

    void sleepFor(std::chrono::milliseconds duration);
    // Sleeps until duration has passed or the peer of the connected socket hangs up (a socket
    // below 0 never does).
    End watch(int socket, std::chrono::milliseconds duration);
    // Ends every sleep now and later ones at once.
    void interrupt();

private:
    int wake_;  // an eventfd, readable from the first interrupt() on
};

}  // namespace kitchen
