#include "platform/widgets/picture.h"

#include <QMouseEvent>
#include <QPainter>

namespace plat::widgets {

Picture::Picture(const QString& file, Fit fit, QWidget* parent)
    : QWidget(parent), renderer_(file), fit_(fit) {}

void Picture::setFitWidth(double width) {
    fitWidth_ = width;
    update();
}

QSizeF Picture::drawnSize() const {
    const QSizeF own = renderer_.defaultSize();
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
    if (cache_.size() != pixels) {
        cache_ = QPixmap(pixels);
        cache_.fill(Qt::transparent);
        QPainter canvas(&cache_);
        canvas.setRenderHint(QPainter::Antialiasing);
        renderer_.render(&canvas, QRectF(QPointF(0, 0), QSizeF(pixels)));
        canvas.end();
        cache_.setDevicePixelRatio(ratio);
    }
    const QPointF origin((width() - box.width()) / 2, (height() - box.height()) / 2);
    QPainter painter(this);
    painter.drawPixmap(QRectF(origin, box), cache_, QRectF(QPointF(0, 0), QSizeF(pixels)));
}

void Picture::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

}  // namespace plat::widgets
