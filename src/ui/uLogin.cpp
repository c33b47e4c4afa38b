/*
 * Shows the startup picture with a centred logo and one line of status text flanked by two side
 * pictures. Positions are worked out in fractional design pixels by LoginLayout, kept in FTag and
 * FState, and turned into widget geometry only by PlaceTag and PlaceState. PlaceState reads the
 * logo's place from FTag, so PlaceTag has to run first. Each new text goes through showstate,
 * which measures it, moves the line and paints before it signals.
 */
#include "ui/uLogin.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QShowEvent>

#include "platform/widgets/fonts.h"
#include "platform/widgets/full_screen.h"
#include "platform/widgets/scale.h"
#include "ui/uSkin.h"

namespace {

constexpr double kTagTop = 200;
constexpr double kTagSize = 250;
constexpr double kTextGap = 45;
constexpr double kStateHeight = 19.8;
// Holds only until the first showstate, which replaces it with the measured width of the text.
constexpr double kStateDesignWidth = 100;
constexpr double kSideWidth = 241;
constexpr double kSideHeight = 20;

}  // namespace

// For a form 1920 wide with a 250 by 250 logo at 200 and a text 100 wide, the logo starts at x
// 835, the text at 910 and y 495, and the side pictures, 241 wide, at 669 and 1010.
TLoginLayout LoginLayout(double formWidth, double tagTop, double tagWidth, double tagHeight,
                         double textWidth, double sideWidth) {
    TLoginLayout l;
    l.tag = QRectF(formWidth / 2 - tagWidth / 2, tagTop, tagWidth, tagHeight);
    const double top = tagTop + tagHeight + kTextGap;
    l.state = QRectF(formWidth / 2 - textWidth / 2, top, textWidth, kStateHeight);
    l.left = QRectF(l.state.left() - sideWidth, top, sideWidth, kSideHeight);
    l.right = QRectF(l.state.left() + textWidth, top, sideWidth, kSideHeight);
    return l;
}

// FTag and FState start with sizes because the placing methods feed those sizes back into
// LoginLayout; from empty rectangles the logo would stay empty.
TfrmLogin::TfrmLogin(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      FTag(0, 0, kTagSize, kTagSize),
      FState(0, 0, kStateDesignWidth, kStateHeight) {
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Form2"));
    plat::widgets::keepFullScreen(this);

    pnl1 = new QWidget(this);
    pnl1->setObjectName(QStringLiteral("pnl1"));
    pnl1->setGeometry(rect());

    img_main = new plat::widgets::Picture(QStringLiteral(":/pictures/login_background.svg"),
                                          plat::widgets::Picture::Fit::Stretch, pnl1);
    img_main->setObjectName(QStringLiteral("img_main"));
    img_main->setGeometry(pnl1->rect());

    img_tag = new plat::widgets::Picture(QStringLiteral(":/pictures/logo.svg"),
                                         plat::widgets::Picture::Fit::Stretch, img_main);
    img_tag->setObjectName(QStringLiteral("img_tag"));

    lbl_state = NamedLabel(img_main, "lbl_state", QStringLiteral("正在连接服务"), 15,
                           Qt::AlignCenter, Qt::white);

    img_left = new plat::widgets::Picture(QStringLiteral(":/pictures/state_left.svg"),
                                          plat::widgets::Picture::Fit::Center, img_main);
    img_left->setObjectName(QStringLiteral("img_left"));

    img_right = new plat::widgets::Picture(QStringLiteral(":/pictures/state_right.svg"),
                                           plat::widgets::Picture::Fit::Center, img_main);
    img_right->setObjectName(QStringLiteral("img_right"));

    PlaceTag();
    PlaceState();
}

void TfrmLogin::showstate(const QString& str) {
    // Taken before the text and geometry change, or the old, possibly wider place would not be
    // repainted.
    const QRegion before = StateArea();
    lbl_state->setText(str);
    // Font metrics count screen pixels while FState is in design pixels; PlaceState reads this
    // width, so it is set first.
    FState.setWidth(unscaled(QFontMetricsF(lbl_state->font()).horizontalAdvance(str)));
    PlaceState();
    // The caller may block the UI thread right after (a pause, the connection test), so the text
    // has to be on screen before we return. Only the text line and its side pictures change, so
    // only where they were and where they are now is painted again, not the whole picture.
    repaint(before | StateArea());
    // Other pending events run here too, so handlers may act before showstate returns and before
    // StateShown goes out.
    QCoreApplication::processEvents();
    emit StateShown(str);
}

void TfrmLogin::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window system repeats the show event when it maps the window; that is the same showing.
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TfrmLogin::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    pnl1->setGeometry(rect());
    img_main->setGeometry(pnl1->rect());
    // A window manager may hand over the full-screen size only after the show handler ran.
    if (isVisible()) {
        PlaceTag();
        PlaceState();
    }
}

// Runs on each showing the program asks for, so a text set while the window was hidden is
// replaced.
void TfrmLogin::FormShow() {
    PlaceTag();
    showstate(QStringLiteral("程序启动中.."));
}

QRegion TfrmLogin::StateArea() const {
    QRegion area;
    for (const QWidget* part :
         {static_cast<const QWidget*>(lbl_state), static_cast<const QWidget*>(img_left),
          static_cast<const QWidget*>(img_right)}) {
        // The parts are children of img_main, so their positions are mapped to the form, which is
        // what repaint expects.
        area += QRect(part->mapTo(this, QPoint(0, 0)), part->size());
    }
    return area;
}

void TfrmLogin::PlaceTag() {
    FTag = LoginLayout(unscaled(width()), kTagTop, FTag.width(), FTag.height(), FState.width(),
                       kSideWidth)
               .tag;
    img_tag->setGeometry(scaled(FTag));
}

void TfrmLogin::PlaceState() {
    const TLoginLayout l = LoginLayout(unscaled(width()), FTag.top(), FTag.width(), FTag.height(),
                                       FState.width(), kSideWidth);
    FState = l.state;
    lbl_state->setGeometry(scaled(l.state));
    img_left->setGeometry(scaled(l.left));
    img_right->setGeometry(scaled(l.right));
}
