/*
 * Drives TAppFactory through whole starts against a scripted server and checks the status texts,
 * logged messages, requests and main form that result. The fixture gives each test its own folder,
 * and run() builds the factory, follows its status signal and returns the outcome of Factory().
 * Settings, replies and any reaction to the settings dialog must be in place before run(), because
 * the dialog blocks inside that call. The application object and AppRunClass are global, so what
 * one test leaves there would reach the next.
 */
#include "app/uAppFactory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/widgets/application.h"
#include "server/uVar.h"
#include "support/log_lines.h"
#include "support/modal.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "ui/uLogin.h"
#include "ui/uMain.h"
#include "ui/uSys.h"

namespace {

using test::Reply;
using ::testing::ElementsAre;

// priv goes in as raw JSON and must be a complete value, while code is put in quotes here. Code
// 4001 with priv {} gives {"public_response":{"code":"4001"},"private_response":{}}.
std::string Envelope(const std::string& code, const std::string& priv) {
    return R"({"public_response":{"code":")" + code + R"("},"private_response":)" + priv + "}";
}

const Reply kTimeOk = Reply::json(Envelope("9000", R"({"servertime":"2026-12-20 10:00:00"})"));
// This answer makes the start open the settings dialog instead of going on to the main screen.
const Reply kTimeRefused = Reply::json(Envelope("4001", "{}"));

// Runs the start-up in a folder of its own and records every status text.
class StartUp : public ::testing::Test {
protected:
    StartUp() : home(dir.path().string() + "/"), messages(dir.file("messages.log")) {
        ::setenv("DOVREL_MESSAGE_LOG", messages.c_str(), 1);
    }
    // Deleting a null factory does nothing, so tests that have already deleted theirs, and set the
    // pointer to null, end here as well. The forms are destroyed separately because a main form
    // still registered with the application would make hasMainForm() true in the next test.
    ~StartUp() override {
        delete factory;
        plat::widgets::Application::instance()->destroyForms();
        ::unsetenv("DOVREL_MESSAGE_LOG");
    }

    void writeIni(const std::string& url, const std::string& token = "tok") {
        test::writeFile(home + "SYSTEM.INI", "[SYSTEM]\nsCode=code-1\nsToken=" + token +
                                                 "\nappId=app\nsignKey=key\nurl=" + url + "\n");
    }

    // Overwrites factory without deleting the old one, so a test that runs twice has to delete the
    // first itself. texts is not cleared between runs either.
    bool run() {
        factory = new TAppFactory(home);
        // This text is set while the factory is being built, before the signal can be connected,
        // so it is read from the label.
        texts.push_back(factory->frmLogin->lbl_state->text().toStdString());
        QObject::connect(factory->frmLogin.get(), &TfrmLogin::StateShown,
                         [this](const QString& s) { texts.push_back(s.toStdString()); });
        return factory->Factory();
    }

    // The start ends with the settings failure on the status line and in a message box, before
    // any request.
    // logged: what the journal gets after the time, "cannot start: the settings file <path> ...".
    void expectStoppedAtTheSettings(const std::string& logged) {
        // Made before run(), so that it is already collecting when the start reports its failure.
        test::LogLines log;
        EXPECT_FALSE(run());
        EXPECT_THAT(log.takeLines(),
                    ::testing::Contains(test::kLogTime + " cannot start: the settings file " +
                                        home + "SYSTEM.INI " + logged));
        EXPECT_THAT(texts, ElementsAre("程序启动中..", "初始化系统参数",
                                       "初始化系统参数异常，系统无法正常启动"));
        const std::string title = plat::widgets::applicationTitle().toStdString();
        EXPECT_EQ(test::readFile(messages),
                  "none|" + title + "|初始化系统参数异常，系统无法正常启动\n");
        EXPECT_TRUE(server.requests().empty());
        EXPECT_FALSE(plat::widgets::Application::instance()->hasMainForm());
        // A failed start keeps the login form, whereas a successful one has released it by the
        // time Factory() returns.
        EXPECT_NE(factory->frmLogin, nullptr);
    }

    // Declared before home and messages because their initialisers use it; members are built in
    // order of declaration.
    test::TempDir dir;
    // Ends with a slash, so file names are appended to it directly.
    std::string home;
    std::string messages;
    test::ScriptedServer server;
    TAppFactory* factory = nullptr;
    std::vector<std::string> texts;
};

TEST_F(StartUp, MissingSettingsFileStopsWithItsMessage) {
    expectStoppedAtTheSettings("does not exist");
}

TEST_F(StartUp, UnreadableSettingsFileStopsWithoutAskingForACode) {
    // A code typed now would buy a token that cannot be saved. Failing reads stop root as well,
    // which a file at mode 000 would not.
    struct FailingReads {
        // Initialised before the constructor body replaces the hook, so it holds the original
        // reader, which the destructor puts back however the test ends.
        ssize_t (*saved)(int, void*, std::size_t) = plat::detail::profileRead;
        FailingReads() {
            plat::detail::profileRead = [](int, void*, std::size_t) -> ssize_t {
                errno = EIO;
                return -1;
            };
        }
        ~FailingReads() { plat::detail::profileRead = saved; }
    } failing;
    // Only reads fail, so the file is still written, complete and with a reachable server. That
    // leaves the failing read as the one reason to stop.
    writeIni(server.url());
    // Should the settings dialog open, it is left at once; the timer goes with the test.
    bool dialogSeen = false;
    QTimer leave;
    QObject::connect(&leave, &QTimer::timeout, [&dialogSeen] {
        // The cast gives null when no modal widget is up or when it is another one, so the message
        // box is not mistaken for the dialog.
        if (auto* d = qobject_cast<TFmSys*>(QApplication::activeModalWidget())) {
            dialogSeen = true;
            d->btn_exit->click();
        }
    });
    // Polls every 10 ms. Timers also fire in the event loop of a modal dialog, so the click would
    // get through while run() is blocked.
    leave.start(10);
    expectStoppedAtTheSettings("cannot be read");
    EXPECT_FALSE(dialogSeen);
}

// Links that another account put beside the program, out of its folder: the settings behind
// one are not read, the old files behind the other are not cleaned up.
TEST_F(StartUp, LinksPlantedBesideTheProgramAreNotFollowed) {
    namespace fs = std::filesystem;
    fs::create_directories(dir.path() / "elsewhere" / "log");
    const std::string oldFile = dir.file("elsewhere/log/old.txt");
    test::writeFile(oldFile, "keep");
    fs::last_write_time(oldFile, fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
    // Names the live scripted server, so following this link would show up as a request.
    test::writeFile(dir.file("elsewhere/SYSTEM.INI"), "[SYSTEM]\nurl=" + server.url() + "\n");
    for (const char* name : {"SYSTEM.INI", "log"}) {
        const std::string link = home + name;
        // The target is relative to the folder that holds the link, and the log lines below quote
        // it as written here.
        fs::create_symlink(std::string("elsewhere/") + name, link);
        // Giving a link to another account takes root; under an ordinary account the links stay
        // the test's own and the same refusals are expected. lchown changes the link itself, where
        // chown would change its target.
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        }
    }
    test::LogLines log;
    EXPECT_FALSE(run());
    const std::vector<std::string> lines = log.takeLines();
    EXPECT_THAT(lines,
                ::testing::Contains(test::kLogTime + " old log files stay: the log folder " + home +
                                    "log is a link to elsewhere/log that was not "
                                    "installed with the terminal"));
    EXPECT_THAT(lines,
                ::testing::Contains(test::kLogTime + " cannot start: the settings file " + home +
                                    "SYSTEM.INI is a link to elsewhere/SYSTEM.INI that was "
                                    "not installed with the terminal"));
    EXPECT_TRUE(fs::exists(oldFile));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(StartUp, ReachableServerGoesStraightToTheMainScreen) {
    writeIni(server.url());
    server.script({kTimeOk});
    EXPECT_TRUE(run());
    EXPECT_THAT(texts, ElementsAre("程序启动中..", "初始化系统参数", "正在连接服务器",
                                   "服务连接成功", "进入主页面"));
    // The one scripted reply answers the one request a straight start makes: the connection test.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(factory->frmLogin, nullptr);
    EXPECT_TRUE(plat::widgets::Application::instance()->hasMainForm());
    // The log file appears only when a message is logged, so its absence means that no message box
    // came up.
    EXPECT_FALSE(std::filesystem::exists(messages));
}

TEST_F(StartUp, DialogLeftByItsExitButtonEndsTheStart) {
    writeIni(server.url());
    server.script({kTimeRefused});
    bool dialogSeen = false;
    test::whenModalShows<TFmSys>([&](TFmSys& d) {
        dialogSeen = true;
        d.btn_exit->click();
    });
    EXPECT_FALSE(run());
    // Without this check, a start that failed before reaching the dialog could return false as
    // well.
    EXPECT_TRUE(dialogSeen);
    EXPECT_THAT(texts,
                ElementsAre("程序启动中..", "初始化系统参数", "正在连接服务器", "服务连接失败！"));
    EXPECT_FALSE(plat::widgets::Application::instance()->hasMainForm());
}

TEST_F(StartUp, DialogConfirmedGoesOn) {
    writeIni(server.url(), "expired");
    // The first reply turns down the stored token; the second answers the exchange of code-2 for a
    // new one.
    server.script({kTimeRefused, Reply::json(Envelope("9000", R"({"app_auth_token":"fresh"})"))});
    test::whenModalShows<TFmSys>([](TFmSys& d) {
        d.edt_token->setText(QStringLiteral("code-2"));
        d.btn_OK->click();
    });
    EXPECT_TRUE(run());
    // The refusal itself adds no status text here. The failure text of the test above comes only
    // when the dialog is left unconfirmed.
    EXPECT_THAT(texts, ElementsAre("程序启动中..", "初始化系统参数", "正在连接服务器",
                                   "服务连接成功", "进入主页面"));
    // The new token has to reach both the running context and the file, or the next start would
    // use the expired one again.
    EXPECT_EQ(AppRunClass->RunPara().sToken, "fresh");
    EXPECT_THAT(test::readFile(home + "SYSTEM.INI"), ::testing::HasSubstr("sToken=fresh\n"));
}

TEST_F(StartUp, FreshLogFilesStayAndAMissingLogFolderIsFine) {
    writeIni(server.url());
    server.script({kTimeOk});
    std::filesystem::create_directory(home + "log");
    test::writeFile(home + "log/today.log", "x");
    EXPECT_TRUE(run());
    EXPECT_TRUE(std::filesystem::exists(home + "log/today.log"));

    // The second start needs a clean slate: run() would lose the first factory, and the main form
    // of the first start is still registered.
    delete factory;
    factory = nullptr;
    std::filesystem::remove_all(home + "log");
    plat::widgets::Application::instance()->destroyForms();
    EXPECT_TRUE(run());
}

TEST_F(StartUp, AnythingRaisedDuringTheLogCleanUpIsDiscarded) {
    writeIni(server.url());
    server.script({kTimeOk});
    std::filesystem::create_directory(home + "log");
    // The folder needs an entry, because the walk skips "." and ".." before it gets to running
    // events.
    test::writeFile(home + "log/today.log", "x");
    // The clean-up runs pending events after each entry, and a handler run there may raise what
    // no std::exception handler takes. The status screen runs events before the clean-up too, so
    // the handler waits until the run-time context, made just before the clean-up, is there.
    struct TNotAStdError {};
    bool raised = false;
    // A std::function, so that the handler can name itself to be queued again. It captures locals
    // by reference, so it has to run before the test returns.
    std::function<void()> raise = [&] {
        if (AppRunClass == nullptr) {
            // Queued rather than called directly, so that control returns to the start, which can
            // then create the context.
            QMetaObject::invokeMethod(qApp, raise, Qt::QueuedConnection);
            return;
        }
        // Set before the throw, so the check below proves the handler got that far and the start
        // did not succeed merely because nothing was raised.
        raised = true;
        throw TNotAStdError{};
    };
    QMetaObject::invokeMethod(qApp, raise, Qt::QueuedConnection);
    EXPECT_TRUE(run());
    EXPECT_TRUE(raised);
    EXPECT_THAT(texts, ElementsAre("程序启动中..", "初始化系统参数", "正在连接服务器",
                                   "服务连接成功", "进入主页面"));
}

TEST_F(StartUp, DestructionFreesTheRunTimeContext) {
    writeIni(server.url());
    server.script({kTimeOk});
    ASSERT_TRUE(run());
    EXPECT_NE(AppRunClass, nullptr);
    delete factory;
    // The fixture's destructor deletes factory too, so the pointer must not keep the old address.
    factory = nullptr;
    EXPECT_EQ(AppRunClass, nullptr);
}

}  // namespace
