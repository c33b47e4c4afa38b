#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace plat {

// A process-wide function that tests put another in place of for a scope (the clock, the log's
// sink). Any thread may call it; a call and a replacement wait for each other, so the function
// must not call through its own Replaceable.
template <typename Signature>
class Replaceable final {
public:
    using Function = std::function<Signature>;

    explicit Replaceable(Function initial) : function_(std::move(initial)) {}

    template <typename... Args>
    auto operator()(Args&&... args) {
        const std::lock_guard<std::mutex> lock(lock_);
        return function_(std::forward<Args>(args)...);
    }

    Function exchange(Function replacement) {
        const std::lock_guard<std::mutex> lock(lock_);
        return std::exchange(function_, std::move(replacement));
    }

private:
    std::mutex lock_;
    Function function_;
};

// Puts a function in place of a Replaceable's for as long as it lives, then the one it found.
template <typename Signature>
class ScopedReplacement final {
public:
    ScopedReplacement(Replaceable<Signature>& target, std::function<Signature> replacement)
        : target_(target), saved_(target.exchange(std::move(replacement))) {}
    ~ScopedReplacement() { target_.exchange(std::move(saved_)); }
    ScopedReplacement(const ScopedReplacement&) = delete;
    ScopedReplacement& operator=(const ScopedReplacement&) = delete;

private:
    Replaceable<Signature>& target_;
    std::function<Signature> saved_;
};

}  // namespace plat
