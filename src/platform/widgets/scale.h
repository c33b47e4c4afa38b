#pragma once

#include <QByteArray>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <cmath>

namespace plat::widgets {

// Every screen is designed for a 1280 x 800 screen; its numbers are design pixels. On a smaller
// screen the terminal draws everything smaller by one factor, so that each screen keeps its layout
// on a logical screen at least the design size: a design pixel is uiScale() device-independent
// pixels.
inline constexpr QSize kDesignSize(1280, 800);

// The factor in use: 1 until setUiScale sets another.
double uiScale();
void setUiScale(double factor);

// The factor for a screen of this size in device-independent pixels: the one asked for (the value
// of QT_SCALE_FACTOR, when it is a number above 0) when it is below 1, 1 for one at or above 1
// (the window system scales by it then), else the largest factor up to 1 at which the screen holds
// the design size.
double scaleForScreen(const QSizeF& screen, const QByteArray& asked);

// A design length, size or rectangle in device-independent pixels; a rectangle's edges are
// rounded, so neighbours stay flush.
inline double scaled(double design) {
    return design * uiScale();
}
// The same, rounded to a whole number of pixels.
inline int scaledPixels(double design) {
    return static_cast<int>(std::lround(scaled(design)));
}
QSizeF scaled(const QSizeF& design);
QRect scaled(const QRectF& design);
// The same by a given factor.
QRect scaledBy(const QRectF& design, double factor);
// A device-independent length in design pixels.
inline double unscaled(double pixels) {
    return pixels / uiScale();
}

}  // namespace plat::widgets
