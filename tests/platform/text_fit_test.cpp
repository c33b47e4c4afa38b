/*
 * Checks the text fitting helpers with real font metrics instead of fixed sizes, so the
 * expectations hold for whatever font appFont gives. The font pickers get a start size and a box,
 * and the tests then measure the text again with the font that came back. Wrapping is tested on
 * its own for line count, width and ellipsis. The last test draws into an image and looks for dark
 * pixels, because the position of a line shows only there.
 */
#include "platform/widgets/text_fit.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "platform/widgets/fonts.h"

namespace {

using plat::widgets::appFont;
using plat::widgets::fittingFont;
using plat::widgets::wrappedLines;

const QString kEllipsis = QStringLiteral("…");

TEST(FittingFont, ShrinksOnlyWhatDoesNotFit) {
    struct Case {
        const char* name;
        QString text;
        double width;
        bool shrinks;
    };
    const Case cases[] = {
        {"two digits keep the size", QStringLiteral("12"), 100, false},
        {"empty keeps the size", QString(), 100, false},
        {"five digits in a make count's box", QStringLiteral("12345"), 100, true},
        {"ten digits", QStringLiteral("1234567890"), 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QFont f = fittingFont(appFont(50), c.text, QSizeF(c.width, 100));
        // A shrinking row needs text wider than its box at the start size: 12345 in 100 means more
        // than 20 px a digit at 50 px.
        EXPECT_EQ(f.pixelSize() < 50, c.shrinks) << f.pixelSize();
        EXPECT_LE(QFontMetricsF(f).horizontalAdvance(c.text), c.width);
    }
}

TEST(FittingWrappedFont, AValueKeepsEveryCharacter) {
    struct Case {
        const char* name;
        QString text;
        double width;
        bool shrinks;
    };
    // The price line of a device tile: 18 px text in a box 50 high, two lines.
    const Case cases[] = {
        {"a price that fits", QStringLiteral("¥ : 28.00"), 110, false},
        {"a price that wraps at its blank", QStringLiteral("¥ : 1234567.00"), 110, false},
        {"a price too long for two lines", QStringLiteral("¥ : 123456789012345678.00"), 110, true},
        {"a narrow tile", QStringLiteral("¥ : 38.00"), 31, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QFont f = plat::widgets::fittingWrappedFont(appFont(18), c.text, QSizeF(c.width, 50));
        EXPECT_EQ(f.pixelSize() < 18, c.shrinks) << f.pixelSize();
        // Whole lines only, counted with the font that came back: a line height of 24 gives 50 /
        // 24, so 2, and one of 12 gives 4.
        const int room = static_cast<int>(50 / QFontMetricsF(f).height());
        const QStringList lines = wrappedLines(c.text, f, c.width, room);
        // A wrap may drop the blank it breaks at, so blanks are taken out of both sides. A lost
        // digit or an added ellipsis still makes them differ.
        EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')),
                  QString(c.text).remove(QLatin1Char(' ')))
            << "lost characters: " << lines.join(QLatin1Char('|')).toStdString();
    }
}

TEST(WrappedLines, KeepTheBeginningAndEndInAnEllipsis) {
    const QFont font = appFont(18);
    struct Case {
        const char* name;
        QString text;
        double width;
        int maxLines;
        int lines;
        bool elided;
    };
    const Case cases[] = {
        {"fits on one line", QStringLiteral("宫保鸡丁"), 110, 2, 1, false},
        {"two lines fill the box", QStringLiteral("鱼香肉丝盖浇饭加大份"), 110, 2, 2, false},
        {"three lines in a box of two", QStringLiteral("鱼香肉丝盖浇饭加大份外加一个荷包蛋"), 110,
         2, 2, true},
        {"one line only", QStringLiteral("鱼香肉丝盖浇饭加大份"), 110, 1, 1, true},
        {"words break at blanks", QStringLiteral("Kung Pao chicken with extra peanuts and rice"),
         110, 2, 2, true},
        {"a word longer than a line breaks inside", QStringLiteral("Supercalifragilistic"), 60, 2,
         2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = wrappedLines(c.text, font, c.width, c.maxLines);
        // Has to stop the case on a mismatch, since first() and last() below need a list that is
        // not empty.
        ASSERT_EQ(lines.size(), c.lines) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(lines.last().endsWith(kEllipsis), c.elided);
        QString first = lines.first();
        // With maxLines 1 the first line is also the last and may carry the ellipsis, which is not
        // part of the text.
        first.remove(kEllipsis);
        EXPECT_TRUE(c.text.startsWith(first.trimmed())) << "the first line is the text's beginning";
        for (const QString& line : lines) {
            EXPECT_LE(QFontMetricsF(font).horizontalAdvance(line), c.width);
        }
    }
}

// Three lines' worth of text in a box two lines high: the top line is drawn, not pushed out.
TEST(DrawWrappedText, BottomAlignedTextKeepsItsFirstLine) {
    QImage image(120, 50, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(appFont(18));
    p.setPen(Qt::black);
    plat::widgets::drawWrappedText(p, QRectF(0, 0, 110, 50), Qt::AlignLeft | Qt::AlignBottom,
                                   QStringLiteral("鱼香肉丝盖浇饭加大份外加一个荷包蛋"));
    p.end();
    // Rows run from top up to but not including bottom. Lightness below 128 counts as ink, so
    // faint antialiased edges do not.
    const auto inked = [&](int top, int bottom) {
        for (int y = top; y < bottom; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).lightness() < 128) {
                    return true;
                }
            }
        }
        return false;
    };
    const double line = QFontMetricsF(appFont(18)).height();
    // The two bands are the line places counted from the bottom: a line height of 24 gives rows 2
    // to 25 and 26 to 49.
    EXPECT_TRUE(inked(static_cast<int>(50 - 2 * line), static_cast<int>(50 - line)));
    EXPECT_TRUE(inked(static_cast<int>(50 - line), 50));
}

}  // namespace
