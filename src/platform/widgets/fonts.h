#pragma once

#include <QFont>

namespace plat::widgets {

// The terminal's font at a size in design pixels (see scale.h): "微软雅黑" where installed, then
// the CJK families a Linux kiosk has, so Chinese text always renders.
QFont appFont(double pixelSize);

// Makes the CJK families the application's default font.
void installAppFont();

}  // namespace plat::widgets
