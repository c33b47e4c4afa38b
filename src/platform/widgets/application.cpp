#include "platform/widgets/application.h"

#include <QCursor>
#include <QFileInfo>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <exception>

#include "platform/log.h"
#include "platform/widgets/fonts.h"
#include "platform/widgets/scale.h"
#include "platform/widgets/worker_call_wait.h"

namespace plat::widgets {

namespace {

// The scale factor IT set for the terminal, if any.
QByteArray askedScale;

// Qt scales by a factor below 1 only what it lays out, not what it paints: the terminal scales
// such a factor itself, and Qt is not told of it.
int& takeScaleFactor(int& argc) {
    askedScale = qgetenv("QT_SCALE_FACTOR");
    if (scaleForScreen(QSizeF(), askedScale) < 1) {
        qunsetenv("QT_SCALE_FACTOR");
    }
    return argc;
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(takeScaleFactor(argc), argv) {
    const QScreen* screen = primaryScreen();
    setUiScale(scaleForScreen(screen != nullptr ? QSizeF(screen->size()) : QSizeF(), askedScale));
    installAppFont();
    WorkerCallWait::install();
    // Qt's raster painting splits large fills over the global thread pool, which nothing else
    // here uses. The first full-screen frames would start a thread a core for fills of a few
    // milliseconds; one worker draws them sooner (measured: about 10 ms less from start to the
    // board, and ten fewer threads resident) and the pixels are the same.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    // The kiosk command sets this: on a touch panel an arrow would sit where the last finger
    // lifted. A mouse still works, it only shows no pointer.
    if (qEnvironmentVariableIntValue("DOVREL_HIDE_POINTER") != 0) {
        setOverrideCursor(Qt::BlankCursor);
    }
}

Application::~Application() = default;

Application* Application::instance() {
    return qobject_cast<Application*>(QCoreApplication::instance());
}

namespace {

// The keyboard is a window of its own: under a modal form Qt would block the taps on it, as on
// any window outside that form, unless it belongs to the form.
void adoptInputPanel(QObject* receiver) {
    auto* window = qobject_cast<QWindow*>(receiver);
    if (window == nullptr || !isInputPanel(window)) {
        return;
    }
    QWindow* modal = QGuiApplication::modalWindow();
    if (modal != nullptr && window != modal) {
        window->setTransientParent(modal);
    }
    // A kiosk compositor gives every new top-level the screen and the keyboard focus: the edit
    // being typed into would lose it, and the keyboard would hide at once. A pop-up of the window
    // in front stays where the keyboard puts itself and takes no focus.
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        QWindow* front = modal != nullptr ? modal : QGuiApplication::focusWindow();
        if (front != nullptr && front != window) {
            window->setTransientParent(front);
            window->setFlags((window->flags() & ~Qt::WindowType_Mask) | Qt::ToolTip |
                             Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        }
    }
}

}  // namespace

bool Application::notify(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::Show) {
        adoptInputPanel(receiver);
    }
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        // A handler failed; the operator sees no error text and the loop goes on. The log keeps
        // what failed.
        writeLogLine(std::string("an event handler failed: ") + oneLogLine(e.what()));
        return false;
    } catch (...) {
        writeLogLine("an event handler failed with an exception of no known type");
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

bool isInputPanel(const QWindow* window) {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return window->isTopLevel() &&
           std::none_of(windows.begin(), windows.end(),
                        [window](const QWidget* w) { return w->windowHandle() == window; });
}

QString applicationTitle() {
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    name = name.left(name.indexOf(QLatin1Char('.')));
    return name.left(1) + name.mid(1).toLower();
}

}  // namespace plat::widgets
