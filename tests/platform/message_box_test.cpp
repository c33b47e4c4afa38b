// The terminal's message box: placed by the terminal in the window in front (or centred on the
// screen when there is none), sized for a finger, its text shown as it stands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/widgets/input_gate.h"
#include "platform/widgets/message_box.h"
#include "support/events.h"
#include "support/screenshot.h"

namespace {

using plat::widgets::MessageBox;
using plat::widgets::MessageIcon;

// Smallest side, in pixels, that a finger can hit. The layout test asks OK for this height and
// twice the width, so 48 by 96 at least.
constexpr double kFinger = 48;

const QString kShort = QStringLiteral("获取品项失败");
// The thirty repeats overflow a small screen, and the address at the end has no blank at which a
// line could be broken.
const QString kLong = QStringLiteral("获取品项失败: ").repeated(1) +
                      QStringLiteral("服务器返回的说明很长，").repeated(30) +
                      QStringLiteral("http://127.0.0.1:9/a-very-long-address-without-any-space");

// Checks the geometry alone, with no widget made. The panel is given in the coordinates of the
// area, while OK, text and caption are given in the panel's own, which is why they are checked
// against a rectangle of the panel's size placed at (0, 0).
TEST(MessageBoxLayout, PanelIsCentredInsideItsAreaAndOkIsFingerSized) {
    struct Case {
        const char* name;
        QSizeF area;
        QString text;
        bool icon;
    };
    const Case cases[] = {
        {"short text, design screen", {1280, 800}, kShort, false},
        {"long text, design screen", {1280, 800}, kLong, true},
        {"short text, small screen", {800, 480}, kShort, true},
        {"long text, small screen", {800, 480}, kLong, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const plat::widgets::MessageBoxLayout l =
            plat::widgets::messageBoxLayout(c.area, QStringLiteral("提示"), c.text, c.icon);
        EXPECT_TRUE(QRectF(QPointF(0, 0), c.area).contains(l.panel))
            << testing::PrintToString(l.panel);
        EXPECT_NEAR(l.panel.center().x(), c.area.width() / 2, 0.5);
        EXPECT_NEAR(l.panel.center().y(), c.area.height() / 2, 0.5);
        EXPECT_GE(l.panel.width(), 480) << "a short text gives a box too small to aim at";
        EXPECT_GE(l.ok.height(), kFinger);
        EXPECT_GE(l.ok.width(), 2 * kFinger);
        const QRectF inside(QPointF(0, 0), l.panel.size());
        // The icon is not among these parts, because its rectangle has to be empty in the cases
        // that ask for none.
        for (const QRectF& part : {l.ok, l.text, l.caption}) {
            EXPECT_TRUE(inside.contains(part)) << testing::PrintToString(part);
        }
        EXPECT_GE(l.ok.top(), l.text.bottom()) << "OK covers the text";
        EXPECT_EQ(l.icon.isEmpty(), !c.icon);
        ASSERT_FALSE(l.lines.isEmpty());
    }
}

// The text is cut at its end: the last line closes with the ellipsis while the first still opens
// with the start of the message.
TEST(MessageBoxLayout, TextTooLongForTheScreenEndsInAnEllipsis) {
    const plat::widgets::MessageBoxLayout l =
        plat::widgets::messageBoxLayout({800, 480}, QStringLiteral("提示"), kLong, false);
    EXPECT_TRUE(l.lines.last().endsWith(QStringLiteral("…"))) << l.lines.last().toStdString();
    EXPECT_TRUE(l.lines.first().startsWith(QStringLiteral("获取品项失败")));
}

// Runs act on the box once showMessage has put it up, then taps its OK; fails the test and ends
// the box when none comes.
void whenBoxShows(std::function<void(MessageBox&)> act, bool* seen) {
    // Callers arm this before showMessage, which returns only when the box has ended, so the timer
    // has to fire inside that call. act may therefore refer to the caller's locals, which are
    // still alive then.
    QTimer::singleShot(50, [act, seen] {
        MessageBox* box = nullptr;
        // Searches all widgets, not just top-level ones, because over a window the box is a child
        // of that window.
        for (QWidget* w : QApplication::allWidgets()) {
            if (auto* b = qobject_cast<MessageBox*>(w); b != nullptr && b->isVisible()) {
                box = b;
            }
        }
        if (box == nullptr) {
            ADD_FAILURE() << "no message box";
            return;
        }
        *seen = true;
        // act runs before the click, while the box is still up and can be measured.
        act(*box);
        auto* ok = box->findChild<QPushButton*>(QStringLiteral("btn_OK"));
        // A failed ASSERT leaves only this lambda, not the test that armed it.
        ASSERT_NE(ok, nullptr);
        ok->click();
    });
}

class MessageBoxShown : public ::testing::Test {
protected:
    // Keeps a value inherited from the environment out of these tests.
    void SetUp() override { ::unsetenv("DOVREL_MESSAGE_LOG"); }
};

TEST_F(MessageBoxShown, OverAWindowItIsACentredChildThatCoversIt) {
    QWidget board;
    board.setGeometry(QGuiApplication::primaryScreen()->geometry());
    board.setStyleSheet(QStringLiteral("background: #EFEFEF"));
    board.show();
    QDialog form;
    form.setGeometry(100, 50, 1000, 700);
    form.setWindowModality(Qt::ApplicationModal);
    struct Case {
        const char* name;
        bool formUp;
        QWidget* expected;
    };
    // The board has to come first: once the form is shown it stays up for the rest of the loop and
    // would be the window in front.
    const Case cases[] = {{"the board alone", false, &board}, {"a modal form", true, &form}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.formUp) {
            form.show();
        }
        // A widget has a window handle only once it has been created natively, so the form must be
        // shown before this line reads it.
        ASSERT_TRUE(test::WaitFor([&] { return c.expected->windowHandle()->isExposed(); }));
        bool seen = false;
        whenBoxShows(
            [&](MessageBox& box) {
                EXPECT_FALSE(box.isWindow());
                EXPECT_EQ(box.window(), c.expected);
                // A child's geometry is in its parent's coordinates, so full cover means equal to
                // rect(), which starts at (0, 0), and not to the parent's own geometry.
                EXPECT_EQ(box.geometry(), c.expected->rect()) << "taps beside the box get through";
                const QRectF panel = box.panel();
                EXPECT_NEAR(panel.center().x(), c.expected->width() / 2.0, 1);
                EXPECT_NEAR(panel.center().y(), c.expected->height() / 2.0, 1);
                const QRect ok = box.findChild<QPushButton*>(QStringLiteral("btn_OK"))->geometry();
                EXPECT_GE(ok.height(), kFinger);
                EXPECT_TRUE(panel.contains(ok)) << testing::PrintToString(ok);
                if (!c.formUp) {
                    test::saveScreenshot(board, QStringLiteral("message_box_over_board"));
                }
            },
            &seen);
        plat::widgets::showMessage(kShort, QStringLiteral("Dovrel-terminal"), MessageIcon::Warning,
                                   false);
        EXPECT_TRUE(seen);
        // Hiding the box is not enough: by the time showMessage returns it may no longer be among
        // the window's children.
        EXPECT_TRUE(c.expected->findChildren<MessageBox*>().isEmpty()) << "the box stayed";
    }
}

TEST_F(MessageBoxShown, WithNoWindowItIsAFramelessTopLevelCentredOnTheScreen) {
    for (const bool topMost : {false, true}) {
        SCOPED_TRACE(topMost ? "top-most" : "plain");
        bool seen = false;
        whenBoxShows(
            [&](MessageBox& box) {
                EXPECT_TRUE(box.isWindow());
                EXPECT_TRUE(box.windowFlags().testFlag(Qt::FramelessWindowHint));
                EXPECT_EQ(box.windowFlags().testFlag(Qt::WindowStaysOnTopHint), topMost);
                const QRect screen = QGuiApplication::primaryScreen()->geometry();
                // QRect::center() rounds to whole pixels, hence the tolerance of one.
                EXPECT_NEAR(box.geometry().center().x(), screen.center().x(), 1);
                EXPECT_NEAR(box.geometry().center().y(), screen.center().y(), 1);
                EXPECT_GE(box.findChild<QPushButton*>(QStringLiteral("btn_OK"))->height(), kFinger);
            },
            &seen);
        plat::widgets::showMessage(QStringLiteral("程序运行中，请不要重复启动程序！"),
                                   QStringLiteral("提示"), MessageIcon::Warning, topMost);
        EXPECT_TRUE(seen);
    }
}

// Joining the lines with nothing between them must give the message back exactly, so wrapping may
// not drop a character. Read as rich text, &lt;y&gt; would turn into <y> and the tags would
// vanish.
TEST_F(MessageBoxShown, TextIsPlain) {
    const QString text = QStringLiteral("获取品项失败: <img src=\"/dev/zero\"><b>x</b>&lt;y&gt;");
    bool seen = false;
    whenBoxShows([&](MessageBox& box) { EXPECT_EQ(box.boxLayout().lines.join(QString()), text); },
                 &seen);
    plat::widgets::showMessage(text, QStringLiteral("t"), MessageIcon::None, false);
    EXPECT_TRUE(seen);
}

// The second half of a double tap whose first half opened the box is dropped, whether it was
// queued before the box came up or comes right after; a tap made once a person could read the
// box ends it.
TEST_F(MessageBoxShown, TakesPressesOnlyOnceSettledAndNotAsASecondHalf) {
    QWidget screen;
    screen.setGeometry(QGuiApplication::primaryScreen()->geometry());
    plat::widgets::InputGate::watch(&screen);
    screen.show();
    ASSERT_TRUE(test::WaitFor([&] { return screen.windowHandle()->isExposed(); }));
    plat::widgets::InputGate::settled(&screen);
    // The gaps below follow the platform's own interval. With 400 ms they are 100, 200 and 1200
    // ms, so only the last lies outside a double tap.
    const auto interval =
        static_cast<unsigned long>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    // Caption, text and icon must be the same as in the showMessage call below, or the computed
    // point would miss the real button.
    const plat::widgets::MessageBoxLayout l =
        plat::widgets::messageBoxLayout(screen.size(), QStringLiteral("t"), kShort, false);
    // OK is relative to the panel, so the panel's corner is added to get a point in the window.
    const QPointF okAt = l.ok.translated(l.panel.topLeft()).center();
    static unsigned long start = 5000000;
    struct Case {
        const char* name;
        bool queued;
        unsigned long gap;  // from the press that opened the box
        bool ends;
    };
    const Case cases[] = {
        {"queued before the box came up", true, interval / 4, false},
        {"once it is up, within the double-tap interval", false, interval / 2, false},
        {"once it is up, a deliberate tap", false, interval * 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Event times only grow. The closing tap of a case comes at start + 50000, which leaves
        // 50000 ms before the first tap of the next, so no two cases can form a double tap
        // together.
        start += 100000;
        bool ended = false;
        bool endedByTheTap = false;
        // The first half of the tap, on the screen where the box's OK comes to be.
        test::TimedTap(screen.windowHandle(), okAt, start);
        if (c.queued) {
            test::TimedTap(screen.windowHandle(), okAt, start + c.gap, true);
        }
        // The taps come once the box is up and settled, which it is a zero timer after it shows
        // (a timer started before it would run first on a machine slow to make the box).
        QTimer up;
        // showMessage blocks below, so the box has to be looked for from a timer that runs while
        // it waits.
        QObject::connect(&up, &QTimer::timeout, [&] {
            auto* box = screen.findChild<MessageBox*>();
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            // Stopped at the first sighting, so that the taps are sent once.
            up.stop();
            // With the box as context, the call is dropped should the box be destroyed first.
            QTimer::singleShot(0, box, [&, box] {
                QObject::connect(box, &MessageBox::finished, [&] { ended = true; });
                if (!c.queued) {
                    test::TimedTap(screen.windowHandle(), okAt, start + c.gap);
                }
                // Recorded before the later tap, which sets ended as well. This is what tells a
                // box ended by the tap under test from one ended afterwards.
                endedByTheTap = ended;
                // What a person does later ends it in any case.
                test::TimedTap(screen.windowHandle(), okAt, start + 50000);
            });
        });
        up.start(20);
        plat::widgets::showMessage(kShort, QStringLiteral("t"), MessageIcon::None, false);
        EXPECT_EQ(endedByTheTap, c.ends);
        EXPECT_TRUE(ended);
    }
}

}  // namespace
