#pragma once

#include <chrono>
#include <condition_variable>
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
    std::string failCode;  // not empty: answer with this code instead of running the method
    bool broken = false;   // run the method, then send only the first half of its reply

    bool operator==(const MethodFaults&) const = default;
};

// One change to the fault switches, from the command line or the admin request.
struct FaultChange {
    enum class Kind { Delay, Fail, Broken, Clear };

    Kind kind = Kind::Clear;
    std::string method;  // with Kind::Clear, "*" stands for every method
    int delayMs = 0;     // Kind::Delay; 0 takes the delay away
    std::string failCode;
};

inline constexpr int kMaxDelayMs = 600000;

// Reads the value of a switch: "METHOD=MS" for a delay, "METHOD=CODE" for a forced code,
// "METHOD" for a broken reply, "METHOD" or "*" for clearing. Raises std::invalid_argument with
// a message for the operator.
FaultChange parseFaultChange(FaultChange::Kind kind, std::string_view text);
// "delay", "fail", "broken" or "clear".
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

// A sleep that interrupt() cuts short, so that a delayed reply cannot hold up shutdown.
class Pause final {
public:
    void sleepFor(std::chrono::milliseconds duration);
    // Ends every sleep now and later ones at once.
    void interrupt();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool interrupted_ = false;
};

}  // namespace kitchen
