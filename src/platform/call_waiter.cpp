/*
 * Keeps one process-wide waiter, built on first use, so either function may come first; setting an
 * empty one restores direct calls.
 */
#include "platform/call_waiter.h"

#include <utility>

namespace plat {

namespace {

CallWaiter& installed() {
    static CallWaiter waiter;
    return waiter;
}

}  // namespace

void setCallWaiter(CallWaiter waiter) {
    installed() = std::move(waiter);
}

void waitForCall(const std::function<void()>& work) {
    if (const CallWaiter& waiter = installed()) {
        waiter(work);
    } else {
        work();
    }
}

}  // namespace plat
