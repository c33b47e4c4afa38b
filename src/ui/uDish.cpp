#include "ui/uDish.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHideEvent>
#include <QInputMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QSvgRenderer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <string>

#include "platform/datetime.h"
#include "platform/memory.h"
#include "platform/pinyin.h"
#include "platform/widgets/application.h"
#include "platform/widgets/fonts.h"
#include "platform/widgets/full_screen.h"
#include "platform/widgets/input_gate.h"
#include "platform/widgets/keyboard_lift.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/scale.h"
#include "platform/widgets/text_fit.h"
#include "platform/widgets/worker_call_wait.h"
#include "server/uMethods.h"
#include "server/uReplies.h"
#include "server/uVar.h"
#include "ui/uScrollHint.h"
#include "ui/uSkin.h"

namespace {

using plat::widgets::appFont;
using plat::widgets::ItemType;
using plat::widgets::ListEntry;
using plat::widgets::ListEntryModel;
using plat::widgets::SkinListView;

constexpr double kTitleHeight = 80;
constexpr double kClockWidth = 232;
constexpr double kBackWidth = 121;
constexpr double kClassColumnWidth = 90;
constexpr double kSearchBarHeight = 100;
constexpr double kClassListWidth = 70;
constexpr double kClassLabelWidth = 60;
constexpr double kSubClassBarHeight = 70;
constexpr double kSubClassListHeight = 50;
constexpr double kSearchWidth = 400;
constexpr double kSearchHeight = 60;
constexpr double kKeywordWidth = 113;
constexpr double kKeywordHeight = 60;
constexpr double kGap = 10;
constexpr double kCornerSize = 30;
constexpr double kHintWidth = 5;
constexpr double kHintInset = 1;
constexpr int kColumns = 6;
constexpr int kRows = 3;
constexpr int kTextSize = 25;
// Milliseconds between load attempts after the first, which uses the shorter interval given to
// tmr2 in the constructor.
constexpr int kRetryInterval = 5000;

// The leading space matches the one ReadDishList puts before each class name, so this row lines up
// with the others.
const QString kAllClasses = QStringLiteral(" 全部");
const QString kAllSubClasses = QStringLiteral("全部");
const QString kSystemError = QStringLiteral("获取品项失败: 系统错误！");
const QString kFailedPrefix = QStringLiteral("获取品项失败: ");
// Used when there is no reason to show: the call raised an error or the reply was unreadable.
// Refusals use the prefix above with the server's text after it.
const QString kFailed = QStringLiteral("获取品项失败:");

int EntrySize(const QString& sCaption) {
    const double size = std::round(scaled(static_cast<double>(sCaption.size()) * 25 + 50));
    return static_cast<int>(std::min<double>(size, INT_MAX));
}

void SetListBackground(QAbstractItemView* list, const QColor& colour) {
    // Changes a copy of the list's own palette, so its other colours stay as they were.
    QPalette p = list->palette();
    p.setColor(QPalette::Base, colour);
    list->setPalette(p);
}

// One character under the other; a surrogate pair stays one character.
QString Vertical(const QString& sCaption) {
    QString out;
    out.reserve(sCaption.size() * 2);
    for (qsizetype i = 0; i < sCaption.size(); ++i) {
        if (i > 0 && !sCaption.at(i).isLowSurrogate()) {
            out += QLatin1Char('\n');
        }
        out += sCaption.at(i);
    }
    return out;
}

std::u16string_view Utf16(QStringView sText) {
    return {sText.utf16(), static_cast<std::size_t>(sText.size())};
}

QString Caption(const QModelIndex& index) {
    return index.data(plat::widgets::CaptionRole).toString();
}

// A panel filled in one colour (or not at all) with 1-px lines along the chosen edges.
class TLinePanel final : public QWidget {
public:
    TLinePanel(QWidget* parent, const QColor& fill, Qt::Edges edges)
        : QWidget(parent), FFill(fill), FEdges(edges) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // An invalid colour, as a default QColor() is, means no fill. pnl7 uses this to let the
        // white of pnl6 show through.
        if (FFill.isValid()) {
            p.fillRect(rect(), FFill);
        }
        const int w = width();
        const int h = height();
        // The lines come after the fill, which would otherwise cover them. The bottom and right
        // ones sit at h - 1 and w - 1, the last pixels inside the widget.
        if (FEdges & Qt::TopEdge) {
            p.fillRect(0, 0, w, 1, kLine);
        }
        if (FEdges & Qt::BottomEdge) {
            p.fillRect(0, h - 1, w, 1, kLine);
        }
        if (FEdges & Qt::LeftEdge) {
            p.fillRect(0, 0, 1, h, kLine);
        }
        if (FEdges & Qt::RightEdge) {
            p.fillRect(w - 1, 0, 1, h, kLine);
        }
    }

private:
    QColor FFill;
    Qt::Edges FEdges;
};

// The class templates: the caption drawn vertically in a label 60 wide at the entry's left.
class TClassNormal final : public QStyledItemDelegate {
public:
    explicit TClassNormal(QObject* parent) : QStyledItemDelegate(parent) {
        setObjectName(QStringLiteral("sknfmxtmdsgnrpnl2"));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRectF label(option.rect.left(), option.rect.top(), scaled(kClassLabelWidth),
                           option.rect.height());
        painter->save();
        painter->fillRect(label, Qt::white);
        painter->fillRect(QRectF(label.left(), label.top(), 1, label.height()), kLine);
        painter->fillRect(QRectF(label.right() - 1, label.top(), 1, label.height()), kLine);
        painter->fillRect(QRectF(label.left(), label.bottom() - 1, label.width(), 1), kLine);
        painter->setFont(plat::widgets::appFont(kTextSize));
        painter->setPen(kGreyText);
        painter->drawText(label, Qt::AlignCenter | Qt::TextWordWrap, Vertical(Caption(index)));
        painter->restore();
    }
};

class TClassSelected final : public QStyledItemDelegate {
public:
    // The picture is loaded once here and not at each paint; as a child of the delegate the
    // renderer is deleted with it.
    explicit TClassSelected(QObject* parent)
        : QStyledItemDelegate(parent),
          FBackground(new QSvgRenderer(QStringLiteral(":/pictures/class_selected.svg"), this)) {
        setObjectName(QStringLiteral("sknfmxtmdsgnrpnl1"));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        FBackground->render(painter, QRectF(option.rect));
        painter->setFont(plat::widgets::appFont(kTextSize));
        painter->setPen(Qt::white);
        painter->drawText(QRectF(option.rect.left(), option.rect.top(), scaled(kClassLabelWidth),
                                 option.rect.height()),
                          Qt::AlignCenter | Qt::TextWordWrap, Vertical(Caption(index)));
        painter->restore();
    }

private:
    QSvgRenderer* FBackground;
};

// The sub-class tabs: a filled label with a 10-px gap to the next tab.
class TSubClassTab final : public QStyledItemDelegate {
public:
    // Serves both looks of a tab: the constructor of the form makes one instance for ordinary tabs
    // and one for the selected tab, which differ in name and colours.
    TSubClassTab(QObject* parent, const char* name, const QColor& fill, const QColor& text)
        : QStyledItemDelegate(parent), FFill(fill), FText(text) {
        setObjectName(QLatin1String(name));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRectF label(option.rect.left(), option.rect.top(),
                           std::max(0.0, option.rect.width() - scaled(kGap)), option.rect.height());
        painter->save();
        painter->fillRect(label, FFill);
        painter->setFont(plat::widgets::appFont(kTextSize));
        painter->setPen(FText);
        painter->drawText(label, Qt::AlignCenter, Caption(index));
        painter->restore();
    }

private:
    QColor FFill;
    QColor FText;
};

}  // namespace

// The dish tile: corner mark, bordered panel with the name above and the price below, and the
// gaps that separate it from the tiles to its right and below.
class TDishTile final : public QStyledItemDelegate {
public:
    // Like the selected class picture, the corner is loaded once and owned by the delegate.
    explicit TDishTile(QObject* parent)
        : QStyledItemDelegate(parent),
          FCorner(new QSvgRenderer(QStringLiteral(":/pictures/dish_corner.svg"), this)) {
        setObjectName(QStringLiteral("sknfmxtmdsgnrpnl5"));
    }

    // Stays 0, which leaves name and price no room, until PlaceParts passes the height that fits
    // the current tile size. It stores the value and repaints nothing.
    void setNameHeight(double height) { FNameHeight = height; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRectF tile(option.rect);
        const double gap = scaled(kGap);
        const QRectF panel(tile.left(), tile.top(), std::max(0.0, tile.width() - gap),
                           std::max(0.0, tile.height() - gap));
        const QRectF name(panel.left(), panel.top(), panel.width(), FNameHeight);
        const QRectF price(panel.left(), panel.bottom() - FNameHeight, panel.width(), FNameHeight);
        painter->save();
        painter->setClipRect(tile);
        FCorner->render(painter, QRectF(tile.topLeft(), scaled(QSizeF(kCornerSize, kCornerSize))));
        painter->fillRect(QRectF(panel.left(), panel.top(), panel.width(), 1), kLine);
        painter->fillRect(QRectF(panel.left(), panel.bottom() - 1, panel.width(), 1), kLine);
        painter->fillRect(QRectF(panel.left(), panel.top(), 1, panel.height()), kLine);
        painter->fillRect(QRectF(panel.right() - 1, panel.top(), 1, panel.height()), kLine);
        painter->setFont(plat::widgets::appFont(kTextSize));
        painter->setPen(Qt::black);
        plat::widgets::drawWrappedText(*painter, name, Qt::AlignHCenter | Qt::AlignBottom,
                                       Caption(index));
        // The price stays on one line with all its digits: too long, it is drawn smaller.
        const QString priceText = index.data(plat::widgets::Detail2Role).toString();
        painter->setFont(plat::widgets::fittingFont(painter->font(), priceText, price.size()));
        painter->drawText(price, Qt::AlignCenter, priceText);
        painter->restore();
    }

private:
    QSvgRenderer* FCorner;
    double FNameHeight = 0;
};

// Pure arithmetic on the form's size; each rectangle is relative to its own parent widget, not to
// the screen. For 1280 x 800 the search box starts at 1190 / 2 - 200 = 395, pnl6 is 1170 x 600 and
// the grid is 1140 x 500 at (20, 90), which gives tiles of 190 x 166.67. Nothing is clamped, so a
// very small window yields negative sizes that the caller has to handle.
TDishLayout DishLayout(double screenWidth, double screenHeight) {
    const double pnl3Height = screenHeight - kTitleHeight;
    const double pnl4Width = screenWidth - kClassColumnWidth;
    const double pnl4Height = screenHeight - kTitleHeight;
    const double pnl5Width = pnl4Width;

    TDishLayout l;
    const double searchLeft = pnl5Width / 2 - kSearchWidth / 2;
    l.edt_Serch = QRectF(searchLeft, 20, kSearchWidth, kSearchHeight);
    l.lbl1 =
        QRectF(searchLeft - kKeywordWidth - 5, l.edt_Serch.top(), kKeywordWidth, kKeywordHeight);
    l.pnl6 = QRectF(0, kSearchBarHeight, pnl4Width - 20, pnl4Height - kSearchBarHeight - 20);
    l.lst1 = QRectF(0, 10, kClassListWidth, pnl3Height - 70);
    l.pnl7 = QRectF(10, 0, l.pnl6.width() - 20, kSubClassBarHeight);
    l.lst2 = QRectF(0, 10, l.pnl7.width(), kSubClassListHeight);
    const double gridTop = l.pnl7.height() + 20;
    l.lst3 = QRectF(20, gridTop, l.pnl6.width() - 30, l.pnl6.height() - gridTop - 10);
    l.dishEntry = QSizeF(l.lst3.width() / kColumns, l.lst3.height() / kRows);
    // Half of the tile after 30 pixels are set aside: the 10-pixel gap below the panel and 20
    // between name and price. A height of 166.67 gives 68.33.
    l.nameHeight = (l.dishEntry.height() - 30) / 2;
    return l;
}

int ClassEntryHeight(const QString& sCaption) {
    return EntrySize(sCaption);
}

int SubClassEntryWidth(const QString& sCaption) {
    return EntrySize(sCaption);
}

TFormDish::TFormDish(QWidget* parent)
    : plat::widgets::ModalForm(parent), FPinyin(std::make_unique<plat::pinyin::NameIndex>()) {
    setObjectName(QStringLiteral("FormDish"));
    setWindowFlag(Qt::FramelessWindowHint, true);
    // At the screen's size from the start, so the show handler lays out for it.
    plat::widgets::keepFullScreen(this);

    MakeHeader();
    MakeClassList();
    MakeSearch();
    MakeDishLists();

    tmr1 = MakeTimer(this, "tmr1", 1000);
    tmr2 = MakeTimer(this, "tmr2", 20);

    connect(tmr1, &QTimer::timeout, this, &TFormDish::tmr1Timer);
    connect(tmr2, &QTimer::timeout, this, &TFormDish::tmr2Timer);
    connect(lst1, &SkinListView::itemTapped, this, &TFormDish::lst1ClickItem);
    connect(lst2, &SkinListView::itemTapped, this, &TFormDish::lst2ClickItem);
    connect(lst3, &SkinListView::itemTapped, this, &TFormDish::lst3ClickItem);
    connect(edt_Serch, &QLineEdit::textChanged, this, &TFormDish::edt_SerchChangeTracking);
    // The grid makes room for the on-screen keyboard as it comes and goes; once the keyboard's
    // own handlers are done, so that they lay their keys out undisturbed.
    QInputMethod* im = QGuiApplication::inputMethod();
    connect(im, &QInputMethod::visibleChanged, this, &TFormDish::FollowKeyboard,
            Qt::QueuedConnection);
    connect(im, &QInputMethod::keyboardRectangleChanged, this, &TFormDish::FollowKeyboard,
            Qt::QueuedConnection);
    connect(qApp, &QApplication::focusChanged, this, &TFormDish::FollowKeyboard,
            Qt::QueuedConnection);

    PlaceParts();
    plat::widgets::InputGate::watch(this);
    tmr1->start();
}

void TFormDish::MakeHeader() {
    pnl1 = NamedLabel(this, "pnl1", QString(), kTextSize, Qt::AlignCenter, Qt::white);
    Fill(pnl1, kBlue);

    pnl_time =
        NamedLabel(pnl1, "pnl_time", QString(), 20, Qt::AlignRight | Qt::AlignVCenter, Qt::white);
    pnl_time->setContentsMargins(0, 0, scaledPixels(10), 0);

    pnl2 = NamedLabel(pnl1, "pnl2", QStringLiteral("＜"), 55, Qt::AlignCenter, Qt::white);
    pnl2->setContentsMargins(0, 0, scaledPixels(20), scaledPixels(10));
    pnl2->setCursor(Qt::PointingHandCursor);
    pnl2->installEventFilter(this);
    // Back leaves in every state, also while the first load is still on its way.
    plat::widgets::InputGate::takesEarly(pnl2);
}

void TFormDish::MakeClassList() {
    pnl3 = new QWidget(this);
    pnl3->setObjectName(QStringLiteral("pnl3"));
    Fill(pnl3, kWhiteSmoke);

    lst1 = new SkinListView(pnl3);
    lst1->setObjectName(QStringLiteral("lst1"));
    lst1->setFlow(QListView::TopToBottom);
    lst1->setEntrySize(QSizeF(scaledPixels(kClassListWidth), 0));
    SetListBackground(lst1, kWhiteSmoke);
    lst1->setLayoutDelegate(ItemType::Default, new TClassNormal(lst1));
    lst1->setLayoutDelegate(ItemType::Item1, new TClassSelected(lst1));
    new TScrollHint(lst1, Qt::Vertical, scaledPixels(kHintWidth), scaledPixels(kHintInset));
}

void TFormDish::MakeSearch() {
    pnl4 = new QWidget(this);
    pnl4->setObjectName(QStringLiteral("pnl4"));
    Fill(pnl4, kWhiteSmoke);

    pnl5 = new QWidget(pnl4);
    pnl5->setObjectName(QStringLiteral("pnl5"));

    lbl1 = NamedLabel(pnl5, "lbl1", QStringLiteral("关键字："), kTextSize,
                      Qt::AlignRight | Qt::AlignVCenter, kDarkText);

    edt_Serch = new plat::widgets::SkinEdit(pnl5);
    edt_Serch->setObjectName(QStringLiteral("edt_Serch"));
    edt_Serch->setFont(appFont(kTextSize));
    edt_Serch->setBorder(kEditBorder, 1);
    // QLineEdit keeps 2 px of its own before the text.
    edt_Serch->setTextLeftMargin(scaled(kGap) - 2);
    edt_Serch->setPlaceholder(QStringLiteral("请输入品项名称..."), kGreyText, scaled(kTextSize),
                              scaled(kGap));
    edt_Serch->installEventFilter(this);
    // A keyword is a dish's name or its pinyin, typed on the keyboard's Latin letters as they are.
    edt_Serch->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhPreferLowercase |
                                   Qt::ImhNoPredictiveText | Qt::ImhPreferLatin);
}

void TFormDish::MakeDishLists() {
    pnl6 = new TLinePanel(pnl4, Qt::white,
                          Qt::TopEdge | Qt::BottomEdge | Qt::LeftEdge | Qt::RightEdge);
    pnl6->setObjectName(QStringLiteral("pnl6"));

    pnl7 = new TLinePanel(pnl6, QColor(), Qt::BottomEdge);
    pnl7->setObjectName(QStringLiteral("pnl7"));

    lst2 = new SkinListView(pnl7);
    lst2->setObjectName(QStringLiteral("lst2"));
    lst2->setFlow(QListView::LeftToRight);
    lst2->setWrapping(false);
    lst2->setEntrySize(QSizeF(0, scaledPixels(kSubClassListHeight)));
    SetListBackground(lst2, Qt::white);
    lst2->setLayoutDelegate(ItemType::Default,
                            new TSubClassTab(lst2, "sknfmxtmdsgnrpnl3", kLine, kGreyText));
    lst2->setLayoutDelegate(ItemType::Item1,
                            new TSubClassTab(lst2, "sknfmxtmdsgnrpnl4", kBlue, Qt::white));

    lst3 = new SkinListView(pnl6);
    lst3->setObjectName(QStringLiteral("lst3"));
    lst3->setFlow(QListView::LeftToRight);
    lst3->setWrapping(true);
    lst3->setResizeMode(QListView::Adjust);
    SetListBackground(lst3, Qt::white);
    FTile = new TDishTile(lst3);
    lst3->setLayoutDelegate(ItemType::Default, FTile);
}

TFormDish::~TFormDish() {
    // The lists of a large catalogue go with the screen; what they freed is handed back after.
    if (FLargeReply) {
        // Queued to the application object and not to this form: calls queued to an object are
        // dropped when it is destroyed. It therefore runs from the event loop once the destructor
        // has finished.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &plat::releaseFreedMemory,
                                  Qt::QueuedConnection);
    }
}

void TFormDish::showEvent(QShowEvent* event) {
    plat::widgets::ModalForm::showEvent(event);
    if (!event->spontaneous()) {
        FGone = false;
        FormShow();
    }
}

void TFormDish::closeEvent(QCloseEvent* event) {
    FormClose();
    plat::widgets::ModalForm::closeEvent(event);
}

// A load after the screen has gone would put its message over the opener.
void TFormDish::hideEvent(QHideEvent* event) {
    plat::widgets::ModalForm::hideEvent(event);
    if (!event->spontaneous()) {
        FGone = true;
        tmr2->stop();
    }
}

void TFormDish::resizeEvent(QResizeEvent* event) {
    plat::widgets::ModalForm::resizeEvent(event);
    PlaceParts();
}

bool TFormDish::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && FLowerAfterRelease) {
        FLowerAfterRelease = false;
        qApp->removeEventFilter(this);
        QMetaObject::invokeMethod(this, &TFormDish::FollowKeyboard, Qt::QueuedConnection);
    }
    if (event->type() == QEvent::MouseButtonPress && watched == edt_Serch) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            edt_SerchClick();
        }
    } else if (event->type() == QEvent::MouseButtonRelease && watched == pnl2) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            pnl2->rect().contains(mouse->position().toPoint())) {
            pnl2Click();
            return true;
        }
    }
    return plat::widgets::ModalForm::eventFilter(watched, event);
}

void TFormDish::FormShow() {
    bState = false;
    FGridRaised = false;
    PlaceParts();
    tmr2->start();
    ShowClock(pnl_time);
}

void TFormDish::FormClose() {}

void TFormDish::PlaceParts() {
    const double w = unscaled(width());
    const double h = unscaled(height());
    pnl1->setGeometry(scaled(QRectF(0, 0, w, kTitleHeight)));
    pnl_time->setGeometry(scaled(QRectF(w - kClockWidth, 0, kClockWidth, kTitleHeight)));
    // The device's name stays centred over the bar and clear of the clock: a longer one ends in
    // "…".
    const double titleRoom = std::max(0.0, scaled(w - 2 * kClockWidth));
    pnl1->setText(QFontMetricsF(pnl1->font()).elidedText(DeviceName, Qt::ElideRight, titleRoom));
    pnl2->setGeometry(scaled(QRectF(0, 0, kBackWidth, kTitleHeight)));
    pnl3->setGeometry(
        scaled(QRectF(0, kTitleHeight, kClassColumnWidth, std::max(0.0, h - kTitleHeight))));
    pnl4->setGeometry(
        scaled(QRectF(kClassColumnWidth, kTitleHeight, std::max(0.0, w - kClassColumnWidth),
                      std::max(0.0, h - kTitleHeight))));
    pnl5->setGeometry(scaled(QRectF(0, 0, unscaled(pnl4->width()), kSearchBarHeight)));

    const TDishLayout l = DishLayout(w, h);
    edt_Serch->setGeometry(scaled(l.edt_Serch));
    lbl1->setGeometry(scaled(l.lbl1));
    pnl6->setGeometry(scaled(l.pnl6));
    lst1->setGeometry(scaled(l.lst1));
    pnl7->setGeometry(scaled(l.pnl7));
    lst2->setGeometry(scaled(l.lst2));
    QRectF gridArea = l.lst3;
    if (FGridRaised) {
        gridArea.moveTop(l.pnl7.top() + kGap);
    }
    pnl7->setVisible(!FGridRaised);
    const QRect grid = scaled(gridArea);
    lst3->setGeometry(grid);
    // The view starts a new row once an entry would reach the list's right edge, so six tiles
    // a row need whole pixels that leave at least one to spare.
    lst3->setEntrySize(QSizeF(std::max(0, (grid.width() - 1) / kColumns),
                              std::max(0.0, std::round(scaled(l.dishEntry.height())))));
    FTile->setNameHeight(std::max(0.0, scaled(l.nameHeight)));
    lst3->viewport()->update();
}

// While the on-screen keyboard is up for the keyword box and would cover the grid's first row,
// the grid takes the place of the sub-class tabs, which a keyword does not heed: the first results
// stay in sight as the cook types. It stays there while there is a keyword, and until the finger
// that put the keyboard away is lifted, so that a tap on a result lands where it was aimed.
void TFormDish::FollowKeyboard() {
    const TDishLayout l = DishLayout(unscaled(width()), unscaled(height()));
    const QRect keyboard = plat::widgets::KeyboardLift::keyboardArea();
    const int firstRowBottom = pnl6->mapToGlobal(QPoint(0, scaled(l.lst3).top())).y() +
                               lst3->entrySize().toSize().height();
    bool raise = edt_Serch->hasFocus() && !keyboard.isEmpty() && firstRowBottom > keyboard.top();
    if (FGridRaised && !raise) {
        raise = !edt_Serch->text().isEmpty() || QGuiApplication::mouseButtons() != Qt::NoButton;
        if (raise && edt_Serch->text().isEmpty() && !FLowerAfterRelease) {
            FLowerAfterRelease = true;
            qApp->installEventFilter(this);
        }
    }
    if (raise != FGridRaised) {
        FGridRaised = raise;
        PlaceParts();
    }
}

void TFormDish::tmr1Timer() {
    tmr1->stop();
    const auto restart = qScopeGuard([this] { tmr1->start(); });
    ShowClock(pnl_time);
}

void TFormDish::tmr2Timer() {
    // Never a load inside another server call's wait (it would clear the lists under the caller
    // and nest its call in that one), nor inside its own: it comes round again at its interval.
    if (FLoading || plat::widgets::WorkerCallWait::waiting()) {
        return;
    }
    tmr2->stop();
    FLoading = true;
    const auto retryInterval = qScopeGuard([this] {
        tmr2->setInterval(kRetryInterval);
        FLoading = false;
    });
    const bool loaded = showList();
    if (!loaded && !FGone) {
        tmr2->start();
    }
    // The screen now shows what it loaded, or its empty lists once the message was dismissed.
    plat::widgets::InputGate::settled(this);
}

bool TFormDish::showList() {
    if (!GetDishList()) {
        // A tap on the back button made while the load waited leaves before any message.
        plat::widgets::InputGate::settled(this);
        if (FGone) {
            return false;
        }
        plat::widgets::showMessage(QStringLiteral("获取品项失败"),
                                   plat::widgets::applicationTitle(),
                                   plat::widgets::MessageIcon::None, false);
        return false;
    }
    ListEntry allClasses;
    allClasses.caption = kAllClasses;
    allClasses.size = ClassEntryHeight(allClasses.caption);
    lst1->entries()->insert(0, std::move(allClasses));
    ListEntry allSubClasses;
    allSubClasses.caption = kAllSubClasses;
    allSubClasses.size = SubClassEntryWidth(allSubClasses.caption);
    lst2->entries()->insert(0, std::move(allSubClasses));
    lst1ClickItem(0);
    return true;
}

bool TFormDish::GetDishList() {
    try {
        lst1->entries()->clear();
        lst2->entries()->clear();
        lst3->entries()->clear();
        FPinyin->clear();
        AItemClass = -1;
        AItemChildClass = -1;
        std::string sOut;
        const TRunPara para = AppRunClass->RunPara();
        AppRunClass->Info_POSt(sOut, para.url, kDishesMethod, para.sToken, "");
        return ReadDishList(sOut);
    } catch (const std::exception&) {
        return false;
    }
}

bool TFormDish::ReadDishList(const std::string& sReply) {
    FLargeReply = FLargeReply || sReply.size() > plat::kLargeReplyBytes;
    TDishListReply catalogue;
    const bool read = ReadDishes(sReply, catalogue);

    ListEntryModel* classes = lst1->entries();
    for (const TDishClassItem& c : catalogue.classes) {
        const QString caption = QLatin1Char(' ') + FromUtf8(c.dishclassname);
        classes->append({.caption = caption,
                         .detail = {FromUtf8(c.dishclasscode)},
                         .size = static_cast<double>(ClassEntryHeight(caption))});
    }
    ListEntryModel* subClasses = lst2->entries();
    for (const TDishSubClassItem& sub : catalogue.subClasses) {
        const QString caption = FromUtf8(sub.dishsubclassname);
        subClasses->append({.caption = caption,
                            .detail = {FromUtf8(sub.dishsubclasscode), FromUtf8(sub.dishclasscode)},
                            .size = static_cast<double>(SubClassEntryWidth(caption))});
    }
    ListEntryModel* dishes = lst3->entries();
    for (const TDishItem& dish : catalogue.dishes) {
        const int row =
            dishes->append({.caption = FromUtf8(dish.dishname),
                            .detail = {FromUtf8(dish.dishcode), FromUtf8(dish.dishsubclasscode),
                                       FromUtf8(dish.dishprice), FromUtf8(dish.dishclasscode)}});
        // Read as pinyin once, here, and not at every key.
        const QString& name = dishes->entry(row).caption;
        FPinyin->add(Utf16(name));
    }
    return read;
}

void TFormDish::lst1ClickItem(int row) {
    SelectClass(row, true);
}

// Moves the mark to row, shows the tabs of that class and falls back to the "all" tab.
// filterDishes is false when the caller sets the visibility of the dishes itself.
void TFormDish::SelectClass(int row, bool filterDishes) {
    ListEntryModel* classes = lst1->entries();
    if (AItemClass >= 0) {
        classes->setItemType(AItemClass, ItemType::Item2);
    }
    if (row < 0 || row >= classes->count()) {
        return;
    }
    // Tapping the selected class again leaves the tabs as they are, since their visibility depends
    // on the class alone.
    if (row != AItemClass) {
        ListEntryModel* subClasses = lst2->entries();
        const QString& classCode = classes->entry(row).detail[0];
        // Starts at 1 so that the "all" tab stays visible for every class. With row 0 the test
        // passes for each tab.
        for (int i = 1; i < subClasses->count(); ++i) {
            subClasses->setVisible(i, row == 0 || subClasses->entry(i).detail[1] == classCode);
        }
    }
    // Must be set before SelectSubClass runs, because that reads the class to filter by from here.
    AItemClass = row;
    classes->setItemType(row, ItemType::Item1);
    if (lst2->entries()->count() > 0) {
        SelectSubClass(0, filterDishes);
    }
}

void TFormDish::lst2ClickItem(int row) {
    SelectSubClass(row, true);
}

// Marks the tab and, if asked, decides for each dish whether it is shown. This replaces any
// earlier keyword filter, although the text stays in the search box.
void TFormDish::SelectSubClass(int row, bool filterDishes) {
    ListEntryModel* subClasses = lst2->entries();
    if (AItemChildClass >= 0) {
        subClasses->setItemType(AItemChildClass, ItemType::Item2);
    }
    if (row < 0 || row >= subClasses->count()) {
        return;
    }
    if (filterDishes) {
        const ListEntryModel* classes = lst1->entries();
        // Guards the lookup of the class code below: with no class selected AItemClass is -1,
        // which is no valid row.
        const bool classSelected = AItemClass >= 0 && AItemClass < classes->count();
        const bool allSubClasses = row == 0;
        const bool everything = classSelected && AItemClass == 0 && allSubClasses;
        const bool ofClass = classSelected && allSubClasses;
        const QString classCode = classSelected ? classes->entry(AItemClass).detail[0] : QString();
        const QString& subClassCode = subClasses->entry(row).detail[0];
        ListEntryModel* dishes = lst3->entries();
        for (int i = 0; i < dishes->count(); ++i) {
            // With class C2 and the "all" tab, dishes whose class code is C2 are shown. With the
            // tab S7, a dish is shown for its sub-class code S7 alone; its class is not compared
            // again. With both on "all", everything passes.
            const ListEntry& dish = dishes->entry(i);
            dishes->setVisible(i, everything || (ofClass && classCode == dish.detail[3]) ||
                                      dish.detail[1] == subClassCode);
        }
    }
    AItemChildClass = row;
    subClasses->setItemType(row, ItemType::Item1);
}

void TFormDish::edt_SerchChangeTracking() {
    // An emptied keyword may give the sub-class tabs back.
    QMetaObject::invokeMethod(this, &TFormDish::FollowKeyboard, Qt::QueuedConnection);
    // The class selection would show every dish first; the keyword decides every dish anyway.
    if (lst1->entries()->count() > 0) {
        SelectClass(0, false);
    }
    const QString keyword = edt_Serch->text();
    // A keyword of Latin letters also finds a dish by its name's pinyin.
    const std::optional<plat::pinyin::Keyword> spelled = plat::pinyin::Keyword::of(Utf16(keyword));
    ListEntryModel* dishes = lst3->entries();
    for (int i = 0; i < dishes->count(); ++i) {
        dishes->setVisible(
            i, keyword.isEmpty() || dishes->entry(i).caption.contains(keyword, Qt::CaseSensitive) ||
                   (spelled && FPinyin->matches(static_cast<std::size_t>(i), *spelled)));
    }
}

// A tap on a class or tab replaces the keyword filter but leaves the text, and clicking the box
// does not change that text, so no change signal would come. This applies the keyword again.
void TFormDish::edt_SerchClick() {
    if (!edt_Serch->text().isEmpty()) {
        edt_SerchChangeTracking();
    }
}

void TFormDish::pnl2Click() {
    // Going back is not an assignment, so the result is reset before the form closes.
    bState = false;
    close();
}

void TFormDish::lst3ClickItem(int row) {
    const ListEntryModel* dishes = lst3->entries();
    if (row < 0 || row >= dishes->count()) {
        return;
    }
    // The retry of a failed load waits until the assignment and its message are over: it would
    // empty the lists under this handler and call the server inside its call.
    const bool retrying = tmr2->isActive();
    tmr2->stop();
    const auto resume = qScopeGuard([this, retrying] {
        if (retrying && !FGone) {
            tmr2->start();
        }
    });
    QString sMsg;
    const auto tell = qScopeGuard([&sMsg] {
        if (!sMsg.isEmpty()) {
            plat::widgets::showMessage(sMsg, plat::widgets::applicationTitle(),
                                       plat::widgets::MessageIcon::None, false);
        }
    });
    TAssignReply answer;
    try {
        std::string sOut;
        const TRunPara para = AppRunClass->RunPara();
        AppRunClass->Info_POSt(
            sOut, para.url, kAssignMethod, para.sToken,
            AssignRequest(devicecode.toStdString(), dishes->entry(row).detail[0].toStdString()));
        answer = ReadAssignment(sOut);
    } catch (const std::exception&) {
        sMsg = kFailed;
        return;
    }
    using TResult = TAssignReply::TResult;
    switch (answer.result) {
        case TResult::Assigned:
            bState = true;
            close();
            break;
        case TResult::Refused:
            sMsg = kFailedPrefix + FromUtf8(answer.sMsg);
            break;
        case TResult::SystemError:
            sMsg = kSystemError;
            break;
        case TResult::Unreadable:
            sMsg = kFailed;
            break;
    }
}
