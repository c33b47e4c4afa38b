#include "platform/widgets/application.h"

#include <QFileInfo>
#include <QTimer>

#include <exception>

#include "platform/widgets/fonts.h"

namespace plat::widgets {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    installAppFont();
}

Application::~Application() = default;

Application* Application::instance() {
    return qobject_cast<Application*>(QCoreApplication::instance());
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception&) {
        // A handler failed; the operator sees no error text and the loop goes on.
        return false;
    }
}

int Application::run() {
    if (makeMainForm_) {
        QTimer::singleShot(0, this, [this] {
            mainForm_.reset(makeMainForm_());
            mainForm_->setAttribute(Qt::WA_QuitOnClose, true);
            mainForm_->show();
        });
    }
    return exec();
}

void Application::destroyForms() {
    mainForm_.reset();
    makeMainForm_ = nullptr;
}

QString applicationTitle() {
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    name = name.left(name.indexOf(QLatin1Char('.')));
    return name.left(1) + name.mid(1).toLower();
}

}  // namespace plat::widgets
