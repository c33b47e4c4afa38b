// The gate's rules beyond double taps between screens: controls that take presses before their
// screen has settled, presses queued while a screen changed under them, and taps right after a
// message box's button.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

#include <memory>

#include "platform/widgets/input_gate.h"
#include "support/events.h"

namespace {

using plat::widgets::InputGate;

// Counts the presses that reach it, so a test can tell a delivered press from a dropped one.
class Counting final : public QWidget {
public:
    explicit Counting(QWidget* parent = nullptr) : QWidget(parent) {}
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        // An ignored mouse press goes on to the parent widget, so without this a press on back
        // could be counted by board as well.
        event->accept();
    }
};

class InputGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* screen : {&board, &other, &box}) {
            *screen = std::make_unique<Counting>();
            (*screen)->setGeometry(0, 0, 400, 300);
        }
        // board owns back as its Qt parent and deletes it. back covers the top left 100 x 80, so a
        // tap at (50, 40) lands on it and one at (300, 200) on board itself.
        back = new Counting(board.get());
        back->setGeometry(0, 0, 100, 80);
        for (Counting* screen : {board.get(), other.get()}) {
            InputGate::watch(screen);
        }
        // Nothing is settled here. Each test calls settled() for the windows it needs, which lets
        // the first test begin with an unsettled board.
        InputGate::watchBox(box.get());
        for (Counting* w : {board.get(), other.get(), box.get()}) {
            w->show();
        }
        ASSERT_TRUE(test::WaitFor([&] {
            return board->windowHandle()->isExposed() && other->windowHandle()->isExposed() &&
                   box->windowHandle()->isExposed();
        }));
        start += 100000;
    }

    // Within the double-tap interval of the press before.
    static unsigned long soon() {
        return static_cast<unsigned long>(
                   QGuiApplication::styleHints()->mouseDoubleClickInterval()) /
               4;
    }

    std::unique_ptr<Counting> board;
    std::unique_ptr<Counting> other;
    // A message box, a window of its own.
    std::unique_ptr<Counting> box;
    Counting* back = nullptr;
    // In milliseconds, and static so that stamps keep rising from test to test. The step of 100000
    // in SetUp keeps a test's first tap from pairing with the last tap of the test before.
    static inline unsigned long start = 0;
};

TEST_F(InputGateTest, AControlThatTakesPressesEarlyWorksBeforeItsScreenSettles) {
    InputGate::takesEarly(back);
    test::TimedTap(board->windowHandle(), {50, 40}, start);
    test::TimedTap(board->windowHandle(), {300, 200}, start + 2000);
    EXPECT_EQ(back->presses, 1) << "the early control lost its press";
    EXPECT_EQ(board->presses, 0) << "the unsettled screen took a press";

    // Held until the screen settles: the early control's press still reaches it.
    test::TimedTap(board->windowHandle(), {50, 40}, start + 4000, true);
    test::TimedTap(board->windowHandle(), {300, 200}, start + 6000, true);
    // The counts are checked straight after this call, with no event loop run in between, so the
    // two queued presses must have been dealt with by the time it returns.
    InputGate::settled(board.get());
    EXPECT_EQ(back->presses, 2);
    EXPECT_EQ(board->presses, 0) << "a press queued before the screen settled reached it";
    test::TimedTap(board->windowHandle(), {300, 200}, start + 8000);
    EXPECT_EQ(board->presses, 1);
}

TEST_F(InputGateTest, PressesQueuedForAChangedScreenAreDropped) {
    InputGate::settled(board.get());
    InputGate::settled(other.get());
    test::TimedTap(board->windowHandle(), {300, 200}, start, true);
    test::TimedTap(other->windowHandle(), {300, 200}, start + 2000, true);
    // Only board is named, so the press queued for other has to survive the same call.
    InputGate::changed(board.get());
    EXPECT_EQ(board->presses, 0) << "a press aimed at what the screen showed before reached it";
    EXPECT_EQ(other->presses, 1) << "another screen's press was dropped";

    // There is no second settled() before this tap: a change drops what was queued but leaves the
    // screen settled.
    test::TimedTap(board->windowHandle(), {300, 200}, start + 4000);
    EXPECT_EQ(board->presses, 1) << "a press after the change was dropped";
}

TEST_F(InputGateTest, ATapRightAfterABoxActsUnlessItLandsWhereTheBoxWasTapped) {
    InputGate::settled(board.get());
    InputGate::settled(box.get());
    struct Case {
        const char* name;
        QPointF second;  // in the board, which lies under the box
        bool delivered;
    };
    // Box and board are given the same geometry, so their coordinates match. Against the box tap
    // at (200, 150), (205, 152) is 5 and 2 pixels off and counts as the same place, while (350,
    // 250) is 150 and 100 off.
    const Case cases[] = {
        {"elsewhere", {350, 250}, true},
        {"where the box's button was", {205, 152}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start += 100000;
        // The counters run on through the cases, so each case compares differences.
        const int before = board->presses;
        const int onBox = box->presses;
        test::TimedTap(box->windowHandle(), {200, 150}, start);
        test::TimedTap(board->windowHandle(), c.second, start + soon());
        EXPECT_EQ(box->presses - onBox, 1);
        EXPECT_EQ(board->presses - before, c.delivered ? 1 : 0);
    }
}

}  // namespace
