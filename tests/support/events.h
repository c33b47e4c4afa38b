#pragma once

#include <QPointF>

#include <functional>

class QWindow;

namespace test {

// Processes events until done() holds or timeoutMs pass; returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000);

// A press and its release at `at` in window, stamped ms milliseconds into the session, as the
// window system delivers them; posted ones wait in the queue as input held during a call does.
void TimedTap(QWindow* window, const QPointF& at, unsigned long ms, bool posted = false);

// Lets deferred deletions and pending events run, as the outer event loop would.
void Settle();

}  // namespace test
