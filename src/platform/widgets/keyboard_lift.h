#pragma once

#include <QObject>
#include <QRect>
#include <QRectF>

class QWidget;

namespace plat::widgets {

// How far content moves up so that edit, at its place with no lift, shows whole and margin clear
// above keyboard; never so far that edit's top rises above top, where the content begins. All
// three in one coordinate system; no keyboard, or one beside or well below edit, needs none.
double keyboardLift(const QRectF& edit, const QRectF& keyboard, double top, double margin);

// Keeps the edit being typed into visible above the on-screen keyboard: while the keyboard is up
// and covers the focused edit among content's children, offset() is how far the form lays
// content's children out above their places, and changed() asks it to lay them out again.
// Without the keyboard the offset stays 0. The form moves the children itself, so that a window
// the window system placed or sized (a kiosk compositor) is treated alike.
class KeyboardLift final : public QObject {
    Q_OBJECT

public:
    // Lives as long as content, its parent.
    explicit KeyboardLift(QWidget* content, int margin = 20);

    int offset() const { return offset_; }

    // The keyboard's area in global screen coordinates, or an empty rectangle while it is hidden.
    static QRect keyboardArea();

signals:
    void changed();

private:
    void update();

    QWidget* content_;
    int margin_;
    int offset_ = 0;
};

}  // namespace plat::widgets
