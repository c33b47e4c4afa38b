#include "platform/widgets/input_gate.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <utility>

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
    instance().add(window, false);
}

void InputGate::watchBox(QWidget* box) {
    instance().add(box, true);
}

void InputGate::add(QWidget* widget, bool box) {
    std::erase_if(screens_, [](const Screen& s) { return s.widget.isNull(); });
    if (std::none_of(screens_.begin(), screens_.end(),
                     [widget](const Screen& s) { return s.widget == widget; })) {
        screens_.push_back({widget, false, 0, box});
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
    const auto it = std::find_if(gate.screens_.begin(), gate.screens_.end(),
                                 [window](const Screen& s) { return s.widget == window; });
    if (window == nullptr || it == gate.screens_.end()) {
        return;
    }
    ++it->epoch;
    const QWidget* outer = gate.voiding_;
    gate.voiding_ = window;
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

InputGate::Modal::Modal() {
    InputGate& gate = instance();
    shut_ = std::exchange(gate.shut_, 0);
    draining_ = std::exchange(gate.draining_, 0);
    voiding_ = std::exchange(gate.voiding_, nullptr);
}

InputGate::Modal::~Modal() {
    InputGate& gate = instance();
    gate.shut_ = shut_;
    gate.draining_ = draining_;
    gate.voiding_ = voiding_;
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
    Screen* own = nullptr;
    Screen* box = nullptr;
    for (Screen& s : screens_) {
        const QWidget* w = s.widget;
        if (w == nullptr || w->window()->windowHandle() != window) {
            continue;
        }
        if (w->isWindow()) {
            own = &s;
        } else if (w->isVisible()) {
            box = &s;
        }
    }
    return box != nullptr ? box : own;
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
    const QObject* target = screen != nullptr ? static_cast<const QObject*>(screen->widget.data())
                                              : static_cast<const QObject*>(window);
    bool drop = false;
    if (screen != nullptr) {
        const bool unsettled = draining_ > 0 || !screen->settled;
        drop = shut_ > 0 || screen->widget == voiding_ || (unsettled && !takenEarly(*screen, at)) ||
               (burst && (last_.dropped || last_.target != target || last_.epoch != epoch));
    }
    last_ = {true, time, target, epoch, drop, screen == nullptr || screen->box, at};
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
