#include "platform/widgets/call_wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

#include <exception>
#include <thread>

#include "platform/call_wait.h"

namespace plat::widgets {

CallWait& CallWait::instance() {
    static CallWait* wait = new CallWait();
    return *wait;
}

CallWait::CallWait() : QObject(QCoreApplication::instance()) {}

void CallWait::install() {
    CallWait& w = instance();
    plat::setCallWaiter([&w](const std::function<void()>& work) { w.wait(work); });
}

bool CallWait::waiting() {
    return instance().depth_ > 0;
}

void CallWait::wait(const std::function<void()>& work) {
    QEventLoop loop;
    std::exception_ptr failure;
    ++depth_;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued, so the quit is taken by this loop's thread once it runs again.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    // Input held during the wait stays in the window system's queue, which the dispatcher looks
    // at again only once woken: woken now, it is delivered as soon as a loop runs.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        dispatcher->wakeUp();
    }
    if (--depth_ == 0) {
        emit ended();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace plat::widgets
