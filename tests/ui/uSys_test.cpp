/*
 * Drives the TFmSys settings dialog against a scripted HTTP server and a SYSTEM.INI in a temporary
 * directory. The fixture points the global AppRunClass at a run context read from that file;
 * RunModal then opens a dialog, runs a test's steps inside its event loop and reports whether it
 * stayed open. The steps click, type or wait, while Methods and StateLine turn the server's
 * request log and the state label into values to compare. Layout, keys and drawing come first,
 * then confirming, automatic retries, saving and exit.
 */
#include "ui/uSys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/uVar.h"
#include "support/events.h"
#include "support/form_fields.h"
#include "support/screenshot.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace {

using test::Reply;
using test::WaitFor;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const QString kFailed = QStringLiteral("连接失败");
const QString kConnected = QStringLiteral("连接成功");
const QString kCodeMissing = QStringLiteral("授权令牌不能为空");
const std::string kTimeMethod = "korvanthel.auth.getservertime";
const std::string kTokenMethod = "korvanthel.auth.token";

// Wraps a result code and a private part in the reply envelope. The code gets its quotes here,
// whereas priv is pasted in as it is and so must already be valid JSON, "{}" when there is nothing
// to say.
Reply Answer(const std::string& code, const std::string& priv) {
    return Reply::json(R"({"public_response":{"code":")" + code + R"("},"private_response":)" +
                       priv + "}");
}
// The dialog takes 9000 as success. After 4003 to a server time request it goes on to ask for a
// new token, while 5001 ends the try as failed.
const Reply kTimeOk = Answer("9000", R"({"servertime":"2026-12-20 10:11:12"})");
const Reply kTokenOk = Answer("9000", R"({"app_auth_token":"T-new"})");
const Reply kRefused = Answer("5001", "{}");
const Reply kExpired = Answer("4003", "{}");

// The method field of every request the server saw, in order.
std::vector<std::string> Methods(const test::ScriptedServer& server) {
    std::vector<std::string> out;
    for (const std::string& raw : server.requests()) {
        const std::size_t at = raw.find("&method=");
        // The 8 is the length of "&method=". A request without the field starts at the end of the
        // text and adds an empty string, so the result still has one entry per request. When the
        // field is the last one, find returns npos and substr runs to the end.
        const std::size_t start = at == std::string::npos ? raw.size() : at + 8;
        out.push_back(raw.substr(start, raw.find('&', start) - start));
    }
    return out;
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Runs the dialog's modal call with `steps` once it is up. Returns whether the dialog was still
// open after the steps; it is then closed. A safety timer ends a modal call that outlives its
// dialog, so no test can hang.
bool RunModal(TFmSys& d, const std::function<void()>& steps) {
    bool open = false;
    // Queued before showModal, which blocks, so it fires from the dialog's own event loop. The
    // references it captures stay valid because this function does not return until that loop has
    // ended.
    QTimer::singleShot(0, &d, [&] {
        steps();
        // Read before the close below, so the result tells what the steps did to the dialog and
        // not what this helper does.
        open = d.isVisible();
        if (open) {
            d.close();
        }
    });
    bool rescued = false;
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] {
        rescued = true;
        d.reject();
    });
    safety.start(20000);
    d.showModal();
    EXPECT_FALSE(rescued) << "the modal call did not end when the dialog closed";
    return open;
}

// The state line as the operator sees it: empty when hidden.
QString StateLine(const TFmSys& d) {
    // Asks isHidden and not isVisible: a child of a closed dialog is not visible, yet a successful
    // confirmation closes the dialog before its state line is read.
    return d.pnl3->isHidden() ? QString() : d.pnl3->text();
}

// Types one character into the widget the way a key press delivers it.
void Type(QWidget* w, Qt::Key key, const QString& text) {
    // sendEvent delivers at once and straight to the widget, so both events can live on the stack
    // and the widget needs no focus. An empty text stands for a key that enters no character.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
}

// The dialog over a run-time context whose SYSTEM.INI names the scripted server.
class SysDialogTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, so dir must come before ini, and ini
    // before run. The file is written in the body, when the server exists and can give its
    // address, and has to be there before ReadPara. The dialog is already built when AppRunClass
    // is set, which is early enough because it is first shown later.
    SysDialogTest() : ini(dir.file("SYSTEM.INI")), run(ini) {
        test::writeFile(ini, "[SYSTEM]\nsCode=C-1\nsToken=tok-1\nappId=app-01\nsignKey=key\nurl=" +
                                 storedUrl() + "\n");
        EXPECT_TRUE(run.ReadPara());
        AppRunClass = &run;
    }
    // Runs before the members are destroyed, so the global does not point at a dead run context.
    ~SysDialogTest() override { AppRunClass = nullptr; }

    std::string storedUrl() const { return server.url("/gateway"); }

    bool runModal(const std::function<void()>& steps) { return RunModal(dlg, steps); }

    test::TempDir dir;
    std::string ini;
    test::ScriptedServer server;
    TAppRunClass run;
    TFmSys dlg;
};

// ---------------------------------------------------------------------------------------------
// Layout

TEST(SysLayoutTest, ScreenSizes) {
    struct Case {
        const char* name;
        double screenWidth, screenHeight;
        QRect dialog;
        double urlLeft;
    };
    // The dialog takes three quarters of the screen and is centred, with fractions cut off: 1050
    // gives 787.5, so 787, and (1050 - 787) / 2 = 131.5, so 131. The edits start at (width - 400)
    // / 2 + 51, which is 331 for 960 and 365.5 for 1029; that half pixel is kept. The vertical
    // positions are the same at each size.
    const Case cases[] = {
        {"kiosk 1280 x 800", 1280, 800, QRect(160, 100, 960, 600), 331},
        {"1680 x 1050 truncates 787.5 and 131.5", 1680, 1050, QRect(210, 131, 1260, 787), 481},
        {"odd dialog width leaves the controls fractional", 1372, 800, QRect(171, 100, 1029, 600),
         365.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TSysLayout l = SysLayout(c.screenWidth, c.screenHeight);
        EXPECT_EQ(l.dialog, c.dialog);
        const double x = c.urlLeft;
        EXPECT_EQ(l.edt_url, QRectF(x, 140, 400, 60));
        EXPECT_EQ(l.lbl_url, QRectF(x - 163, 140, 153, 57));
        EXPECT_EQ(l.edt_token, QRectF(x, 230, 400, 60));
        EXPECT_EQ(l.lbl_token, QRectF(x - 163, 230, 153, 57));
        EXPECT_EQ(l.btn_OK, QRectF(x, 340, 150, 60));
        EXPECT_EQ(l.btn_exit, QRectF(x + 250, 340, 150, 60));
        EXPECT_EQ(l.pnl3, QRectF(x, 450, 400, 33));
    }
}

TEST_F(SysDialogTest, ShowingLaysOutOnTheScreenAndFillsTheStoredValues) {
    EXPECT_FALSE(dlg.bConnect);
    runModal([&] {
        // These numbers are the first layout case, so the test needs a screen of 1280 x 800.
        EXPECT_EQ(dlg.geometry(), QRect(160, 100, 960, 600));
        EXPECT_EQ(dlg.pnl1->geometry(), QRect(0, 0, 960, 60));
        EXPECT_EQ(dlg.pnl2->geometry(), QRect(0, 60, 960, 540));
        EXPECT_EQ(dlg.edt_url->geometry(), QRect(331, 140, 400, 60));
        EXPECT_EQ(dlg.lbl_url->geometry(), QRect(168, 140, 153, 57));
        EXPECT_EQ(dlg.edt_token->geometry(), QRect(331, 230, 400, 60));
        EXPECT_EQ(dlg.lbl_token->geometry(), QRect(168, 230, 153, 57));
        EXPECT_EQ(dlg.btn_OK->geometry(), QRect(331, 340, 150, 60));
        EXPECT_EQ(dlg.btn_exit->geometry(), QRect(581, 340, 150, 60));
        EXPECT_EQ(dlg.pnl3->geometry(), QRect(331, 450, 400, 33));

        EXPECT_EQ(dlg.edt_url->text(), Q(storedUrl()));
        // The edit named for the token shows the stored sCode, not sToken, which is "tok-1" here.
        EXPECT_EQ(dlg.edt_token->text(), "C-1");
        EXPECT_TRUE(dlg.pnl3->isHidden());
        EXPECT_EQ(dlg.pnl3->text(), "");
        test::saveScreenshot(dlg, "sys_idle");
    });
}

// A kiosk compositor maximises a window that has no parent; the form then sits in the middle
// of the size it was given instead of in its top-left corner.
TEST_F(SysDialogTest, GivenAnotherSizeTheControlsStayCentred) {
    runModal([&] {
        dlg.setGeometry(0, 0, 1280, 800);
        QCoreApplication::processEvents();
        EXPECT_EQ(dlg.pnl1->geometry(), QRect(0, 0, 1280, 60));
        EXPECT_EQ(dlg.pnl2->geometry(), QRect(0, 60, 1280, 740));
        // The form moves by half of the extra size: (1280 - 960) / 2 = 160 and (800 - 600) / 2 =
        // 100, which takes the address edit from 331, 140 to 491, 240. The two panels stretch
        // instead: the title stays 60 high and the body gets the remaining 740.
        EXPECT_EQ(dlg.edt_url->geometry(), QRect(491, 240, 400, 60));
        EXPECT_EQ(dlg.lbl_url->geometry(), QRect(328, 240, 153, 57));
        EXPECT_EQ(dlg.edt_token->geometry(), QRect(491, 330, 400, 60));
        EXPECT_EQ(dlg.btn_OK->geometry(), QRect(491, 440, 150, 60));
        EXPECT_EQ(dlg.btn_exit->geometry(), QRect(741, 440, 150, 60));
        EXPECT_EQ(dlg.pnl3->geometry(), QRect(491, 550, 400, 33));
        test::saveScreenshot(dlg, "sys_maximised");
    });
}

TEST_F(SysDialogTest, ComponentsAndTabOrder) {
    EXPECT_EQ(dlg.pnl3->text(), kFailed);  // the design caption, cleared by showing
    EXPECT_EQ(dlg.windowTitle(), "Form1");
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    for (const char* name : {"pnl1", "pnl2", "edt_url", "edt_token", "lbl_url", "lbl_token",
                             "btn_OK", "btn_exit", "pnl3"}) {
        EXPECT_NE(dlg.findChild<QWidget*>(name), nullptr) << name;
    }
    EXPECT_EQ(dlg.pnl1->text(), "系统设置");
    EXPECT_EQ(dlg.lbl_url->text(), "服务器地址：");
    EXPECT_EQ(dlg.lbl_token->text(), "授权令牌：");
    EXPECT_EQ(dlg.btn_OK->text(), "确 认");
    EXPECT_EQ(dlg.btn_exit->text(), "退 出");
    EXPECT_EQ(dlg.edt_url->placeholder(), "请输入服务器地址");
    EXPECT_EQ(dlg.edt_token->placeholder(), "请输入授权令牌");
    EXPECT_EQ(dlg.pnl3->font().pixelSize(), 18);
    EXPECT_EQ(dlg.edt_url->font().pixelSize(), 25);

    std::vector<QWidget*> chain;
    QWidget* w = &dlg;
    // The focus chain is a ring, so the walk ends when it is back at the dialog. Widgets that Tab
    // does not reach, such as the labels, are passed over, which leaves the order the operator
    // tabs through.
    do {
        w = w->nextInFocusChain();
        if (w->focusPolicy() & Qt::TabFocus) {
            chain.push_back(w);
        }
    } while (w != &dlg);
    EXPECT_THAT(chain, ElementsAre(dlg.edt_token, dlg.edt_url, dlg.btn_exit, dlg.btn_OK));
}

// The dialog closes only through its buttons: Return in an edit or on a focused button, Enter
// and Escape neither confirm, exit nor close.
TEST_F(SysDialogTest, ReturnAndEscapeDoNothing) {
    const bool open = runModal([&] {
        dlg.activateWindow();
        for (QWidget* focus :
             {static_cast<QWidget*>(dlg.edt_token), static_cast<QWidget*>(dlg.btn_exit),
              static_cast<QWidget*>(dlg.btn_OK)}) {
            focus->setFocus();
            // An ASSERT in a lambda leaves only the lambda. RunModal then still closes the dialog,
            // and the checks after the modal call run as well.
            ASSERT_TRUE(WaitFor([&] { return focus->hasFocus(); }))
                << focus->objectName().toStdString();
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                Type(focus, key, QString());
                QCoreApplication::processEvents();
                EXPECT_TRUE(dlg.isVisible()) << focus->objectName().toStdString() << " " << key;
            }
        }
        // Push buttons in a QDialog are auto-default unless told otherwise, and Return would then
        // click one of them.
        EXPECT_FALSE(dlg.btn_OK->autoDefault());
        EXPECT_FALSE(dlg.btn_exit->autoDefault());
    });
    EXPECT_TRUE(open);
    EXPECT_FALSE(dlg.bConnect);
    // Any confirmation with the stored entries would have sent a request, so an empty log shows
    // that none of the keys triggered one.
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(SysDialogTest, EditsDrawThinBorderAndPlaceholderAlsoWhileFocused) {
    const QColor placeholder = QColor::fromRgba(0xFF959595);
    // Pixels in the placeholder's colour within the edit's left half, away from its border.
    const auto placeholderPixels = [&](plat::widgets::SkinEdit* e) {
        const QImage img = e->grab().toImage();
        int n = 0;
        for (int y = 2; y < img.height() - 2; ++y) {
            for (int x = 2; x < img.width() / 2; ++x) {
                n += img.pixelColor(x, y) == placeholder;
            }
        }
        return n;
    };
    runModal([&] {
        dlg.edt_url->clear();
        dlg.activateWindow();
        dlg.edt_url->setFocus();
        // Without this wait the grab could show the edit before it has the focus, and the focused
        // case would go untested.
        ASSERT_TRUE(WaitFor([&] { return dlg.edt_url->hasFocus(); }));
        EXPECT_GT(placeholderPixels(dlg.edt_url), 20) << "focused and empty";
        test::saveScreenshot(dlg, "sys_empty_focused");

        EXPECT_EQ(placeholderPixels(dlg.edt_token), 0) << "holds the code";
        dlg.edt_token->clear();
        EXPECT_GT(placeholderPixels(dlg.edt_token), 20) << "empty without focus";

        const QImage img = dlg.edt_token->grab().toImage();
        // Half way down, only the left and right borders cross the row, so the first and last
        // pixel must be grey and the second already white.
        const int mid = img.height() / 2;
        EXPECT_EQ(img.pixelColor(0, mid), QColor::fromRgba(0xFFBBBBBB));
        EXPECT_EQ(img.pixelColor(img.width() - 1, mid), QColor::fromRgba(0xFFBBBBBB));
        EXPECT_EQ(img.pixelColor(1, mid), QColor(Qt::white)) << "one pixel wide";
    });
}

// ---------------------------------------------------------------------------------------------
// Confirming

TEST_F(SysDialogTest, ConfirmOutcomes) {
    // For url and code, nullopt leaves the edit as the dialog filled it, while "" empties it. An
    // empty methods list means that no request may go out, although a reply is waiting. The
    // expected state also decides whether the dialog must be connected and closed.
    struct Case {
        const char* name;
        std::optional<std::string> url;  // nullopt: as stored
        std::optional<std::string> code;
        std::vector<Reply> replies;
        std::vector<std::string> methods;
        QString state;
    };
    // An unchanged code first asks for the server time with what is stored, and only an expired
    // token leads to a token request. A different code skips that and asks for a token at once.
    // With both edits empty the result is kFailed and not kCodeMissing, which proves the order of
    // the two checks.
    const Case cases[] = {
        {"both empty: the address is tested first", "", "", {kTimeOk}, {}, kFailed},
        {"empty address", "", std::nullopt, {kTimeOk}, {}, kFailed},
        {"empty code", std::nullopt, "", {kTimeOk}, {}, kCodeMissing},
        {"unchanged: server time",
         std::nullopt,
         std::nullopt,
         {kTimeOk},
         {kTimeMethod},
         kConnected},
        {"unchanged, server refuses",
         std::nullopt,
         std::nullopt,
         {kRefused},
         {kTimeMethod},
         kFailed},
        {"unchanged, token expired: a new one for the stored code",
         std::nullopt,
         std::nullopt,
         {kExpired, kTokenOk},
         {kTimeMethod, kTokenMethod},
         kConnected},
        {"unchanged, token expired and the stored code refused",
         std::nullopt,
         std::nullopt,
         {kExpired, kRefused},
         {kTimeMethod, kTokenMethod},
         kFailed},
        {"other code", std::nullopt, "C-2", {kTokenOk}, {kTokenMethod}, kConnected},
        {"code differs only in case", std::nullopt, "c-1", {kTokenOk}, {kTokenMethod}, kConnected},
        {"code with a trailing blank is not trimmed",
         std::nullopt,
         "C-1 ",
         {kTokenOk},
         {kTokenMethod},
         kConnected},
        {"other code, token refused", std::nullopt, "C-2", {kRefused}, {kTokenMethod}, kFailed},
        {"not JSON", std::nullopt, std::nullopt, {Reply::json("busy")}, {kTimeMethod}, kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFmSys d;
        // A server for each case starts with an empty log, so Methods can be compared whole.
        test::ScriptedServer s;
        s.script(c.replies);
        TRunPara p = run.RunPara();
        // Only the address is replaced; the other parameters stay as run holds them. The dialog
        // already exists at this point but fills its edits on showing, so it picks up the new
        // address.
        p.url = s.url("/gateway");
        run.SetRunPara(p);

        QString state;
        const bool open = RunModal(d, [&] {
            if (c.url) {
                d.edt_url->setText(Q(*c.url));
            }
            if (c.code) {
                d.edt_token->setText(Q(*c.code));
            }
            d.btn_OK->click();
            // The click returns only when the request is over, so the final state can be read
            // right after it.
            state = StateLine(d);
        });

        EXPECT_EQ(Methods(s), c.methods);
        EXPECT_EQ(state, c.state);
        const bool connected = c.state == kConnected;
        EXPECT_EQ(d.bConnect, connected);
        EXPECT_EQ(open, !connected) << "closes on success only";
    }
}

// The code a token request asked with.
std::string AskedCode(const std::string& raw) {
    // Returns the whole biz_content value, in which the caller looks for the app_auth_code entry,
    // or an empty string if the request has no such field.
    for (const auto& [name, value] : test::formFields(test::requestBody(raw))) {
        if (name == "biz_content") {
            return value;
        }
    }
    return {};
}

// At start-up, left alone, the dialog tries the stored entries again until the server answers.
TEST_F(SysDialogTest, StartUpDialogLeftAloneConnectsOnceTheServerAnswers) {
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        std::vector<std::string> methods;
    };
    // In the first case a refusal and an HTTP error each cost one try, and the third try connects.
    // In the second the expired token is replaced within the same try, so three requests make up
    // only two tries.
    const Case cases[] = {
        {"answers the third time",
         {kRefused, Reply::http(503, "Busy", ""), kTimeOk},
         {kTimeMethod, kTimeMethod, kTimeMethod}},
        {"token expired: a new one for the stored code",
         {kRefused, kExpired, kTokenOk},
         {kTimeMethod, kTimeMethod, kTokenMethod}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFmSys d;
        d.RetryWhileUntouched();
        d.tmrRetry->setInterval(50);
        server.script(c.replies);
        // The fixture's server is shared by the cases and its log keeps growing, so the earlier
        // requests are counted here and cut off below.
        const std::size_t before = server.requests().size();
        // Nothing is clicked: the steps only keep the event loop turning until the dialog closes
        // itself. If it does not, RunModal finds it open and the check below fails.
        const bool open = RunModal(d, [&] { WaitFor([&] { return !d.isVisible(); }, 10000); });
        EXPECT_FALSE(open) << "the dialog did not go on by itself";
        EXPECT_TRUE(d.bConnect);
        std::vector<std::string> methods = Methods(server);
        methods.erase(methods.begin(), methods.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(methods, c.methods);
        if (methods.back() == kTokenMethod) {
            EXPECT_THAT(AskedCode(server.requests().back()), HasSubstr(R"("app_auth_code":"C-1")"));
        }
    }
}

// A tap, a key or other entries end the retries: the person at the terminal decides.
TEST_F(SysDialogTest, StartUpDialogStopsTryingOnceTouched) {
    struct Case {
        const char* name;
        std::function<void(TFmSys&)> touch;
    };
    // The tap goes to a child panel, not to the dialog itself. Shift enters no character, so the
    // key alone must count as a touch. The last case changes the text without any key or mouse
    // event.
    const Case cases[] = {
        {"a tap on the panel",
         [](TFmSys& d) {
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                               Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
             QCoreApplication::sendEvent(d.pnl2, &press);
         }},
        {"a key", [](TFmSys& d) { Type(d.edt_token, Qt::Key_Shift, QString()); }},
        {"another address", [](TFmSys& d) { d.edt_url->setText(QStringLiteral("http://x/")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFmSys d;
        d.RetryWhileUntouched();
        d.tmrRetry->setInterval(30);
        // A successful reply is ready, so a retry that still ran would connect and close the
        // dialog, which both the open check and the request count would show.
        server.script({kTimeOk});
        const std::size_t before = server.requests().size();
        const bool open = RunModal(d, [&] {
            c.touch(d);
            // At an interval of 30 ms, the 300 ms of quiet leave room for about ten retries.
            QDeadlineTimer quiet(300);
            WaitFor([&] { return quiet.hasExpired(); }, 1000);
        });
        EXPECT_TRUE(open);
        EXPECT_EQ(server.requests().size(), before) << "tried again after it was touched";
        EXPECT_FALSE(d.tmrRetry->isActive());
    }
}

TEST_F(SysDialogTest, OpenedFromTheBoardItNeverTriesByItself) {
    TFmSys d;
    // RetryWhileUntouched is not called here, and that is the whole difference from the start-up
    // tests. The short interval makes a timer that runs anyway show up within the wait.
    d.tmrRetry->setInterval(30);
    server.script({kTimeOk});
    const bool open = RunModal(d, [&] {
        QDeadlineTimer quiet(300);
        WaitFor([&] { return quiet.hasExpired(); }, 1000);
    });
    EXPECT_TRUE(open);
    EXPECT_THAT(Methods(server), IsEmpty());
}

TEST_F(SysDialogTest, ChangedAddressAsksTheNewServerAndSavesTheNewValues) {
    test::ScriptedServer other;
    other.script({kTokenOk});
    const std::string newUrl = other.url("/api");

    EXPECT_FALSE(runModal([&] {
        dlg.edt_url->setText(Q(newUrl));
        dlg.btn_OK->click();
        EXPECT_EQ(StateLine(dlg), kConnected);
    }));

    EXPECT_TRUE(dlg.bConnect);
    EXPECT_THAT(server.requests(), IsEmpty());
    // The code is unchanged, yet the new address gets a token request and no server time request:
    // a changed address alone is enough to need a new token.
    ASSERT_THAT(Methods(other), ElementsAre(kTokenMethod));
    EXPECT_THAT(other.lastRequest(), StartsWith("POST /api HTTP/1.0\r\n"));
    EXPECT_THAT(other.lastRequest(), HasSubstr("C-1"));  // the entered code, unchanged

    // A second context reads the file again, so these checks see what was written to disk and not
    // just what run holds in memory. The token "T-new" comes from the scripted reply.
    TAppRunClass saved(ini);
    ASSERT_TRUE(saved.ReadPara());
    EXPECT_EQ(saved.RunPara().url, newUrl);
    EXPECT_EQ(saved.RunPara().sCode, "C-1");
    EXPECT_EQ(saved.RunPara().sToken, "T-new");
}

TEST_F(SysDialogTest, HiddenWhileTheRequestRuns) {
    server.script({kTimeOk});
    // Pairs each show or hide with the number of requests the server had seen by then, which is
    // how the order of hiding and sending is proved.
    struct Seen {
        QEvent::Type type;
        std::size_t requests;
    };
    std::vector<Seen> seen;
    bool recording = false;
    struct Filter final : QObject {
        std::function<void(QEvent::Type)> note;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show || e->type() == QEvent::Hide) {
                note(e->type());
            }
            // False lets the event go on to the dialog, so watching it does not change how it
            // behaves.
            return false;
        }
    } filter;
    filter.note = [&](QEvent::Type t) {
        if (recording) {
            seen.push_back({t, server.requests().size()});
        }
    };
    dlg.installEventFilter(&filter);

    runModal([&] {
        // Recording covers the click alone, which keeps out the first showing by showModal and any
        // close by RunModal.
        recording = true;
        dlg.btn_OK->click();
        recording = false;
    });

    // Hidden before the request went out, shown again once it had come back, then closed.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, QEvent::Hide);
    EXPECT_EQ(seen[0].requests, 0u);
    EXPECT_EQ(seen[1].type, QEvent::Show);
    EXPECT_EQ(seen[1].requests, 1u);
    EXPECT_EQ(seen[2].type, QEvent::Hide);
    EXPECT_TRUE(dlg.bConnect);
}

TEST_F(SysDialogTest, FailureKeepsTheDialogOpenWithTheEntries) {
    server.script({kRefused});
    // Another path on the same server, so the scripted refusal still answers it while the address
    // differs from the stored one.
    const std::string tried = server.url("/other");
    EXPECT_TRUE(runModal([&] {
        dlg.edt_url->setText(Q(tried));
        dlg.btn_OK->click();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(StateLine(dlg), kFailed);
        // Showing again after the request is no new showing: entries stay as typed.
        EXPECT_EQ(dlg.edt_url->text(), Q(tried));
        EXPECT_EQ(dlg.pnl3->geometry(), QRect(331, 450, 400, 33));
        test::saveScreenshot(dlg, "sys_failed");
    }));
    EXPECT_FALSE(dlg.bConnect);
    // A failed try must not store the address it was made with.
    EXPECT_EQ(run.RunPara().url, storedUrl());
}

TEST_F(SysDialogTest, TypingHidesTheStateLineAndConfirmingRetries) {
    server.script({kRefused});
    for (const char* name : {"edt_url", "edt_token"}) {
        SCOPED_TRACE(name);
        TFmSys d;
        auto* edit = d.findChild<QLineEdit*>(name);
        ASSERT_NE(edit, nullptr);
        const std::size_t before = server.requests().size();
        QString afterFailure, afterTyping, afterRetry;
        RunModal(d, [&] {
            d.btn_OK->click();
            afterFailure = StateLine(d);
            Type(edit, Qt::Key_X, QStringLiteral("x"));
            afterTyping = StateLine(d);
            // StateLine is empty for a hidden label whatever its text, so the text is checked
            // separately to show that it was cleared too.
            EXPECT_EQ(d.pnl3->text(), "");
            d.btn_OK->click();
            afterRetry = StateLine(d);
        });
        EXPECT_EQ(afterFailure, kFailed);
        EXPECT_EQ(afterTyping, "");
        EXPECT_EQ(afterRetry, kFailed);
        // Both confirmations count, so the x typed into the address must leave it pointing at this
        // server.
        EXPECT_EQ(server.requests().size(), before + 2);
    }
}

TEST_F(SysDialogTest, ExitLeavesUnconnected) {
    struct Case {
        const char* name;
        std::optional<std::string> code;  // set and confirmed before exit; nullopt: no try
    };
    const Case cases[] = {
        {"at once", std::nullopt},
        {"after a failed try", "C-2"},
        {"after an empty code", ""},
    };
    server.script({kRefused});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFmSys d;
        // The modal call must end exactly once, also when a failed request has hidden and shown
        // the dialog again before the exit.
        int finished = 0;
        QObject::connect(&d, &QDialog::finished, [&] { ++finished; });
        const bool open = RunModal(d, [&] {
            if (c.code) {
                d.edt_token->setText(Q(*c.code));
                d.btn_OK->click();
            }
            d.btn_exit->click();
        });
        EXPECT_FALSE(open);
        EXPECT_EQ(finished, 1);
        EXPECT_FALSE(d.bConnect);
    }
}

}  // namespace
