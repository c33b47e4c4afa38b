#pragma once

// How a failed assertion shows Qt's value types: without these gtest dumps their bytes. The build
// includes this header in every translation unit of the screen tests, so each type prints the
// same way everywhere.

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace dovrel_test {

// The shortest decimal form that reads back as the same double, so 0.1 shows as 0.1 and two
// values that differ in the last bit still print differently.
inline std::string exactDecimal(double value) {
    char text[32];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) {
            break;
        }
    }
    return text;
}

}  // namespace dovrel_test

inline void PrintTo(const QSize& size, std::ostream* os) {
    *os << "QSize(" << size.width() << ", " << size.height() << ")";
}

inline void PrintTo(const QSizeF& size, std::ostream* os) {
    *os << "QSizeF(" << dovrel_test::exactDecimal(size.width()) << ", "
        << dovrel_test::exactDecimal(size.height()) << ")";
}

inline void PrintTo(const QPoint& point, std::ostream* os) {
    *os << "QPoint(" << point.x() << ", " << point.y() << ")";
}

inline void PrintTo(const QPointF& point, std::ostream* os) {
    *os << "QPointF(" << dovrel_test::exactDecimal(point.x()) << ", "
        << dovrel_test::exactDecimal(point.y()) << ")";
}

inline void PrintTo(const QRect& rect, std::ostream* os) {
    *os << "QRect(" << rect.x() << ", " << rect.y() << " " << rect.width() << "x" << rect.height()
        << ")";
}

inline void PrintTo(const QRectF& rect, std::ostream* os) {
    *os << "QRectF(" << dovrel_test::exactDecimal(rect.x()) << ", "
        << dovrel_test::exactDecimal(rect.y()) << " " << dovrel_test::exactDecimal(rect.width())
        << "x" << dovrel_test::exactDecimal(rect.height()) << ")";
}

// Quoted UTF-8 with quotes, backslashes and control characters escaped, so leading or trailing
// blanks and a stray line break show.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"';
    for (const char c : text.toStdString()) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            *os << '\\' << c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            *os << escaped;
        } else {
            *os << c;
        }
    }
    *os << '"';
}

inline void PrintTo(const QColor& color, std::ostream* os) {
    if (!color.isValid()) {
        *os << "QColor(invalid)";
        return;
    }
    const auto format = color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb;
    *os << "QColor(" << color.name(format).toStdString() << ")";
}
