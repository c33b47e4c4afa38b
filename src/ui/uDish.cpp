#include "ui/uDish.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/widgets/fonts.h"

TFormDish::TFormDish(QWidget* parent) : plat::widgets::ModalForm(parent) {
    setObjectName(QStringLiteral("FormDish"));
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowState(Qt::WindowFullScreen);
    auto* back = new QPushButton(QStringLiteral("＜"), this);
    back->setObjectName(QStringLiteral("pnl2"));
    back->setFont(plat::widgets::appFont(25));
    connect(back, &QPushButton::clicked, this, &QWidget::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(back);
    layout->addStretch();
}

TFormDish::~TFormDish() = default;
