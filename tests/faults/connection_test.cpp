// The connection test at start-up (server time) and the token exchange of the settings dialog,
// each against a server that fails in one way and then answers again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

#include <cstdint>
#include <string>
#include <vector>

#include "app/uAppFactory.h"
#include "faults/faults.h"
#include "platform/widgets/application.h"
#include "server/uVar.h"
#include "support/modal.h"
#include "support/scripted_server.h"
#include "ui/uLogin.h"
#include "ui/uSys.h"

namespace {

using faults::Fault;
using faults::Stopwatch;
using test::Reply;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kTimeOk =
    R"({"public_response":{"code":"9000"},"private_response":{"servertime":"2026-12-20 10:00:00"}})";
// Invalid UTF-8 only in members the connection test does not read.
const std::string kTimeInvalid =
    "{\"public_response\":{\"code\":\"9000\",\"msg\":\"\xFF\xFE\"},\"private_response\":{"
    "\"servertime\":\"2026-12-20 10:00:00\",\"zone\":\"\xC0\xAF\"}}";
const std::string kTokenOk =
    R"({"public_response":{"code":"9000"},"private_response":{"app_auth_token":"T-new"}})";
const std::string kTokenInvalid =
    "{\"public_response\":{\"code\":\"9000\"},\"private_response\":{\"app_auth_token\":\"T-"
    "\xFF\xFE-new\"}}";

const char* const kTimeMethod = "method=korvanthel.auth.getservertime&";
const char* const kTokenMethod = "method=korvanthel.auth.token&";

// The state line as the operator sees it: empty when hidden.
std::string StateLine(const TFmSys& d) {
    return d.pnl3->isHidden() ? std::string() : d.pnl3->text().toStdString();
}

// The start-up: its connection test meets the fault, the settings dialog opens, a confirmation
// with the stored entries tests again and fails, and once the server answers the next
// confirmation connects and the start-up goes on.
class ServerTimeFaults : public faults::ScreenFaults {
protected:
    ~ServerTimeFaults() override { plat::widgets::Application::instance()->destroyForms(); }
};

TEST_P(ServerTimeFaults, StartUpFallsBackToTheDialogUntilTheServerAnswers) {
    faults::FaultSite site(fault().fault, {kTimeOk, kTimeInvalid});
    writeIni(site.url());
    const std::string before = iniBytes();

    bool dialogSeen = false;
    std::int64_t untilDialogMs = -1;
    const Stopwatch clock;
    if (!is(Fault::InvalidUtf8)) {
        test::whenModalShows<TFmSys>([&](TFmSys& d) {
            dialogSeen = true;
            // A failed check must not leave the modal call running.
            const auto leave = qScopeGuard([&d] {
                if (d.isVisible()) {
                    d.btn_exit->click();
                }
            });
            untilDialogMs = clock.ms();
            const Stopwatch confirm;
            d.btn_OK->click();
            faults::ExpectTakes(confirm.ms(), fault(), "confirm");
            EXPECT_EQ(StateLine(d), "连接失败");
            EXPECT_TRUE(d.isVisible());
            EXPECT_FALSE(d.bConnect);
            EXPECT_TRUE(faults::LoopTurns());
            EXPECT_EQ(iniBytes(), before);

            site.recover({Reply::json(kTimeOk)});
            d.btn_OK->click();
            EXPECT_TRUE(d.bConnect);
        });
    }

    TAppFactory factory(home);
    std::vector<std::string> texts;
    QObject::connect(factory.frmLogin.get(), &TfrmLogin::StateShown,
                     [&texts](const QString& s) { texts.push_back(s.toStdString()); });
    const bool started = factory.Factory();

    EXPECT_TRUE(started);
    EXPECT_THAT(texts,
                ElementsAre("初始化系统参数", "正在连接服务器", "服务连接成功", "进入主页面"));
    EXPECT_TRUE(plat::widgets::Application::instance()->hasMainForm());
    EXPECT_EQ(iniBytes(), before);
    EXPECT_EQ(AppRunClass->RunPara().sToken, "tok-1");
    EXPECT_EQ(dialogSeen, !is(Fault::InvalidUtf8));
    // The start-up's own pauses and status painting come on top of the call.
    faults::ExpectTakes(dialogSeen ? untilDialogMs : clock.ms(), fault(), "start_up_test", 1000);
    const std::vector<std::string> requests = site.server().requests();
    EXPECT_THAT(requests, Each(HasSubstr(kTimeMethod)));
    if (is(Fault::Refused)) {
        EXPECT_EQ(requests.size(), 1u);
    } else {
        EXPECT_EQ(requests.size(), is(Fault::InvalidUtf8) ? 1u : 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerTimeFaults, ::testing::ValuesIn(faults::kScreenFaults),
                         faults::FaultName);

// The settings dialog asked to exchange a new code: the failure shows "连接失败" and changes no
// setting; once the server answers the next confirmation stores and saves the new token.
class TokenFaults : public faults::ScreenFaults {};

TEST_P(TokenFaults, DialogFailsWithoutTouchingTheSettingsUntilTheServerAnswers) {
    faults::FaultSite site(fault().fault, {kTokenOk, kTokenInvalid});
    writeIni(site.url());
    const std::string before = iniBytes();
    TAppRunClass run(ini);
    ASSERT_TRUE(run.ReadPara());
    AppRunClass = &run;
    const TRunPara paraBefore = run.RunPara();

    TFmSys dlg;
    bool stepsRan = false;
    QTimer::singleShot(0, &dlg, [&] {
        stepsRan = true;
        const auto leave = qScopeGuard([&dlg] {
            if (dlg.isVisible()) {
                dlg.btn_exit->click();
            }
        });
        dlg.edt_token->setText(QStringLiteral("C-2"));
        const Stopwatch confirm;
        dlg.btn_OK->click();
        faults::ExpectTakes(confirm.ms(), fault(), "confirm");
        if (!is(Fault::InvalidUtf8)) {
            EXPECT_EQ(StateLine(dlg), "连接失败");
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_FALSE(dlg.bConnect);
            EXPECT_EQ(run.RunPara(), paraBefore);
            EXPECT_EQ(iniBytes(), before);
            EXPECT_TRUE(faults::LoopTurns());

            site.recover({Reply::json(kTokenOk)});
            dlg.btn_OK->click();
        }
        EXPECT_TRUE(dlg.bConnect);
    });
    dlg.showModal();
    ASSERT_TRUE(stepsRan);

    const std::string token = is(Fault::InvalidUtf8) ? "T-\uFFFD\uFFFD-new" : "T-new";
    TRunPara expected = paraBefore;
    expected.sCode = "C-2";
    expected.sToken = token;
    expected.sdateTime = run.RunPara().sdateTime;
    EXPECT_EQ(run.RunPara(), expected);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromStdString(expected.sdateTime))
                    .hasMatch())
        << expected.sdateTime;
    // Every other line of the file stays as it was.
    EXPECT_EQ(iniBytes(), faults::IniText(site.url(), "C-2", token, expected.sdateTime));
    const std::vector<std::string> requests = site.server().requests();
    EXPECT_THAT(requests, Each(HasSubstr(kTokenMethod)));
}

INSTANTIATE_TEST_SUITE_P(Faults, TokenFaults, ::testing::ValuesIn(faults::kScreenFaults),
                         faults::FaultName);

}  // namespace
