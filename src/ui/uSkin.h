#pragma once

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QStringView>
#include <QTimer>
#include <QWidget>

#include <string>
#include <string_view>

#include "platform/widgets/fonts.h"
#include "platform/widgets/scale.h"

// Small helpers the screens share: the palette, text across the UTF-8 boundary, labels and fills.

// Every screen lays itself out in design units through these.
using plat::widgets::scaled;
using plat::widgets::scaledPixels;
using plat::widgets::unscaled;

// Constant-initialised, so any screen's own static objects may use the palette.
constexpr QColor Argb(QRgb argb) {
    return QColor(qRed(argb), qGreen(argb), qBlue(argb), qAlpha(argb));
}

inline constexpr QColor kBlue = Argb(0xFF1C72C9);
inline constexpr QColor kLine = Argb(0xFFDDDDDD);
inline constexpr QColor kEditBorder = Argb(0xFFBBBBBB);
inline constexpr QColor kWhiteSmoke = Argb(0xFFF5F5F5);
inline constexpr QColor kBoardBackground = Argb(0xFFF2F2F2);
// Labels, keywords and counts.
inline constexpr QColor kDarkText = Argb(0xFF323232);
// Captions at rest and placeholders.
inline constexpr QColor kGreyText = Argb(0xFF959595);
// A device tile's header and status strip: online, and offline (both red).
inline constexpr QColor kOnlineHeader = Argb(0x961C72C9);
inline constexpr QColor kOnlineStrip = Argb(0xFFEFEFEF);
inline constexpr QColor kOffline = Argb(0xFFFF0000);
// Laid over the board while a dialog is up.
inline constexpr QColor kDim = Argb(0x64000000);

inline QString FromUtf8(std::string_view sText) {
    return QString::fromUtf8(sText.data(), static_cast<qsizetype>(sText.size()));
}

// Whether FromUtf8(sUtf8) would equal sText, mostly without converting: valid UTF-8 is compared
// code point by code point; invalid bytes and a leading byte order mark, which the conversion may
// treat its own way, are converted and compared. bench-board, refresh of 1,000 devices with every
// field changed: 1.11 ms through it, 1.30 ms converting each text first.
bool SameText(QStringView sText, std::string_view sUtf8);

// Every label shows its text as it stands: a server's or SYSTEM.INI's text is never markup.
inline QLabel* PlainLabel(const QString& sText, QWidget* parent) {
    auto* l = new QLabel(sText, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

inline void Fill(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

inline void SetTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

// A screen's label: plain text, named name, in the application's font at size, aligned and
// coloured as given.
inline QLabel* NamedLabel(QWidget* parent, const char* name, const QString& sText, double size,
                          Qt::Alignment alignment, const QColor& colour) {
    QLabel* l = PlainLabel(sText, parent);
    l->setObjectName(QLatin1String(name));
    l->setFont(plat::widgets::appFont(size));
    l->setAlignment(alignment);
    SetTextColour(l, colour);
    return l;
}

// A header's clock: the date and time now, as the regional settings write them.
void ShowClock(QLabel* clock);

// A screen's timer, found by name in tests; precise, since a refresh 10 s after the previous one
// ended must not drift by a coarse timer's 5 %.
inline QTimer* MakeTimer(QObject* parent, const char* name, int intervalMs) {
    auto* t = new QTimer(parent);
    t->setObjectName(QLatin1String(name));
    t->setInterval(intervalMs);
    t->setTimerType(Qt::PreciseTimer);
    return t;
}
