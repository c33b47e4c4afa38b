#include "ui/uGroup.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>
#include <QSet>
#include <QStyledItemDelegate>
#include <QSvgRenderer>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/widgets/fonts.h"
#include "ui/uDish.h"
#include "ui/uMain.h"
#include "ui/uSkin.h"

namespace {

using plat::widgets::ItemType;

constexpr int kDesignWidth = 250;
constexpr int kDesignHeight = 516;
constexpr int kListLeft = 10;
constexpr int kListTop = 80;
constexpr int kListBottom = 10;
constexpr double kTileHeight = 180;

// The band: kBandDepth deep in the middle, its lower corners running down to kBandHeight at the
// sides over kSlopeWidth.
constexpr double kBandDepth = 46;
constexpr double kBandHeight = 62;
constexpr double kSlopeWidth = 26;
constexpr int kCaptionTop = 1;

constexpr double kHeaderHeight = 40;
constexpr double kBodyHeight = 100;
constexpr double kStripHeight = 30;
constexpr double kLineHeight = 50;
constexpr double kNameLeft = 8;
constexpr double kDotsArea = 46;
constexpr double kDotsSize = 30;
constexpr double kDotsRight = 10;
constexpr double kTextMargin = 10;
constexpr double kStripRight = 5;

const QColor kBlue = QColor::fromRgba(0xFF1C72C9);
const QColor kLine = QColor::fromRgba(0xFFDDDDDD);
const QColor kCountColour = QColor::fromRgba(0xFF323232);

const QString kNoPrice = QStringLiteral("¥ : 0:00");
const QString kPricePrefix = QStringLiteral("¥ : ");

// Strings convert straight from the parsed value, without the copy that text() makes.
QString Text(const plat::json::Node& member) {
    const plat::json::Value& v = member.value();
    return v.kind() == plat::json::Kind::String ? FromUtf8(v.string()) : FromUtf8(member.text());
}

// A device code as an integer: the whole text as a signed decimal that fits 64 bits, else 0.
std::int64_t CodeValue(std::string_view code) {
    std::string_view digits = code;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    // from_chars takes a minus sign but no plus sign.
    if (code.front() == '+') {
        code.remove_prefix(1);
    }
    std::int64_t value = 0;
    const char* end = code.data() + code.size();
    const auto [stop, error] = std::from_chars(code.data(), end, value);
    return error == std::errc() && stop == end ? value : 0;
}

// The blue band along the card's top, drawn at a fixed height whatever the card's size.
class TCardBand final : public QWidget {
public:
    explicit TCardBand(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double w = width();
        const QPointF shape[] = {{0, 0},
                                 {w, 0},
                                 {w, kBandHeight},
                                 {w - kSlopeWidth, kBandDepth},
                                 {kSlopeWidth, kBandDepth},
                                 {0, kBandHeight}};
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kBlue);
        painter.drawPolygon(shape, 6);
    }
};

// What tells the two tile layouts apart.
struct TTileLook {
    const char* name;
    QColor header;
    QColor strip;
    QString stripText;
    QColor stripTextColour;
};

}  // namespace

TGroupSplit GroupSplit(double listWidth) {
    return {listWidth * 13 / 23, listWidth * 10 / 23};
}

// Draws one device tile: header band with the device name, body with dish, price and make count,
// status strip, and the white gap to the next tile.
class TTileLayout : public QStyledItemDelegate {
    Q_OBJECT
    Q_PROPERTY(double textBlockWidth READ textBlockWidth)
    Q_PROPERTY(double makeCountWidth READ makeCountWidth)

public:
    double textBlockWidth() const { return FTextBlock; }
    double makeCountWidth() const { return FMakeCount; }
    void setWidths(double textBlock, double makeCount) {
        FTextBlock = textBlock;
        FMakeCount = makeCount;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    TTileLayout(const TTileLook& look, QObject* parent)
        : QStyledItemDelegate(parent),
          FLook(look),
          FDots(new QSvgRenderer(QStringLiteral(":/pictures/three_dots.svg"), this)) {
        setObjectName(QString::fromLatin1(look.name));
    }

    // Where the text block ends in a tile tileWidth wide.
    virtual double TextBlockIn(double tileWidth) const = 0;

private:
    TTileLook FLook;
    QSvgRenderer* FDots;
    double FTextBlock = 0;
    double FMakeCount = 0;
};

namespace {

// The online layout, also for a device whose state is not known yet: the text block is docked
// left at its own width.
class TOnlineTile final : public TTileLayout {
public:
    explicit TOnlineTile(QObject* parent)
        : TTileLayout(
              {"sknfmxtmdsgnrpnl1", QColor::fromRgba(0x961C72C9), QColor::fromRgba(0xFFEFEFEF),
               QStringLiteral("联机"), QColor::fromRgba(0xFF959595)},
              parent) {}

protected:
    double TextBlockIn(double) const override { return textBlockWidth(); }
};

// The offline layout: the text block fills what the make count leaves.
class TOfflineTile final : public TTileLayout {
public:
    explicit TOfflineTile(QObject* parent)
        : TTileLayout({"sknfmxtmdsgnrpnl2", QColor::fromRgba(0xFFFF0000),
                       QColor::fromRgba(0xFFFF0000), QStringLiteral("脱机"), Qt::white},
                      parent) {}

protected:
    double TextBlockIn(double tileWidth) const override { return tileWidth - makeCountWidth(); }
};

}  // namespace

void TTileLayout::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    using plat::widgets::appFont;
    const auto field = [&index](int role) { return index.data(role).toString(); };
    const double w = option.rect.width();
    const double bodyTop = kHeaderHeight;
    const double stripTop = bodyTop + kBodyHeight;
    const double spacerTop = stripTop + kStripHeight;

    painter->save();
    painter->setClipRect(option.rect);
    painter->translate(option.rect.topLeft());
    painter->fillRect(QRectF(0, 0, w, kTileHeight), Qt::white);

    painter->fillRect(QRectF(0, 0, w, kHeaderHeight), FLook.header);
    painter->fillRect(QRectF(0, 0, w, 1), kLine);
    const QFont nameFont = appFont(20);
    const QRectF nameBox(kNameLeft, 0, std::max(0.0, w - kDotsArea - kNameLeft), kHeaderHeight);
    painter->setFont(nameFont);
    painter->setPen(Qt::white);
    painter->drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(nameFont).elidedText(field(plat::widgets::Detail1Role),
                                                         Qt::ElideRight, nameBox.width()));
    FDots->render(painter, QRectF(w - kDotsRight - kDotsSize, (kHeaderHeight - kDotsSize) / 2,
                                  kDotsSize, kDotsSize));

    painter->fillRect(QRectF(0, bodyTop, 1, kBodyHeight), kLine);
    painter->fillRect(QRectF(w - 1, bodyTop, 1, kBodyHeight), kLine);
    const double textWidth = std::max(0.0, TextBlockIn(w) - 2 * kTextMargin);
    painter->setFont(appFont(18));
    painter->setPen(Qt::black);
    painter->drawText(QRectF(kTextMargin, bodyTop, textWidth, kLineHeight),
                      Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap,
                      field(plat::widgets::Detail3Role));
    painter->drawText(QRectF(kTextMargin, bodyTop + kLineHeight, textWidth, kLineHeight),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                      field(plat::widgets::Detail4Role));
    painter->setFont(appFont(50));
    painter->setPen(kCountColour);
    painter->drawText(QRectF(w - FMakeCount, bodyTop, FMakeCount, kBodyHeight), Qt::AlignCenter,
                      field(plat::widgets::Detail5Role));

    painter->fillRect(QRectF(0, stripTop, w, kStripHeight), FLook.strip);
    painter->setFont(appFont(15));
    painter->setPen(FLook.stripTextColour);
    painter->drawText(QRectF(0, stripTop, std::max(0.0, w - kStripRight), kStripHeight),
                      Qt::AlignRight | Qt::AlignVCenter, FLook.stripText);

    painter->fillRect(QRectF(0, spacerTop, w, 1), kLine);
    painter->restore();
}

TFraGroup::TFraGroup(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FraGroup"));
    resize(kDesignWidth, kDesignHeight);

    img1 = new plat::widgets::Picture(QStringLiteral(":/pictures/group_card.svg"),
                                      plat::widgets::Picture::Fit::Stretch, this);
    img1->setObjectName(QStringLiteral("img1"));

    FBand = new TCardBand(img1);
    FCaption = new QLabel(QStringLiteral("保温台A"), img1);
    FCaption->setObjectName(QStringLiteral("caption"));
    FCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
    FCaption->setFont(plat::widgets::appFont(25));
    FCaption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette palette = FCaption->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    FCaption->setPalette(palette);

    lst1 = new plat::widgets::SkinListView(img1);
    lst1->setObjectName(QStringLiteral("lst1"));
    lst1->setSelectionMode(QAbstractItemView::SingleSelection);
    lst1->setEntrySize(QSizeF(0, kTileHeight));
    FOnline = new TOnlineTile(lst1);
    FOffline = new TOfflineTile(lst1);
    lst1->setLayoutDelegate(ItemType::Default, FOnline);
    lst1->setLayoutDelegate(ItemType::Item1, FOnline);
    lst1->setLayoutDelegate(ItemType::Item2, FOffline);
    connect(lst1, &plat::widgets::SkinListView::itemTapped, this, &TFraGroup::lst1ClickItem);

    PlaceInside();
}

TFraGroup::~TFraGroup() = default;

void TFraGroup::updateGroup(const QString& sGroupCode, const QString& sGroupName,
                            const std::string& jsDevice) {
    groupcpde = sGroupCode;
    if (groupName != sGroupName) {
        groupName = sGroupName;
        FCaption->setText(groupName);
    }
    const std::optional<plat::json::Value> devices = plat::json::read(jsDevice);
    if (!devices) {
        return;
    }
    UpdateTiles(plat::json::Node(&*devices));
}

void TFraGroup::updateGroup(const QString& sGroupCode, const QString& sGroupName,
                            const plat::json::Node& devices) {
    groupcpde = sGroupCode;
    if (groupName != sGroupName) {
        groupName = sGroupName;
        FCaption->setText(groupName);
    }
    UpdateTiles(devices);
}

void TFraGroup::UpdateTiles(const plat::json::Node& devices) {
    plat::widgets::ListEntryModel* tiles = lst1->entries();
    // Case-folded, so the removal below stays linear.
    QSet<QString> seen;
    for (const plat::json::Node& device : devices.entries()) {
        const std::string rawCode = device["devicecode"].text();
        const QString code = FromUtf8(rawCode);
        int row = tiles->findCaption(code);
        if (row < 0) {
            row = tiles->append();
        }
        if (CodeValue(rawCode) < 1) {
            continue;
        }
        tiles->setCaption(row, code);
        tiles->setDetail(row, 1, Text(device["devicename"]));
        if (tiles->setDetail(row, 0, Text(device["devicestate"]))) {
            const bool online = tiles->entry(row).detail[0] == QLatin1String("1");
            tiles->setItemType(row, online ? ItemType::Item1 : ItemType::Item2);
        }
        tiles->setDetail(row, 2, Text(device["dishcode"]));
        tiles->setDetail(row, 3, Text(device["dishname"]));
        if (device["dishprice"].text() == "null") {
            tiles->setDetail(row, 4, kNoPrice, true);
        } else {
            tiles->setDetail(row, 4, kPricePrefix + Text(device["dishprice"]));
        }
        if (device["makecount"].text() != "null") {
            tiles->setDetail(row, 5, Text(device["makecount"]));
        }
        tiles->setDetail(row, 6, Text(device["inventorycount"]));
        seen.insert(code.toCaseFolded());
    }
    for (int i = tiles->count() - 1; i >= 0; --i) {
        if (!seen.contains(tiles->entry(i).caption.toCaseFolded())) {
            tiles->remove(i);
        }
    }
}

void TFraGroup::show() {
    PlaceInside();
    QWidget::show();
}

void TFraGroup::PlaceInside() {
    const int w = width();
    img1->setGeometry(0, 0, w, height());
    FBand->setGeometry(0, 0, w, static_cast<int>(kBandHeight));
    FCaption->setGeometry(0, kCaptionTop, w, static_cast<int>(kBandDepth) - kCaptionTop);
    lst1->setGeometry(kListLeft, kListTop, std::max(0, w - 2 * kListLeft),
                      std::max(0, height() - kListTop - kListBottom));
    const TGroupSplit split = GroupSplit(lst1->width());
    FOffline->setWidths(split.textBlock, split.makeCount);
    FOnline->setWidths(FOffline->textBlockWidth(), FOffline->makeCountWidth());
    lst1->viewport()->update();
}

void TFraGroup::lst1ClickItem(int row) {
    const plat::widgets::ListEntryModel* tiles = lst1->entries();
    if (row < 0 || row >= tiles->count()) {
        return;
    }
    // The board's refreshes wait until this handler has returned, so an assignment and a timer
    // firing behind the catalogue give one refresh. Still, from the modal call on only the
    // catalogue and the board are used: anything else may change under the modal loop.
    const TRefreshHold hold(FmMain);
    const auto dish = std::make_unique<TFormDish>();
    dish->devicecode = tiles->entry(row).caption;
    dish->DeviceName = tiles->entry(row).detail[1];
    dish->showModal();
    QCoreApplication::processEvents();
    if (dish->bState && FmMain != nullptr) {
        FmMain->UdateShow();
    }
}

#include "uGroup.moc"
