#pragma once

#include <QWidget>

namespace plat::widgets {

// Makes window a full-screen form: it takes its screen's geometry now, before it is shown, asks
// for full screen, and takes the geometry again whenever it moves to another screen or its
// screen's geometry changes. A bare X server or a kiosk compositor may run no window manager
// that would size it; one that does gets the same size asked for.
void keepFullScreen(QWidget* window);

}  // namespace plat::widgets
