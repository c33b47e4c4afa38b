/*
 * Holds one process-wide factor, 1 at first, that turns design pixels into device-independent
 * ones. Computing a factor with scaleForScreen changes nothing until setUiScale stores it, and
 * rectangles scaled before that keep their old numbers.
 */
#include "platform/widgets/scale.h"

#include <algorithm>
#include <cmath>

namespace plat::widgets {

namespace {

double factor = 1;

}  // namespace

double uiScale() {
    return factor;
}

void setUiScale(double f) {
    factor = f > 0 && std::isfinite(f) ? f : 1;
}

double scaleForScreen(const QSizeF& screen, const QByteArray& asked) {
    bool number = false;
    const double wanted = asked.trimmed().toDouble(&number);
    if (number && wanted > 0 && std::isfinite(wanted)) {
        return std::min(wanted, 1.0);
    }
    if (screen.width() <= 0 || screen.height() <= 0) {
        return 1;
    }
    // A 1024 x 600 screen gives min(1, 0.8, 0.75) = 0.75.
    return std::min(
        {1.0, screen.width() / kDesignSize.width(), screen.height() / kDesignSize.height()});
}

QSizeF scaled(const QSizeF& design) {
    return design * factor;
}

QRect scaled(const QRectF& design) {
    return scaledBy(design, factor);
}

// Width follows from the rounded edges: at 0.75, two 1-wide neighbours from x = 1 become 1 and 0
// wide, still meeting at 2.
QRect scaledBy(const QRectF& design, double by) {
    const int left = static_cast<int>(std::lround(design.left() * by));
    const int top = static_cast<int>(std::lround(design.top() * by));
    const int right = static_cast<int>(std::lround(design.right() * by));
    const int bottom = static_cast<int>(std::lround(design.bottom() * by));
    return QRect(left, top, right - left, bottom - top);
}

}  // namespace plat::widgets
