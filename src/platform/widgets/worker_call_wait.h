#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace plat::widgets {

// Runs each server call's transfer on a worker thread, kept from call to call, while the caller
// waits in a local event loop, so the GUI thread keeps painting, answering the window system and
// running timers. User input is held until the call has returned; the input gate then decides
// whether a held tap still reaches the screen it was aimed at. A call's exception reaches its
// caller; the workers end with the application object.
//
// What may run during a wait, and what keeps it safe:
// - paint, expose and window-system events (the window manager's pings among them);
// - timers: a handler that only shows something may run as it is; one that would call the server
//   asks waiting() first and puts its call off (to ended() or its next round), so that no call
//   starts inside another one, which would also reorder the waiting caller's steps;
// - queued calls and deferred work other code posted; deleteLater() does not run inside a nested
//   loop, so nothing a waiting caller holds is freed under it.
// No modal dialog opens during a wait: dialogs open from taps, and taps are held.
class WorkerCallWait final : public QObject {
    Q_OBJECT

public:
    static WorkerCallWait& instance();
    // Makes this the waiter of every server call.
    static void install();
    // Whether a call is waiting now.
    static bool waiting();

signals:
    // The last waiting call has returned.
    void ended();

private:
    class Worker;

    WorkerCallWait();
    ~WorkerCallWait() override;
    void wait(const std::function<void()>& work);

    int depth_ = 0;
    // The worker of each depth of waiting calls, made by the first call at that depth.
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace plat::widgets
