/*
 * Shows, places and paints a thin overlay bar that mirrors a scroll area's own scroll bar. A value
 * change on that scroll bar is the trigger: it fits the overlay to the area, shows it and restarts
 * the hide timer, and painting then reads range and position afresh from the scroll bar, so no
 * scroll state is kept here.
 */
#include "ui/uScrollHint.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "platform/widgets/scale.h"

namespace {

constexpr int kHideAfterMs = 700;
constexpr double kMinLength = 30;
constexpr QColor kBarColour(0, 0, 0, 110);

}  // namespace

TScrollHint::TScrollHint(QAbstractScrollArea* area, Qt::Orientation orientation, int thickness,
                         int inset)
    : QWidget(area), FArea(area), FOrientation(orientation), FThickness(thickness), FInset(inset) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    FHide.setSingleShot(true);
    FHide.setInterval(kHideAfterMs);
    connect(&FHide, &QTimer::timeout, this, &QWidget::hide);
    // A range of zero means the content fits and there is nothing to hint at. Starting a running
    // single-shot timer restarts it, so the bar goes 700 ms after the last change, not the first.
    connect(Bar(), &QScrollBar::valueChanged, this, [this] {
        if (Bar()->maximum() <= 0) {
            return;
        }
        Place();
        show();
        raise();
        update();
        FHide.start();
    });
}

QScrollBar* TScrollHint::Bar() const {
    return FOrientation == Qt::Horizontal ? FArea->horizontalScrollBar()
                                          : FArea->verticalScrollBar();
}

void TScrollHint::Place() {
    if (FOrientation == Qt::Horizontal) {
        setGeometry(0, FArea->height() - FThickness - FInset, FArea->width(), FThickness);
    } else {
        setGeometry(FArea->width() - FThickness - FInset, 0, FThickness, FArea->height());
    }
}

void TScrollHint::paintEvent(QPaintEvent*) {
    const QScrollBar* scrollBar = Bar();
    const double total = scrollBar->maximum() + scrollBar->pageStep();
    if (total <= 0) {
        return;
    }
    const bool horizontal = FOrientation == Qt::Horizontal;
    const int along = horizontal ? width() : height();
    const double across = horizontal ? height() : width();
    const double length =
        std::max(plat::widgets::scaled(kMinLength), along * scrollBar->pageStep() / total);
    // With a track of 800, a page of 800 and a maximum of 2400, the length is 800 * 800 / 3200 =
    // 200; at value 1200 the bar starts at 600 * 1200 / 2400 = 300. The divisor of at least 1
    // covers a maximum of zero.
    const double start = (along - length) * scrollBar->value() / std::max(1, scrollBar->maximum());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBarColour);
    p.drawRoundedRect(
        horizontal ? QRectF(start, 0, length, across) : QRectF(0, start, across, length),
        across / 2.0, across / 2.0);
}
