#include "platform/widgets/input_gate.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>

#include "platform/widgets/application.h"

namespace plat::widgets {

namespace {

// How far apart, in device-independent units, two taps of one finger in one place may land.
constexpr double kFingerRadius = 40;

// Processes what is queued, asks the window system for what it still holds, and processes that
// too. Input held back during a wait stays in the window system's queue, which the event
// dispatcher looks at again only once woken.
void deliverQueued() {
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        dispatcher->wakeUp();
    }
    QGuiApplication::sync();
}

}  // namespace

InputGate& InputGate::instance() {
    static InputGate* gate = new InputGate();
    return *gate;
}

InputGate::InputGate() : QObject(QCoreApplication::instance()) {
    QCoreApplication::instance()->installEventFilter(this);
}

void InputGate::watch(QWidget* window) {
    InputGate& gate = instance();
    std::erase_if(gate.screens_, [](const Screen& s) { return s.widget.isNull(); });
    if (std::none_of(gate.screens_.begin(), gate.screens_.end(),
                     [window](const Screen& s) { return s.widget == window; })) {
        gate.screens_.push_back({window, false, 0});
    }
}

void InputGate::settled(QWidget* window) {
    InputGate& gate = instance();
    for (Screen& s : gate.screens_) {
        if (s.widget == window) {
            s.settled = true;
            ++s.epoch;
        }
    }
    gate.drain();
}

void InputGate::settledOnceShown(QWidget* window) {
    QTimer::singleShot(0, window, [window] { settled(window); });
}

void InputGate::changed(QWidget* window) {
    InputGate& gate = instance();
    const QWindow* handle = window != nullptr ? window->windowHandle() : nullptr;
    Screen* screen = gate.find(handle);
    if (screen == nullptr) {
        return;
    }
    ++screen->epoch;
    const QWindow* outer = gate.voiding_;
    gate.voiding_ = handle;
    deliverQueued();
    gate.voiding_ = outer;
}

void InputGate::takesEarly(QWidget* control) {
    InputGate& gate = instance();
    std::erase_if(gate.early_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    gate.early_.emplace_back(control);
}

void InputGate::afterQueuedInput(QObject* context, std::function<void()> work) {
    // Input queued now goes out in the loop's next pass, after the calls posted before it: a call
    // that posts its work again is taken only in the pass after that.
    QMetaObject::invokeMethod(
        context,
        [context, work = std::move(work)]() mutable {
            QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

InputGate::Shut::Shut() {
    ++instance().shut_;
}

InputGate::Shut::~Shut() {
    InputGate& gate = instance();
    gate.drain();
    --gate.shut_;
}

void InputGate::drain() {
    ++draining_;
    deliverQueued();
    --draining_;
}

InputGate::Screen* InputGate::find(const QWindow* window) {
    if (window == nullptr) {
        return nullptr;
    }
    const auto it = std::find_if(screens_.begin(), screens_.end(), [window](const Screen& s) {
        return !s.widget.isNull() && s.widget->windowHandle() == window;
    });
    return it == screens_.end() ? nullptr : &*it;
}

bool InputGate::takenEarly(const Screen& screen, const QPointF& at) const {
    return std::any_of(early_.begin(), early_.end(), [&](const QPointer<QWidget>& control) {
        return !control.isNull() && control->window() == screen.widget && control->isVisible() &&
               control->rect().contains(control->mapFromGlobal(at).toPoint());
    });
}

bool InputGate::dropPress(const QWindow* window, unsigned long time, const QPointF& at) {
    const Screen* screen = find(window);
    const unsigned long epoch = screen != nullptr ? screen->epoch : 0;
    // A double tap on a panel runs a little slower than a double click with a mouse: a finger
    // lifts and comes down again, so the interval gets a quarter on top.
    const auto interval = static_cast<unsigned long>(
        QGuiApplication::styleHints()->mouseDoubleClickInterval() * 5 / 4);
    // Time stamps come from the window system in milliseconds; 0 means it gave none.
    bool burst = last_.valid && time != 0 && last_.time != 0 && time >= last_.time &&
                 time - last_.time < interval;
    // After a tap on a box's button, a quick tap elsewhere on the screen the box uncovered is
    // meant for that screen; only one where the box's button was is the finger tapping twice.
    if (burst && last_.onBox) {
        const QPointF moved = at - last_.at;
        burst = moved.x() * moved.x() + moved.y() * moved.y() < kFingerRadius * kFingerRadius;
    }
    bool drop = false;
    if (screen != nullptr) {
        const bool unsettled = draining_ > 0 || !screen->settled;
        drop = shut_ > 0 || window == voiding_ || (unsettled && !takenEarly(*screen, at)) ||
               (burst && (last_.dropped || last_.window != window || last_.epoch != epoch));
    }
    last_ = {true, time, window, epoch, drop, screen == nullptr, at};
    return drop;
}

bool InputGate::eventFilter(QObject* receiver, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::TouchBegin;
    const bool follow = type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove ||
                        type == QEvent::MouseButtonRelease || type == QEvent::TouchUpdate ||
                        type == QEvent::TouchEnd || type == QEvent::TouchCancel;
    if (!press && !follow) {
        return false;
    }
    // Input from the window system reaches its window first, once; from there Qt hands it on to
    // the widget under it.
    const auto* window = qobject_cast<const QWindow*>(receiver);
    // The keyboard's keys are tapped fast and twice over, and none of them is a screen, an
    // answer or the half of a gesture.
    if (window == nullptr || isInputPanel(window)) {
        return false;
    }
    if (press) {
        auto* pointer = static_cast<QPointerEvent*>(event);
        const QPointF at =
            pointer->pointCount() > 0 ? pointer->point(0).globalPosition() : QPointF();
        if (dropPress(window, pointer->timestamp(), at)) {
            swallowing_ = true;
            return true;
        }
        return false;
    }
    if (!swallowing_) {
        return false;
    }
    const bool ended = type == QEvent::TouchEnd || type == QEvent::TouchCancel ||
                       (type == QEvent::MouseButtonRelease &&
                        static_cast<const QMouseEvent*>(event)->buttons() == Qt::NoButton);
    if (ended) {
        swallowing_ = false;
    }
    return true;
}

}  // namespace plat::widgets
