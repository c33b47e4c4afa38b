/*
 * Turns the text of a fault setting into a checked FaultChange, keeps the switches that result for
 * each method, and provides the interruptible wait behind delayed and held replies. A setting
 * passes from faultKindNamed or a known kind through parseFaultChange, which rejects bad text by
 * throwing, to FaultSwitches::apply, which checks nothing again. Request threads then read the
 * switches through of(), under the same mutex. Pause is separate from the switches: its waits poll
 * an eventfd that interrupt() makes readable for good.
 */
#include "kitchen-server/faults.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "kitchen-server/methods.h"

namespace kitchen {

namespace {

std::string knownMethod(std::string_view name) {
    if (!isKnownMethod(name)) {
        throw std::invalid_argument("unknown method \"" + std::string(name) + "\"");
    }
    return std::string(name);
}

// Splits "METHOD=VALUE" at its first "=".
std::pair<std::string_view, std::string_view> splitSetting(std::string_view text,
                                                           std::string_view what) {
    // Only the first "=" separates, so "M=A=B" gives the value "A=B". Both views point into text
    // and must not outlive it.
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        throw std::invalid_argument("expected METHOD=" + std::string(what) + ", got \"" +
                                    std::string(text) + "\"");
    }
    return {text.substr(0, eq), text.substr(eq + 1)};
}

int wholeNumber(std::string_view text, int min, int max, const std::string& what) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text and overflow set ec, while "12x" parses as 12 but leaves end short of the text's
    // end. Leading spaces and a "+" are refused too, as from_chars skips neither.
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        throw std::invalid_argument(what + " from " + std::to_string(min) + " to " +
                                    std::to_string(max));
    }
    return value;
}

// The size must match the entries: a spare element would hold an empty name paired with Delay, the
// kind whose value is 0.
constexpr std::array<std::pair<std::string_view, FaultChange::Kind>, 9> kKindNames = {{
    {"delay", FaultChange::Kind::Delay},
    {"fail", FaultChange::Kind::Fail},
    {"broken", FaultChange::Kind::Broken},
    {"blackhole", FaultChange::Kind::Blackhole},
    {"trickle", FaultChange::Kind::Trickle},
    {"pad", FaultChange::Kind::Pad},
    {"stations", FaultChange::Kind::Stations},
    {"short", FaultChange::Kind::Short},
    {"clear", FaultChange::Kind::Clear},
}};

}  // namespace

FaultChange parseFaultChange(FaultChange::Kind kind, std::string_view text) {
    FaultChange change;
    change.kind = kind;
    switch (kind) {
        case FaultChange::Kind::Delay: {
            const auto [method, ms] = splitSetting(text, "MS");
            change.method = knownMethod(method);
            change.delayMs =
                wholeNumber(ms, 0, kMaxDelayMs, "the delay must be whole milliseconds");
            break;
        }
        case FaultChange::Kind::Fail: {
            const auto [method, code] = splitSetting(text, "CODE");
            change.method = knownMethod(method);
            // 9000 is refused because a forced code has to read as a failure. The limit of 32
            // counts bytes.
            if (code.empty() || code == "9000" || code.size() > 32) {
                throw std::invalid_argument("the forced code must be 1 to 32 characters, not 9000");
            }
            change.failCode = std::string(code);
            break;
        }
        case FaultChange::Kind::Pad: {
            const auto [method, mb] = splitSetting(text, "MB");
            change.method = knownMethod(method);
            change.padMiB = wholeNumber(mb, 1, kMaxPadMiB, "the padding must be whole MiB");
            break;
        }
        case FaultChange::Kind::Stations:
            // This switch takes no method in its text, so the whole text is the number.
            change.method = std::string(kDevicesList);
            change.stations =
                wholeNumber(text, 1, kMaxStations, "the station count must be a whole number");
            break;
        case FaultChange::Kind::Short:
            change.method = knownMethod(text);
            if (change.method != kDishesList) {
                throw std::invalid_argument(std::string("only ") + std::string(kDishesList) +
                                            " has a list to cut short");
            }
            break;
        case FaultChange::Kind::Broken:
        case FaultChange::Kind::Blackhole:
        case FaultChange::Kind::Trickle:
            change.method = knownMethod(text);
            break;
        case FaultChange::Kind::Clear:
            // "*" skips the method check here only, because apply() gives it a meaning for Clear
            // alone.
            change.method = text == "*" ? std::string(text) : knownMethod(text);
            break;
    }
    return change;
}

std::optional<FaultChange::Kind> faultKindNamed(std::string_view name) {
    for (const auto& [known, kind] : kKindNames) {
        if (name == known) {
            return kind;
        }
    }
    return std::nullopt;
}

// Each change sets one field and leaves the method's others alone, so a delay and a forced code
// can be in force together. A method's first change creates its entry with every other fault off.
void FaultSwitches::apply(const FaultChange& change) {
    const std::lock_guard lock(mutex_);
    switch (change.kind) {
        case FaultChange::Kind::Delay:
            faults_[change.method].delayMs = change.delayMs;
            break;
        case FaultChange::Kind::Fail:
            faults_[change.method].failCode = change.failCode;
            break;
        case FaultChange::Kind::Broken:
            faults_[change.method].broken = true;
            break;
        case FaultChange::Kind::Blackhole:
            faults_[change.method].blackhole = true;
            break;
        case FaultChange::Kind::Trickle:
            faults_[change.method].trickle = true;
            break;
        case FaultChange::Kind::Pad:
            faults_[change.method].padMiB = change.padMiB;
            break;
        case FaultChange::Kind::Stations:
            faults_[change.method].stations = change.stations;
            break;
        case FaultChange::Kind::Short:
            faults_[change.method].shortList = true;
            break;
        case FaultChange::Kind::Clear:
            if (change.method == "*") {
                faults_.clear();
            } else {
                // Drops all of the method's faults at once; clearing a method without an entry
                // does nothing.
                faults_.erase(change.method);
            }
            break;
    }
}

// Returns a copy made under the lock, so a later apply() cannot alter what the caller holds. A
// method without an entry gets the defaults, meaning no faults.
MethodFaults FaultSwitches::of(std::string_view method) const {
    const std::lock_guard lock(mutex_);
    const auto it = faults_.find(method);
    return it == faults_.end() ? MethodFaults{} : it->second;
}

Pause::Pause() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

Pause::~Pause() {
    ::close(wake_);
}

void Pause::sleepFor(std::chrono::milliseconds duration) {
    watch(-1, duration);
}

// Waits in poll on the eventfd and the socket together. When both are ready, the interruption
// wins. A negative socket is ignored by poll, which is how sleepFor waits on time alone.
Pause::End Pause::watch(int socket, std::chrono::milliseconds duration) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so that going round the loop after an early wake-up does not lengthen the wait.
    const Clock::time_point end = Clock::now() + duration;
    for (;;) {
        // Only a hang-up wakes the watch on the socket: data the client sends meanwhile stays
        // unread.
        std::array<pollfd, 2> fds = {{{wake_, POLLIN, 0}, {socket, POLLRDHUP, 0}}};
        // Rounded up, since 0.4 ms cut to 0 would make poll return at once and spin until the end.
        const long long left =
            std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        // The clamp keeps a passed deadline from going negative, which poll takes as no time
        // limit, and caps long waits at what an int holds, about 24 days; the loop then waits for
        // the rest.
        const int ready = ::poll(
            fds.data(), fds.size(),
            static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max())));
        if (fds[0].revents != 0) {
            return End::Interrupted;
        }
        // Tests for any event, not just POLLRDHUP, because poll also reports errors and full
        // hang-ups unasked.
        if (fds[1].revents != 0) {
            return End::HungUp;
        }
        // A poll cut short by a signal returns -1 and leaves revents at 0, so it falls through to
        // another round.
        if (ready == 0 && Clock::now() >= end) {
            return End::TimeUp;
        }
    }
}

// Nothing reads the eventfd, so its count stays above zero and every present and later watch()
// sees it. Repeated calls are harmless.
void Pause::interrupt() {
    ::eventfd_write(wake_, 1);
}

}  // namespace kitchen
