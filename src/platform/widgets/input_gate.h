#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <vector>

namespace plat::widgets {

// Keeps every tap on the screen it was aimed at. A watched screen takes a press only when it was
// showing, already filled with what it shows, when the finger went down:
// - before settled() has been called for it, presses on it are dropped, but on the controls that
//   take presses early (takesEarly());
// - presses still on their way when it settles were made before, and are dropped;
// - a press that follows, within the double-tap interval, a press on another screen or on this
//   screen before it last settled, is the second half of a gesture aimed at what was there then,
//   and is dropped too.
// - a press queued for a screen when what it shows changed (changed()) was aimed at what was
//   there before, and is dropped.
// A dropped press takes the rest of its touch (moves, release) with it. Windows that are not
// watched (message boxes) are left alone; a press on one is the first half of a double tap only
// for a press that lands where it did (the finger tapping twice through a box that went). Windows
// of no widget (the on-screen keyboard) are not looked at at all: their presses neither drop nor
// count as the first half of a double tap.
// Events sent straight to a widget, as tests send them, do not pass through a window and are not
// looked at.
class InputGate final : public QObject {
public:
    // The window takes no press until settled() is called for it.
    static void watch(QWidget* window);
    // The window now shows what it is to show; input already queued is delivered and dropped.
    static void settled(QWidget* window);
    // settled() once control is back in the event loop: for a show handler, whose events
    // processed there would come before the window system has shown and activated the window.
    static void settledOnceShown(QWidget* window);
    // What the window shows moved under presses still queued for it (a refresh added, removed or
    // moved what they were aimed at): those are delivered and dropped. Other windows' presses are
    // judged as ever.
    static void changed(QWidget* window);
    // Presses on control reach it even before its window has settled, and when it settles: a
    // control that stays where it is whatever its window loads (a back button).
    static void takesEarly(QWidget* control);
    // Runs work once the input already queued has been delivered, for work that must not go
    // before taps made while a call was waiting.
    static void afterQueuedInput(QObject* context, std::function<void()> work);

    // While one lives, no watched window takes a press (a screen hidden while it works); when the
    // last goes, input queued meanwhile is delivered and dropped.
    class Shut final {
    public:
        Shut();
        ~Shut();
        Shut(const Shut&) = delete;
        Shut& operator=(const Shut&) = delete;
    };

private:
    struct Screen {
        QPointer<QWidget> widget;
        bool settled = false;
        unsigned long epoch = 0;
    };
    struct Press {
        bool valid = false;
        unsigned long time = 0;
        const QWindow* window = nullptr;
        unsigned long epoch = 0;
        bool dropped = false;
        // On a window that is no screen (a message box), and where on the screen.
        bool onBox = false;
        QPointF at;
    };

    static InputGate& instance();
    InputGate();
    bool eventFilter(QObject* receiver, QEvent* event) override;
    Screen* find(const QWindow* window);
    bool takenEarly(const Screen& screen, const QPointF& at) const;
    bool dropPress(const QWindow* window, unsigned long time, const QPointF& at);
    // Delivers what is queued now, the window system's pending input included, with no watched
    // window taking a press but on the controls that take presses early.
    void drain();

    std::vector<Screen> screens_;
    std::vector<QPointer<QWidget>> early_;
    Press last_;
    int shut_ = 0;
    int draining_ = 0;
    // The window whose queued presses a drain drops (changed()).
    const QWindow* voiding_ = nullptr;
    // Set from a dropped press until its touch ends.
    bool swallowing_ = false;
};

}  // namespace plat::widgets
