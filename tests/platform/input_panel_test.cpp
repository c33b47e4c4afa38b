// The on-screen keyboard's own window takes its taps: under a modal form, and through the gate
// that keeps double taps on the screen they were aimed at (it is no screen, so taps on its keys
// pass and leave the screens' taps as they were).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QStyleHints>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "platform/widgets/input_gate.h"
#include "platform/widgets/modal_form.h"
#include "support/events.h"

namespace {

using plat::widgets::InputGate;

// A window of no widget, as the input method's keyboard panel is.
class Panel final : public QWindow {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class Screen final : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Presses and releases at the middle of window, stamped ms milliseconds into the session, as
// the window system delivers them.
void tap(QWindow* window, unsigned long ms) {
    const QPointF at(window->width() / 2.0, window->height() / 2.0);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, at, window->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier, QPointingDevice::primaryPointingDevice());
        event.setTimestamp(ms);
        QCoreApplication::sendEvent(window, &event);
    }
}

class InputPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* screen : {&board, &other}) {
            *screen = std::make_unique<Screen>();
            (*screen)->setGeometry(0, 0, 400, 300);
            InputGate::watch(screen->get());
            (*screen)->show();
            InputGate::settled(screen->get());
        }
        panel.setGeometry(0, 500, 400, 200);
        panel.show();
        ASSERT_TRUE(test::WaitFor([&] {
            return board->windowHandle()->isExposed() && other->windowHandle()->isExposed() &&
                   panel.isExposed();
        }));
        // Each case starts well clear of the one before.
        start += 100000;
    }

    // A time stamp within the double-tap interval of the one before it.
    static unsigned long soon() {
        return static_cast<unsigned long>(
                   QGuiApplication::styleHints()->mouseDoubleClickInterval()) /
               4;
    }

    std::unique_ptr<Screen> board;
    std::unique_ptr<Screen> other;
    Panel panel;
    static inline unsigned long start = 0;
};

TEST_F(InputPanelTest, KeyboardTapsPassAndDoNotStartADoubleTap) {
    struct Step {
        char where;  // 'b' the board, 'o' another screen, 'k' the keyboard
        bool delivered;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the first key right after tapping the edit", {{'b', true}, {'k', true}}},
        {"the same key twice, fast", {{'k', true}, {'k', true}, {'k', true}}},
        {"the screen right after a key", {{'b', true}, {'k', true}, {'b', true}}},
        {"the screen right after a key, with no tap on it before", {{'k', true}, {'b', true}}},
        {"another screen after the keys still drops",
         {{'b', true}, {'k', true}, {'k', true}, {'o', false}}},
        {"two screens, fast, still drop without the keyboard", {{'b', true}, {'o', false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start += 100000;
        unsigned long at = start;
        for (const Step& step : c.steps) {
            QWindow* window = step.where == 'k'   ? &panel
                              : step.where == 'b' ? board->windowHandle()
                                                  : other->windowHandle();
            const int before = step.where == 'k'   ? panel.presses
                               : step.where == 'b' ? board->presses
                                                   : other->presses;
            tap(window, at);
            const int after = step.where == 'k'   ? panel.presses
                              : step.where == 'b' ? board->presses
                                                  : other->presses;
            EXPECT_EQ(after - before, step.delivered ? 1 : 0) << "tap on '" << step.where << "'";
            at += soon();
        }
    }
}

TEST_F(InputPanelTest, KeyboardTakesTapsWhileTheScreensAreShut) {
    const InputGate::Shut shut;
    tap(&panel, start);
    tap(board->windowHandle(), start + 2000);
    EXPECT_EQ(panel.presses, 1);
    EXPECT_EQ(board->presses, 0) << "a shut screen took a tap";
}

TEST_F(InputPanelTest, KeyboardTakesTapsUnderAModalForm) {
    plat::widgets::ModalForm form;
    form.setGeometry(100, 100, 300, 200);
    form.show();
    ASSERT_TRUE(test::WaitFor([&] { return QGuiApplication::modalWindow() != nullptr; }));
    // Shown again over the form, as the keyboard is each time an edit is tapped.
    panel.hide();
    panel.show();
    ASSERT_TRUE(test::WaitFor([&] { return panel.isExposed(); }));

    QTest::mouseClick(&panel, Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
    EXPECT_EQ(panel.presses, 1) << "the modal form blocked the keyboard";
    QTest::mouseClick(board->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    EXPECT_EQ(board->presses, 0) << "the modal form let a tap through to the screen beneath";
}

}  // namespace
