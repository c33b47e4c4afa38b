#pragma once

#include <QDialog>

namespace plat::widgets {

// A form shown modally that may hide itself while it stays modal (QDialog::exec() ends when its
// dialog is hidden). showModal() returns once the form has been closed or done() was called.
class ModalForm : public QDialog {
    Q_OBJECT

public:
    explicit ModalForm(QWidget* parent = nullptr);

    int showModal();
    bool inModal() const { return inModal_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int r) override;

private:
    bool inModal_ = false;
    bool finished_ = false;
};

}  // namespace plat::widgets
