/*
 * Builds fonts from one shared list of CJK families, tried in order.
 */
#include "platform/widgets/fonts.h"

#include <QApplication>
#include <QStringList>

#include <cmath>

#include "platform/widgets/scale.h"

namespace plat::widgets {

namespace {

const QStringList& families() {
    static const QStringList list{QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑"),
                                  QStringLiteral("WenQuanYi Micro Hei"),
                                  QStringLiteral("Noto Sans CJK SC")};
    return list;
}

}  // namespace

QFont appFont(double pixelSize) {
    QFont f;
    f.setFamilies(families());
    // Qt needs a pixel size above 0: a scaled 0.4 rounds to 0 and becomes 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(scaled(pixelSize)))));
    return f;
}

void installAppFont() {
    // Starting from the current default keeps its size and weight.
    QFont f = QApplication::font();
    f.setFamilies(families());
    QApplication::setFont(f);
}

}  // namespace plat::widgets
