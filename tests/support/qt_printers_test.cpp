/*
 * Checks that gtest prints Qt values as readable text. The parameterised cases turn each value
 * into text while the suite is set up and compare it with the expected string; the last test looks
 * at the message of a real failed assertion.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <string>

namespace {

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct PrintCase {
    const char* name;
    std::string printed;
    std::string expected;
};

class QtPrinters : public ::testing::TestWithParam<PrintCase> {};

TEST_P(QtPrinters, PrintTheValueNotItsBytes) {
    EXPECT_EQ(GetParam().printed, GetParam().expected);
}

using ::testing::PrintToString;

// The odd-looking values reach the edges of the printers: 0.1 + 0.2 reads back as the same double
// only with 17 digits, a default QSize is -1 by -1, and a colour with alpha 128 shows it in front
// as 80.
INSTANTIATE_TEST_SUITE_P(
    Types, QtPrinters,
    ::testing::Values(
        PrintCase{"Size", PrintToString(QSize(1280, 800)), "QSize(1280, 800)"},
        PrintCase{"EmptySize", PrintToString(QSize()), "QSize(-1, -1)"},
        PrintCase{"SizeF", PrintToString(QSizeF(0.1, 2.5)), "QSizeF(0.1, 2.5)"},
        PrintCase{"Point", PrintToString(QPoint(-3, 40)), "QPoint(-3, 40)"},
        PrintCase{"PointFKeepsItsLastBit", PrintToString(QPointF(0.1 + 0.2, 1e-9)),
                  "QPointF(0.30000000000000004, 1e-09)"},
        PrintCase{"Rect", PrintToString(QRect(0, 80, 1280, 720)), "QRect(0, 80 1280x720)"},
        PrintCase{"RectF", PrintToString(QRectF(0.5, 0, 99.75, 1)), "QRectF(0.5, 0 99.75x1)"},
        PrintCase{"StringInUtf8", PrintToString(QString::fromUtf8("厨房")), "\"厨房\""},
        PrintCase{"StringEscapes", PrintToString(QString::fromUtf8(" a\"b\\\n")),
                  "\" a\\\"b\\\\\\x0a\""},
        PrintCase{"OpaqueColor", PrintToString(QColor(0x12, 0xab, 0xef)), "QColor(#12abef)"},
        PrintCase{"TranslucentColor", PrintToString(QColor(255, 0, 0, 128)), "QColor(#80ff0000)"},
        PrintCase{"InvalidColor", PrintToString(QColor()), "QColor(invalid)"}),
    [](const ::testing::TestParamInfo<PrintCase>& info) { return std::string(info.param.name); });

TEST(QtPrinters, AFailedComparisonShowsTheValue) {
    const QSize screen(800, 800);
    // Passes only if the inner EXPECT_EQ fails and its message contains the given text.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(screen, QSize(1280, 800)), "Which is: QSize(800, 800)");
}

}  // namespace
