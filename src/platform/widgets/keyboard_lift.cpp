#include "platform/widgets/keyboard_lift.h"

#include <QApplication>
#include <QInputMethod>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "platform/widgets/application.h"

namespace plat::widgets {

double keyboardLift(const QRectF& edit, const QRectF& keyboard, double top, double margin) {
    if (keyboard.isEmpty() || edit.isEmpty() || keyboard.right() <= edit.left() ||
        keyboard.left() >= edit.right() || keyboard.bottom() <= edit.top()) {
        return 0;
    }
    const double needed = edit.bottom() + margin - keyboard.top();
    return std::clamp(needed, 0.0, std::max(0.0, edit.top() - top));
}

KeyboardLift::KeyboardLift(QWidget* content, int margin)
    : QObject(content), content_(content), margin_(margin) {
    QInputMethod* im = QGuiApplication::inputMethod();
    connect(im, &QInputMethod::visibleChanged, this, &KeyboardLift::update);
    connect(im, &QInputMethod::keyboardRectangleChanged, this, &KeyboardLift::update);
    connect(qApp, &QApplication::focusChanged, this, &KeyboardLift::update);
}

QRect KeyboardLift::keyboardArea() {
    const QInputMethod* im = QGuiApplication::inputMethod();
    const QRect reported = im->keyboardRectangle().toAlignedRect();
    if (!im->isVisible() || reported.isEmpty()) {
        return {};
    }
    // Measured with Qt's keyboard on X11: its window spans the screen from the top-left corner
    // and the area it reports is that window's input mask, the keyboard at the bottom. The area
    // is taken in the window's coordinates, which are the screen's wherever the window starts at
    // the screen's corner.
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (w->isVisible() && isInputPanel(w) && QRect(QPoint(), w->size()).contains(reported)) {
            return reported.translated(w->geometry().topLeft());
        }
    }
    return reported;
}

void KeyboardLift::update() {
    QWidget* focus = content_->window()->focusWidget();
    int offset = 0;
    if (focus != nullptr && content_->isVisible() && content_->isAncestorOf(focus) &&
        focus->testAttribute(Qt::WA_InputMethodEnabled)) {
        // The edit's place without the lift that the form has applied.
        const QRect edit(focus->mapToGlobal(QPoint(0, offset_)), focus->size());
        const int top = content_->mapToGlobal(QPoint()).y();
        offset = static_cast<int>(std::ceil(keyboardLift(edit, keyboardArea(), top, margin_)));
    }
    if (offset != offset_) {
        offset_ = offset;
        emit changed();
        // The keyboard places its selection handles by the edit's cursor.
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    }
}

}  // namespace plat::widgets
