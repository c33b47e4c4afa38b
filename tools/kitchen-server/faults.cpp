#include "kitchen-server/faults.h"

#include <charconv>
#include <stdexcept>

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
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        throw std::invalid_argument("expected METHOD=" + std::string(what) + ", got \"" +
                                    std::string(text) + "\"");
    }
    return {text.substr(0, eq), text.substr(eq + 1)};
}

}  // namespace

FaultChange parseFaultChange(FaultChange::Kind kind, std::string_view text) {
    FaultChange change;
    change.kind = kind;
    switch (kind) {
        case FaultChange::Kind::Delay: {
            const auto [method, ms] = splitSetting(text, "MS");
            change.method = knownMethod(method);
            const auto [end, ec] =
                std::from_chars(ms.data(), ms.data() + ms.size(), change.delayMs);
            if (ec != std::errc() || end != ms.data() + ms.size() || change.delayMs < 0 ||
                change.delayMs > kMaxDelayMs) {
                throw std::invalid_argument("the delay must be whole milliseconds from 0 to " +
                                            std::to_string(kMaxDelayMs));
            }
            break;
        }
        case FaultChange::Kind::Fail: {
            const auto [method, code] = splitSetting(text, "CODE");
            change.method = knownMethod(method);
            if (code.empty() || code == "9000" || code.size() > 32) {
                throw std::invalid_argument("the forced code must be 1 to 32 characters, not 9000");
            }
            change.failCode = std::string(code);
            break;
        }
        case FaultChange::Kind::Broken:
            change.method = knownMethod(text);
            break;
        case FaultChange::Kind::Clear:
            change.method = text == "*" ? std::string(text) : knownMethod(text);
            break;
    }
    return change;
}

std::optional<FaultChange::Kind> faultKindNamed(std::string_view name) {
    if (name == "delay") {
        return FaultChange::Kind::Delay;
    }
    if (name == "fail") {
        return FaultChange::Kind::Fail;
    }
    if (name == "broken") {
        return FaultChange::Kind::Broken;
    }
    if (name == "clear") {
        return FaultChange::Kind::Clear;
    }
    return std::nullopt;
}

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
        case FaultChange::Kind::Clear:
            if (change.method == "*") {
                faults_.clear();
            } else {
                faults_.erase(change.method);
            }
            break;
    }
}

MethodFaults FaultSwitches::of(std::string_view method) const {
    const std::lock_guard lock(mutex_);
    const auto it = faults_.find(method);
    return it == faults_.end() ? MethodFaults{} : it->second;
}

void Pause::sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, duration, [this] { return interrupted_; });
}

void Pause::interrupt() {
    {
        const std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    wake_.notify_all();
}

}  // namespace kitchen
