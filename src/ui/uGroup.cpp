#include "ui/uGroup.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QSet>
#include <QStyledItemDelegate>
#include <QSvgRenderer>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/widgets/fonts.h"
#include "platform/widgets/input_gate.h"
#include "platform/widgets/scale.h"
#include "platform/widgets/text_fit.h"
#include "server/uDevices.h"
#include "ui/uDish.h"
#include "ui/uMain.h"
#include "ui/uSkin.h"
#include "ui/uTileMemo.h"

namespace {

using plat::widgets::ItemType;

constexpr double kDesignWidth = 250;
constexpr double kDesignHeight = 516;
constexpr double kListLeft = 10;
constexpr double kListTop = 80;
constexpr double kListBottom = 10;
constexpr double kTileHeight = 180;

// The band: kBandDepth deep in the middle, its lower corners running down to kBandHeight at the
// sides over kSlopeWidth.
constexpr double kBandDepth = 46;
constexpr double kBandHeight = 62;
constexpr double kSlopeWidth = 26;
constexpr double kCaptionTop = 1;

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

const QString kNoPrice = QStringLiteral("¥ : 0:00");
const QString kPricePrefix = QStringLiteral("¥ : ");

// The blue band along the card's top, drawn at a fixed height whatever the card's size.
class TCardBand final : public QWidget {
public:
    explicit TCardBand(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double w = width();
        const double slope = scaled(kSlopeWidth);
        const QPointF shape[] = {{0, 0},
                                 {w, 0},
                                 {w, scaled(kBandHeight)},
                                 {w - slope, scaled(kBandDepth)},
                                 {slope, scaled(kBandDepth)},
                                 {0, scaled(kBandHeight)}};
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
              {"sknfmxtmdsgnrpnl1", kOnlineHeader, kOnlineStrip, QStringLiteral("联机"), kGreyText},
              parent) {}

protected:
    double TextBlockIn(double) const override { return textBlockWidth(); }
};

// The offline layout: the text block fills what the make count leaves.
class TOfflineTile final : public TTileLayout {
public:
    explicit TOfflineTile(QObject* parent)
        : TTileLayout({"sknfmxtmdsgnrpnl2", kOffline, kOffline, QStringLiteral("脱机"), Qt::white},
                      parent) {}

protected:
    double TextBlockIn(double tileWidth) const override { return tileWidth - makeCountWidth(); }
};

}  // namespace

void TTileLayout::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    using plat::widgets::appFont;
    const auto field = [&index](int role) { return index.data(role).toString(); };
    // Lengths across the tile are the tile's own; the design's are scaled, lines stay one pixel.
    const double w = option.rect.width();
    const double headerHeight = scaled(kHeaderHeight);
    const double bodyHeight = scaled(kBodyHeight);
    const double stripHeight = scaled(kStripHeight);
    const double lineHeight = scaled(kLineHeight);
    const double textMargin = scaled(kTextMargin);
    const double bodyTop = headerHeight;
    const double stripTop = bodyTop + bodyHeight;
    const double spacerTop = stripTop + stripHeight;

    painter->save();
    painter->setClipRect(option.rect);
    painter->translate(option.rect.topLeft());
    painter->fillRect(QRectF(0, 0, w, option.rect.height()), Qt::white);

    painter->fillRect(QRectF(0, 0, w, headerHeight), FLook.header);
    painter->fillRect(QRectF(0, 0, w, 1), kLine);
    const QFont nameFont = appFont(20);
    const QRectF nameBox(scaled(kNameLeft), 0,
                         std::max(0.0, w - scaled(kDotsArea) - scaled(kNameLeft)), headerHeight);
    painter->setFont(nameFont);
    painter->setPen(Qt::white);
    painter->drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(nameFont).elidedText(field(plat::widgets::Detail1Role),
                                                         Qt::ElideRight, nameBox.width()));
    const double dots = scaled(kDotsSize);
    FDots->render(painter,
                  QRectF(w - scaled(kDotsRight) - dots, (headerHeight - dots) / 2, dots, dots));

    painter->fillRect(QRectF(0, bodyTop, 1, bodyHeight), kLine);
    painter->fillRect(QRectF(w - 1, bodyTop, 1, bodyHeight), kLine);
    const double textWidth = std::max(0.0, TextBlockIn(w) - 2 * textMargin);
    painter->setFont(appFont(18));
    painter->setPen(Qt::black);
    plat::widgets::drawWrappedText(*painter, QRectF(textMargin, bodyTop, textWidth, lineHeight),
                                   Qt::AlignLeft | Qt::AlignBottom,
                                   field(plat::widgets::Detail3Role));
    // The price wraps as the dish does, but is drawn smaller rather than lose its last digits.
    const QString price = field(plat::widgets::Detail4Role);
    const QRectF priceBox(textMargin, bodyTop + lineHeight, textWidth, lineHeight);
    painter->setFont(plat::widgets::fittingWrappedFont(appFont(18), price, priceBox.size()));
    plat::widgets::drawWrappedText(*painter, priceBox, Qt::AlignLeft | Qt::AlignVCenter, price);
    const QString count = field(plat::widgets::Detail5Role);
    const QRectF countBox(w - FMakeCount, bodyTop, FMakeCount, bodyHeight);
    painter->setFont(plat::widgets::fittingFont(appFont(50), count, countBox.size()));
    painter->setPen(kDarkText);
    painter->drawText(countBox, Qt::AlignCenter, count);

    painter->fillRect(QRectF(0, stripTop, w, stripHeight), FLook.strip);
    painter->setFont(appFont(15));
    painter->setPen(FLook.stripTextColour);
    painter->drawText(QRectF(0, stripTop, std::max(0.0, w - scaled(kStripRight)), stripHeight),
                      Qt::AlignRight | Qt::AlignVCenter, FLook.stripText);

    painter->fillRect(QRectF(0, spacerTop, w, 1), kLine);
    painter->restore();
}

TFraGroup::TFraGroup(QWidget* parent, Inside inside)
    : QWidget(parent),
      FCaptionText(QStringLiteral("保温台A")),
      FTiles(new plat::widgets::ListEntryModel(this)),
      FMemo(std::make_unique<TTileMemo>()) {
    setObjectName(QStringLiteral("FraGroup"));
    resize(scaled(QRectF(0, 0, kDesignWidth, kDesignHeight)).size());
    if (inside == Inside::Now) {
        MakeInside();
        PlaceInside();
    }
}

void TFraGroup::MakeInside() {
    if (img1 != nullptr) {
        return;
    }
    img1 = new plat::widgets::Picture(QStringLiteral(":/pictures/group_card.svg"),
                                      plat::widgets::Picture::Fit::Stretch, this);
    img1->setObjectName(QStringLiteral("img1"));

    FBand = new TCardBand(img1);
    FCaption = PlainLabel(FCaptionText, img1);
    FCaption->setObjectName(QStringLiteral("caption"));
    FCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
    FCaption->setFont(plat::widgets::appFont(25));
    FCaption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    SetTextColour(FCaption, Qt::white);

    lst1 = new plat::widgets::SkinListView(FTiles, img1);
    lst1->setObjectName(QStringLiteral("lst1"));
    lst1->setSelectionMode(QAbstractItemView::SingleSelection);
    lst1->setEntrySize(QSizeF(0, std::round(scaled(kTileHeight))));
    FOnline = new TOnlineTile(lst1);
    FOffline = new TOfflineTile(lst1);
    lst1->setLayoutDelegate(ItemType::Default, FOnline);
    lst1->setLayoutDelegate(ItemType::Item1, FOnline);
    lst1->setLayoutDelegate(ItemType::Item2, FOffline);
    connect(lst1, &plat::widgets::SkinListView::itemTapped, this, &TFraGroup::lst1ClickItem);
}

void TFraGroup::HideInside() {
    hide();
    if (img1 == nullptr) {
        return;
    }
    // Deleted once control is back in the event loop: the caller may be in an event of the list.
    img1->deleteLater();
    img1 = nullptr;
    FBand = nullptr;
    FCaption = nullptr;
    lst1 = nullptr;
    FOnline = nullptr;
    FOffline = nullptr;
}

TFraGroup::~TFraGroup() = default;

void TFraGroup::updateGroup(const QString& sGroupCode, const QString& sGroupName,
                            const std::string& jsDevice) {
    TDeviceReader devices(jsDevice);
    updateGroup(sGroupCode, sGroupName, devices);
}

void TFraGroup::updateGroup(const QString& sGroupCode, const QString& sGroupName,
                            TDeviceReader& devices) {
    groupcpde = sGroupCode;
    SetName(sGroupName);
    if (devices.Readable()) {
        UpdateTiles(devices);
    }
}

void TFraGroup::SetName(const QString& sGroupName) {
    if (groupName != sGroupName) {
        groupName = sGroupName;
        FCaptionText = groupName;
        if (FCaption != nullptr) {
            FCaption->setText(FCaptionText);
        }
    }
}

void TFraGroup::CopyOf(const TFraGroup& other) {
    // A copy of a text that shares nothing with it.
    const auto own = [](const QString& s) {
        return s.isNull() ? QString() : QString(s.constData(), s.size());
    };
    groupcpde = own(other.groupcpde);
    groupName = own(other.groupName);
    FCaptionText = own(other.FCaptionText);
    if (FCaption != nullptr) {
        FCaption->setText(FCaptionText);
    }
    FTiles->clear();
    for (int row = 0; row < other.FTiles->count(); ++row) {
        plat::widgets::ListEntry entry = other.FTiles->entry(row);
        entry.caption = own(entry.caption);
        for (QString& text : entry.detail) {
            text = own(text);
        }
        FTiles->append(std::move(entry));
    }
    FMemo->Drop();
}

void TFraGroup::DropTileMemo() {
    FMemo->Drop();
}

void TFraGroup::UpdateTiles(TDeviceReader& devices) {
    const plat::widgets::ListEntryModel& tiles = *FTiles;
    // The rows that a device with a valid code updated. Each is captioned with its code, so the
    // codes seen are these rows' captions.
    std::vector<char> named(static_cast<std::size_t>(tiles.count()), 0);
    FMemo->Begin(tiles);
    while (devices.Next()) {
        if (const int row = UpdateTile(devices); row >= 0) {
            named.resize(static_cast<std::size_t>(tiles.count()), 0);
            named[static_cast<std::size_t>(row)] = 1;
        }
    }
    RemoveGoneTiles(named);
    FMemo->Finish(tiles);
}

int TFraGroup::UpdateTile(TDeviceReader& device) {
    plat::widgets::ListEntryModel& tiles = *FTiles;
    if (KeepTexts(device)) {
        if (const int row = FMemo->Recall(tiles); row >= 0) {
            if (device.NoPrice()) {
                tiles.setDetail(row, 4, kNoPrice, true);
            }
            FMemo->Written(tiles, row);
            return row;
        }
    }
    const int row = TileOf(device);
    if (row >= 0) {
        WriteTile(row, device);
        FMemo->Written(tiles, row);
    }
    return row;
}

bool TFraGroup::KeepTexts(TDeviceReader& device) {
    FMemo->Device();
    if (!device.Complete()) {
        return false;
    }
    for (std::size_t m = 0; m < kDeviceMembers; ++m) {
        FMemo->Text(device.Text(static_cast<TDeviceMember>(m)));
    }
    return true;
}

int TFraGroup::TileOf(TDeviceReader& device) {
    plat::widgets::ListEntryModel& tiles = *FTiles;
    const std::string_view code = device.Text(TDeviceMember::Code);
    int row = tiles.findCaption(FromUtf8(code));
    const bool added = row < 0;
    if (added) {
        row = tiles.append();
        FMemo->CaptionWritten();
    }
    // The row appended for a code below 1 keeps no caption and goes with the tiles of devices
    // that are gone.
    if (device.CodeValue() < 1) {
        return -1;
    }
    // A row found by its code has it as its caption already.
    if (added && tiles.setCaption(row, FromUtf8(code))) {
        FMemo->CaptionWritten();
    }
    return row;
}

void TFraGroup::WriteTile(int row, TDeviceReader& device) {
    using enum TDeviceMember;
    plat::widgets::ListEntryModel& tiles = *FTiles;
    // One signal for the tile, however many of its fields change.
    const plat::widgets::ListEntryModel::RowEdit edit(tiles, row);
    // Each member's text is compared with what the tile shows before it is converted, so a
    // refresh that changes nothing converts, formats and allocates nothing.
    const auto put = [&](int which, TDeviceMember m) {
        const std::string_view utf8 = device.Text(m);
        if (SameText(tiles.entry(row).detail[static_cast<std::size_t>(which)], utf8)) {
            return false;
        }
        tiles.setDetailUtf8(row, which, utf8);
        return true;
    };
    put(1, Name);
    if (put(0, State)) {
        const bool online = tiles.entry(row).detail[0] == QLatin1String("1");
        tiles.setItemType(row, online ? ItemType::Item1 : ItemType::Item2);
    }
    put(2, DishCode);
    put(3, DishName);
    if (device.NoPrice()) {
        tiles.setDetail(row, 4, kNoPrice, true);
    } else {
        const std::string_view price = device.Text(Price);
        const QString& shown = tiles.entry(row).detail[4];
        if (!shown.startsWith(kPricePrefix) ||
            !SameText(QStringView(shown).sliced(kPricePrefix.size()), price)) {
            tiles.setDetail(row, 4, kPricePrefix + FromUtf8(price));
        }
    }
    if (!device.NoMakeCount()) {
        put(5, MakeCount);
    }
    put(6, Inventory);
}

void TFraGroup::RemoveGoneTiles(const std::vector<char>& named) {
    plat::widgets::ListEntryModel& tiles = *FTiles;
    // Any other row stays while its caption matches a code seen, ignoring case.
    std::optional<QSet<QString>> seen;
    for (int i = tiles.count() - 1; i >= 0; --i) {
        if (static_cast<std::size_t>(i) < named.size() && named[static_cast<std::size_t>(i)]) {
            continue;
        }
        if (!seen) {
            seen.emplace();
            for (std::size_t r = 0; r < named.size(); ++r) {
                if (named[r]) {
                    seen->insert(tiles.entry(static_cast<int>(r)).caption.toCaseFolded());
                }
            }
        }
        if (!seen->contains(tiles.entry(i).caption.toCaseFolded())) {
            tiles.remove(i);
        }
    }
}

void TFraGroup::showEvent(QShowEvent* event) {
    if (img1 == nullptr) {
        MakeInside();
        // Children made while the panel is becoming visible are not shown with it.
        img1->show();
    }
    PlaceInside();
    QWidget::showEvent(event);
}

void TFraGroup::resizeEvent(QResizeEvent* event) {
    PlaceInside();
    QWidget::resizeEvent(event);
}

void TFraGroup::PlaceInside() {
    if (img1 == nullptr) {
        return;
    }
    const double w = unscaled(width());
    const double h = unscaled(height());
    img1->setGeometry(rect());
    FBand->setGeometry(scaled(QRectF(0, 0, w, kBandHeight)));
    FCaption->setGeometry(scaled(QRectF(0, kCaptionTop, w, kBandDepth - kCaptionTop)));
    lst1->setGeometry(scaled(QRectF(kListLeft, kListTop, std::max(0.0, w - 2 * kListLeft),
                                    std::max(0.0, h - kListTop - kListBottom))));
    const TGroupSplit split = GroupSplit(lst1->width());
    FOffline->setWidths(split.textBlock, split.makeCount);
    FOnline->setWidths(FOffline->textBlockWidth(), FOffline->makeCountWidth());
    lst1->viewport()->update();
}

void TFraGroup::lst1ClickItem(int row) {
    const plat::widgets::ListEntryModel* tiles = FTiles;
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
    // The pending events run here; the board is in front again, and taps among them were aimed
    // at the catalogue.
    plat::widgets::InputGate::settled(FmMain);
    if (dish->bState && FmMain != nullptr) {
        FmMain->UdateShow();
    }
}

#include "uGroup.moc"
