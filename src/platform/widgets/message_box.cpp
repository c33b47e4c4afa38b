/*
 * Lays out, paints and runs a modal message box with one OK button, either as a child covering
 * another widget or as a frameless top-level window the size of its panel. showMessage builds the
 * box and calls exec, which waits in a nested event loop until finish emits finished.
 * messageBoxLayout turns the space and the texts into layout_, whose panel is placed in that space
 * while its other rectangles count from the panel's corner. paintEvent and resizeEvent shift those
 * by panel(), so what is drawn and where the button lies agree only while both use the same
 * layout_.
 */
#include "platform/widgets/message_box.h"

#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "platform/widgets/fonts.h"
#include "platform/widgets/full_screen.h"
#include "platform/widgets/input_gate.h"
#include "platform/widgets/scale.h"
#include "platform/widgets/text_fit.h"

namespace plat::widgets {

namespace {

// Lengths are design pixels, scaled as the screens are; the OK button stays a finger's size.
constexpr double kCaptionSize = 20;
constexpr double kTextSize = 25;
constexpr double kOkTextSize = 24;
// Room kept between the panel and the edges of what it is shown in.
constexpr double kEdge = 24;
constexpr double kPadding = 32;
constexpr double kMinWidth = 520;
constexpr double kMaxWidth = 800;
constexpr double kIconSize = 56;
constexpr double kIconGap = 24;
constexpr double kCaptionGap = 8;
constexpr double kOkGap = 28;
constexpr double kOkWidth = 200;
constexpr double kOkHeight = 64;
// Not passed through scaled(): a floor for the OK button's height and, doubled, for its width.
constexpr double kFinger = 48;
constexpr double kPanelRadius = 10;

// Alpha 0x64 is 100 of 255, about 39 % black, so the covered widget still shows through.
const QColor kDim(0, 0, 0, 0x64);
// What a top-level box shows around its panel where a compositor made it larger: the dimmed
// screen it would have covered, without the pixels of other programs to dim.
const QColor kSurround(0x91, 0x91, 0x91);
const QColor kPanelBorder(0xDD, 0xDD, 0xDD);
const QColor kCaptionColour(0x95, 0x95, 0x95);
const QColor kTextColour(0x32, 0x32, 0x32);
const QColor kBrandBlue(0x1C, 0x72, 0xC9);
const QColor kWarningAmber(0xF0, 0x9A, 0x1A);

const char* iconName(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return "information";
        case MessageIcon::Warning:
            return "warning";
        case MessageIcon::None:
            break;
    }
    // Follows the switch so that a value outside the enumerators also yields a string and not
    // undefined behaviour.
    return "none";
}

void drawIcon(QPainter& p, const QRectF& r, MessageIcon icon) {
    p.setPen(Qt::NoPen);
    const QPointF c = r.center();
    const double s = r.width();
    switch (icon) {
        case MessageIcon::Warning: {
            QPainterPath triangle;
            triangle.moveTo(c.x(), r.top() + s * 0.06);
            triangle.lineTo(r.right() - s * 0.02, r.bottom() - s * 0.08);
            triangle.lineTo(r.left() + s * 0.02, r.bottom() - s * 0.08);
            triangle.closeSubpath();
            p.setBrush(kWarningAmber);
            // The stroke is what rounds the triangle's corners: it adds half its width, s * 0.04,
            // outside the path, which is why the points are set in from r.
            QPen round(kWarningAmber, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(round);
            p.drawPath(triangle);
            // Without this the white mark would get the thick amber outline too.
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(c.x() - s * 0.045, r.top() + s * 0.32, s * 0.09, s * 0.34),
                              s * 0.045, s * 0.045);
            p.drawEllipse(QPointF(c.x(), r.top() + s * 0.77), s * 0.055, s * 0.055);
            break;
        }
        case MessageIcon::Information:
            p.setBrush(kBrandBlue);
            p.drawEllipse(r);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(c.x(), r.top() + s * 0.27), s * 0.06, s * 0.06);
            p.drawRoundedRect(QRectF(c.x() - s * 0.05, r.top() + s * 0.40, s * 0.10, s * 0.38),
                              s * 0.04, s * 0.04);
            break;
        case MessageIcon::None:
            break;
    }
}

}  // namespace

// Works in two passes: the area first sets the widest line and the number of lines, then the
// wrapped lines set the real panel size, which is smaller for a short text.
MessageBoxLayout messageBoxLayout(const QSizeF& area, const QString& caption, const QString& text,
                                  bool withIcon) {
    const QFontMetricsF captionMetrics(appFont(kCaptionSize));
    const QFont textFont = appFont(kTextSize);
    const QFontMetricsF textMetrics(textFont);
    const double lineHeight = textMetrics.height();
    const double captionHeight = captionMetrics.height();
    const double edge = scaled(kEdge);
    const double padding = scaled(kPadding);
    const double iconSize = scaled(kIconSize);
    const double captionGap = scaled(kCaptionGap);
    const double okGap = scaled(kOkGap);
    // If scaled() halved lengths, the height of 32 would give way to 48, while the width of 100
    // would stand above its floor of 96.
    const double okWidth = std::max(2 * kFinger, scaled(kOkWidth));
    const double okHeight = std::max(kFinger, scaled(kOkHeight));
    const double indent = withIcon ? iconSize + scaled(kIconGap) : 0;

    // The button and its padding win over the area: in a very narrow one the panel may be wider
    // than the area.
    const double maxPanelWidth =
        std::max(okWidth + 2 * padding, std::min(scaled(kMaxWidth), area.width() - 2 * edge));
    // At least one line height, so that wrapping gets a positive width even when the icon and
    // padding use up the panel.
    const double maxTextWidth = std::max(lineHeight, maxPanelWidth - 2 * padding - indent);
    // Everything in the height but the text, the caption counted as one line and the edge kept
    // free above and below.
    const double fixedHeight =
        2 * padding + captionHeight + captionGap + okGap + okHeight + 2 * edge;
    const int maxLines =
        std::max(1, static_cast<int>(std::floor((area.height() - fixedHeight) / lineHeight)));

    MessageBoxLayout l;
    l.lines = wrappedLines(text, textFont, maxTextWidth, maxLines);
    double contentWidth = captionMetrics.horizontalAdvance(caption);
    for (const QString& line : l.lines) {
        contentWidth = std::max(contentWidth, textMetrics.horizontalAdvance(line));
    }
    // Rounded up so the widest line is not cut by a fraction of a pixel. The cap matters for the
    // caption, which is not wrapped: paintEvent elides one that is too long.
    contentWidth = std::min(std::ceil(contentWidth), maxTextWidth);
    // std::clamp needs its lower bound no greater than its upper. Unscaled, an area 400 wide
    // allows a panel of 352, so the minimum drops from 520 to 352.
    const double width = std::clamp(contentWidth + indent + 2 * padding,
                                    std::min(scaled(kMinWidth), maxPanelWidth), maxPanelWidth);
    const double textHeight = lineHeight * static_cast<double>(l.lines.size());
    // The button goes below the taller of the icon and the text column; with a short text that can
    // be the icon.
    const double contentHeight =
        std::max(withIcon ? iconSize : 0.0, captionHeight + captionGap + textHeight);
    const double height = padding + contentHeight + okGap + okHeight + padding;

    l.panel = QRectF((area.width() - width) / 2, (area.height() - height) / 2, width, height);
    // Without an icon the rectangle keeps its initial value, and paintEvent draws one only where
    // it is not empty.
    if (withIcon) {
        l.icon = QRectF(padding, padding, iconSize, iconSize);
    }
    const double textLeft = padding + indent;
    const double textWidth = width - textLeft - padding;
    l.caption = QRectF(textLeft, padding, textWidth, captionHeight);
    l.text = QRectF(textLeft, padding + captionHeight + captionGap, textWidth, textHeight);
    l.ok = QRectF((width - okWidth) / 2, height - padding - okHeight, okWidth, okHeight);
    return l;
}

// Given over, the box is its child and topMost has no effect; without it the box becomes a window
// of its own and raiser_ exists only if topMost is set.
MessageBox::MessageBox(const QString& text, const QString& caption, MessageIcon icon, bool topMost,
                       QWidget* over)
    : QWidget(over), text_(text), caption_(caption), icon_(icon), over_(over) {
    setObjectName(QStringLiteral("messageBox"));
    setWindowTitle(caption);
    btn_OK = new QPushButton(QStringLiteral("OK"), this);
    btn_OK->setObjectName(QStringLiteral("btn_OK"));
    btn_OK->setAutoDefault(false);
    btn_OK->setFont(appFont(kOkTextSize));
    btn_OK->setStyleSheet(QStringLiteral(
        "QPushButton { background: #1C72C9; color: white; border: none; border-radius: 8px; }"
        "QPushButton:pressed { background: #155A9E; }"));
    connect(btn_OK, &QPushButton::clicked, this, &MessageBox::finish);

    if (over != nullptr) {
        // Covering the whole window, it takes every tap on it: what lies beneath waits for OK.
        over->installEventFilter(this);
    } else {
        // Placed by the terminal, never by a window manager: a kiosk without one would leave it
        // at the corner, one with one might maximise it.
        Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            flags |= Qt::X11BypassWindowManagerHint;
        }
        if (topMost) {
            flags |= Qt::WindowStaysOnTopHint;
            // With no window manager nothing keeps a window on top: the other instance's next
            // window would be mapped over it. Raised again and again, it is never covered long.
            raiser_ = new QTimer(this);
            raiser_->setInterval(200);
            connect(raiser_, &QTimer::timeout, this, [this] { raise(); });
        }
        setWindowFlags(flags);
        // Does for a window what covering does for a child: the application's other windows get no
        // input while the box is shown.
        setWindowModality(Qt::ApplicationModal);
    }
    // Comes after the button is made, because the new geometry leads to resizeEvent, which
    // positions it.
    place();
}

// over_ is already null when the widget beneath is being destroyed and takes the box with it.
MessageBox::~MessageBox() {
    if (!over_.isNull()) {
        over_->removeEventFilter(this);
    }
}

// A child fills over_ and centres its panel inside; a top-level is only as large as the panel. On
// a screen 1280 wide that starts at 0, a panel 600 wide puts the window at x = 340.
void MessageBox::place() {
    if (!over_.isNull()) {
        layout_ = messageBoxLayout(over_->size(), caption_, text_, icon_ != MessageIcon::None);
        setGeometry(over_->rect());
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 1280, 800);
    layout_ = messageBoxLayout(area.size(), caption_, text_, icon_ != MessageIcon::None);
    setGeometry(layout_.panel.translated(area.topLeft()).toRect());
}

// Centres the panel in the box's present size instead of using the position in layout_, which for
// a top-level is relative to the screen. A window of the panel's size gives (0, 0); a 600 by 300
// panel in a window enlarged to 1280 by 800 gives (340, 250).
QRectF MessageBox::panel() const {
    const QSizeF s = layout_.panel.size();
    return QRectF((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

// Returns once the box is finished or destroyed. done_ is not cleared, so a box serves for one
// call.
void MessageBox::exec() {
    InputGate::watchBox(this);
    show();
    raise();
    if (isWindow()) {
        activateWindow();
    }
    if (raiser_ != nullptr) {
        raiser_->start();
    }
    // The focus leaves the edit beneath, and with it goes the on-screen keyboard that could
    // cover the box.
    btn_OK->setFocus(Qt::OtherFocusReason);
    InputGate::settledOnceShown(this);
    const QPointer<MessageBox> self(this);
    // finish may already have run while the box was being shown. Its signal would then have come
    // before the connection below, and the loop would wait for one that is past.
    if (!done_) {
        const InputGate::Modal modal;
        QEventLoop loop;
        connect(this, &MessageBox::finished, &loop, &QEventLoop::quit);
        // A box deleted while waiting does not emit finished, so its destruction must end the loop
        // as well.
        connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::DialogExec);
    }
    // After the loop the box may be gone; no member may be touched before this check.
    if (self.isNull()) {
        return;
    }
    if (raiser_ != nullptr) {
        raiser_->stop();
    }
    hide();
}

// Reached from the button, the keys and the hiding of the widget beneath. The flag is set before
// the signal so that exec sees it even when no loop is listening yet.
void MessageBox::finish() {
    done_ = true;
    emit finished();
}

void MessageBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = panel();
    p.setBrush(Qt::white);
    if (isWindow()) {
        // No compositor may blend a window's corners into what lies beneath: a square panel, and
        // an edge that stands out on any screen.
        p.fillRect(rect(), kSurround);
        p.setPen(QPen(kCaptionColour, 1));
        // Half a pixel in on each side keeps the one-pixel border, which is centred on its path,
        // inside the panel. The white brush fills the panel in the same call.
        p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    } else {
        p.fillRect(rect(), kDim);
        p.setPen(QPen(kPanelBorder, 1));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), scaled(kPanelRadius),
                          scaled(kPanelRadius));
    }

    // From here on coordinates count from the panel's corner, as the rectangles in layout_ do.
    p.translate(box.topLeft());
    if (!layout_.icon.isEmpty()) {
        drawIcon(p, layout_.icon, icon_);
    }
    p.setPen(kCaptionColour);
    p.setFont(appFont(kCaptionSize));
    p.drawText(
        layout_.caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetricsF(p.font()).elidedText(caption_, Qt::ElideRight, layout_.caption.width()));
    p.setPen(kTextColour);
    p.setFont(appFont(kTextSize));
    // Must be the font and line height that messageBoxLayout measured with, or the lines would run
    // out of the text rectangle into the button.
    const double lineHeight = QFontMetricsF(p.font()).height();
    QRectF line(layout_.text.left(), layout_.text.top(), layout_.text.width(), lineHeight);
    for (const QString& text : layout_.lines) {
        p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        line.translate(0, lineHeight);
    }
}

void MessageBox::resizeEvent(QResizeEvent*) {
    // A top-level keeps the layout made for its screen: where a compositor sized it as it likes,
    // the panel stays in its middle.
    if (!over_.isNull()) {
        // A new size can change the wrapping and the number of lines, so the whole layout is made
        // again, not just moved.
        layout_ = messageBoxLayout(size(), caption_, text_, icon_ != MessageIcon::None);
    }
    btn_OK->setGeometry(layout_.ok.translated(panel().topLeft()).toRect());
}

// The focused button is offered each key first; what it leaves unhandled is passed up to its
// parent, the box.
void MessageBox::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Space:
            event->accept();
            finish();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

// Watches the covered widget without holding anything back: its events still reach it, as the base
// class returns false.
bool MessageBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == over_) {
        switch (event->type()) {
            case QEvent::Resize:
                // As a child the box does not follow its parent's size by itself; this leads to
                // resizeEvent, which lays the panel out anew.
                setGeometry(over_->rect());
                break;
            case QEvent::ChildAdded:
                // A widget the window gains while the box is up would lie above it.
                QTimer::singleShot(0, this, [this] { raise(); });
                break;
            case QEvent::Hide:
                // The box is hidden along with its parent, so OK could not be tapped and exec
                // would go on waiting.
                finish();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Blocks until the box is closed, unless the environment variable names a file: then a line such
// as "warning|Printer|No paper" is appended and no box appears, even if the file cannot be opened.
void showMessage(const QString& text, const QString& caption, MessageIcon icon, bool topMost) {
    const QString log = qEnvironmentVariable("DOVREL_MESSAGE_LOG");
    if (!log.isEmpty()) {
        QFile f(log);
        if (f.open(QIODevice::Append | QIODevice::Text)) {
            // The temporary stream is flushed when it is destroyed at the end of the statement,
            // while f is still open.
            QTextStream(&f) << iconName(icon) << '|' << caption << '|' << text << '\n';
        }
        return;
    }
    // On the heap: a window deleted while the box waits deletes it too.
    const QPointer<MessageBox> box =
        new MessageBox(text, caption, icon, topMost, windowInFront([](const QWidget* w) {
                           return qobject_cast<const MessageBox*>(w) != nullptr;
                       }));
    box->exec();
    // The pointer is null if the box was deleted during exec, and deleting null does nothing.
    delete box.data();
}

}  // namespace plat::widgets
