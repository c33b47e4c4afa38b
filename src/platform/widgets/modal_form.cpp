#include "platform/widgets/modal_form.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>

namespace plat::widgets {

ModalForm::ModalForm(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::ApplicationModal);
}

int ModalForm::showModal() {
    finished_ = false;
    inModal_ = true;
    QEventLoop loop;
    const QMetaObject::Connection c = connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    if (!finished_) {
        loop.exec(QEventLoop::DialogExec);
    }
    disconnect(c);
    inModal_ = false;
    return result();
}

void ModalForm::closeEvent(QCloseEvent* event) {
    // QDialog would ignore a close of a hidden dialog; here it ends the modal call all the same.
    if (inModal_ && !finished_) {
        done(QDialog::Rejected);
    }
    event->accept();
}

void ModalForm::done(int r) {
    finished_ = true;
    QDialog::done(r);
}

}  // namespace plat::widgets
