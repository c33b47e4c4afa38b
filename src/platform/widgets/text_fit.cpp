/*
 * Fits text into a box, either by shrinking the font or by wrapping it and cutting the last line
 * short with an ellipsis. The font search for wrapped text and the drawing both break lines
 * through wrappedLines and count the lines a box holds by the same division, so the two must
 * change together.
 */
#include "platform/widgets/text_fit.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <climits>
#include <cmath>

namespace plat::widgets {

namespace {

QString withoutTrailingSpace(QStringView s) {
    while (!s.isEmpty() && s.back().isSpace()) {
        s.chop(1);
    }
    return s.toString();
}

}  // namespace

QFont fittingFont(const QFont& font, const QString& text, const QSizeF& box) {
    QFont f = font;
    double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    const auto fits = [&] {
        const QFontMetricsF m(f);
        return m.horizontalAdvance(text) <= box.width() && m.height() <= box.height();
    };
    // A font that fits at once comes back unchanged; at size 1 the search ends even if the text
    // still does not fit.
    while (size > 1 && !fits()) {
        size = std::max(1.0, std::floor(size) - 1);
        f.setPixelSize(static_cast<int>(size));
    }
    return f;
}

QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines) {
    const QFontMetricsF metrics(font);
    // With a limit of 0 the test against maxLines - 1 below would never match, and the text would
    // run on uncut.
    maxLines = std::max(1, maxLines);
    if (!text.contains(QLatin1Char('\n')) && metrics.horizontalAdvance(text) <= width) {
        return {text};
    }
    QString flowing = text;
    // QTextLayout breaks a line at this separator, not at a newline character.
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    int restStart = -1;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last line allowed takes all the remaining text, so only its start is noted here.
        if (lines.size() == maxLines - 1) {
            restStart = line.textStart();
            break;
        }
        lines << withoutTrailingSpace(
            QStringView(flowing).mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    if (restStart >= 0) {
        QString rest = flowing.mid(restStart);
        // The rest becomes a single line: "a\nb\nc" with two lines allowed gives "a" and "b c", if
        // that fits the width.
        rest.replace(QChar::LineSeparator, QLatin1Char(' '));
        lines << metrics.elidedText(rest, Qt::ElideRight, width);
    }
    return lines;
}

QFont fittingWrappedFont(const QFont& font, const QString& text, const QSizeF& box) {
    QFont f = font;
    double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    const auto fits = [&] {
        const double lineHeight = QFontMetricsF(f).height();
        const auto room = static_cast<qsizetype>(std::floor(box.height() / lineHeight));
        // Counting needs every line, hence no real limit: a cut text would seem to fit.
        return room >= 1 && wrappedLines(text, f, box.width(), INT_MAX).size() <= room;
    };
    while (size > 1 && !fits()) {
        size = std::max(1.0, std::floor(size) - 1);
        f.setPixelSize(static_cast<int>(size));
    }
    return f;
}

void drawWrappedText(QPainter& painter, const QRectF& box, Qt::Alignment alignment,
                     const QString& text) {
    const QFontMetricsF metrics(painter.font());
    const double lineHeight = metrics.height();
    // A box lower than one line still gets one, which then sticks out.
    const int room = std::max(1, static_cast<int>(std::floor(box.height() / lineHeight)));
    const QStringList lines = wrappedLines(text, painter.font(), box.width(), room);
    const double total = lineHeight * static_cast<double>(lines.size());
    double top = box.top();
    if (alignment & Qt::AlignBottom) {
        top = box.bottom() - total;
    } else if (alignment & Qt::AlignVCenter) {
        // Two lines of 18 in a box 50 high start 7 below its top.
        top = box.top() + (box.height() - total) / 2;
    }
    // The vertical alignment has already placed the whole block; each line is just centred in its
    // own strip.
    const Qt::Alignment across = (alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
    for (const QString& line : lines) {
        painter.drawText(QRectF(box.left(), top, box.width(), lineHeight), across, line);
        top += lineHeight;
    }
}

}  // namespace plat::widgets
