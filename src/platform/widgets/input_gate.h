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
// A dropped press takes the rest of its touch (moves, release) with it. A message box is a screen
// too, and one shown inside a window takes that window's presses while it is up; but a press on
// a box is the first half of a double tap only for a press that lands where it did (the finger
// tapping twice through a box that went): a deliberate tap on the screen the box uncovered acts.
// Windows that are not watched are left alone, and a press on one counts as a press on a box.
// Windows of no widget (the on-screen keyboard) are not looked at at all: their presses neither
// drop nor count as the first half of a double tap.
// Events sent straight to a widget, as tests send them, do not pass through a window and are not
// looked at.
class InputGate final : public QObject {
public:
    // The window takes no press until settled() is called for it.
    static void watch(QWidget* window);
    // A message box, a window or a child that covers its window, watched as a screen.
    static void watchBox(QWidget* box);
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

    // Lives while a box waits for its answer in a loop of its own: a drain, Shut or change that
    // the box interrupted concerned the screens beneath, and would otherwise keep the box from
    // ever taking a press. They go on once it is gone.
    class Modal final {
    public:
        Modal();
        ~Modal();
        Modal(const Modal&) = delete;
        Modal& operator=(const Modal&) = delete;

    private:
        int shut_;
        int draining_;
        const QWidget* voiding_;
    };

private:
    struct Screen {
        QPointer<QWidget> widget;
        bool settled = false;
        unsigned long epoch = 0;
        bool box = false;
    };
    struct Press {
        bool valid = false;
        unsigned long time = 0;
        // The screen it landed on, or the window where that is no screen.
        const QObject* target = nullptr;
        unsigned long epoch = 0;
        bool dropped = false;
        // On a box or a window that is no screen, and where on the screen.
        bool onBox = false;
        QPointF at;
    };

    static InputGate& instance();
    InputGate();
    void add(QWidget* widget, bool box);
    bool eventFilter(QObject* receiver, QEvent* event) override;
    // The screen that takes window's presses: a watched child shown in it (a box), else the
    // window's own.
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
    // The screen whose queued presses a drain drops (changed()).
    const QWidget* voiding_ = nullptr;
    // Set from a dropped press until its touch ends.
    bool swallowing_ = false;
};

}  // namespace plat::widgets
