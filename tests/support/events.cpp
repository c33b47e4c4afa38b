/*
 * Builds mouse input for a window and runs Qt's event processing from inside a test, so a test can
 * act and then wait without handing control to an outer loop.
 */
#include "support/events.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QThread>
#include <QWindow>

#include <memory>

namespace test {

void TimedTap(QWindow* window, const QPointF& at, unsigned long ms, bool posted) {
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        auto event = std::make_unique<QMouseEvent>(
            type, at, at, window->mapToGlobal(at), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier,
            QPointingDevice::primaryPointingDevice());
        event->setTimestamp(ms);
        if (posted) {
            // The queue takes ownership of a posted event, hence the release; sendEvent leaves it
            // with the unique_ptr, which frees it after delivery.
            QCoreApplication::postEvent(window, event.release());
        } else {
            QCoreApplication::sendEvent(window, event.get());
        }
    }
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void Settle() {
    // processEvents alone leaves deleteLater objects alive when no event loop is running, so their
    // deletions are sent explicitly first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace test
