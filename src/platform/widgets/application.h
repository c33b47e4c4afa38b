#pragma once

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <memory>

namespace plat::widgets {

// The application object: an exception that escapes an event handler is caught here and the loop
// goes on, and the main form registered before the loop is created as the loop starts.
class Application final : public QApplication {
    Q_OBJECT

public:
    Application(int& argc, char** argv);
    ~Application() override;

    static Application* instance();

    bool notify(QObject* receiver, QEvent* event) override;

    // Registers the form the loop creates and shows when it starts; *ref is set to it. Only the
    // first registration counts.
    template <typename Form>
    void createForm(Form** ref) {
        if (!makeMainForm_) {
            makeMainForm_ = [ref] {
                auto* form = new Form();
                *ref = form;
                return static_cast<QWidget*>(form);
            };
        }
    }
    bool hasMainForm() const { return static_cast<bool>(makeMainForm_); }

    // Runs the loop; it ends when the main form closes. The form itself lives on until
    // destroyForms(), which also forgets the registration.
    int run();
    void destroyForms();

private:
    std::function<QWidget*()> makeMainForm_;
    std::unique_ptr<QWidget> mainForm_;
};

// Whether window belongs to no widget: the input method's on-screen keyboard.
bool isInputPanel(const QWindow* window);

// The title of message dialogs: the executable's file name up to its first dot, every letter
// after the first in lower case.
QString applicationTitle();

}  // namespace plat::widgets
