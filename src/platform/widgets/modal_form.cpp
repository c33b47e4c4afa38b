#include "platform/widgets/modal_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>

#include "platform/widgets/full_screen.h"

namespace plat::widgets {

ModalForm::ModalForm(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::ApplicationModal);
    // A tap on a part that takes no input takes the focus from the edit, and with it goes the
    // on-screen keyboard that covered the buttons below.
    setFocusPolicy(Qt::ClickFocus);
}

int ModalForm::showModal() {
    finished_ = false;
    inModal_ = true;
    const Qt::WindowFlags flags = windowFlags();
    QWidget* front =
        overFront_ ? windowInFront([this](const QWidget* w) { return w == this; }) : nullptr;
    host_ = front != nullptr && coversScreen(front) ? front : nullptr;
    if (host_ != nullptr) {
        // Its show handler places it in the host's coordinates, which are the screen's.
        setParent(host_, Qt::Widget);
    }
    QEventLoop loop;
    const QMetaObject::Connection c = connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    if (host_ != nullptr) {
        raise();
        // A window of its own would give the focus to its first edit as it is activated.
        setFocus(Qt::ActiveWindowFocusReason);
        focusNextChild();
    }
    if (!finished_) {
        loop.exec(QEventLoop::DialogExec);
    }
    disconnect(c);
    if (host_ != nullptr) {
        // Back to a window of its own, so that it lives as long as its opener keeps it and not
        // as long as the host; the host keeps no focus in it.
        if (QWidget* focused = focusWidget()) {
            focused->clearFocus();
        }
        hide();
        setParent(nullptr, flags);
        host_ = nullptr;
    }
    inModal_ = false;
    return result();
}

void ModalForm::hideUncovering() {
    if (host_ != nullptr) {
        // The host paints what the form covered in its own next frame.
        hide();
        host_->repaint(geometry());
        return;
    }
    const QRect covered = frameGeometry();
    hide();
    // The window system asks the windows beneath to paint only once this thread takes its events
    // again. Drawn now, their pixels follow the unmapping on the same connection.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != this && w->isVisible()) {
            const QRect beneath = covered.intersected(w->geometry());
            if (!beneath.isEmpty()) {
                w->repaint(beneath.translated(-w->geometry().topLeft()));
            }
        }
    }
}

void ModalForm::closeEvent(QCloseEvent* event) {
    // QDialog would ignore a close of a hidden dialog; here it ends the modal call all the same.
    if (inModal_ && !finished_) {
        done(QDialog::Rejected);
    }
    event->accept();
}

void ModalForm::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void ModalForm::done(int r) {
    finished_ = true;
    QDialog::done(r);
}

}  // namespace plat::widgets
