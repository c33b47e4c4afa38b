#include "platform/widgets/skin_edit.h"

#include <QMargins>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace plat::widgets {

SkinEdit::SkinEdit(QWidget* parent) : QLineEdit(parent) {
    // The border is ours; the style's frame would draw a second one inside it.
    setFrame(false);
}

void SkinEdit::setBorder(const QColor& colour, double width) {
    borderColour_ = colour;
    borderWidth_ = width;
    update();
}

void SkinEdit::setTextLeftMargin(double margin) {
    QMargins m = textMargins();
    m.setLeft(qRound(margin));
    setTextMargins(m);
}

void SkinEdit::setPlaceholder(const QString& text, const QColor& colour, double pixelSize,
                              double left) {
    placeholder_ = text;
    placeholderColour_ = colour;
    placeholderPixelSize_ = pixelSize;
    placeholderLeft_ = left;
    update();
}

void SkinEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter p(this);
    if (text().isEmpty() && !placeholder_.isEmpty()) {
        QFont f = font();
        f.setPixelSize(std::max(1, qRound(placeholderPixelSize_)));
        p.setFont(f);
        p.setPen(placeholderColour_);
        p.drawText(QRectF(placeholderLeft_, 0, width() - placeholderLeft_, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, placeholder_);
    }
    if (borderWidth_ > 0) {
        // Below one device pixel a line only blends into a paler colour; that is the thinnest
        // line the screen can show in the border's own colour.
        const double w = std::max(borderWidth_, 1.0 / devicePixelRatioF());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(borderColour_, w));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2));
    }
}

}  // namespace plat::widgets
