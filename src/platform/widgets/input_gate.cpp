#include "platform/widgets/input_gate.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>

#include "platform/widgets/application.h"

namespace plat::widgets {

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

InputGate::Shut::Shut() {
    ++instance().shut_;
}

InputGate::Shut::~Shut() {
    InputGate& gate = instance();
    gate.drain();
    --gate.shut_;
}

void InputGate::drain() {
    ++shut_;
    // Processes what is queued, asks the window system for what it still holds, and processes
    // that too.
    QGuiApplication::sync();
    --shut_;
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

bool InputGate::dropPress(const QWindow* window, unsigned long time) {
    const Screen* screen = find(window);
    const unsigned long epoch = screen != nullptr ? screen->epoch : 0;
    // A double tap on a panel runs a little slower than a double click with a mouse: a finger
    // lifts and comes down again, so the interval gets a quarter on top.
    const auto interval = static_cast<unsigned long>(
        QGuiApplication::styleHints()->mouseDoubleClickInterval() * 5 / 4);
    // Time stamps come from the window system in milliseconds; 0 means it gave none.
    const bool burst = last_.valid && time != 0 && last_.time != 0 && time >= last_.time &&
                       time - last_.time < interval;
    bool drop = false;
    if (screen != nullptr) {
        drop = shut_ > 0 || !screen->settled ||
               (burst && (last_.dropped || last_.window != window || last_.epoch != epoch));
    }
    last_ = {true, time, window, epoch, drop};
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
        if (dropPress(window, static_cast<const QInputEvent*>(event)->timestamp())) {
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
