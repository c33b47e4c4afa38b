// The operator's lines on stderr: one per failed server call with its cause, one when a method's
// calls succeed again, identical failures folded, and never a secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/log.h"
#include "server/uVar.h"
#include "support/log_lines.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace {

using test::Reply;
using test::ScriptedServer;
using ::testing::HasSubstr;
using ::testing::Not;

// One reply that succeeds for all three methods under test: it carries a success code, a readable
// time, a token and an empty station list.
const std::string kOk = R"({"public_response":{"code":"9000","msg":"ok"},)"
                        R"("private_response":{"servertime":"2026-12-21 03:14:07",)"
                        R"("app_auth_token":"new-token","group_list":[]}})";

// In the order sCode, sToken, sdateTime, appId, signKey, url. The url stays empty until pointAt
// fills it, and the three secrets are texts that turn up nowhere else, so finding one in a log
// line means it leaked.
const TRunPara kPara{"CODE-SECRET-5150", "TOKEN-SECRET-7", "", "app-7", "KEY-SECRET-99", ""};

// A log line as the clock of test::LogLines heads it.
std::string Logged(const std::string& text) {
    return test::kLogTime + " " + text;
}

// Gives a run class a settings file of its own and points the global AppRunClass at it for the
// length of one test. The call log is reached through a function and outlives the fixture, so it
// is cleared on both sides: a failure remembered from an earlier test could fold this test's first
// line or raise its count.
class CallLogTest : public ::testing::Test {
protected:
    CallLogTest() : run(dir.file("SYSTEM.INI")) {
        test::writeFile(dir.file("SYSTEM.INI"), "[SYSTEM]\n");
        CallLog().Clear();
        AppRunClass = &run;
    }
    ~CallLogTest() override {
        AppRunClass = nullptr;
        CallLog().Clear();
    }

    // Has to run before getTime and GetFromHttpPost, which ask the stored url; GetToken is handed
    // its url as an argument.
    void pointAt(const ScriptedServer& server) {
        TRunPara para = kPara;
        para.url = server.url("/gateway");
        run.SetRunPara(para);
    }
    bool getTime() {
        plat::DateTime t = 0;
        return run.GetTime(t);
    }
    // The log lines the calls in between wrote.
    template <typename Calls>
    std::vector<std::string> linesOf(Calls calls) {
        // Must exist before calls() runs, or the lines written in there would not be collected.
        test::LogLines log;
        calls();
        return log.takeLines();
    }

    // Declared before run, whose constructor needs a path inside this folder.
    test::TempDir dir;
    TAppRunClass run;
};

enum class Call { Time, Token, Devices };

struct CauseCase {
    const char* name;
    Call call;
    bool refused;  // nothing listens: the reply is not used
    Reply reply;
    // The line after "<time> <method> failed: ", with {port} for the server's port.
    std::string cause;
};

// GoogleTest finds this through the argument's type and prints the case's name on a failure, not
// the bytes of the struct.
void PrintTo(const CauseCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds no HTTP framing to the bytes, so a case can stop in the middle of a reply or send nothing
// at all.
Reply Raw(std::string bytes) {
    return Reply{std::move(bytes), 0, {}};
}

// Neither text is escaped here. A backslash followed by n in msg therefore travels as a JSON
// escape and turns into a real line break when the client parses the reply, which msgWithLineBreak
// relies on.
std::string Envelope(const std::string& code, const std::string& msg) {
    return R"({"public_response":{"code":")" + code + R"(","msg":")" + msg +
           R"("},"private_response":{}})";
}

// Runs from transport failures over HTTP status and unreadable JSON to codes the server refuses
// with. In cutShort the header promises 100 bytes and the body holds 8, which leaves the 92 bytes
// named in the expected line.
const CauseCase kCauses[] = {
    {"refused", Call::Time, true, {}, "connection refused (127.0.0.1:{port})"},
    {"silent", Call::Time, false, Reply::silenceUntilHangUp(),
     "read time-out after 5 s without data (127.0.0.1:{port})"},
    {"status500", Call::Time, false,
     Reply::http(500, "Internal Server Error", "oops", "text/plain"),
     "HTTP status 500 Internal Server Error"},
    {"cutShort", Call::Time, false, Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"public"),
     "connection broken: transfer closed with 92 bytes remaining to read (127.0.0.1:{port})"},
    {"closedUnanswered", Call::Devices, false, Raw(""),
     "connection broken: Empty reply from server (127.0.0.1:{port})"},
    {"notJson", Call::Devices, false, Reply::http(200, "OK", "<html>busy</html>", "text/html"),
     "unreadable reply: not JSON"},
    {"brokenJson", Call::Devices, false, Reply::json(kOk.substr(0, kOk.size() / 2)),
     "unreadable reply: not JSON"},
    {"noContent", Call::Time, false, Reply::http(204, "No Content", "", ""),
     "unreadable reply: empty"},
    {"noCode", Call::Devices, false, Reply::json(R"({"private_response":{}})"),
     "unreadable reply: no public_response code"},
    {"otherCode", Call::Devices, false, Reply::json(Envelope("4003", "token expired")),
     "server answered code 4003: token expired"},
    {"codeWithoutMsg", Call::Time, false, Reply::json(R"({"public_response":{"code":5000}})"),
     "server answered code 5000"},
    // A message with line breaks must not forge a line of its own in the journal.
    {"msgWithLineBreak", Call::Time, false,
     Reply::json(Envelope("4002", "bad\\n2026-12-21 00:00:00 forged")),
     "server answered code 4002: bad 2026-12-21 00:00:00 forged"},
    {"tokenRefused", Call::Token, false, Reply::json(Envelope("4004", "bad code")),
     "server answered code 4004: bad code"},
    // A success code is no success until the reply has been read.
    {"timeNotADate", Call::Time, false,
     Reply::json(R"({"public_response":{"code":"9000"},"private_response":{"servertime":"soon"}})"),
     "unreadable reply: servertime 'soon' is no date and time"},
    {"timeAbsent", Call::Time, false, Reply::json(Envelope("9000", "")),
     "unreadable reply: no servertime"},
    {"tokenAbsent", Call::Token, false, Reply::json(Envelope("9000", "")),
     "unreadable reply: no app_auth_token"},
    {"stationWithoutDevices", Call::Devices, false,
     Reply::json(R"({"public_response":{"code":"9000"},"private_response":{"group_list":[)"
                 R"({"groupcode":"A","groupname":"a"}]}})"),
     "unreadable reply: JSON value is absent"},
    // A server that quotes what it was sent has the stored secrets blanked.
    {"msgQuotesTheSecrets", Call::Time, false,
     Reply::json(Envelope("4003", "token TOKEN-SECRET-7 of CODE-SECRET-5150, key KEY-SECRET-99")),
     "server answered code 4003: token *** of ***, key ***"},
};

class Causes : public CallLogTest, public ::testing::WithParamInterface<CauseCase> {};

// Makes one failing call of the case's method and expects exactly one line for it, whether the
// call reports the failure by returning false or by raising.
TEST_P(Causes, OneLineWithTheCauseAndNoSecret) {
    const CauseCase& c = GetParam();
    // A refusing server still has a port number, which both the url and the expected line need.
    ScriptedServer server(c.refused ? ScriptedServer::Start::Refusing
                                    : ScriptedServer::Start::Accepting);
    server.script({c.reply});
    pointAt(server);
    const char* method = c.call == Call::Time    ? "korvanthel.auth.getservertime"
                         : c.call == Call::Token ? "korvanthel.auth.token"
                                                 : "korvanthel.devices.list";
    const std::vector<std::string> lines = linesOf([&] {
        switch (c.call) {
            case Call::Time:
                EXPECT_FALSE(getTime());
                break;
            case Call::Token:
                // The url is passed in directly, since GetToken does not take it from the stored
                // parameters.
                EXPECT_FALSE(run.GetToken(kPara.sCode, server.url("/gateway")));
                break;
            case Call::Devices:
                try {
                    // Returning false and raising are both accepted; true fails the test.
                    EXPECT_FALSE(run.Fdevices->GetFromHttpPost());
                } catch (const std::exception&) {
                    // Transport failures and replies without a code raise; the line is the point.
                }
                break;
        }
    });

    std::string cause = c.cause;
    // The placeholder is 6 characters long. Causes that name no address hold none and stay as they
    // are.
    if (const std::size_t at = cause.find("{port}"); at != std::string::npos) {
        cause.replace(at, 6, std::to_string(server.port()));
    }
    EXPECT_THAT(lines, ::testing::ElementsAre(Logged(std::string(method) + " failed: " + cause)));

    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    // Searches the text of the lines themselves, so a secret is found even if the expected cause
    // was written with it by mistake.
    for (const std::string& secret : {kPara.sCode, kPara.sToken, kPara.signKey}) {
        EXPECT_THAT(all, Not(HasSubstr(secret)));
    }
    // Empty when the connection was refused, as no request ever arrived; there is then no
    // signature to look for.
    if (const std::string request = server.lastRequest(); !request.empty()) {
        // The signature is the last field of the body, so searching from the end finds it, and
        // skipping the 5 characters of the field name leaves its value alone.
        const std::size_t sign = request.rfind("sign=");
        ASSERT_NE(sign, std::string::npos);
        EXPECT_THAT(all, Not(HasSubstr(request.substr(sign + 5))));
        EXPECT_THAT(all, Not(HasSubstr("biz_content")));
    }
}

// The case's name becomes the end of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(CallLog, Causes, ::testing::ValuesIn(kCauses),
                         [](const auto& info) { return std::string(info.param.name); });

// Four refusals and two answers with code 4003 make 6 failed calls but two lines, one for each new
// cause. The first success writes the count, the second success writes nothing.
TEST_F(CallLogTest, RepeatsFoldUntilTheCauseChangesAndRecoveryGivesTheCount) {
    ScriptedServer server(ScriptedServer::Start::Refusing);
    pointAt(server);
    const std::string port = std::to_string(server.port());
    const std::vector<std::string> lines = linesOf([&] {
        for (int i = 0; i < 4; ++i) {
            EXPECT_FALSE(getTime());
        }
        // Three replies for four calls: the last one is given again, so the fourth call succeeds
        // too.
        server.script({Reply::json(Envelope("4003", "token expired")),
                       Reply::json(Envelope("4003", "token expired")), Reply::json(kOk)});
        // The url was set once, before the refusals, so the server has to start listening on the
        // same port.
        server.startAccepting();
        EXPECT_FALSE(getTime());
        EXPECT_FALSE(getTime());
        EXPECT_TRUE(getTime());
        EXPECT_TRUE(getTime());
    });
    EXPECT_THAT(lines,
                ::testing::ElementsAre(
                    Logged("korvanthel.auth.getservertime failed: connection refused (127.0.0.1:" +
                           port + ")"),
                    Logged("korvanthel.auth.getservertime failed: server answered code 4003: "
                           "token expired"),
                    Logged("korvanthel.auth.getservertime ok again after 6 failed calls")));
}

// A short code is blanked where it stands as a word, not inside other words.
TEST_F(CallLogTest, ShortSecretsAreBlankedAsWordsOnly) {
    ScriptedServer server;
    // The text holds the stored code 515 twice, once as a word and once as the start of 5150.
    // Blanking the second as well would garble a device number the operator needs.
    server.script({Reply::json(Envelope("4003", "code 515 not valid for device 5150"))});
    TRunPara para = kPara;
    para.sCode = "515";
    para.url = server.url("/gateway");
    run.SetRunPara(para);
    EXPECT_THAT(linesOf([&] { EXPECT_FALSE(getTime()); }),
                ::testing::ElementsAre(Logged("korvanthel.auth.getservertime failed: server "
                                              "answered code 4003: code *** not valid for device "
                                              "5150")));
}

// A reply with the success code but without a time counts as a further failure with a cause of its
// own, so the recovery line that follows says 2, not 1.
TEST_F(CallLogTest, SuccessCodeWithAnUnreadableReplyIsNoRecovery) {
    ScriptedServer server(ScriptedServer::Start::Refusing);
    pointAt(server);
    const std::string port = std::to_string(server.port());
    const std::vector<std::string> lines = linesOf([&] {
        EXPECT_FALSE(getTime());
        server.script({Reply::json(Envelope("9000", "")), Reply::json(kOk)});
        server.startAccepting();
        EXPECT_FALSE(getTime());
        EXPECT_TRUE(getTime());
    });
    EXPECT_THAT(lines,
                ::testing::ElementsAre(
                    Logged("korvanthel.auth.getservertime failed: connection refused (127.0.0.1:" +
                           port + ")"),
                    Logged("korvanthel.auth.getservertime failed: unreadable reply: no servertime"),
                    Logged("korvanthel.auth.getservertime ok again after 2 failed calls")));
}

TEST_F(CallLogTest, MethodsAreCountedApartAndSuccessWithoutFailuresWritesNothing) {
    ScriptedServer server;
    // Used up in the order of the calls below: time, devices, time, devices.
    server.script({Reply::json(kOk), Reply::http(500, "Internal Server Error", "", "text/plain"),
                   Reply::json(kOk), Reply::json(kOk)});
    pointAt(server);
    const std::vector<std::string> lines = linesOf([&] {
        EXPECT_TRUE(getTime());
        EXPECT_THROW(run.Fdevices->GetFromHttpPost(), plat::HttpError);
        // This success lies between the failure and the recovery of the other method. It must
        // neither write a line nor reset that method's count.
        EXPECT_TRUE(getTime());
        EXPECT_TRUE(run.Fdevices->GetFromHttpPost());
    });
    EXPECT_THAT(lines, ::testing::ElementsAre(
                           Logged("korvanthel.devices.list failed: HTTP status 500 "
                                  "Internal Server Error"),
                           Logged("korvanthel.devices.list ok again after 1 failed call")));
}

// Every control byte becomes one space, so CR LF gives two. The limit counts bytes and includes
// the three dots: a limit of 5 leaves room for two characters of the text.
TEST(OneLogLine, FlattensControlsAndCutsBetweenCharacters) {
    EXPECT_EQ(plat::oneLogLine("a\r\nb\tc\x7f"), "a  b c ");
    EXPECT_EQ(plat::oneLogLine("abcdef", 5), "ab...");
    // "é" is two bytes: a cut inside it moves before it.
    EXPECT_EQ(plat::oneLogLine("ab\xC3\xA9zzzz", 6), "ab...");
    // Exactly at the limit, the text is kept whole and gets no dots.
    EXPECT_EQ(plat::oneLogLine("short", 5), "short");
}

}  // namespace
