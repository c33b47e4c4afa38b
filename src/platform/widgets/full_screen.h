#pragma once

#include <QWidget>

#include <functional>

namespace plat::widgets {

// Makes window a full-screen form: it takes its screen's geometry now, before it is shown, asks
// for full screen, and takes the geometry again whenever it moves to another screen or its
// screen's geometry changes. A bare X server or a kiosk compositor may run no window manager
// that would size it; one that does gets the same size asked for.
void keepFullScreen(QWidget* window);

// The window a form or a message box is shown over: the modal form, else the active window, else
// the largest window shown, since a bare X server may have none active. Minimised windows,
// pop-ups and the windows skip names are passed over.
QWidget* windowInFront(const std::function<bool(const QWidget*)>& skip);

// Whether the shown window covers its screen; a kiosk compositor may report it maximised rather
// than full screen.
bool coversScreen(const QWidget* window);

}  // namespace plat::widgets
