/*
 * Shows one centred picture across the whole widget; the picture is a child, so Qt deletes it with
 * the widget.
 */
#include "ui/uCut.h"

namespace {

constexpr int kDesignWidth = 60;
constexpr int kDesignHeight = 521;

}  // namespace

TFraCUT::TFraCUT(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FraCUT"));
    resize(kDesignWidth, kDesignHeight);
    img1 = new plat::widgets::Picture(QStringLiteral(":/pictures/cut.svg"),
                                      plat::widgets::Picture::Fit::Center, this);
    img1->setObjectName(QStringLiteral("img1"));
    img1->setGeometry(rect());
}

void TFraCUT::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Child geometry does not follow the parent by itself.
    img1->setGeometry(rect());
}
