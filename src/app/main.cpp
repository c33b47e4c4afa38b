#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/uAppFactory.h"
#include "app/uFirstPaint.h"
#include "platform/instance_guard.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/start_report.h"
#include "platform/widgets/application.h"
#include "platform/widgets/message_box.h"

int main(int argc, char** argv) {
    plat::start_report::step("main entered");
    plat::keepAllocatorThresholds();
    // The journal tells which build ran.
    plat::writeLogLine("dovrel-terminal " DOVREL_VERSION " starting");
    // Qt aborts without a window system to connect to; the journal says why instead, and the
    // service starts the terminal again once the session has one.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    const bool xcb = platform == nullptr || *platform == '\0' || std::strcmp(platform, "xcb") == 0;
    if (xcb && unset("DISPLAY") && (!unset("QT_QPA_PLATFORM") || unset("WAYLAND_DISPLAY"))) {
        plat::writeLogLine(
            "cannot start: no display to draw on (DISPLAY and WAYLAND_DISPLAY are not set)");
        return 1;
    }
    plat::InstanceGuard guard("WIBQARNMutex");
    // Qt shows no message box without its application object, so it exists on every path.
    plat::widgets::Application app(argc, argv);
    plat::start_report::step("application made");

    using plat::widgets::MessageIcon;
    switch (guard.state()) {
        case plat::InstanceGuard::State::AlreadyRunning:
            plat::widgets::showMessage(QStringLiteral("程序运行中，请不要重复启动程序！"),
                                       QStringLiteral("提示"), MessageIcon::Warning, true);
            guard.release();
            return 0;
        case plat::InstanceGuard::State::OtherObject:
            plat::widgets::showMessage(QStringLiteral("对象被占用，无法启动程序！"),
                                       QStringLiteral("信息"), MessageIcon::Information, false);
            return 0;
        case plat::InstanceGuard::State::Owned:
        case plat::InstanceGuard::State::Unavailable:
            break;
    }

    try {
        WatchStartPhases();
        AppFactory = new TAppFactory();
        // Runs on every way out: the guard is released first, then the controller (and with it
        // the run-time context) is freed.
        struct TTeardown {
            plat::InstanceGuard& guard;
            ~TTeardown() {
                guard.release();
                TAppFactory* factory = AppFactory;
                AppFactory = nullptr;
                delete factory;
            }
        } teardown{guard};
        if (AppFactory->Factory()) {
            WatchFirstPaint();
            app.run();
        }
    } catch (...) {
        // Start-up failures have told the operator already; the program ends quietly.
    }
    // The main screen goes last, after the run-time context it used is gone.
    app.destroyForms();
    return 0;
}
