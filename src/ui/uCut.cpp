#include "ui/uCut.h"

#include "platform/widgets/scale.h"

namespace {

constexpr double kDesignWidth = 60;
constexpr double kDesignHeight = 521;

}  // namespace

TFraCUT::TFraCUT(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FraCUT"));
    resize(plat::widgets::scaled(QRectF(0, 0, kDesignWidth, kDesignHeight)).size());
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
