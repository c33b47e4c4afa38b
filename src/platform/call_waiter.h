#pragma once

#include <functional>

namespace plat {

// How a blocking call waits for its transfer. The caller's steps stay in order: waitForCall
// returns once work has run to its end, and rethrows what work threw. Without a waiter installed,
// work runs right here; the UI installs one that runs it on a worker thread and keeps the screen
// painting while the caller waits.
using CallWaiter = std::function<void(const std::function<void()>& work)>;

void setCallWaiter(CallWaiter waiter);
void waitForCall(const std::function<void()>& work);

}  // namespace plat
