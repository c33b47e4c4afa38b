#include "ui/uDish.h"

#include <QCloseEvent>
#include <QShowEvent>

TFormDish::TFormDish(QWidget* parent) : plat::widgets::ModalForm(parent) {
    setObjectName(QStringLiteral("FormDish"));
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowState(Qt::WindowFullScreen);
}

TFormDish::~TFormDish() = default;

void TFormDish::showEvent(QShowEvent* event) {
    plat::widgets::ModalForm::showEvent(event);
}

void TFormDish::closeEvent(QCloseEvent* event) {
    plat::widgets::ModalForm::closeEvent(event);
}
