#include "platform/widgets/application.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

#include <exception>

#include "platform/widgets/call_wait.h"
#include "platform/widgets/fonts.h"

namespace plat::widgets {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    installAppFont();
    CallWait::install();
    // Qt's raster painting splits large fills over the global thread pool, which nothing else
    // here uses. The first full-screen frames would start a thread a core for fills of a few
    // milliseconds; one worker draws them sooner (measured: about 10 ms less from start to the
    // board, and ten fewer threads resident) and the pixels are the same.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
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
