/*
 * Checks the run class from its signed requests down to the device registry it fills, against a
 * scripted HTTP server on the local machine and a settings file in a temporary folder. A test
 * scripts the replies first, makes the call, and then takes the raw request apart to compare its
 * fields and its signature with values worked out here. The stored parameters tie the parts
 * together: ReadPara and GetToken replace them, WritePara saves them, and GetTime and the registry
 * send their requests with them. No settings file exists until a test writes one, so tests that
 * leave it out see the behaviour for a missing file.
 */
#include "server/uVar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/datetime.h"
#include "platform/http.h"
#include "platform/json/value.h"
#include "platform/profile.h"
#include "support/form_fields.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace {

using test::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A raw request taken apart. The fields keep the order in which they were sent, because the
// signature depends on it, and hold decoded values; body keeps the encoded form.
struct Request {
    std::string requestLine;
    std::vector<std::string> headers;
    std::string body;
    test::FormFields fields;

    // A missing field is recorded as a failure and read as empty, so the test carries on and shows
    // its other mismatches too.
    std::string field(const std::string& name) const {
        for (const auto& [n, v] : fields) {
            if (n == name) {
                return v;
            }
        }
        ADD_FAILURE() << "no field " << name;
        return {};
    }
};

// The first count fields as the signature covers them: "name=value" lines with nothing between.
std::string SignedLines(const Request& r, std::size_t count = 9) {
    std::string text;
    // The default of 9 stops before the tenth field, the signature itself. The text begins
    // app_id=app-01method= and so on, with no separator between a value and the next name. The
    // second bound keeps a request with too few fields from being read past its end.
    for (std::size_t i = 0; i < count && i < r.fields.size(); ++i) {
        text += r.fields[i].first + "=" + r.fields[i].second;
    }
    return text;
}

Request ParseRequest(const std::string& raw) {
    Request r;
    const std::size_t end = raw.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos);
    std::size_t pos = 0;
    bool first = true;
    // The last header's line break is where the blank line's search text begins, so pos moves past
    // end after that header and no empty line is added to the headers. The first line goes to
    // requestLine, the others to headers.
    while (pos < end) {
        const std::size_t eol = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, eol - pos);
        (first ? r.requestLine : r.headers.emplace_back()) = line;
        first = false;
        pos = eol + 2;
    }
    r.body = test::requestBody(raw);
    r.fields = test::formFields(r.body);
    return r;
}

// Calls OpenSSL directly, so the expected signature does not come from the code being tested. The
// result is 40 lower-case hex digits.
std::string IndependentSha1(const std::string& s) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
    std::string hex;
    // Two digits and the terminating zero.
    char buf[3];
    for (unsigned char c : md) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    return hex;
}

// Both arguments go in as JSON text, so the caller picks the type of the code: 9000 is sent as a
// number, and the same digits within quotes as a string.
std::string Envelope(const std::string& code, const std::string& priv) {
    return R"({"public_response":{"code":)" + code + R"(,"msg":"m"},"private_response":)" + priv +
           "}";
}

// A run class with known parameters, aimed at a scripted server, with the global AppRunClass set
// to it for the length of the test.
class RunClassTest : public ::testing::Test {
protected:
    // Names the settings file but does not create it; the parameters set below live in memory
    // alone.
    RunClassTest() : ini(dir.file("SYSTEM.INI")), run(ini) {
        AppRunClass = &run;
        TRunPara p;
        p.appId = "app-01";
        p.signKey = "secret-key";
        p.url = server.url("/gateway");
        p.sToken = "tok-1";
        run.SetRunPara(p);
    }
    ~RunClassTest() override { AppRunClass = nullptr; }

    Request lastRequest() const { return ParseRequest(server.lastRequest()); }

    // The order of the members matters: ini is built from dir and run from ini. They are destroyed
    // in reverse, so run goes while the server and the folder still exist.
    test::TempDir dir;
    std::string ini;
    test::ScriptedServer server;
    TAppRunClass run;
};

// ---------------------------------------------------------------------------------------------
// The signed request

TEST_F(RunClassTest, TokenRequestWireForm) {
    server.script({Reply::json(Envelope("\"9000\"", R"({"app_auth_token":"T2"})"))});
    // Stops the clock at a known moment, so that the timestamp field can be compared as a whole.
    const plat::ClockOverride clock([] { return *plat::encodeDateTime({2026, 12, 21, 3, 14, 7}); });
    ASSERT_TRUE(run.GetToken("CODE-7", server.url("/gateway?shop=3")));

    const Request r = lastRequest();
    EXPECT_EQ(r.requestLine, "POST /gateway?shop=3 HTTP/1.0");
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
    // Compares the order of the headers as well as their text.
    EXPECT_THAT(
        r.headers,
        ElementsAre("Connection: keep-alive", "Content-Type: application/x-www-form-urlencoded",
                    "Content-Length: " + std::to_string(r.body.size()), host,
                    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                    "User-Agent: Mozilla/3.0 (compatible; Indy Library)"));

    std::vector<std::string> names;
    for (const auto& [n, v] : r.fields) {
        names.push_back(n);
    }
    EXPECT_THAT(names,
                ElementsAre("app_id", "method", "format", "charset", "sign_type", "timestamp",
                            "version", "app_auth_token", "biz_content", "sign"));
    EXPECT_EQ(r.field("app_id"), "app-01");
    EXPECT_EQ(r.field("method"), "korvanthel.auth.token");
    EXPECT_EQ(r.field("format"), "JSON");
    EXPECT_EQ(r.field("charset"), "utf-8");
    EXPECT_EQ(r.field("sign_type"), "sha1");
    EXPECT_EQ(r.field("version"), "1.0");
    // The stored token is tok-1, yet a request for a new token sends this field empty. It is still
    // present in the body, and signed.
    EXPECT_EQ(r.field("app_auth_token"), "");
    // Compared byte for byte, the comma before the closing brace included, since the signature
    // covers this very text.
    EXPECT_EQ(r.field("biz_content"), R"({"app_auth_code":"CODE-7",})");
    EXPECT_THAT(r.body, HasSubstr("&app_auth_token=&"));

    EXPECT_EQ(r.field("timestamp"), "2026-12-21 03:14:07");

    // The sign key follows the last signed value directly and is itself not sent as a field.
    EXPECT_EQ(r.field("sign"), IndependentSha1(SignedLines(r) + "secret-key"));
    EXPECT_THAT(r.field("sign"), ::testing::MatchesRegex("[0-9a-f]{40}"));
}

// Info_POSt sends the method, token and content it is given and hands back the body as it came;
// the reply here is not even JSON. A url without a path is requested as a single slash.
TEST_F(RunClassTest, DataRequestWireForm) {
    server.script({Reply::json("reply text")});
    std::string out = "unchanged";
    ASSERT_TRUE(run.Info_POSt(out, server.url(), "korvanthel.devices.list", "tok-1", ""));
    EXPECT_EQ(out, "reply text");

    const Request r = lastRequest();
    EXPECT_EQ(r.requestLine, "POST / HTTP/1.0");
    EXPECT_EQ(r.field("method"), "korvanthel.devices.list");
    EXPECT_EQ(r.field("app_auth_token"), "tok-1");
    EXPECT_THAT(r.body, HasSubstr("&biz_content=&sign="));
    EXPECT_EQ(r.field("sign"), IndependentSha1(SignedLines(r) + "secret-key"));
}

TEST_F(RunClassTest, ValuesAreSignedRawAndSentEncoded) {
    struct Case {
        const char* name;
        std::string content;
        std::string wire;         // biz_content as it appears in the body
        std::string signedValue;  // biz_content as it is signed
    };
    // A space is sent as + and a plus as %2B, and Chinese text as the percent-encoded bytes of its
    // UTF-8 form. The signed value is the text before encoding, except that a CR directly followed
    // by LF is left out of it; either one alone stays in.
    const Case cases[] = {
        {"equals and ampersand", "a=b&c", "a%3Db%26c", "a=b&c"},
        {"plus and space", "1+1 2", "1%2B1+2", "1+1 2"},
        {"CR LF pair dropped from the signature", "x\r\ny", "x%0D%0Ay", "xy"},
        {"lone CR and LF kept", "x\ry\nz", "x%0Dy%0Az", "x\ry\nz"},
        {"Chinese as UTF-8", "热菜", "%E7%83%AD%E8%8F%9C", "热菜"},
        {"JSON punctuation", R"({"k":[1,2]})", "%7B%22k%22%3A%5B1%2C2%5D%7D", R"({"k":[1,2]})"},
    };
    // No reply is scripted, as only the request is of interest.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        ASSERT_TRUE(run.Info_POSt(out, server.url(), "m", "tok", c.content));
        const Request r = lastRequest();
        EXPECT_THAT(r.body, HasSubstr("&biz_content=" + c.wire + "&sign="));
        // Takes the first 8 fields from the request but the content from the table, because the
        // sent and the signed content can differ: x CR LF y arrives whole and is signed as xy.
        EXPECT_EQ(r.field("sign"), IndependentSha1(SignedLines(r, 8) +
                                                   "biz_content=" + c.signedValue + "secret-key"));
    }
}

// Without a key the signature is the hash of the nine fields with nothing appended; the request is
// still sent and still signed.
TEST_F(RunClassTest, EmptySignKeySignsTheFieldsAlone) {
    TRunPara p = run.RunPara();
    p.signKey.clear();
    run.SetRunPara(p);
    std::string out;
    ASSERT_TRUE(run.Info_POSt(out, server.url(), "m", "", ""));
    const Request r = lastRequest();
    EXPECT_EQ(r.field("sign"), IndependentSha1(SignedLines(r)));
}

TEST_F(RunClassTest, FailedRequestRaisesAndLeavesOutputAlone) {
    server.script({Reply::http(500, "Internal Server Error", "<html>boom</html>", "text/html")});
    std::string out = "before";
    // Caught by hand instead of with EXPECT_THROW, because the status and the body that the error
    // carries are checked as well.
    try {
        run.Info_POSt(out, server.url(), "m", "t", "");
        FAIL() << "no error raised";
    } catch (const plat::HttpError& e) {
        EXPECT_EQ(e.status(), 500);
        EXPECT_EQ(e.body(), "<html>boom</html>");
    }
    EXPECT_EQ(out, "before");
}

// ---------------------------------------------------------------------------------------------
// Settings file

TEST_F(RunClassTest, ReadParaMissingFileChangesNothing) {
    // Taken from the values the fixture set, so that a ReadPara that emptied them before noticing
    // the missing file would show up.
    const TRunPara before = run.RunPara();
    EXPECT_FALSE(run.ReadPara());
    EXPECT_EQ(run.RunPara(), before);
    EXPECT_FALSE(std::filesystem::exists(ini));
}

// An existing file without keys is a successful read. It replaces the values set by the fixture
// with empty ones, unlike a missing file, which leaves them alone.
TEST_F(RunClassTest, ReadParaEmptyFileEmptiesEveryField) {
    test::writeFile(ini, "");
    EXPECT_TRUE(run.ReadPara());
    EXPECT_EQ(run.RunPara(), TRunPara{});
}

TEST_F(RunClassTest, ReadParaFindsKeysInAnyCase) {
    // Section and key names match whatever their case. Blanks around a name or value are dropped,
    // and so are the quotes around T1.
    test::writeFile(
        ini,
        "; terminal settings\r\n[system]\r\nSCODE = C1\r\nstoken=\"T1\"\r\n"
        "SDATETIME=2027-01-01 08:00:00\r\nAPPID=A1\r\nSignKey = K1 \r\nURL=http://h/x\r\n");
    ASSERT_TRUE(run.ReadPara());
    EXPECT_EQ(run.RunPara(),
              (TRunPara{"C1", "T1", "2027-01-01 08:00:00", "A1", "K1", "http://h/x"}));
}

// A file at mode 000 cannot be read by the account, yet root reads it: the child gives up root.
TEST(RunClassSettings, UnreadableFileFailsLikeAMissingOne) {
    constexpr uid_t kAccount = 65534;
    // Without root the test's own account already fails to read the file, so the child has nothing
    // to give up.
    const bool root = ::geteuid() == 0;
    const test::TempDir dir;
    const std::string ini = dir.file("SYSTEM.INI");
    test::writeFile(ini, "[SYSTEM]\nsCode=C1\nurl=http://h/x\n");
    ASSERT_EQ(::chmod(ini.c_str(), 0), 0);
    // The other account must be able to pass through the folder. Otherwise the file could not be
    // reached at all, and the test would pass without ever meeting an unreadable file.
    if (root) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    }
    // Giving up root cannot be undone within a process, so it is left to a child that reports
    // through its exit status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id has changed, the process no longer has the right
        // to change its group.
        if (root && (::setgid(kAccount) != 0 || ::setuid(kAccount) != 0)) {
            // Ends the child at once, without running destructors or exit handlers, so it neither
            // removes the parent's folder nor reports test results of its own.
            std::_Exit(2);
        }
        TAppRunClass run(ini);
        const TRunPara before{"kept", "t", "", "a", "k", "http://kept/"};
        run.SetRunPara(before);
        if (run.ReadPara()) {
            std::_Exit(1);
        }
        std::_Exit(run.RunPara() == before ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status and fails here.
    ASSERT_TRUE(WIFEXITED(status));
    // 1: read as a file without keys; 3: fields changed; 2: could not give up root.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Saving changes an existing file but does not make a new one; the result is false and nothing is
// raised.
TEST_F(RunClassTest, WriteParaMissingFileCreatesNothing) {
    EXPECT_FALSE(run.WritePara());
    EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST_F(RunClassTest, WriteParaKeepsEveryOtherLine) {
    const std::string before =
        "; provisioned by the installer\r\n"
        "[OTHER]\r\nsCode=keep-me\r\n\r\n"
        "[SYSTEM]\r\n"
        "SCODE=old-code\r\n"
        "; the token below is renewed yearly\r\n"
        "STOKEN=old-token\r\n"
        "APPID=A1\r\n"
        "SIGNKEY=K1\r\n"
        "URL=http://old/\r\n"
        "\r\n"
        "[TAIL]\r\nx=1\r\n";
    test::writeFile(ini, before);
    // The fourth and fifth values are appId and signKey. WritePara does not save these two, so the
    // file must still say A1 and K1 afterwards.
    run.SetRunPara(
        {"new-code", "new-token", "2027-12-20 10:00:00", "ignored", "ignored", "http://new/"});
    ASSERT_TRUE(run.WritePara());
    const std::string after = test::readFile(ini);
    // Values change in place and the keys keep the file's spelling. The missing sdateTime is added
    // after the section's last key, ahead of the blank line, and the sCode of the other section
    // stays as it was.
    EXPECT_EQ(after,
              "; provisioned by the installer\r\n"
              "[OTHER]\r\nsCode=keep-me\r\n\r\n"
              "[SYSTEM]\r\n"
              "SCODE=new-code\r\n"
              "; the token below is renewed yearly\r\n"
              "STOKEN=new-token\r\n"
              "APPID=A1\r\n"
              "SIGNKEY=K1\r\n"
              "URL=http://new/\r\n"
              "sdateTime=2027-12-20 10:00:00\r\n"
              "\r\n"
              "[TAIL]\r\nx=1\r\n");
    // The file holds the token and the sign key, so after a save its owner alone may read or write
    // it.
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Unlike a missing file, one that cannot be written raises, and the message names it. The old
// content must survive the attempt.
TEST_F(RunClassTest, WriteParaOnReadOnlyFileRaisesAndKeepsIt) {
    test::writeFile(ini, "[SYSTEM]\nsCode=old\n");
    ::chmod(ini.c_str(), 0444);
    try {
        run.WritePara();
        FAIL() << "no error raised";
    } catch (const plat::ProfileError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini);
    }
    EXPECT_EQ(test::readFile(ini), "[SYSTEM]\nsCode=old\n");
}

// ---------------------------------------------------------------------------------------------
// Authorisation and server time

TEST_F(RunClassTest, GetTokenStoresAndSavesTheNewParameters) {
    // ReadPara replaces all the parameters, so the file has to repeat appId and signKey for the
    // later checks; the url is empty after reading.
    test::writeFile(ini, "[SYSTEM]\nsCode=old\nsToken=old\nappId=app-01\nsignKey=secret-key\n");
    ASSERT_TRUE(run.ReadPara());
    // A second server, to prove that the request goes to the url passed to GetToken.
    test::ScriptedServer other;
    other.script({Reply::json(Envelope("9000", R"({"app_auth_token":"T-new"})")),
                  Reply::json(Envelope("9000", R"({"servertime":"2026-12-20 10:11:12"})"))});

    const plat::ClockOverride clock([] { return *plat::encodeDateTime({2026, 12, 21, 3, 14, 7}); });
    ASSERT_TRUE(run.GetToken("C-new", other.url("/api")));
    const TRunPara p = run.RunPara();
    EXPECT_EQ(p.sToken, "T-new");
    EXPECT_EQ(p.sCode, "C-new");
    EXPECT_EQ(p.url, other.url("/api"));
    EXPECT_EQ(p.appId, "app-01");
    EXPECT_EQ(p.signKey, "secret-key");
    // The fixed clock reads 2026-12-21 03:14:07, and the stored date is the same moment one year
    // later.
    EXPECT_EQ(p.sdateTime, "2027-12-21 03:14:07") << "a year from now";

    // Keys already in the file are changed where they stand; sdateTime and url were not there and
    // are appended to the section.
    EXPECT_EQ(test::readFile(ini),
              "[SYSTEM]\nsCode=C-new\nsToken=T-new\nappId=app-01\n"
              "signKey=secret-key\nsdateTime=" +
                  p.sdateTime + "\nurl=" + other.url("/api") + "\n");

    // The next call takes both the new address and the new token from the stored parameters, with
    // no reload of the file.
    plat::DateTime t = 0;
    ASSERT_TRUE(run.GetTime(t));
    const Request r = ParseRequest(other.lastRequest());
    EXPECT_EQ(r.requestLine, "POST /api HTTP/1.0");
    EXPECT_EQ(r.field("app_auth_token"), "T-new");
    // The fixture's own server was never asked.
    EXPECT_EQ(server.requests().size(), 0u);
}

// Runs without a settings file, so a true result means that the reply was accepted and the values
// stored in memory.
TEST_F(RunClassTest, GetTokenOutcomes) {
    struct Case {
        const char* name;
        Reply reply;
        bool ok;
        const char* token;
    };
    // The code is compared as text: 9000 passes as a number or a string, while 9000.0 and a string
    // with a leading blank do not. A null token counts as present and is stored as the word null,
    // whereas an absent one fails. A redirect is a failure like any other status here.
    const Case cases[] = {
        {"numeric code", Reply::json(Envelope("9000", R"({"app_auth_token":"A"})")), true, "A"},
        {"string code", Reply::json(Envelope("\"9000\"", R"({"app_auth_token":"B"})")), true, "B"},
        {"null token stored as text", Reply::json(Envelope("9000", R"({"app_auth_token":null})")),
         true, "null"},
        {"decimal code", Reply::json(Envelope("9000.0", R"({"app_auth_token":"X"})")), false, ""},
        {"blank before code", Reply::json(Envelope("\" 9000\"", R"({"app_auth_token":"X"})")),
         false, ""},
        {"other code", Reply::json(Envelope("\"4001\"", R"({"app_auth_token":"X"})")), false, ""},
        {"token absent", Reply::json(Envelope("9000", "{}")), false, ""},
        {"private part absent", Reply::json(R"({"public_response":{"code":"9000"}})"), false, ""},
        {"no envelope", Reply::json(R"({"code":"9000"})"), false, ""},
        {"html page", Reply::http(200, "OK", "<html>hi</html>", "text/html"), false, ""},
        {"empty body", Reply::json(""), false, ""},
        {"cut-off JSON", Reply::json(R"({"public_response":{"code":"9000")"), false, ""},
        {"server error", Reply::http(500, "Oops", "{}"), false, ""},
        {"redirect", Reply::http(302, "Found", "", "", "Location: http://127.0.0.1:1/\r\n"), false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set afresh for each case, because an accepted reply overwrites the code, the token and
        // the url.
        run.SetRunPara({"old-code", "old-token", "", "app-01", "secret-key", "http://old/"});
        server.script({c.reply});
        EXPECT_EQ(run.GetToken("new-code", server.url()), c.ok);
        const TRunPara p = run.RunPara();
        if (c.ok) {
            EXPECT_EQ(p.sToken, c.token);
            EXPECT_EQ(p.sCode, "new-code");
        } else {
            // After a failure all six values must be the old ones, not just the token.
            EXPECT_EQ(
                p, (TRunPara{"old-code", "old-token", "", "app-01", "secret-key", "http://old/"}));
        }
    }
}

// An empty code is turned down before any connection is made.
TEST_F(RunClassTest, GetTokenWithEmptyCodeSendsNothing) {
    EXPECT_FALSE(run.GetToken("", server.url()));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RunClassTest, GetTokenSendsBlankCodeAndEscapesQuotes) {
    // Refuses with code 1, hence the two false results; the same reply serves both calls, and only
    // what was sent matters.
    server.script({Reply::json(Envelope("\"1\"", "{}"))});
    // Three blanks are not an empty code: they are sent as they are.
    EXPECT_FALSE(run.GetToken("   ", server.url()));
    EXPECT_EQ(lastRequest().field("biz_content"), R"({"app_auth_code":"   ",})");

    // The quote and the backslash in the code each get a backslash in front, which keeps the
    // content's quoting intact.
    EXPECT_FALSE(run.GetToken(R"(a"b\c)", server.url()));
    EXPECT_EQ(lastRequest().field("biz_content"), R"({"app_auth_code":"a\"b\\c",})");
}

// A missing file does not make GetToken fail, although WritePara itself returns false for it.
TEST_F(RunClassTest, GetTokenWithoutSettingsFileKeepsValuesInMemory) {
    server.script({Reply::json(Envelope("9000", R"({"app_auth_token":"T"})"))});
    EXPECT_TRUE(run.GetToken("C", server.url()));
    EXPECT_EQ(run.RunPara().sToken, "T");
    EXPECT_FALSE(std::filesystem::exists(ini));
}

// The error that WritePara raises does not leave GetToken; it comes back as false. The token is
// already stored by then, so false does not mean that the parameters are unchanged.
TEST_F(RunClassTest, GetTokenFailedWriteIsFalseButKeepsValuesInMemory) {
    test::writeFile(ini, "[SYSTEM]\nsCode=old\n");
    ::chmod(ini.c_str(), 0444);
    server.script({Reply::json(Envelope("9000", R"({"app_auth_token":"T"})"))});
    EXPECT_FALSE(run.GetToken("C", server.url()));
    EXPECT_EQ(run.RunPara().sToken, "T");
    EXPECT_EQ(run.RunPara().sCode, "C");
    EXPECT_EQ(test::readFile(ini), "[SYSTEM]\nsCode=old\n");
}

TEST_F(RunClassTest, GetTokenSavesWhereTheFolderTakesNoNewFile) {
    // The kiosk folder is root's, SYSTEM.INI the account's: no temporary file can be made beside
    // it. Root could make one all the same, hence the swapped mkostemp.
    struct LockedFolder {
        // Remembers the real function, and the destructor puts it back even when an ASSERT leaves
        // the test early; later tests would otherwise run with the failing one.
        int (*saved)(char*, int) = plat::detail::profileMakeTemp;
        LockedFolder() {
            // Fails the way mkostemp does, with -1 and the reason in errno.
            plat::detail::profileMakeTemp = [](char*, int) {
                errno = EACCES;
                return -1;
            };
        }
        ~LockedFolder() { plat::detail::profileMakeTemp = saved; }
    } locked;
    // The key in the file differs from the one in memory, so reading K1 back shows that the save
    // left it alone.
    test::writeFile(ini, "[SYSTEM]\nsCode=old\nsignKey=K1\n");
    server.script({Reply::json(Envelope("9000", R"({"app_auth_token":"T"})"))});
    EXPECT_TRUE(run.GetToken("C", server.url()));
    // A second run class reads the file again, so the values checked come from the disk and not
    // from the memory of the first.
    TAppRunClass saved(ini);
    ASSERT_TRUE(saved.ReadPara());
    EXPECT_EQ(saved.RunPara().sToken, "T");
    EXPECT_EQ(saved.RunPara().sCode, "C");
    EXPECT_EQ(saved.RunPara().signKey, "K1");
}

TEST_F(RunClassTest, GetTimeOutcomes) {
    struct Case {
        const char* name;
        Reply reply;
        bool ok;
        std::string refusedCode = {};
    };
    // refusedCode is filled when the server answers with a code other than the success code.
    // Replies that cannot be read, HTTP errors and bad times leave it empty. A date without a time
    // is accepted, one with slashes is not.
    const Case cases[] = {
        {"numeric code", Reply::json(Envelope("9000", R"({"servertime":"2026-12-20 10:11:12"})")),
         true},
        {"date only", Reply::json(Envelope("\"9000\"", R"({"servertime":"2026-12-20"})")), true},
        {"other date separator",
         Reply::json(Envelope("9000", R"({"servertime":"2026/12/20 10:11:12"})")), false},
        {"not a date", Reply::json(Envelope("9000", R"({"servertime":"soon"})")), false},
        {"time absent", Reply::json(Envelope("9000", "{}")), false},
        {"failure code", Reply::json(Envelope("\"5000\"", R"({"servertime":"2026-12-20"})")), false,
         "5000"},
        {"expired token", Reply::json(Envelope("4003", "{}")), false, "4003"},
        {"not JSON", Reply::http(200, "OK", "Service Unavailable", "text/plain"), false},
        {"server error", Reply::http(503, "Service Unavailable", ""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script({c.reply});
        // A value no reply here yields, so any change shows that the output was written, which
        // must happen on success alone.
        plat::DateTime t = -1;
        // Old text that GetTime has to clear, whatever the outcome.
        std::string refused = "left over";
        EXPECT_EQ(run.GetTime(t, &refused), c.ok);
        EXPECT_EQ(t != -1, c.ok);
        EXPECT_EQ(refused, c.refusedCode);
        EXPECT_EQ(lastRequest().field("method"), "korvanthel.auth.getservertime");
    }
}

TEST_F(RunClassTest, GetTimeReturnsTheServerTime) {
    server.script({Reply::json(Envelope("9000", R"({"servertime":"2026-12-20 10:11:12"})"))});
    plat::DateTime t = 0;
    ASSERT_TRUE(run.GetTime(t));
    EXPECT_EQ(plat::formatDateTime(t), "2026-12-20 10:11:12");
}

// Unlike an empty code in GetToken, an empty token does not hold the request back; judging it is
// left to the server.
TEST_F(RunClassTest, GetTimeWithEmptyTokenStillAsks) {
    TRunPara p = run.RunPara();
    p.sToken.clear();
    run.SetRunPara(p);
    server.script({Reply::json(Envelope("9000", R"({"servertime":"2026-12-20 10:11:12"})"))});
    plat::DateTime t = 0;
    EXPECT_TRUE(run.GetTime(t));
    EXPECT_EQ(lastRequest().field("app_auth_token"), "");
}

TEST(RunClass, GetTimeUnreachableServerIsFalse) {
    TAppRunClass run("/nonexistent/SYSTEM.INI");
    int port = 0;
    {
        // Opened just to learn a port number and closed at the end of the block, so that nothing
        // listens there when the call is made.
        test::ScriptedServer closed;
        port = closed.port();
    }
    run.SetRunPara({"", "t", "", "a", "k", "http://127.0.0.1:" + std::to_string(port) + "/"});
    // Neither the start value nor a likely time, so the last check shows that a failed call does
    // not touch it.
    plat::DateTime t = 7;
    EXPECT_FALSE(run.GetTime(t));
    EXPECT_EQ(t, 7);
}

// ---------------------------------------------------------------------------------------------
// Device registry

const char* const kTwoStations = R"({"public_response":{"code":"9000"},"private_response":{
 "group_list":[
  {"groupcode":1,"groupname":"热菜档","devices_list":[
    {"devicecode":"11","devicename":"保温台1","devicestate":"1","dishcode":"3005",
     "dishname":"宫保鸡丁","dishprice":28.5,"makecount":null,"inventorycount":"7"},
    {"devicecode":12,"devicename":"保温台2","devicestate":0,"dishcode":"","dishname":"",
     "dishprice":null,"makecount":2.5,"inventorycount":3.5}]},
  {"groupcode":"G2","groupname":"凉菜档","devices_list":[
    {"devicecode":"21","devicename":"D21","devicestate":"1","dishcode":"1","dishname":"拍黄瓜",
     "dishprice":"12.00","makecount":4294967301,"inventorycount":-1}]}]}})";

class RegistryTest : public RunClassTest {
protected:
    // The registry sends its requests with the url and token that the fixture stored in run.
    Tdevices& reg() { return *run.Fdevices; }
};

TEST_F(RegistryTest, FillsStationsAndDevices) {
    server.script({Reply::json(kTwoStations)});
    ASSERT_TRUE(reg().GetFromHttpPost());
    EXPECT_EQ(lastRequest().field("method"), "korvanthel.devices.list");
    EXPECT_EQ(lastRequest().field("app_auth_token"), "tok-1");
    EXPECT_EQ(lastRequest().field("biz_content"), "");

    // Station codes are kept as text; the first one is sent as the number 1.
    ASSERT_EQ(reg().GroupList().size(), 2u);
    EXPECT_EQ(reg().GroupList()[0].groupcode, "1");
    EXPECT_EQ(reg().GroupList()[0].groupname, "热菜档");
    EXPECT_EQ(reg().GroupList()[1].groupcode, "G2");

    // The devices of all stations share one list in the order of the reply, and each carries the
    // code and name of its station.
    const std::vector<TdeviceItem>& d = reg().DeviceList();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].devicecode, "11");
    EXPECT_EQ(d[0].devicename, "保温台1");
    EXPECT_EQ(d[0].dishname, "宫保鸡丁");
    EXPECT_EQ(d[0].dishprice, "28.5");
    // A null count becomes 0, while the null price of the next device is kept as the word null.
    EXPECT_EQ(d[0].makecount, 0);
    EXPECT_EQ(d[0].inventorycount, 7);
    EXPECT_EQ(d[0].groupname, "热菜档");
    EXPECT_EQ(d[0].groupcode, "1");
    EXPECT_EQ(d[1].devicecode, "12");
    EXPECT_EQ(d[1].devicestate, "0");
    EXPECT_EQ(d[1].dishprice, "null");
    // Halves are rounded to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(d[1].makecount, 2);
    EXPECT_EQ(d[1].inventorycount, 4);
    EXPECT_EQ(d[2].dishprice, "12.00");
    // The reply says 4294967301, which is 2 to the power of 32 plus 5; the low 32 bits, 5, are
    // what is kept.
    EXPECT_EQ(d[2].makecount, 5);
    EXPECT_EQ(d[2].inventorycount, -1);
    EXPECT_EQ(d[2].groupcode, "G2");
}

// Two stations and three devices are added by each call, so the second brings the lists to 4 and 6
// and repeats device 11 at index 3. A caller that wants a fresh list has to call Clear first.
TEST_F(RegistryTest, AppendsAgainWithoutClearAndClearEmptiesBoth) {
    server.script({Reply::json(kTwoStations)});
    ASSERT_TRUE(reg().GetFromHttpPost());
    ASSERT_TRUE(reg().GetFromHttpPost());
    EXPECT_EQ(reg().GroupList().size(), 4u);
    EXPECT_EQ(reg().DeviceList().size(), 6u);
    EXPECT_EQ(reg().DeviceList()[3].devicecode, "11");
    reg().Clear();
    EXPECT_TRUE(reg().GroupList().empty());
    EXPECT_TRUE(reg().DeviceList().empty());
    reg().Clear();
    EXPECT_TRUE(reg().DeviceList().empty());
}

TEST_F(RegistryTest, FalseOrRaisedWithoutAppending) {
    struct Case {
        const char* name;
        Reply reply;
        bool raises;
    };
    // Cut-off JSON and a failure code come back as false, while a page that is no JSON and an HTTP
    // error raise. Callers have to be ready for both.
    const Case cases[] = {
        {"cut-off JSON", Reply::json(R"({"public_response":)"), false},
        {"failure code", Reply::json(Envelope("\"9001\"", R"({"group_list":[]})")), false},
        {"html page", Reply::http(200, "OK", "<html></html>", "text/html"), true},
        {"server error", Reply::http(500, "Oops", ""), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script({c.reply});
        if (c.raises) {
            EXPECT_ANY_THROW(reg().GetFromHttpPost());
        } else {
            EXPECT_FALSE(reg().GetFromHttpPost());
        }
        // Nothing is cleared between the cases, so a single entry added by one would fail here and
        // in those after it.
        EXPECT_TRUE(reg().GroupList().empty());
        EXPECT_TRUE(reg().DeviceList().empty());
    }
}

TEST_F(RegistryTest, EmptyListsAreSuccess) {
    server.script({Reply::json(Envelope(
        "9000", R"({"group_list":[{"groupcode":"1","groupname":"A","devices_list":[]}]})"))});
    EXPECT_TRUE(reg().GetFromHttpPost());
    EXPECT_EQ(reg().GroupList().size(), 1u);
    EXPECT_TRUE(reg().DeviceList().empty());

    server.script({Reply::json(Envelope("9000", R"({"group_list":[]})"))});
    EXPECT_TRUE(reg().GetFromHttpPost());
    // Still the station of the first reply: an empty list adds nothing and removes nothing.
    EXPECT_EQ(reg().GroupList().size(), 1u);
}

TEST_F(RegistryTest, ErrorMidwayKeepsWhatWasAppended) {
    // The second device breaks off after devicestate, so reading its dish code raises.
    server.script({Reply::json(Envelope("9000", R"({"group_list":[
        {"groupcode":"1","groupname":"A","devices_list":[
          {"devicecode":"11","devicename":"n","devicestate":"1","dishcode":"d","dishname":"x",
           "dishprice":1,"makecount":1,"inventorycount":1},
          {"devicecode":"12","devicename":"n","devicestate":"1"}]}]})"))});
    EXPECT_THROW(reg().GetFromHttpPost(), plat::JsonError);
    // The station and the complete first device stay, and the incomplete one is not added. A retry
    // without Clear would therefore list device 11 twice.
    ASSERT_EQ(reg().GroupList().size(), 1u);
    ASSERT_EQ(reg().DeviceList().size(), 1u);
    EXPECT_EQ(reg().DeviceList()[0].devicecode, "11");
}

TEST_F(RegistryTest, InvalidUtf8BecomesReplacementCharacters) {
    // The literal is split after the bad byte because B is a hex digit and would otherwise be read
    // as part of the escape.
    server.script(
        {Reply::http(200, "OK",
                     Envelope("9000",
                              "{\"group_list\":[{\"groupcode\":\"1\",\"groupname\":\"A\xff"
                              "B\",\"devices_list\":[]}]}"),
                     "application/json; charset=utf-8")});
    ASSERT_TRUE(reg().GetFromHttpPost());
    // The single byte FF becomes the three bytes of U+FFFD, and the letters on either side
    // survive.
    EXPECT_EQ(reg().GroupList()[0].groupname,
              "A\xEF\xBF\xBD"
              "B");
}

}  // namespace
