#pragma once

#include <functional>

namespace test {

// Processes events until done() holds or timeoutMs pass; returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000);

// Lets deferred deletions and pending events run, as the outer event loop would.
void Settle();

}  // namespace test
