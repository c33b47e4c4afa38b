#include "platform/widgets/full_screen.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace plat::widgets {

namespace {

// Follows the window's screen; a child of the window, so it goes with it.
class ScreenFollower final : public QObject {
public:
    explicit ScreenFollower(QWidget* window) : QObject(window), window_(window) {
        // The window system's window exists from here on, so its screen changes can be followed.
        window->winId();
        connect(window->windowHandle(), &QWindow::screenChanged, this, &ScreenFollower::follow);
        follow(window->screen());
    }

private:
    void follow(QScreen* screen) {
        disconnect(geometry_);
        if (screen == nullptr) {
            return;
        }
        geometry_ = connect(screen, &QScreen::geometryChanged, this,
                            [this](const QRect& r) { window_->setGeometry(r); });
        window_->setGeometry(screen->geometry());
    }

    QWidget* window_;
    QMetaObject::Connection geometry_;
};

}  // namespace

QWidget* windowInFront(const std::function<bool(const QWidget*)>& skip) {
    const auto shown = [&skip](const QWidget* w) {
        return w != nullptr && w->isVisible() && !w->isMinimized() &&
               w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip && !skip(w);
    };
    if (QWidget* modal = QApplication::activeModalWidget(); shown(modal)) {
        return modal;
    }
    if (QWidget* active = QApplication::activeWindow(); shown(active)) {
        return active;
    }
    QWidget* largest = nullptr;
    double largestArea = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const double area = static_cast<double>(w->width()) * w->height();
        if (shown(w) && area > largestArea) {
            largest = w;
            largestArea = area;
        }
    }
    return largest;
}

bool coversScreen(const QWidget* window) {
    return window->isVisible() &&
           (window->isFullScreen() || window->isMaximized() ||
            (window->screen() != nullptr && window->geometry() == window->screen()->geometry()));
}

void keepFullScreen(QWidget* window) {
    // ScreenFollower has no meta-object of its own, so findChild would take any child for one.
    const QObjectList& children = window->children();
    if (std::none_of(children.begin(), children.end(), [](const QObject* child) {
            return dynamic_cast<const ScreenFollower*>(child) != nullptr;
        })) {
        new ScreenFollower(window);
    }
    window->setWindowState(window->windowState() | Qt::WindowFullScreen);
}

}  // namespace plat::widgets
