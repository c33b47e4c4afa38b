#pragma once

#include <QDialog>

namespace plat::widgets {

// A form shown modally that may hide itself while it stays modal (QDialog::exec() ends when its
// dialog is hidden). showModal() returns once the form has been closed or done() was called.
// It closes only through its own buttons: Return and Escape do nothing (QDialog would press a
// default button or reject), so its buttons must not be auto-default either. A tap on a part
// of it that takes no input takes the focus, so the on-screen keyboard goes.
class ModalForm : public QDialog {
    Q_OBJECT

public:
    explicit ModalForm(QWidget* parent = nullptr);

    // A form smaller than the screen is shown as a frameless child of the full-screen window in
    // front, where it puts itself: a kiosk compositor would give a window of its own the whole
    // screen, and a bare X server would stack it anywhere. Without such a window it is a window
    // of its own.
    void setShownOverFront(bool over) { overFront_ = over; }
    // The window it is shown over, or nullptr.
    QWidget* host() const { return host_; }

    int showModal();
    // Hides the form and has what it covered painted at once, so a caller that goes on working on
    // this thread right after leaves the screen beneath visible rather than the form's last image.
    void hideUncovering();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int r) override;

private:
    bool inModal_ = false;
    bool finished_ = false;
    bool overFront_ = false;
    QWidget* host_ = nullptr;
};

}  // namespace plat::widgets
