#include "ui/uLogin.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QWindow>

#include <cmath>
#include <memory>

#include "support/screenshot.h"

namespace {

// Width of each side picture, handed to LoginLayout and expected back in both rectangles.
constexpr double kSide = 241;

struct LayoutRow {
    const char* name;
    double formWidth;
    double textWidth;
    double tagLeft;
    double stateLeft;
    double leftLeft;
    double rightLeft;
};

// For a text 100 wide the centre 640 gives a left edge of 590, the left picture starts at 590 -
// 241 = 349 and the right one at 690. The logo stands at (1280 - 250) / 2 = 515 whatever the text.
// The width 1365 shows that halves are not rounded here.
const LayoutRow kLayoutRows[] = {
    {"EmptyText", 1280, 0, 515, 640, 399, 640},
    {"FractionalWidth", 1280, 57.3, 515, 611.35, 370.35, 668.65},
    {"DesignWidth", 1280, 100, 515, 590, 349, 690},
    {"LongText", 1280, 421, 515, 429.5, 188.5, 850.5},
    {"OddScreenKeepsHalves", 1365, 100, 557.5, 632.5, 391.5, 732.5},
};

TEST(LoginLayout, PlacesLogoTextAndSidePictures) {
    for (const LayoutRow& row : kLayoutRows) {
        SCOPED_TRACE(row.name);
        const TLoginLayout l = LoginLayout(row.formWidth, 200, 250, 250, row.textWidth, kSide);
        EXPECT_EQ(l.tag, QRectF(row.tagLeft, 200, 250, 250));
        EXPECT_DOUBLE_EQ(l.state.left(), row.stateLeft);
        EXPECT_DOUBLE_EQ(l.state.width(), row.textWidth);
        EXPECT_DOUBLE_EQ(l.state.height(), 19.8);
        EXPECT_DOUBLE_EQ(l.left.left(), row.leftLeft);
        EXPECT_DOUBLE_EQ(l.right.left(), row.rightLeft);
        EXPECT_EQ(l.left.size(), QSizeF(241, 20));
        EXPECT_EQ(l.right.size(), QSizeF(241, 20));
        // The text line's top does not depend on the text.
        for (const QRectF& r : {l.state, l.left, l.right}) {
            // 495 is the logo's top 200 plus its height 250 plus a gap of 45.
            EXPECT_DOUBLE_EQ(r.top(), 495);
        }
    }
}

// With width 80 the left picture starts at 640 - 40 - 241 = 359, with 260 at 269. Both pictures
// touch the text, so the whole group stays centred.
TEST(LoginLayout, LongerTextMovesSidePicturesOutwardAroundTheCentre) {
    const TLoginLayout shortText = LoginLayout(1280, 200, 250, 250, 80, kSide);
    const TLoginLayout longText = LoginLayout(1280, 200, 250, 250, 260, kSide);
    EXPECT_LT(longText.left.left(), shortText.left.left());
    EXPECT_GT(longText.right.left(), shortText.right.left());
    for (const TLoginLayout& l : {shortText, longText}) {
        EXPECT_DOUBLE_EQ(l.state.center().x(), 640);
        EXPECT_DOUBLE_EQ((l.left.left() + l.right.right()) / 2, 640);
        EXPECT_DOUBLE_EQ(l.left.right(), l.state.left());
        EXPECT_DOUBLE_EQ(l.right.left(), l.state.right());
    }
}

TEST(LoginLayout, FollowsTheLogoWhereverItIs) {
    const TLoginLayout l = LoginLayout(1280, 120, 200, 180, 100, kSide);
    // The arguments after the form's width are the logo's top, width and height; its left edge
    // follows as (1280 - 200) / 2 = 540.
    EXPECT_EQ(l.tag, QRectF(540, 120, 200, 180));
    EXPECT_DOUBLE_EQ(l.state.top(), 120 + 180 + 45);
}

// Each rounded edge lies within half a unit of the fractional one.
void ExpectRounded(const QWidget& w, const QRectF& r) {
    SCOPED_TRACE(w.objectName().toStdString());
    const QRect g = w.geometry();
    EXPECT_LE(std::abs(g.left() - r.left()), 0.5);
    EXPECT_LE(std::abs(g.top() - r.top()), 0.5);
    // Left plus width is used because QRect::right() is one less than the edge that
    // QRectF::right() gives.
    EXPECT_LE(std::abs(g.left() + g.width() - r.right()), 0.5);
    EXPECT_LE(std::abs(g.top() + g.height() - r.bottom()), 0.5);
}

// Runs the event loop until the window system shows the form, or gives up after a while.
bool WaitExposed(QWidget& form) {
    const QDeadlineTimer deadline(5000);
    // windowHandle() is null until the native window exists, so it is tested before isExposed().
    while (!(form.windowHandle() && form.windowHandle()->isExposed()) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // One more round delivers what was queued along with the exposure, such as the first paint.
    QCoreApplication::processEvents();
    // Asks again, since the loop also ends when the time has run out.
    return form.windowHandle() && form.windowHandle()->isExposed();
}

// A threshold instead of pure white allows for smoothing when the pictures are drawn.
bool IsWhitish(QRgb c) {
    return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
}

class LoginForm : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TfrmLogin>();
        QObject::connect(form.get(), &TfrmLogin::StateShown,
                         [this](const QString& str) { shown << str; });
        form->showFullScreen();
        ASSERT_TRUE(WaitExposed(*form));
    }

    // Uses the label's own font and keeps the fraction, which rounding the geometry would lose.
    double Measured(const QString& text) const {
        return QFontMetricsF(form->lbl_state->font()).horizontalAdvance(text);
    }

    std::unique_ptr<TfrmLogin> form;
    QStringList shown;
};

TEST_F(LoginForm, IsAFramelessFullScreenFormWithNamedComponents) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Form2"));
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form->size(), QSize(1280, 800));
    const std::pair<const char*, QWidget*> parts[] = {
        {"pnl1", form->pnl1},         {"img_main", form->img_main},
        {"img_tag", form->img_tag},   {"lbl_state", form->lbl_state},
        {"img_left", form->img_left}, {"img_right", form->img_right},
    };
    for (const auto& [name, widget] : parts) {
        // Looks each part up by object name, so the name and the public member must lead to the
        // same widget.
        EXPECT_EQ(form->findChild<QWidget*>(QString::fromLatin1(name)), widget) << name;
    }
    EXPECT_EQ(form->pnl1->geometry(), QRect(0, 0, 1280, 800));
    EXPECT_EQ(form->img_main->geometry(), QRect(0, 0, 1280, 800));
    EXPECT_EQ(form->lbl_state->font().pixelSize(), 15);
    EXPECT_EQ(form->lbl_state->alignment(), Qt::AlignCenter);
    EXPECT_EQ(form->lbl_state->palette().color(QPalette::WindowText), QColor(Qt::white));
}

TEST_F(LoginForm, ShowingPutsTheLogoAndTheStartingText) {
    EXPECT_EQ(shown, QStringList{QStringLiteral("程序启动中..")});
    EXPECT_EQ(form->lbl_state->text(), QStringLiteral("程序启动中.."));
    EXPECT_EQ(form->img_tag->geometry(), QRect(515, 200, 250, 250));
    test::saveScreenshot(*form, QStringLiteral("login_starting"));
}

// The call to showstate while hidden is reported as well, and the next showing then replaces its
// text with the starting one: three entries in all.
TEST_F(LoginForm, EveryShowingRunsTheShowHandlerOnce) {
    form->hide();
    form->showstate(QStringLiteral("正在连接服务器"));
    form->showFullScreen();
    ASSERT_TRUE(WaitExposed(*form));
    // Gives a second run of the handler the chance to show up in the list.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("程序启动中.."), QStringLiteral("正在连接服务器"),
                                  QStringLiteral("程序启动中..")}));
}

// Coming back from minimised must not run the show handler again, so the list still holds the
// single entry from SetUp.
TEST_F(LoginForm, RestoringFromMinimisedIsTheSameShowing) {
    form->showMinimized();
    QCoreApplication::processEvents();
    form->showFullScreen();
    ASSERT_TRUE(WaitExposed(*form));
    EXPECT_EQ(shown, QStringList{QStringLiteral("程序启动中..")});
}

TEST_F(LoginForm, ShowstateLaysOutEachTextAroundTheScreenCentre) {
    const QString texts[] = {
        QStringLiteral("初始化系统参数"), QStringLiteral("初始化系统参数异常，系统无法正常启动"),
        QStringLiteral("正在连接服务器"), QStringLiteral("服务连接失败！"),
        QStringLiteral("服务连接成功"),   QStringLiteral("进入主页面"),
        QStringLiteral("程序启动中.."),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        // Drops the earlier entries, so the list must hold exactly the one text of this call.
        shown.clear();
        form->showstate(text);
        ASSERT_EQ(shown, QStringList{text});
        EXPECT_EQ(form->lbl_state->text(), text);

        const double w = Measured(text);
        // Each edge may move by half a unit when rounded, so the width can differ by up to 1.
        EXPECT_LE(std::abs(form->lbl_state->width() - w), 1.0);
        const TLoginLayout l = LoginLayout(form->width(), 200, 250, 250, w, kSide);
        ExpectRounded(*form->img_tag, l.tag);
        ExpectRounded(*form->lbl_state, l.state);
        ExpectRounded(*form->img_left, l.left);
        ExpectRounded(*form->img_right, l.right);
        // Rounding must not open a gap between the text and its side pictures.
        EXPECT_EQ(form->img_left->geometry().right() + 1, form->lbl_state->x());
        // QRect::right() is the last column inside the rectangle, so + 1 gives the column where
        // the neighbour must begin.
        EXPECT_EQ(form->lbl_state->geometry().right() + 1, form->img_right->x());
    }
}

// Records the text the label had whenever it was painted.
class PaintRecorder final : public QObject {
public:
    // The label is held by reference and must outlive the recorder. Qt drops a destroyed filter by
    // itself.
    explicit PaintRecorder(QLabel& label) : label_(label) { label.installEventFilter(this); }
    QString painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sees the event before the label does, so this is the text about to be drawn.
        if (watched == &label_ && event->type() == QEvent::Paint) {
            painted = label_.text();
        }
        // False passes the event on, and the label still paints itself.
        return false;
    }

private:
    QLabel& label_;
};

TEST_F(LoginForm, ShowstatePaintsBeforeReturning) {
    // Installed after SetUp, so the starting text's paint is not recorded and the string is empty
    // until showstate causes one.
    PaintRecorder recorder(*form->lbl_state);
    form->showstate(QStringLiteral("正在连接服务器"));
    // No event processing here: the caller may block right away.
    EXPECT_EQ(recorder.painted, QStringLiteral("正在连接服务器"));
    test::saveScreenshot(*form, QStringLiteral("login_connecting"));
}

TEST_F(LoginForm, DrawsThePicturesWhereTheyAreLaidOut) {
    form->showstate(QStringLiteral("正在连接服务器"));
    const QImage screen = form->grab().toImage();
    // Night sky in the corner: dark and blue.
    const QRgb sky = screen.pixel(5, 5);
    EXPECT_LT(qRed(sky), 40);
    EXPECT_GT(qBlue(sky), qRed(sky));
    // The logo's outer ring, at the top of its box.
    EXPECT_TRUE(IsWhitish(screen.pixel(640, 209)));
    // The dot of each side picture nearest the text.
    const QRect left = form->img_left->geometry();
    const QRect right = form->img_right->geometry();
    // The two points mirror each other: 227 is 241 - 14, and 10 is half the picture's height.
    EXPECT_TRUE(IsWhitish(screen.pixel(left.x() + 227, left.y() + 10)));
    EXPECT_TRUE(IsWhitish(screen.pixel(right.x() + 14, right.y() + 10)));
}

// Does without the fixture, whose form is full screen, because this window has to be resized.
TEST(LoginFormResized, ReCentresOnTheLiveWidth) {
    TfrmLogin form;
    form.show();
    ASSERT_TRUE(WaitExposed(form));
    form.resize(1000, 700);
    QCoreApplication::processEvents();
    // The window system may refuse a size, and the numbers below hold only for a width of 1000.
    ASSERT_EQ(form.width(), 1000);
    const double w =
        QFontMetricsF(form.lbl_state->font()).horizontalAdvance(form.lbl_state->text());
    const TLoginLayout l = LoginLayout(1000, 200, 250, 250, w, kSide);
    // The logo moves to (1000 - 250) / 2 = 375 by the resize alone, without a new call to
    // showstate.
    EXPECT_EQ(form.img_tag->geometry(), QRect(375, 200, 250, 250));
    ExpectRounded(*form.lbl_state, l.state);
    ExpectRounded(*form.img_left, l.left);
    ExpectRounded(*form.img_right, l.right);
    EXPECT_EQ(form.img_main->size(), QSize(1000, 700));
}

}  // namespace
