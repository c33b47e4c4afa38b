#include "platform/widgets/picture.h"

#include <QHash>
#include <QMouseEvent>
#include <QPainter>

#include <tuple>

#include "platform/widgets/scale.h"

namespace plat::widgets {

namespace {

// What a picture is rendered from and at: equal keys give equal pixels.
struct RasterKey {
    QString file;
    QSize pixels;
    qreal ratio;

    bool operator==(const RasterKey& other) const {
        return std::tie(file, pixels, ratio) == std::tie(other.file, other.pixels, other.ratio);
    }
};

size_t qHash(const RasterKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.file, key.pixels.width(), key.pixels.height(), key.ratio);
}

// Only the GUI thread paints, so the shared tables need no lock. They hold no picture alive: an
// entry lasts while some Picture uses it, and an expired one is replaced when asked for again.
template <typename Key, typename Value, typename Make>
std::shared_ptr<Value> shared(QHash<Key, std::weak_ptr<Value>>& table, const Key& key, Make make) {
    if (const auto it = table.constFind(key); it != table.cend()) {
        if (std::shared_ptr<Value> alive = it->lock()) {
            return alive;
        }
    }
    // Expired entries go before the table grows, so it stays as small as what is in use.
    table.removeIf([](const auto& entry) { return entry.value().expired(); });
    std::shared_ptr<Value> made = make();
    table.insert(key, made);
    return made;
}

std::shared_ptr<QSvgRenderer> sharedRenderer(const QString& file) {
    static QHash<QString, std::weak_ptr<QSvgRenderer>> renderers;
    return shared(renderers, file, [&] { return std::make_shared<QSvgRenderer>(file); });
}

std::shared_ptr<const QPixmap> sharedRaster(const QString& file, QSvgRenderer& renderer,
                                            const QSize& pixels, qreal ratio) {
    static QHash<RasterKey, std::weak_ptr<const QPixmap>> rasters;
    return shared(rasters, RasterKey{file, pixels, ratio}, [&] {
        auto raster = std::make_shared<QPixmap>(pixels);
        raster->fill(Qt::transparent);
        QPainter canvas(raster.get());
        canvas.setRenderHint(QPainter::Antialiasing);
        renderer.render(&canvas, QRectF(QPointF(0, 0), QSizeF(pixels)));
        canvas.end();
        raster->setDevicePixelRatio(ratio);
        return std::shared_ptr<const QPixmap>(std::move(raster));
    });
}

}  // namespace

Picture::Picture(const QString& file, Fit fit, QWidget* parent)
    : QWidget(parent), file_(file), renderer_(sharedRenderer(file)), fit_(fit) {}

Picture::~Picture() = default;

void Picture::setFitWidth(double width) {
    fitWidth_ = width;
    update();
}

QSizeF Picture::drawnSize() const {
    // A picture's own size is a design size.
    const QSizeF own = scaled(QSizeF(renderer_->defaultSize()));
    switch (fit_) {
        case Fit::Stretch:
            return size();
        case Fit::Center:
            return own;
        case Fit::FitWidth:
            if (own.width() <= 0 || fitWidth_ <= 0) {
                return own;
            }
            return own * (fitWidth_ / own.width());
    }
    return own;
}

void Picture::paintEvent(QPaintEvent*) {
    const QSizeF box = drawnSize();
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (box * ratio).toSize();
    if (pixels.isEmpty()) {
        return;
    }
    if (!cache_ || cache_->size() != pixels || cache_->devicePixelRatio() != ratio) {
        // Let go of the old size first, so a picture that was alone with it frees it.
        cache_.reset();
        cache_ = sharedRaster(file_, *renderer_, pixels, ratio);
    }
    const QPointF origin((width() - box.width()) / 2, (height() - box.height()) / 2);
    QPainter painter(this);
    painter.drawPixmap(QRectF(origin, box), *cache_, QRectF(QPointF(0, 0), QSizeF(pixels)));
}

void Picture::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

}  // namespace plat::widgets
