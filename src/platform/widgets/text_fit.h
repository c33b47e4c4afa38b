#pragma once

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace plat::widgets {

// The font at the largest pixel size, up to its own, at which text fits box on one line: a
// number keeps all its digits rather than being clipped.
QFont fittingFont(const QFont& font, const QString& text, const QSizeF& box);

// text wrapped into lines no wider than width, at most maxLines of them; when it needs more, the
// last line kept shows how the rest begins and ends in "…". Lines break between words, and inside
// a word that is wider than a line.
QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines);

// The font at the largest pixel size, up to its own, at which text wrapped into box's width needs
// no more lines than box holds: a value keeps every character rather than ending in "…".
QFont fittingWrappedFont(const QFont& font, const QString& text, const QSizeF& box);

// Draws text with the painter's font, wrapped into box as wrappedLines gives it for as many lines
// as box holds (at least one), aligned in box as alignment says.
void drawWrappedText(QPainter& painter, const QRectF& box, Qt::Alignment alignment,
                     const QString& text);

}  // namespace plat::widgets
