/*
 * Carries the start from the status screen to the main screen. The constructor puts up the status
 * screen and creates the global AppRunClass, which Factory and checkConnect then work through
 * until the destructor frees it. Factory runs its steps in a fixed order and returns false at the
 * first one that fails, so the main screen is registered only after the settings were read and the
 * server connection was accepted.
 */
#include "app/uAppFactory.h"

#include <QFileInfo>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/datetime.h"
#include "platform/links.h"
#include "platform/log.h"
#include "platform/start_report.h"
#include "platform/widgets/application.h"
#include "platform/widgets/message_box.h"
#include "server/uVar.h"
#include "ui/uLogin.h"
#include "ui/uMain.h"
#include "ui/uSys.h"
#include "util/uDelFiles.h"

TAppFactory* AppFactory = nullptr;

namespace {

// Blocks the calling thread, so no events are handled during these 60 ms.
void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

}  // namespace

TAppFactory::TAppFactory() : TAppFactory(ExeFolder()) {}

TAppFactory::TAppFactory(std::string sHomeFolder) {
    frmLogin = std::make_unique<TfrmLogin>();
    frmLogin->showFullScreen();

    // Plain concatenation: "/opt/t/" gives "/opt/t/SYSTEM.INI", while "/opt/t" would give
    // "/opt/tSYSTEM.INI".
    AppRunClass = new TAppRunClass(sHomeFolder + "SYSTEM.INI");

    std::string refusal;
    const std::optional<std::string> logFolder =
        plat::followInstalledLinks(sHomeFolder + "log", &refusal);
    if (!logFolder) {
        plat::writeLogLine("old log files stay: the log folder " + refusal);
        // Leaves only the constructor: the object is complete and Factory can still run.
        return;
    }
    try {
        DelOldFiles(nullptr, *logFolder, 1, plat::now() - 15.0);
    } catch (...) {
        // The clean-up is best effort, whatever an event handler run during it raises; the start
        // goes on.
    }
}

TAppFactory::~TAppFactory() {
    // The global is cleared first, so code that runs during the delete finds null rather than a
    // half-destroyed context.
    TAppRunClass* run = AppRunClass;
    AppRunClass = nullptr;
    delete run;
}

bool TAppFactory::Factory() {
    frmLogin->showstate(QStringLiteral("初始化系统参数"));
    Pause();
    if (!AppRunClass->ReadPara()) {
        // The kiosk service starts the terminal again and again: the journal says why it stops.
        const std::string& path = AppRunClass->IniPath();
        std::string refusal;
        // With an error code, exists returns false on failure instead of throwing.
        std::error_code ec;
        if (!plat::followInstalledLinks(path, &refusal)) {
            plat::writeLogLine("cannot start: the settings file " + refusal);
        } else {
            plat::writeLogLine(
                "cannot start: the settings file " + path +
                (std::filesystem::exists(path, ec) ? " cannot be read" : " does not exist"));
        }
        const QString text = QStringLiteral("初始化系统参数异常，系统无法正常启动");
        frmLogin->showstate(text);
        plat::widgets::showMessage(text, plat::widgets::applicationTitle(),
                                   plat::widgets::MessageIcon::None, false);
        return false;
    }

    frmLogin->showstate(QStringLiteral("正在连接服务器"));
    Pause();
    if (!checkConnect()) {
        frmLogin->showstate(QStringLiteral("服务连接失败！"));
        return false;
    }
    plat::start_report::step("server time answered");
    frmLogin->showstate(QStringLiteral("服务连接成功"));
    frmLogin->showstate(QStringLiteral("进入主页面"));

    OpenMainScreen();
    frmLogin.reset();
    return true;
}

// Only whether the time call succeeds counts; the time itself is dropped. A false result opens the
// dialog, whose bConnect then decides, while a standard exception from either gives false at once.
bool TAppFactory::checkConnect() {
    try {
        plat::DateTime dTime = 0;
        if (AppRunClass->GetTime(dTime)) {
            return true;
        }
        auto dialog = std::make_unique<TFmSys>();
        // After a power cut the server may come up later than the terminal: left alone, the
        // dialog tries again by itself.
        dialog->RetryWhileUntouched();
        dialog->showModal();
        return dialog->bConnect;
    } catch (const std::exception&) {
        return false;
    }
}

void TAppFactory::OpenMainScreen() {
    // The form outlives this controller: main calls destroyForms after the teardown has deleted
    // it.
    plat::widgets::Application::instance()->createForm(&FmMain);
}
