// The reference kitchen server, run in-process on a free loopback port and spoken to by the
// terminal's own client code.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kitchen-server/command_line.h"
#include "kitchen-server/faults.h"
#include "kitchen-server/kitchen_server.h"
#include "kitchen-server/methods.h"
#include "kitchen-server/provisioning.h"
#include "kitchen-server/service.h"
#include "kitchen-server/store.h"
#include "platform/datetime.h"
#include "platform/digest.h"
#include "platform/form.h"
#include "platform/http.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "server/uVar.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

// posix_spawn takes the child's environment as an argument; start() hands it this process's own.
extern char** environ;

namespace {

namespace codes = kitchen::codes;
using plat::json::Kind;
using plat::json::Node;
using plat::json::Value;
using ::testing::HasSubstr;
using ::testing::Not;

using Fields = std::vector<std::pair<std::string, std::string>>;

// The media type of a signed call. MalformedFormsGetAFailureEnvelope shows that another type, or
// none at all, is answered with kBadRequest.
constexpr const char* kForm = "application/x-www-form-urlencoded";

// Turns a local wall-clock time into a time_t. The tm structure counts years from 1900 and months
// from 0, so March 2024 goes in as 124 and 2; tm_isdst = -1 leaves the question of summer time to
// mktime. Working in local time keeps expected texts such as 2024-03-15 09:30:05 independent of
// the machine's time zone.
std::time_t localInstant(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Gives the permission bits alone, so that the result compares with octal values such as 0600. A
// failed stat is reported and reads as 0, because st starts zeroed.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// The nine signed fields of a call, in signing order.
Fields nineFields(const kitchen::Credentials& c, std::string method, std::string token,
                  std::string content) {
    // The positions matter: signedFields() signs in this order, and
    // MalformedFormsGetAFailureEnvelope changes sign_type at index 4 and biz_content at index 8 by
    // number. The timestamp equals the fixture's clock at the start of a test.
    return {{"app_id", c.appId},
            {"method", std::move(method)},
            {"format", "JSON"},
            {"charset", "utf-8"},
            {"sign_type", "sha1"},
            {"timestamp", "2024-03-15 09:30:05"},
            {"version", "1.0"},
            {"app_auth_token", std::move(token)},
            {"biz_content", std::move(content)}};
}

// The nine fields followed by their signature, for values without line breaks: the signed text
// is then just the "name=value" lines one after another, followed by the key.
Fields signedFields(Fields nine, const std::string& key) {
    // The pairs are joined without a separator and before any percent-encoding: app_id=a and
    // method=b are signed as app_id=amethod=b plus the key. The signature lands at index 9, behind
    // the nine fields.
    std::string text;
    for (const auto& [name, value] : nine) {
        text += name + "=" + value;
    }
    nine.emplace_back("sign", plat::sha1Hex(text + key));
    return nine;
}

// Both names and values are escaped, so a & or = inside a value cannot split a field. An empty
// list gives an empty body, which AdminRequestFlipsTheSwitchesAtRunTime uses as a request without
// switches.
std::string encode(const Fields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += (body.empty() ? "" : "&") + plat::formEncode(name) + "=" + plat::formEncode(value);
    }
    return body;
}

// Looks at the code alone. Where a refusal is expected, failureCode() is the better choice because
// it checks the rest of the envelope as well.
std::string codeOf(const Value& reply) {
    return Node(&reply)["public_response"]["code"].text();
}

// The code of a failure envelope, after checking the envelope's shape: a reason and an empty
// private part.
std::string failureCode(const Value& reply) {
    const Node root(&reply);
    EXPECT_FALSE(root["public_response"]["msg"].text().empty());
    EXPECT_EQ(root["private_response"].text(), "{}");
    return root["public_response"]["code"].text();
}

// Text that does not parse fails the test but still returns an empty Value, so the caller runs on
// and reports its own mismatch too.
Value readJson(const std::string& text) {
    const std::optional<plat::json::Document> v = plat::json::read(text);
    EXPECT_TRUE(v) << text;
    return v ? v->root() : Value();
}

// A bare loopback connection that reads the reply as it comes, for replies that the terminal's
// client would wait out.
class RawConnection final {
public:
    // A failed connect raises nothing here: connected_ stays false and send() then returns false,
    // which the tests assert.
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { hangUp(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Loops because the socket may take only part of the bytes at a time. MSG_NOSIGNAL turns a
    // connection closed by the peer into an error return; the SIGPIPE sent otherwise would end the
    // test program.
    bool send(std::string_view bytes) {
        while (connected_ && !bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return connected_;
    }

    // Reads into received for up to wait, or until enough() holds or the server closes.
    void readFor(std::chrono::milliseconds wait, const std::function<bool()>& enough = nullptr) {
        // The end is fixed before the first read, so bytes that keep trickling in cannot stretch
        // the wait. enough() is asked before each read, so bytes from an earlier call can satisfy
        // it at once.
        const auto end = std::chrono::steady_clock::now() + wait;
        while (!closed && !(enough && enough())) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // poll takes a negative time as no limit at all, so an expired wait has to return
            // before poll is called.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return;
            }
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // Zero is an orderly close by the server; an error such as a reset counts as closed
            // too.
            if (n <= 0) {
                closed = true;
                return;
            }
            received.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Tests call this early and the destructor calls it again. Setting fd_ to -1 keeps the second
    // call from closing a descriptor number that may belong to something else by then.
    void hangUp() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    std::string received;
    bool closed = false;  // by the server

private:
    int fd_;
    bool connected_ = false;
};

// The server in-process on a free port with a clock the test sets, and the terminal's run-time
// context pointed at it with the demo application's id and key but no token yet.
class KitchenServerTest : public ::testing::Test {
protected:
    KitchenServerTest()
        : store(dir.file("kitchen.db")), server(store, faults, [this] { return now.load(); }) {
        server.allowAdmin(true);
        // Port 0 lets the system choose, so server.url() is right only after this call, and the
        // run parameters that carry it have to be set later.
        server.start(0);
        credentials = store.demoCredentials();
        run.SetRunPara(
            {credentials.authCode, "", "", credentials.appId, credentials.signKey, server.url()});
        AppRunClass = &run;
    }
    // run is a member and goes with the fixture, so the global pointer is cleared first and does
    // not outlive what it points at.
    ~KitchenServerTest() override { AppRunClass = nullptr; }

    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }

    // A token through the terminal's own exchange, which also keeps it in the run parameters.
    std::string login() {
        // ASSERT macros cannot be used in a function that returns a value, so a failed exchange is
        // recorded and whatever token the run parameters hold is returned.
        EXPECT_TRUE(run.GetToken(credentials.authCode, server.url()));
        return run.RunPara().sToken;
    }

    // One call through the terminal's signed request.
    Value call(std::string_view method, const std::string& token, const std::string& content = "") {
        // The application id and the signing key come from the current run parameters.
        // RefusedCallsGetAFailureEnvelope sends wrong ones by changing those parameters before it
        // calls.
        std::string out;
        run.Info_POSt(out, server.url(), std::string(method), token, content);
        return readJson(out);
    }

    // Sends the body as it stands, neither signed nor escaped here, so a test can post forms that
    // are broken on purpose.
    Value postRaw(const std::string& body, const std::string& contentType = kForm,
                  const std::string& path = "/") {
        plat::HttpClient http;
        http.contentType = contentType;
        return readJson(http.post(url(path), body));
    }

    Value admin(const Fields& switches) { return postRaw(encode(switches), kForm, "/__admin"); }

    // The admin reply's private_response, through a switch that changes nothing the test uses.
    Value adminState() {
        // An admin request without any switch is refused, so one has to be sent. Clearing
        // kDishesList also removes a fault set on that method: a test that sets one there must not
        // call this or awaitAdminState().
        const Value reply = admin({{"clear", std::string(kitchen::kDishesList)}});
        EXPECT_EQ(codeOf(reply), codes::kSuccess);
        return Node(&reply)["private_response"].value();
    }

    // Waits until the admin reply's private_response satisfies done; false when it never does.
    bool awaitAdminState(const std::function<bool(const Node&)>& done) {
        // Up to 500 looks with 20 ms between them give about ten seconds, plus the time of the
        // requests themselves.
        for (int i = 0; i < 500; ++i) {
            // The Node handed to done points into state, which lives for one round. What is needed
            // later has to be copied out, as the trickled_ms poll does.
            const Value state = adminState();
            if (done(Node(&state))) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // A signed call of method without content as HTTP/1.0 request bytes.
    std::string signedRequest(std::string_view method, const std::string& token) const {
        // The body is built first because Content-Length has to give its size after
        // percent-encoding. An HTTP/1.0 request without keep-alive also means that the connection
        // ends with the reply.
        const std::string body = encode(signedFields(
            nineFields(credentials, std::string(method), token, ""), credentials.signKey));
        return "POST / HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: " + std::string(kForm) +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // The body of a call as the terminal receives it.
    std::string rawCall(std::string_view method, const std::string& token) {
        std::string out;
        run.Info_POSt(out, server.url(), std::string(method), token, "");
        return out;
    }

    // Fetches the stations afresh, so the caller sees the store as it is now. The pointer leads
    // into devices, which the next call replaces, so it has to be used at once. An unknown code
    // records a failure and returns null; callers pass codes of the demo kitchen.
    const kitchen::DeviceRecord* device(const std::string& code) {
        devices = store.stations();
        for (const kitchen::StationRecord& s : devices) {
            for (const kitchen::DeviceRecord& d : s.devices) {
                if (d.code == code) {
                    return &d;
                }
            }
        }
        ADD_FAILURE() << "no device " << code;
        return nullptr;
    }

    // The order of these members matters. The folder, the clock, the store and the switches are
    // built before the server that works with them and are destroyed after it.
    test::TempDir dir;
    // Atomic because the server's threads read the clock while the test may be moving it.
    std::atomic<std::time_t> now{localInstant(2024, 3, 15, 9, 30, 5)};
    kitchen::Store store;
    kitchen::FaultSwitches faults;
    kitchen::KitchenServer server;
    kitchen::Credentials credentials;
    TAppRunClass run{dir.file("SYSTEM.INI")};
    std::vector<kitchen::StationRecord> devices;
};

// ---------------------------------------------------------------------------------------------
// Authorisation and server time

TEST_F(KitchenServerTest, TokenExchangeThenServerTimeWithTheNewToken) {
    const std::string token = login();
    EXPECT_EQ(token.size(), 32u);

    plat::DateTime t = 0;
    ASSERT_TRUE(run.GetTime(t));
    EXPECT_EQ(plat::formatDateTime(t), "2024-03-15 09:30:05");

    // A second exchange gives a new token; the first one stays good.
    EXPECT_NE(login(), token);
    EXPECT_EQ(codeOf(call(kitchen::kServerTime, token)), codes::kSuccess);
}

TEST_F(KitchenServerTest, TokenRequestNeedsTheProvisionedCodeInReadableContent) {
    EXPECT_FALSE(run.GetToken("00000000", server.url()));
    // The first content is readable but carries a wrong code; the next two are empty or lack
    // app_auth_code. The two result codes keep a wrong secret apart from an unreadable request.
    EXPECT_EQ(failureCode(call(kitchen::kAuthToken, "", R"({"app_auth_code":"00000000",})")),
              codes::kBadAuthCode);
    EXPECT_EQ(failureCode(call(kitchen::kAuthToken, "", "")), codes::kBadContent);
    EXPECT_EQ(failureCode(call(kitchen::kAuthToken, "", R"({"code":"1",})")), codes::kBadContent);
    // Standard JSON, without the terminal's trailing comma, is read as well.
    const std::string content = R"({"app_auth_code":")" + credentials.authCode + R"("})";
    EXPECT_EQ(codeOf(call(kitchen::kAuthToken, "", content)), codes::kSuccess);
}

TEST_F(KitchenServerTest, CodeWithQuotesBackslashesAndCommasIsExchanged) {
    // Quotes, backslashes, commas and braces have a meaning in the JSON around the code, and the
    // last character takes several bytes. The exchange works only when writer and reader agree on
    // the escaping.
    const std::string code = R"(a"b\c,}码)";
    store.addAuthCode(credentials.appId, code);
    EXPECT_TRUE(run.GetToken(code, server.url()));
}

TEST_F(KitchenServerTest, TokensExpireAYearAfterIssue) {
    const std::string token = login();
    // Takes the lifetime from both sides: 364 days after the issue the token is good, and two more
    // days make 366, which is past a year. The boundary itself is not tested.
    now += 364 * 24 * 3600;
    EXPECT_EQ(codeOf(call(kitchen::kServerTime, token)), codes::kSuccess);
    now += 2 * 24 * 3600;
    EXPECT_EQ(failureCode(call(kitchen::kServerTime, token)), codes::kBadToken);
    // The terminal's own code has to treat the refusal as a failed fetch too.
    EXPECT_FALSE(run.Fdevices->GetFromHttpPost());
}

// ---------------------------------------------------------------------------------------------
// Request checks

TEST_F(KitchenServerTest, RefusedCallsGetAFailureEnvelope) {
    const std::string token = login();
    // What a case may spoil: para for the key and application id that sign the call, method and
    // token for its arguments. Each case starts from a fresh good copy, so changes do not add up.
    struct CallParts {
        TRunPara para;
        std::string method;
        std::string token;
    };
    struct Case {
        const char* name;
        std::function<void(CallParts&)> change;
        std::string_view code;
    };
    const Case cases[] = {
        {"wrong signing key", [](CallParts& c) { c.para.signKey += "x"; }, codes::kBadSignature},
        {"no signing key", [](CallParts& c) { c.para.signKey.clear(); }, codes::kBadSignature},
        {"unknown app id", [](CallParts& c) { c.para.appId = "nobody"; }, codes::kUnknownApp},
        {"unknown token", [](CallParts& c) { c.token = std::string(32, 'a'); }, codes::kBadToken},
        {"no token", [](CallParts& c) { c.token.clear(); }, codes::kBadToken},
        {"unknown method", [](CallParts& c) { c.method = "korvanthel.dishs.delete"; },
         codes::kUnknownMethod},
    };
    const TRunPara good = run.RunPara();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallParts parts{good, std::string(kitchen::kServerTime), token};
        c.change(parts);
        run.SetRunPara(parts.para);
        EXPECT_EQ(failureCode(call(parts.method, parts.token)), c.code);
    }
    // The same call succeeds once the good parameters are back, so the refusals came from the
    // changed parts and did not use up the token.
    run.SetRunPara(good);
    EXPECT_EQ(codeOf(call(kitchen::kServerTime, token)), codes::kSuccess);
}

TEST_F(KitchenServerTest, SignatureCoversTheValuesAsTheTerminalSignsThem) {
    const std::string token = login();
    // Each content goes out percent-encoded and is signed raw, CR LF pairs removed.
    const char* const contents[] = {
        "",         "a=b&c=d",  "plus+ and %25", "line\r\nbreak", "\r\n\r\n",
        "lone\rcr", "lone\nlf", "cr\r\r\nlf",    "中文内容",      R"({"k":"v"})",
    };
    // Success means that the server rebuilt the very text the terminal signed. "line\r\nbreak" is
    // signed as "linebreak", while a lone CR or LF stays in; taking the pair out of "cr\r\r\nlf"
    // leaves one CR behind.
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        EXPECT_EQ(codeOf(call(kitchen::kServerTime, token, content)), codes::kSuccess);
    }
    // Far above the few kilobytes at which the HTTP library refuses form bodies of its own.
    EXPECT_EQ(codeOf(call(kitchen::kServerTime, token, std::string(100000, '&'))), codes::kSuccess);
}

TEST_F(KitchenServerTest, MalformedFormsGetAFailureEnvelope) {
    const std::string token = login();
    const Fields good = signedFields(
        nineFields(credentials, std::string(kitchen::kServerTime), token, ""), credentials.signKey);
    // Shows that the untouched form is accepted, so each refusal below is due to its one change.
    ASSERT_EQ(codeOf(postRaw(encode(good))), codes::kSuccess);

    // Drops each of the ten fields in turn, the signature included. The message has to name the
    // missing one, which tells a lost field from a damaged form.
    for (std::size_t i = 0; i < good.size(); ++i) {
        SCOPED_TRACE(good[i].first);
        Fields missing = good;
        missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(i));
        const Value reply = postRaw(encode(missing));
        EXPECT_EQ(failureCode(reply), codes::kBadRequest);
        EXPECT_THAT(Node(&reply)["public_response"]["msg"].text(), HasSubstr(good[i].first));
    }

    // None of these forms is signed again. The first two changes therefore break the match with
    // the signature, and the third shows that the case of the hex digits counts.
    Fields tampered = good;
    tampered[8].second = "{}";
    Fields otherSignType = good;
    otherSignType[4].second = "md5";
    Fields upperCaseSign = good;
    for (char& ch : upperCaseSign[9].second) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    struct Case {
        const char* name;
        std::string body;
        std::string contentType;
        std::string_view code;
    };
    // The explicit length in the binary case keeps its leading NUL, at which a plain C string
    // would end. The escape and duplicate cases add one pair to a good form, so that pair is all
    // that is wrong, and the last body is a single byte over the cap.
    const Case cases[] = {
        {"empty body", "", kForm, codes::kBadRequest},
        {"separators only", "&&=&", kForm, codes::kBadRequest},
        {"bad escape", encode(good) + "&x=%G1", kForm, codes::kBadRequest},
        {"cut escape", encode(good) + "&x=%4", kForm, codes::kBadRequest},
        {"binary", std::string("\0\xff\x01=\x80&", 6), kForm, codes::kBadRequest},
        {"duplicate field", encode(good) + "&version=1.0", kForm, codes::kBadRequest},
        {"JSON body", R"({"app_id":"x"})", "application/json", codes::kBadRequest},
        {"no content type", encode(good), "", codes::kBadRequest},
        {"content changed after signing", encode(tampered), kForm, codes::kBadSignature},
        {"other sign type", encode(otherSignType), kForm, codes::kBadSignature},
        {"upper-case signature", encode(upperCaseSign), kForm, codes::kBadSignature},
        {"body over the cap", std::string(kitchen::kMaxBodyBytes + 1, 'a'), kForm,
         codes::kTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureCode(postRaw(c.body, c.contentType)), c.code);
    }
    // Form parameters are fine on the media type, and any path is the endpoint.
    EXPECT_EQ(
        codeOf(postRaw(encode(good), "Application/X-WWW-Form-Urlencoded; charset=utf-8", "/api")),
        codes::kSuccess);
}

TEST_F(KitchenServerTest, OnlyPostIsServedAndRepliesAreUtf8Json) {
    // A client of its own gives access to status and headers, which postRaw() and call() do not
    // pass on.
    httplib::Client client("127.0.0.1", server.port());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const std::pair<const char*, std::function<httplib::Result()>> requests[] = {
        {"GET", [&] { return client.Get("/"); }},
        {"PUT", [&] { return client.Put("/", "a=b", kForm); }},
        {"DELETE", [&] { return client.Delete("/api"); }},
        {"OPTIONS", [&] { return client.Options("/"); }},
    };
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        const httplib::Result res = request();
        // A Result is false after a transport error and must not be dereferenced then, so this
        // stops the test before the checks below.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 405);
        EXPECT_EQ(res->get_header_value("Allow"), "POST");
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(failureCode(readJson(res->body)), codes::kNotPost);
    }

    const std::string token = login();
    const httplib::Result res = client.Post(
        "/",
        encode(signedFields(nineFields(credentials, std::string(kitchen::kDevicesList), token, ""),
                            credentials.signKey)),
        kForm);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_THAT(res->body, HasSubstr("\"热菜档\""));
}

TEST_F(KitchenServerTest, PortIsHeldUntilStopThenFreeAtOnce) {
    const std::string token = login();
    const int port = server.port();
    kitchen::KitchenServer second(store, faults);
    // The port is taken, and start() has to say so by throwing. The call after it shows that the
    // attempt did not disturb the server that holds the port.
    EXPECT_THROW(second.start(port), std::runtime_error);
    EXPECT_EQ(codeOf(call(kitchen::kServerTime, token)), codes::kSuccess);

    // A restart takes the same port over the connections just closed.
    server.stop();
    // The new server works on the same store, so the token issued before the restart stays good,
    // and the old port keeps the terminal's url right.
    kitchen::KitchenServer restarted(store, faults, [this] { return now.load(); });
    ASSERT_EQ(restarted.start(port), port);
    EXPECT_EQ(codeOf(call(kitchen::kServerTime, token)), codes::kSuccess);
}

// ---------------------------------------------------------------------------------------------
// Device list, dish list, assignment

TEST_F(KitchenServerTest, DeviceListIsReadByTheRegistryWithNamesIntact) {
    login();
    ASSERT_TRUE(run.Fdevices->GetFromHttpPost());
    const std::vector<TgroupItem>& groups = run.Fdevices->GroupList();
    const std::vector<TdeviceItem>& list = run.Fdevices->DeviceList();

    std::vector<std::string> names;
    for (const TgroupItem& g : groups) {
        names.push_back(g.groupname);
    }
    EXPECT_THAT(names, ::testing::ElementsAre("热菜档", "凉菜档", "面点档", "汤羹档", "烧腊档"));

    // The registry holds exactly what the store holds, in the store's order.
    std::size_t at = 0;
    // Walks the store's stations and the registry's flat list side by side, with at moving on by
    // one for each device. The ASSERT catches a list that is too short, and the check after the
    // loops one that is too long.
    for (const kitchen::StationRecord& s : store.stations()) {
        EXPECT_GE(s.devices.size(), 4u);
        EXPECT_LE(s.devices.size(), 8u);
        for (const kitchen::DeviceRecord& d : s.devices) {
            ASSERT_LT(at, list.size());
            const TdeviceItem& item = list[at++];
            SCOPED_TRACE(d.code);
            EXPECT_EQ(item.groupcode, s.code);
            EXPECT_EQ(item.groupname, s.name);
            EXPECT_EQ(item.devicecode, d.code);
            EXPECT_GT(std::stoi(item.devicecode), 0);
            EXPECT_EQ(item.devicename, "保温台" + d.code);
            EXPECT_EQ(item.devicestate, d.online ? "1" : "0");
            EXPECT_EQ(item.dishcode, d.dishCode);
            EXPECT_EQ(item.dishname, d.dishName);
            // A missing count in the store arrives as 0 in the registry, so no count and a count
            // of zero look alike on the terminal's side.
            EXPECT_EQ(item.makecount, d.makeCount.value_or(0));
            EXPECT_EQ(item.inventorycount, d.inventoryCount);
        }
    }
    EXPECT_EQ(at, list.size());

    // The comparison above would also pass for a kitchen where all devices are alike. These counts
    // make sure that the demo data has a device that is offline, one without a dish, one at the
    // market price and one at a fixed price. A JSON null price reads as the text "null".
    const auto count = [&](const std::function<bool(const TdeviceItem&)>& f) {
        return std::count_if(list.begin(), list.end(), f);
    };
    EXPECT_GT(count([](const TdeviceItem& d) { return d.devicestate == "0"; }), 0);
    EXPECT_GT(count([](const TdeviceItem& d) {
                  return d.dishcode.empty() && d.dishname.empty() && d.dishprice == "null";
              }),
              0);
    EXPECT_GT(
        count([](const TdeviceItem& d) { return !d.dishcode.empty() && d.dishprice == "时价"; }),
        0);
    EXPECT_GT(count([](const TdeviceItem& d) { return d.dishprice == "22.00"; }), 0);
}

TEST_F(KitchenServerTest, DeviceListMembersHaveTheirJsonTypes) {
    // Reads the JSON itself, because the registry's typed fields no longer show whether a member
    // came as a string, a number or null.
    const Value reply = call(kitchen::kDevicesList, login());
    ASSERT_EQ(codeOf(reply), codes::kSuccess);
    for (const Node& group : Node(&reply)["private_response"]["group_list"].entries()) {
        EXPECT_EQ(group["groupcode"].value().kind(), Kind::String);
        for (const Node& d : group["devices_list"].entries()) {
            SCOPED_TRACE(d["devicecode"].text());
            EXPECT_THAT(d["devicestate"].text(), ::testing::AnyOf("0", "1"));
            EXPECT_EQ(d["devicestate"].value().kind(), Kind::String);
            // Two decimals as a till prints them, "时价" at the market price, null without a dish.
            if (d["dishcode"].text().empty()) {
                EXPECT_EQ(d["dishprice"].value().kind(), Kind::Null);
            } else {
                EXPECT_THAT(d["dishprice"].text(),
                            ::testing::MatchesRegex("时价|[0-9]+\\.[0-9][0-9]"));
            }
            // A device without a dish has no make count, so null is allowed here, while
            // inventorycount has to be a number even then.
            EXPECT_THAT(d["makecount"].value().kind(), ::testing::AnyOf(Kind::Integer, Kind::Null));
            EXPECT_EQ(d["inventorycount"].value().kind(), Kind::Integer);
        }
    }
}

TEST_F(KitchenServerTest, DishListCountsEqualItsListsAndCodesHangTogether) {
    const Value reply = call(kitchen::kDishesList, login());
    ASSERT_EQ(codeOf(reply), codes::kSuccess);
    const Node p = Node(&reply)["private_response"];
    // Each name stands for two members: "dish" gives dishcount and dishlist.
    for (const char* list : {"dishclass", "dishsubclass", "dish"}) {
        SCOPED_TRACE(list);
        const Node n = p[std::string(list) + "count"];
        EXPECT_EQ(n.value().kind(), Kind::Integer);
        EXPECT_EQ(static_cast<std::size_t>(n.integer()), p[std::string(list) + "list"].length());
    }
    EXPECT_EQ(p["dishclasscount"].integer(), 6);
    EXPECT_GE(p["dishcount"].integer(), 50);

    std::map<std::string, int> subclassesOfClass;
    for (const Node& c : p["dishclasslist"].entries()) {
        // Each class starts at zero, so one without subclasses stays in the map and fails the
        // lower bound below.
        subclassesOfClass[c["dishclasscode"].text()] = 0;
        EXPECT_FALSE(c["dishclassname"].text().empty());
    }
    std::map<std::string, std::string> classOfSubclass;
    for (const Node& s : p["dishsubclasslist"].entries()) {
        // Asked with count() before the increment, because operator[] would quietly create an
        // entry for an unknown class.
        EXPECT_EQ(subclassesOfClass.count(s["dishclasscode"].text()), 1u);
        ++subclassesOfClass[s["dishclasscode"].text()];
        classOfSubclass[s["dishsubclasscode"].text()] = s["dishclasscode"].text();
    }
    for (const auto& [code, n] : subclassesOfClass) {
        SCOPED_TRACE(code);
        EXPECT_GE(n, 2);
        EXPECT_LE(n, 4);
    }
    int withoutSubclass = 0;
    for (const Node& d : p["dishlist"].entries()) {
        SCOPED_TRACE(d["dishcode"].text());
        const std::string subclass = d["dishsubclasscode"].text();
        if (subclass.empty()) {
            ++withoutSubclass;
        } else {
            // operator[] gives an empty string for an unknown subclass, which then fails to match
            // the dish's class code.
            EXPECT_EQ(classOfSubclass[subclass], d["dishclasscode"].text());
        }
        EXPECT_THAT(d["dishprice"].text(), ::testing::MatchesRegex("时价|[0-9]+\\.[0-9][0-9]"));
    }
    // Makes sure the data really holds the case of a dish that hangs on a class alone.
    EXPECT_GT(withoutSubclass, 0);
}

TEST_F(KitchenServerTest, AssignmentUpdatesTheDeviceInTheDeviceList) {
    const std::string token = login();
    // The device has no dish at the start, so the dish found later can only come from this
    // assignment.
    ASSERT_TRUE(device("106")->dishCode.empty());
    const Value reply = call(kitchen::kSetDeviceDish, token,
                             R"({"devicedish":[{"devicecode":"106","dishcode":"3005"}]})");
    ASSERT_EQ(codeOf(reply), codes::kSuccess);
    const Node answer = Node(&reply)["private_response"]["devicedish"].at(0);
    EXPECT_EQ(answer["devicecode"].text(), "106");
    EXPECT_EQ(answer["result"].text(), codes::kSuccess);

    ASSERT_TRUE(run.Fdevices->GetFromHttpPost());
    for (const TdeviceItem& d : run.Fdevices->DeviceList()) {
        if (d.devicecode == "106") {
            EXPECT_EQ(d.dishcode, "3005");
            EXPECT_EQ(d.dishname, "扬州炒饭");
            EXPECT_EQ(d.dishprice, "22.00");
            EXPECT_EQ(d.makecount, 0);
        }
    }
}

TEST_F(KitchenServerTest, AssignmentAnswersEachDeviceOnItsOwn) {
    const std::string token = login();
    // One good entry, then an unknown device, an unknown dish, an entry without a device code and
    // one without a dish code. The envelope reports success all the same; each outcome stands in
    // the entry's own result.
    const Value reply = call(kitchen::kSetDeviceDish, token,
                             R"({"devicedish":[{"devicecode":"101","dishcode":"1002"},)"
                             R"({"devicecode":"999","dishcode":"1002"},)"
                             R"({"devicecode":"102","dishcode":"0000"},)"
                             R"({"dishcode":"1002"},{"devicecode":"103"}]})");
    ASSERT_EQ(codeOf(reply), codes::kSuccess);
    struct Expected {
        const char* devicecode;
        std::string_view result;
        // Null where the message is not compared.
        const char* resultmsg;
    };
    const Expected expected[] = {
        {"101", codes::kSuccess, nullptr},         {"999", codes::kNoSuchDevice, "设备不存在"},
        {"102", codes::kNoSuchDish, "品项不存在"}, {"", codes::kNoSuchDevice, "设备不存在"},
        {"103", codes::kNoSuchDish, "品项不存在"},
    };
    const Node answers = Node(&reply)["private_response"]["devicedish"];
    // The answers come in the order of the request, so index i belongs to the same entry in both
    // lists. The length is asserted first to keep the loop within them.
    ASSERT_EQ(answers.length(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers.at(i)["devicecode"].text(), expected[i].devicecode);
        EXPECT_EQ(answers.at(i)["result"].text(), expected[i].result);
        if (expected[i].resultmsg) {
            EXPECT_EQ(answers.at(i)["resultmsg"].text(), expected[i].resultmsg);
        }
    }
    EXPECT_EQ(device("101")->dishName, "麻婆豆腐");
    // The refused entries left their devices alone: 102 and 103 keep the dishes they had before.
    EXPECT_EQ(device("102")->dishCode, "1003");
    EXPECT_EQ(device("103")->dishCode, "1007");
}

TEST_F(KitchenServerTest, UnreadableAssignmentIsRefusedWhole) {
    const std::string token = login();
    // Content of the wrong shape is refused as a whole, unlike a bad entry in a good list. The
    // last text is a valid list of assignments that only lacks the enclosing object.
    for (const char* content : {"", "{", R"({"devicedish":{}})", R"({"devicedish":"101"})",
                                R"([{"devicecode":"101","dishcode":"1002"}])"}) {
        SCOPED_TRACE(content);
        EXPECT_EQ(failureCode(call(kitchen::kSetDeviceDish, token, content)), codes::kBadContent);
    }
    EXPECT_EQ(device("101")->dishCode, "1001");
}

// ---------------------------------------------------------------------------------------------
// Fault switches

TEST_F(KitchenServerTest, DelayedMethodAnswersLate) {
    login();
    // Goes straight to the switches that the running server reads, without an admin request. The
    // text is the method, an equals sign and the delay in milliseconds.
    faults.apply(kitchen::parseFaultChange(kitchen::FaultChange::Kind::Delay,
                                           "korvanthel.auth.getservertime=300"));
    plat::DateTime t = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(run.GetTime(t));
    // Only the lower limit is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(KitchenServerTest, ForcedCodeReplacesTheMethod) {
    const std::string token = login();
    faults.apply(kitchen::parseFaultChange(kitchen::FaultChange::Kind::Fail,
                                           "korvanthel.devices.list=5001"));
    EXPECT_FALSE(run.Fdevices->GetFromHttpPost());
    EXPECT_EQ(failureCode(call(kitchen::kDevicesList, token)), "5001");
    plat::DateTime t = 0;
    // A switch belongs to one method, so a different call goes on as before.
    EXPECT_TRUE(run.GetTime(t));
}

TEST_F(KitchenServerTest, BrokenReplyIsNoJsonButTheMethodRan) {
    const std::string token = login();
    faults.apply(kitchen::parseFaultChange(kitchen::FaultChange::Kind::Broken,
                                           "korvanthel.dishs.setdevicedish"));
    std::string out;
    run.Info_POSt(out, server.url(), std::string(kitchen::kSetDeviceDish), token,
                  R"({"devicedish":[{"devicecode":"101","dishcode":"1002"}]})");
    // The body is not empty, so it is the JSON reader that has to refuse it and not some check for
    // a missing reply.
    EXPECT_FALSE(out.empty());
    EXPECT_FALSE(plat::json::read(out));
    EXPECT_EQ(device("101")->dishCode, "1002");

    faults.apply(kitchen::parseFaultChange(kitchen::FaultChange::Kind::Broken,
                                           "korvanthel.auth.getservertime"));
    plat::DateTime t = 0;
    EXPECT_FALSE(run.GetTime(t));
}

TEST_F(KitchenServerTest, AdminRequestFlipsTheSwitchesAtRunTime) {
    login();
    plat::DateTime t = 0;
    ASSERT_EQ(codeOf(admin({{"fail", "korvanthel.auth.getservertime=4999"},
                            {"broken", "korvanthel.dishs.list"}})),
              codes::kSuccess);
    EXPECT_FALSE(run.GetTime(t));
    EXPECT_TRUE(faults.of(kitchen::kDishesList).broken);

    // One bad switch and nothing of the request is applied.
    const Fields refused[] = {
        {{"clear", "*"}, {"fail", "korvanthel.nothing=1"}},
        {{"clear", "*"}, {"delay", "korvanthel.auth.getservertime=soon"}},
        {{"clear", "*"}, {"stop", "1"}},
        {},
    };
    for (const Fields& switches : refused) {
        EXPECT_EQ(failureCode(admin(switches)), codes::kBadRequest);
    }
    // The first three refused requests each began with a clear of everything. The forced failure
    // is still in place, so none of those clears was carried out.
    EXPECT_FALSE(run.GetTime(t));

    ASSERT_EQ(codeOf(admin({{"clear", "korvanthel.auth.getservertime"}})), codes::kSuccess);
    EXPECT_TRUE(run.GetTime(t));
    // Clearing by name touches that method alone; the broken switch on the dish list stays until
    // the clear with *.
    EXPECT_TRUE(faults.of(kitchen::kDishesList).broken);
    const Value cleared = admin({{"clear", "*"}});
    ASSERT_EQ(codeOf(cleared), codes::kSuccess);
    EXPECT_EQ(faults.of(kitchen::kDishesList), kitchen::MethodFaults{});

    // Every signed call counts, the refused ones included; the refused admin requests do not.
    const plat::json::Node served = plat::json::Node(&cleared)["private_response"]["served"];
    // The three GetTime() calls that were refused, refused and answered. login() accounts for the
    // one token exchange, and a method that was not called has no entry at all.
    EXPECT_EQ(served["korvanthel.auth.getservertime"].integer(), 3);
    EXPECT_EQ(served["korvanthel.auth.token"].integer(), 1);
    EXPECT_FALSE(served["korvanthel.devices.list"].exists());
}

TEST_F(KitchenServerTest, AdminRequestIsRefusedUnlessAllowed) {
    kitchen::Pause pause;
    // A Service of its own, because the fixture's server already allows the admin request. Calling
    // handle() needs no socket.
    kitchen::Service service(store, faults, pause, [] { return std::time_t{0}; });
    const kitchen::HttpReply reply =
        service.handle({"POST", "/__admin", kForm, "127.0.0.1", "fail=korvanthel.auth.token=1"});
    EXPECT_EQ(failureCode(readJson(reply.body)), codes::kBadRequest);
    // The switches are checked as well as the reply, since a request could be refused after it had
    // already taken effect.
    EXPECT_EQ(faults.of(kitchen::kAuthToken), kitchen::MethodFaults{});
}

TEST_F(KitchenServerTest, AdminRequestFromAnotherHostIsRefused) {
    kitchen::Pause pause;
    kitchen::Service service(store, faults, pause, [] { return std::time_t{0}; });
    service.allowAdmin(true);
    // Calling handle() directly lets the test name the peer's address; over a socket it would be
    // the loopback one. The admin request is allowed here, so the refusal is due to the address.
    const kitchen::HttpReply reply =
        service.handle({"POST", "/__admin", kForm, "192.0.2.7", "fail=korvanthel.auth.token=1"});
    EXPECT_EQ(failureCode(readJson(reply.body)), codes::kBadRequest);
    EXPECT_EQ(faults.of(kitchen::kAuthToken), kitchen::MethodFaults{});
}

TEST_F(KitchenServerTest, StopCutsADelayedReplyShort) {
    login();
    // The clock is read while the request is checked, just before its delay begins.
    std::promise<void> checking;
    std::future<void> checked = checking.get_future();
    // A second set_value() on the same promise throws, and the clock may be read more than once.
    std::once_flag once;
    kitchen::KitchenServer slow(store, faults, [&] {
        std::call_once(once, [&] { checking.set_value(); });
        return now.load();
    });
    slow.start(0);
    // Ten minutes, far beyond the ten-second waits below, so an answer within them can only come
    // from stop() ending the delay.
    faults.apply(kitchen::parseFaultChange(kitchen::FaultChange::Kind::Delay,
                                           "korvanthel.auth.getservertime=600000"));
    TRunPara para = run.RunPara();
    para.url = slow.url();
    run.SetRunPara(para);

    // The call blocks until its reply comes, so it runs on a thread of its own while this one
    // stops the server.
    std::future<bool> answered = std::async(std::launch::async, [&] {
        plat::DateTime t = 0;
        return run.GetTime(t);
    });
    // stop() must not come before the request is being handled, or there would be no delay to cut
    // short.
    ASSERT_EQ(checked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    slow.stop();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // stop() ends the waiting and not the answer: the terminal still gets a good reply.
    EXPECT_TRUE(answered.get());
}

TEST_F(KitchenServerTest, BlackholedCallIsHeldSilentUntilTheClientHangsUpOrTheServerStops) {
    const std::string token = login();
    ASSERT_EQ(codeOf(admin({{"blackhole", std::string(kitchen::kServerTime)}})), codes::kSuccess);
    // A method without a served call has no entry, so a missing one is read as 0.
    const auto served = [](const Node& state) {
        const Node n = state["served"][std::string(kitchen::kServerTime)];
        return n.exists() ? n.integer() : 0;
    };
    const Value before = adminState();
    ASSERT_FALSE(Node(&before)["served"][std::string(kitchen::kServerTime)].exists());

    RawConnection held(server.port());
    ASSERT_TRUE(held.send(signedRequest(kitchen::kServerTime, token)));
    // Once the call is counted the server has taken the request, so the silence measured next is
    // not that of a request still on its way.
    ASSERT_TRUE(awaitAdminState([&](const Node& s) { return served(s) == 1; }));
    held.readFor(std::chrono::milliseconds(500));
    EXPECT_EQ(held.received, "");
    // Silence alone is not enough: a closed connection would tell the client at once that
    // something is wrong.
    EXPECT_FALSE(held.closed);
    EXPECT_EQ(codeOf(call(kitchen::kDevicesList, token)), codes::kSuccess);

    // More hung-up calls than the server has threads, one after another (a burst would overrun
    // the listen queue): each frees its thread, or the admin requests would go unanswered.
    const int calls = static_cast<int>(CPPHTTPLIB_THREAD_POOL_COUNT) + 2;
    for (int i = 0; i < calls; ++i) {
        {
            // The destructor hangs up at the end of this inner block, right after the request was
            // sent.
            RawConnection dropped(server.port());
            ASSERT_TRUE(dropped.send(signedRequest(kitchen::kServerTime, token)));
        }
        // The held call was number 1, so after round i the count is 2 + i. Waiting for it also
        // keeps the new connections coming one at a time.
        ASSERT_TRUE(awaitAdminState([&](const Node& s) { return served(s) == 2 + i; }));
    }
    EXPECT_EQ(codeOf(call(kitchen::kDevicesList, token)), codes::kSuccess);

    // stop() runs on a thread of its own so that the test can put a limit on how long it takes.
    std::future<void> stopped = std::async(std::launch::async, [&] { server.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    held.readFor(std::chrono::seconds(10));
    // The held client sees the close and, as the next check says, still no byte of a reply.
    EXPECT_TRUE(held.closed);
    EXPECT_EQ(held.received, "");
}

TEST_F(KitchenServerTest, TrickledReplyComesAByteASecondAndItsExchangeIsTimed) {
    using std::chrono::steady_clock;
    const std::string token = login();
    // Fetched before the switch is set, as the measure for the slow reply. The test does not move
    // the clock in between, so both replies carry the same time and one has to be a prefix of the
    // other.
    const std::string whole = rawCall(kitchen::kServerTime, token);
    ASSERT_EQ(codeOf(readJson(whole)), codes::kSuccess);
    ASSERT_EQ(codeOf(admin({{"trickle", std::string(kitchen::kServerTime)}})), codes::kSuccess);
    const Value before = adminState();
    EXPECT_EQ(Node(&before)["trickled_ms"].integer(), 0);

    RawConnection slow(server.port());
    // Taken before the request goes out, while firstByte is taken after a body byte is in. The
    // server's own start of the exchange lies between the two, which gives the limits checked at
    // the end.
    const steady_clock::time_point sent = steady_clock::now();
    ASSERT_TRUE(slow.send(signedRequest(kitchen::kServerTime, token)));
    std::size_t headerEnd = std::string::npos;
    slow.readFor(std::chrono::seconds(10), [&] {
        headerEnd = slow.received.find("\r\n\r\n");
        // The blank line is four bytes long, so this holds once at least one byte of the body
        // follows it.
        return headerEnd != std::string::npos && slow.received.size() > headerEnd + 4;
    });
    const steady_clock::time_point firstByte = steady_clock::now();
    ASSERT_NE(headerEnd, std::string::npos) << slow.received;
    const std::string headers = slow.received.substr(0, headerEnd);
    EXPECT_THAT(headers, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(headers, HasSubstr("Content-Type: application/json; charset=utf-8\r\n"));
    // The text was cut just before the blank line and so lost the last header's CR LF. Putting it
    // back lets the match work wherever Content-Length stands.
    EXPECT_THAT(headers + "\r\n",
                HasSubstr("Content-Length: " + std::to_string(whole.size()) + "\r\n"));

    slow.readFor(std::chrono::milliseconds(1500));
    const steady_clock::time_point hungUp = steady_clock::now();
    slow.hangUp();
    const std::string body = slow.received.substr(headerEnd + 4);
    // The first byte comes with the headers, every further one at least a second after the last.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(hungUp - sent).count();
    EXPECT_GE(body.size(), 1u);
    // With the hang-up 1.6 s after sending, seconds is 1 and two bytes are the most allowed: the
    // one that came with the headers and one a second later.
    EXPECT_LE(body.size(), static_cast<std::size_t>(1 + seconds));
    EXPECT_EQ(body, whole.substr(0, body.size()));

    std::int64_t trickled = 0;
    // The time stays 0 until the exchange is over, and the server needs a moment to notice the
    // hang-up, hence the poll.
    ASSERT_TRUE(awaitAdminState([&](const Node& s) {
        trickled = s["trickled_ms"].integer();
        return trickled != 0;
    }));
    const steady_clock::time_point read = steady_clock::now();
    // From no later than the headers came to no earlier than the hang-up.
    EXPECT_GE(std::chrono::milliseconds(trickled),
              std::chrono::duration_cast<std::chrono::milliseconds>(hungUp - firstByte));
    EXPECT_LE(std::chrono::milliseconds(trickled), read - sent);
}

TEST_F(KitchenServerTest, StopCutsATrickledReplyShort) {
    const std::string token = login();
    ASSERT_EQ(codeOf(admin({{"trickle", std::string(kitchen::kDevicesList)}})), codes::kSuccess);
    RawConnection slow(server.port());
    ASSERT_TRUE(slow.send(signedRequest(kitchen::kDevicesList, token)));
    // Waits for the headers, so that stop() meets a reply that is already under way.
    slow.readFor(std::chrono::seconds(10),
                 [&] { return slow.received.find("\r\n\r\n") != std::string::npos; });
    ASSERT_THAT(slow.received, HasSubstr("\r\n\r\n"));

    std::future<void> stopped = std::async(std::launch::async, [&] { server.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    slow.readFor(std::chrono::seconds(10));
    // A device list is far longer than twenty bytes, so at a byte a second the reply could not
    // have ended by itself within the two ten-second limits.
    EXPECT_TRUE(slow.closed);
}

TEST_F(KitchenServerTest, PaddedReplyReachesItsSizeAndStaysReadable) {
    const std::string token = login();
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const std::string method(kitchen::kServerTime);
    struct Case {
        const char* name;
        Fields switches;
        std::size_t size;
        std::string_view code;  // empty: no JSON
    };
    // The number after pad is the size of the whole body in MiB and not of the padding alone. With
    // broken set as well only half arrives, 1 MiB out of 2, and that half is no JSON.
    const Case cases[] = {
        {"padded", {{"pad", method + "=2"}}, 2 * kMiB, codes::kSuccess},
        {"padded failure", {{"pad", method + "=2"}, {"fail", method + "=4999"}}, 2 * kMiB, "4999"},
        {"padded and broken", {{"pad", method + "=2"}, {"broken", method}}, kMiB, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fields switches = c.switches;
        // Put first, so that the switches of the case before are gone when this case's are set;
        // the fields of a request take effect in their order.
        switches.insert(switches.begin(), {"clear", "*"});
        ASSERT_EQ(codeOf(admin(switches)), codes::kSuccess);
        const std::string body = rawCall(kitchen::kServerTime, token);
        EXPECT_EQ(body.size(), c.size);
        if (c.code.empty()) {
            EXPECT_FALSE(plat::json::read(body));
            continue;
        }
        const Value reply = readJson(body);
        EXPECT_EQ(codeOf(reply), c.code);
        const std::string pad = Node(&reply)["private_response"]["pad"].text();
        // The envelope around the padding may take up less than 4096 bytes.
        EXPECT_GT(pad.size(), c.size - 4096);
        EXPECT_EQ(pad.find_first_not_of('x'), std::string::npos);
    }

    // The board under padding is the same board.
    ASSERT_TRUE(run.Fdevices->GetFromHttpPost());
    // The switches left from the last case concern kServerTime only, so this count comes from a
    // plain device list.
    const std::size_t devices = run.Fdevices->DeviceList().size();
    ASSERT_EQ(codeOf(admin({{"clear", "*"}, {"pad", std::string(kitchen::kDevicesList) + "=3"}})),
              codes::kSuccess);
    EXPECT_EQ(rawCall(kitchen::kDevicesList, token).size(), 3 * kMiB);
    // The registry is emptied first, so the count below can only come from the padded reply.
    run.Fdevices->Clear();
    ASSERT_TRUE(run.Fdevices->GetFromHttpPost());
    EXPECT_EQ(run.Fdevices->DeviceList().size(), devices);
}

TEST_F(KitchenServerTest, StationsSwitchReportsABoardOfCopiesUntilCleared) {
    const std::string token = login();
    // From here on the bare name means this vector, while kitchen:: still finds the namespace,
    // since the lookup before :: passes over variables. The same goes for the set named codes
    // further down.
    const std::vector<kitchen::StationRecord> kitchen = store.stations();
    ASSERT_FALSE(kitchen.empty());
    const std::vector<kitchen::DeviceRecord>& first = kitchen.front().devices;
    ASSERT_EQ(codeOf(admin({{"stations", "3"}})), codes::kSuccess);

    const Value reply = call(kitchen::kDevicesList, token);
    ASSERT_EQ(codeOf(reply), codes::kSuccess);
    const Node groups = Node(&reply)["private_response"]["group_list"];
    ASSERT_EQ(groups.length(), 3u);
    std::set<std::string> codes;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Node group = groups.at(i);
        EXPECT_EQ(group["groupcode"].text(), "S" + std::to_string(i));
        EXPECT_EQ(group["groupname"].text(), "保温台" + std::to_string(i));
        const Node devices = group["devices_list"];
        ASSERT_EQ(devices.length(), first.size());
        for (std::size_t k = 0; k < first.size(); ++k) {
            const std::string code = devices.at(k)["devicecode"].text();
            EXPECT_THAT(code, ::testing::MatchesRegex("[1-9][0-9]*"));
            // The copies repeat the first station's names and dishes, but each device needs a code
            // of its own. The set drops repeats, so its size reaches 3 * first.size() only if no
            // code comes twice.
            codes.insert(code);
            EXPECT_EQ(devices.at(k)["devicename"].text(), first[k].name);
            EXPECT_EQ(devices.at(k)["dishcode"].text(), first[k].dishCode);
        }
    }
    EXPECT_EQ(codes.size(), 3 * first.size());
    ASSERT_TRUE(run.Fdevices->GetFromHttpPost());
    EXPECT_EQ(run.Fdevices->GroupList().size(), 3u);

    ASSERT_EQ(codeOf(admin({{"clear", std::string(kitchen::kDevicesList)}})), codes::kSuccess);
    // Without this the three copied stations could still be in the registry and hide a fetch that
    // changed nothing.
    run.Fdevices->Clear();
    ASSERT_TRUE(run.Fdevices->GetFromHttpPost());
    ASSERT_EQ(run.Fdevices->GroupList().size(), kitchen.size());
    EXPECT_EQ(run.Fdevices->GroupList().front().groupname, kitchen.front().name);
}

TEST_F(KitchenServerTest, ShortSwitchCountsOneDishMoreThanTheListHoldsUntilCleared) {
    const std::string token = login();
    // Returns what the reply claims beside what it holds: the number in dishcount and the length
    // of dishlist.
    const auto dishes = [&] {
        const Value reply = call(kitchen::kDishesList, token);
        const Node list = Node(&reply)["private_response"];
        return std::pair{std::stoul(list["dishcount"].text()), list["dishlist"].length()};
    };
    const auto [count, held] = dishes();
    ASSERT_EQ(count, held);
    ASSERT_EQ(codeOf(admin({{"short", std::string(kitchen::kDishesList)}})), codes::kSuccess);
    // The list itself stays whole; only the number that goes with it is raised by one.
    EXPECT_EQ(dishes(), std::pair(held + 1, held));
    ASSERT_EQ(codeOf(admin({{"clear", std::string(kitchen::kDishesList)}})), codes::kSuccess);
    EXPECT_EQ(dishes(), std::pair(held, held));
}

TEST_F(KitchenServerTest, ClearTakesEveryNewSwitchAway) {
    const std::string method(kitchen::kDevicesList);
    const Fields all = {
        {"blackhole", method}, {"trickle", method}, {"pad", method + "=1"}, {"stations", "2"}};
    // Tries both ways to clear, by method name and with *. The stations switch names no method in
    // its text but belongs to the device list, so clearing that method takes it away too.
    for (const char* clear : {"korvanthel.devices.list", "*"}) {
        SCOPED_TRACE(clear);
        ASSERT_EQ(codeOf(admin(all)), codes::kSuccess);
        const kitchen::MethodFaults set = faults.of(kitchen::kDevicesList);
        EXPECT_TRUE(set.blackhole && set.trickle);
        EXPECT_EQ(set.padMiB, 1);
        EXPECT_EQ(set.stations, 2);
        ASSERT_EQ(codeOf(admin({{"clear", clear}})), codes::kSuccess);
        EXPECT_EQ(faults.of(kitchen::kDevicesList), kitchen::MethodFaults{});
    }
}

TEST_F(KitchenServerTest, ParallelCallsAreAllServed) {
    const std::string token = login();
    const auto client = [&](int n) {
        int ok = 0;
        for (int i = 0; i < 10; ++i) {
            // Client n works on device 101 + n alone, so the clients do not overwrite each other.
            // The dishes run from 1001 to 1009 and the tenth round wraps back to 1001, which
            // device 104 has to hold at the end.
            const std::string content = R"({"devicedish":[{"devicecode":"10)" +
                                        std::to_string(1 + n) + R"(","dishcode":"100)" +
                                        std::to_string(1 + i % 9) + R"("}]})";
            std::string out;
            run.Info_POSt(out, server.url(), std::string(kitchen::kSetDeviceDish), token, content);
            // The comparison adds 0 or 1, so ten rounds of two good calls give 20.
            ok += codeOf(readJson(out)) == codes::kSuccess;
            run.Info_POSt(out, server.url(), std::string(kitchen::kDevicesList), token, "");
            ok += codeOf(readJson(out)) == codes::kSuccess;
        }
        return ok;
    };
    std::vector<std::future<int>> clients;
    for (int n = 0; n < 4; ++n) {
        clients.push_back(std::async(std::launch::async, client, n));
    }
    for (std::future<int>& c : clients) {
        EXPECT_EQ(c.get(), 20);
    }
    EXPECT_EQ(device("104")->dishCode, "1001");
}

TEST(FaultSwitches, SettingsAreReadOrRefused) {
    using Kind = kitchen::FaultChange::Kind;
    const auto delay = kitchen::parseFaultChange(Kind::Delay, "korvanthel.devices.list=1500");
    EXPECT_EQ(delay.method, kitchen::kDevicesList);
    EXPECT_EQ(delay.delayMs, 1500);
    // Only the first equals sign separates the method from the value, so the code itself may hold
    // one.
    const auto fail = kitchen::parseFaultChange(Kind::Fail, "korvanthel.auth.token=E=1");
    EXPECT_EQ(fail.method, kitchen::kAuthToken);
    EXPECT_EQ(fail.failCode, "E=1");
    EXPECT_EQ(kitchen::parseFaultChange(Kind::Clear, "*").method, "*");
    EXPECT_EQ(kitchen::parseFaultChange(Kind::Pad, "korvanthel.dishs.list=1024").padMiB, 1024);
    // The text is the number alone; the method is filled in, as the switch concerns the device
    // list only.
    const auto stations = kitchen::parseFaultChange(Kind::Stations, "100000");
    EXPECT_EQ(stations.method, kitchen::kDevicesList);
    EXPECT_EQ(stations.stations, 100000);

    // Several entries sit one step beyond a value that is accepted: 600001 ms, 1025 MiB and 100001
    // stations. Clear takes * for all methods, while Broken, Blackhole and Short refuse it.
    const std::pair<Kind, const char*> refused[] = {
        {Kind::Delay, "korvanthel.devices.list"},
        {Kind::Delay, "korvanthel.devices.list=-1"},
        {Kind::Delay, "korvanthel.devices.list=600001"},
        {Kind::Delay, "korvanthel.devices.list=1.5"},
        {Kind::Delay, "devices.list=10"},
        {Kind::Fail, "korvanthel.devices.list="},
        {Kind::Fail, "korvanthel.devices.list=9000"},
        {Kind::Broken, "*"},
        {Kind::Broken, ""},
        {Kind::Blackhole, "*"},
        {Kind::Trickle, "korvanthel.devices"},
        {Kind::Pad, "korvanthel.devices.list"},
        {Kind::Pad, "korvanthel.devices.list=0"},
        {Kind::Pad, "korvanthel.devices.list=1025"},
        {Kind::Pad, "korvanthel.devices.list=1.5"},
        {Kind::Stations, "0"},
        {Kind::Stations, "100001"},
        {Kind::Stations, "korvanthel.devices.list=3"},
        {Kind::Short, "korvanthel.devices.list"},
        {Kind::Short, "*"},
        {Kind::Clear, "korvanthel"},
    };
    for (const auto& [kind, text] : refused) {
        SCOPED_TRACE(text);
        EXPECT_THROW(kitchen::parseFaultChange(kind, text), std::invalid_argument);
    }
}

TEST(FaultSwitches, PauseEndsAtInterrupt) {
    kitchen::Pause pause;
    auto sleeper =
        std::async(std::launch::async, [&] { pause.sleepFor(std::chrono::minutes(10)); });
    // This may come before or after the sleeper has begun to sleep. Both orders have to end the
    // sleep, so the test need not wait for the thread to start.
    pause.interrupt();
    EXPECT_EQ(sleeper.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Later sleeps end at once too: the server is going down.
    auto late = std::async(std::launch::async, [&] { pause.sleepFor(std::chrono::minutes(10)); });
    EXPECT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(CommandLine, FlagsAreReadOrRefused) {
    const kitchen::Options o = kitchen::parseCommandLine(
        {"--port", "8080", "--db", "k.db", "--provision", "SYSTEM.INI", "--print-code",
         "--simulate", "5", "--delay", "korvanthel.dishs.list=200", "--fail",
         "korvanthel.auth.token=4444", "--broken", "korvanthel.devices.list"});
    EXPECT_EQ(o.port, 8080);
    EXPECT_EQ(o.dbPath, "k.db");
    EXPECT_EQ(o.provisionPath, "SYSTEM.INI");
    EXPECT_TRUE(o.printCode);
    EXPECT_EQ(o.simulateSeconds, 5);
    // The fault flags end up in one list in the order they were given: the delay at 0, the forced
    // code at 1 and the broken reply at 2.
    ASSERT_EQ(o.faults.size(), 3u);
    EXPECT_EQ(o.faults[0].delayMs, 200);
    EXPECT_EQ(o.faults[1].failCode, "4444");
    EXPECT_EQ(o.faults[2].method, kitchen::kDevicesList);

    const kitchen::Options held = kitchen::parseCommandLine(
        {"--blackhole", "korvanthel.auth.token", "--trickle", "korvanthel.auth.token", "--pad",
         "korvanthel.dishs.list=16", "--stations", "2000"});
    using Kind = kitchen::FaultChange::Kind;
    ASSERT_EQ(held.faults.size(), 4u);
    EXPECT_EQ(held.faults[0].kind, Kind::Blackhole);
    EXPECT_EQ(held.faults[0].method, kitchen::kAuthToken);
    EXPECT_EQ(held.faults[1].kind, Kind::Trickle);
    EXPECT_EQ(held.faults[2].padMiB, 16);
    EXPECT_EQ(held.faults[3].stations, 2000);

    // A fixed port, so that a SYSTEM.INI the server wrote stays right after a restart; the admin
    // request only when asked for.
    const kitchen::Options defaults = kitchen::parseCommandLine({});
    EXPECT_EQ(defaults.port, kitchen::kDefaultPort);
    EXPECT_FALSE(defaults.admin);
    EXPECT_TRUE(kitchen::parseCommandLine({"--admin"}).admin);
    EXPECT_EQ(defaults.simulateSeconds, 0);
    EXPECT_TRUE(defaults.faults.empty());

    // Covers missing values, a port above 65535, text behind a number, a zero interval, an empty
    // path, bad fault settings and an unknown flag.
    const std::vector<std::vector<std::string>> refused = {
        {"--port"},
        {"--port", "65536"},
        {"--port", "80x"},
        {"--simulate", "0"},
        {"--db", ""},
        {"--delay", "nothing=1"},
        {"--fail", "korvanthel.auth.token"},
        {"--broken"},
        {"--pad", "korvanthel.dishs.list"},
        {"--stations", "many"},
        {"--verbose"},
    };
    for (const std::vector<std::string>& args : refused) {
        SCOPED_TRACE(args[0]);
        // A bad fault setting has to surface as a UsageError here, just like any other mistake on
        // the command line.
        EXPECT_THROW(kitchen::parseCommandLine(args), kitchen::UsageError);
    }
}

// ---------------------------------------------------------------------------------------------
// Provisioning and the store

TEST_F(KitchenServerTest, ProvisioningFileServesTheTerminal) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nullopt: no file yet
    };
    // The second file has a section of its own that must survive and old values under [SYSTEM]
    // that must give way to the new ones.
    const Case cases[] = {
        {"new file", std::nullopt},
        {"existing settings", "[UI]\nlang=zh\n[SYSTEM]\nurl=http://old/\nsToken=stale\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ini = dir.file(std::string(c.name) + ".INI");
        if (c.before) {
            test::writeFile(ini, *c.before);
            ::chmod(ini.c_str(), 0644);
        }
        kitchen::writeProvisioning(ini, kitchen::demoProvisioning(store, server.url(), now));
        // The file holds the signing key, so only its owner may read it, even where it existed
        // before with mode 0644.
        EXPECT_EQ(modeOf(ini), 0600u);
        if (c.before) {
            EXPECT_THAT(test::readFile(ini), HasSubstr("[UI]\nlang=zh\n"));
        }

        TAppRunClass terminal(ini);
        AppRunClass = &terminal;
        ASSERT_TRUE(terminal.ReadPara());
        const TRunPara para = terminal.RunPara();
        EXPECT_EQ(para.url, server.url());
        EXPECT_EQ(para.appId, credentials.appId);
        EXPECT_EQ(para.signKey, credentials.signKey);
        EXPECT_EQ(para.sCode, credentials.authCode);
        // A year after the fixture's clock, in line with the lifetime checked in
        // TokensExpireAYearAfterIssue.
        EXPECT_EQ(para.sdateTime, "2025-03-15 09:30:05");
        plat::DateTime t = 0;
        EXPECT_TRUE(terminal.GetTime(t));
        // terminal goes at the end of this round, so the pointer returns to the fixture's own
        // context.
        AppRunClass = &run;
    }
}

TEST(KitchenStore, KeepsCredentialsAndTokensAcrossRestartsOwnerOnly) {
    test::TempDir dir;
    const std::string path = dir.file("kitchen.db");
    const std::time_t now = localInstant(2024, 3, 15, 9, 30, 5);
    kitchen::Credentials first;
    std::string token;
    {
        // The inner block closes the store before the same file is opened again, as a restart of
        // the server would.
        kitchen::Store store(path);
        first = store.demoCredentials();
        token = store.issueToken(first.appId, now);
    }
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_THAT(first.signKey, ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_THAT(first.authCode, ::testing::MatchesRegex("[0-9]{8}"));

    kitchen::Store again(path);
    const kitchen::Credentials second = again.demoCredentials();
    EXPECT_EQ(second.appId, first.appId);
    EXPECT_EQ(second.signKey, first.signKey);
    EXPECT_EQ(second.authCode, first.authCode);
    EXPECT_TRUE(again.isValidToken(first.appId, token, now));
    // A token is tied to the application it was issued to and worth nothing for another one.
    EXPECT_FALSE(again.isValidToken("another-app", token, now));

    // Every new kitchen gets keys of its own.
    const kitchen::Credentials other = kitchen::Store(dir.file("other.db")).demoCredentials();
    EXPECT_NE(other.signKey, first.signKey);
    EXPECT_NE(other.appId, first.appId);
}

TEST(KitchenStore, RefusesAFileThatIsNoDatabase) {
    test::TempDir dir;
    const std::string path = dir.file("notes.txt");
    test::writeFile(path, std::string(4096, 'x'));
    EXPECT_THROW(kitchen::Store{path}, kitchen::StoreError);
    // Refusing is not enough: the file may be someone's notes given by mistake, so its content has
    // to be unchanged.
    EXPECT_EQ(test::readFile(path), std::string(4096, 'x'));
}

TEST(KitchenStore, SimulationStepMovesCountsAndSwitchesOneDevice) {
    test::TempDir dir;
    kitchen::Store store(dir.file("kitchen.db"));
    // The fixed seed gives the same steps on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int step = 0; step < 20; ++step) {
        SCOPED_TRACE(step);
        // stations() is kept as a copy, so the step that follows does not change before.
        const std::vector<kitchen::StationRecord> before = store.stations();
        store.simulateStep(rng);
        const std::vector<kitchen::StationRecord> after = store.stations();
        ASSERT_EQ(before.size(), after.size());
        int switched = 0;
        int counted = 0;
        for (std::size_t s = 0; s < before.size(); ++s) {
            ASSERT_EQ(before[s].devices.size(), after[s].devices.size());
            for (std::size_t d = 0; d < before[s].devices.size(); ++d) {
                const kitchen::DeviceRecord& b = before[s].devices[d];
                const kitchen::DeviceRecord& a = after[s].devices[d];
                // Each comparison adds 0 or 1, so the sums count devices: exactly one has to go on
                // or off in a step, and at least one make count has to move.
                switched += a.online != b.online;
                counted += a.makeCount != b.makeCount;
                EXPECT_GE(a.makeCount.value_or(0), 0);
                // A device without a dish has nothing to count, so the step must not give it a
                // number.
                if (b.dishCode.empty()) {
                    EXPECT_EQ(a.makeCount, std::nullopt);
                }
                EXPECT_EQ(a.dishCode, b.dishCode);
            }
        }
        EXPECT_EQ(switched, 1);
        EXPECT_GE(counted, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// The program

// kitchen-server as its own process, its stdout and stderr read through one pipe.
class KitchenServerProcess : public ::testing::Test {
protected:
    ~KitchenServerProcess() override {
        // waitExit() sets pid to -1 once it has collected the exit, and then nothing is killed
        // here. Otherwise the child is killed and collected, so a failed test leaves neither a
        // running server nor a zombie.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) {
            ::close(out);
        }
    }

    void start(std::vector<std::string> args) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both streams go into the same pipe, so a single reader gets the log lines and the
        // announcements.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        args.insert(args.begin(), DOVREL_KITCHEN_SERVER_PATH);
        // These pointers lead into the strings of args, so the program's path had to be inserted
        // before and args must stay unchanged until the spawn.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // With the write end closed on this side, reading meets the end of file once the child has
        // exited. out is set before rc is checked, so the destructor closes the read end even when
        // the spawn failed.
        out = fds[0];
        ASSERT_EQ(rc, 0);
    }

    // Reads output until a line starts with prefix; that line, or nullopt after the wait.
    std::optional<std::string> lineStartingWith(const std::string& prefix) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            // Lines received earlier are looked at first. A line passed over is used up and
            // survives only in output, so callers have to ask for lines in the order the program
            // prints them.
            for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                output += line + "\n";
                if (line.starts_with(prefix)) {
                    return line;
                }
            }
            pollfd p{out, POLLIN, 0};
            // Waits at most 200 ms at a time, so the end is checked even when the child prints
            // nothing.
            if (::poll(&p, 1, 200) > 0) {
                char buf[512];
                const ssize_t n = ::read(out, buf, sizeof buf);
                // The child has closed its output. A last line without a line break stays in
                // pending and does not reach output.
                if (n <= 0) {
                    return std::nullopt;
                }
                pending.append(buf, static_cast<std::size_t>(n));
            }
        }
        return std::nullopt;
    }

    // Exit code, or -1 when the process is still running after the wait.
    int waitExit() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // The child has been collected and its number may soon belong to another process,
                // so the destructor must not signal it.
                pid = -1;
                // Death by a signal gives 128 plus its number, as shells report it: SIGKILL,
                // number 9, gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    test::TempDir dir;
    pid_t pid = -1;
    int out = -1;
    // Bytes received but not yet taken as whole lines.
    std::string pending;
    // The whole lines taken so far, matched or not, for searching afterwards and for failure
    // messages.
    std::string output;
};

TEST_F(KitchenServerProcess, ProvisionsPrintsTheCodeServesAndStopsOnSigterm) {
    const std::string ini = dir.file("SYSTEM.INI");
    start({"--port", "0", "--db", dir.file("kitchen.db"), "--provision", ini, "--print-code",
           "--simulate", "1"});
    // The code is printed before the address. Asking the other way round would pass over the
    // code's line and lose it.
    const std::optional<std::string> code = lineStartingWith("authorisation code: ");
    const std::optional<std::string> listening = lineStartingWith("listening on ");
    ASSERT_TRUE(code && listening) << output;
    EXPECT_THAT(*listening, ::testing::MatchesRegex(R"(listening on http://127\.0\.0\.1:[0-9]+/)"));

    TAppRunClass terminal(ini);
    AppRunClass = &terminal;
    ASSERT_TRUE(terminal.ReadPara());
    const TRunPara para = terminal.RunPara();
    // With --port 0 the system chooses, so the file can hold this url only if it was written with
    // the port really in use.
    EXPECT_EQ("listening on " + para.url, *listening);
    EXPECT_EQ("authorisation code: " + para.sCode, *code);
    plat::DateTime t = 0;
    EXPECT_TRUE(terminal.GetTime(t));
    EXPECT_TRUE(terminal.GetToken(para.sCode, para.url));
    AppRunClass = nullptr;

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // SIGTERM has to end in an orderly exit; a death by the signal itself would give 143.
    EXPECT_EQ(waitExit(), 0);
    lineStartingWith("\x01");  // drain what is left
    // --print-code shows the authorisation code on request, but the signing key and the token must
    // not appear in the output.
    EXPECT_THAT(output, ::testing::Not(HasSubstr(para.signKey)));
    EXPECT_THAT(output, ::testing::Not(HasSubstr(para.sToken)));
}

TEST_F(KitchenServerProcess, RefusesABadCommandLine) {
    start({"--delay", "korvanthel.nothing=5"});
    // 2 stands for a bad command line. The TLS cases further down expect 1 where the arguments are
    // fine but a file is not.
    EXPECT_EQ(waitExit(), 2);
    // No line starts with this byte, so the call reads to the end of the file and leaves the text
    // in output.
    lineStartingWith("\x01");
    EXPECT_THAT(output, HasSubstr("unknown method"));
}

// The terminal's log lines for what the calls in between did.
template <typename Calls>
std::string TerminalLines(Calls calls) {
    test::LogLines log;
    calls();
    return log.take();
}

class HttpsKitchenServer : public KitchenServerProcess {
protected:
    HttpsKitchenServer()
        : ca(test::makeCertificate({"Kitchen test CA", {}, {}, -3600, 86400, true})),
          served(test::makeCertificate({"127.0.0.1", {"localhost"}, {"127.0.0.1"}}, &ca)) {
        // The server is given server.pem and server.key on its command line, while the terminal is
        // pointed at ca.pem through the environment.
        test::writeFile(dir.file("ca.pem"), ca.certificatePem);
        test::writeFile(dir.file("server.pem"), served.certificatePem);
        test::writeFile(dir.file("server.key"), served.privateKeyPem);
        // The log remembers failed calls, as the "ok again after 1 failed call" line below shows,
        // so each test has to start with an empty one.
        CallLog().Clear();
    }
    // The variable holds for the whole process and would lead later tests to a CA file in a folder
    // that is gone.
    ~HttpsKitchenServer() override {
        ::unsetenv("CURL_CA_BUNDLE");
        CallLog().Clear();
        AppRunClass = nullptr;
    }

    const test::TlsIdentity ca;
    const test::TlsIdentity served;
};

TEST_F(HttpsKitchenServer, ServesTheTrustingTerminalAndLogsEachCallOnStderr) {
    const std::string ini = dir.file("SYSTEM.INI");
    start({"--port", "0", "--db", dir.file("kitchen.db"), "--provision", ini, "--cert",
           dir.file("server.pem"), "--key", dir.file("server.key"), "--fail",
           "korvanthel.dishs.list=5000"});
    const std::optional<std::string> listening = lineStartingWith("listening on ");
    ASSERT_TRUE(listening) << output;
    EXPECT_THAT(*listening,
                ::testing::MatchesRegex(R"(listening on https://127\.0\.0\.1:[0-9]+/)"));
    // Takes what stands between the last colon and the closing slash. The 2 stands for these two
    // characters: "...:4711/" gives "4711".
    const std::string port =
        listening->substr(listening->rfind(':') + 1, listening->size() - listening->rfind(':') - 2);

    TAppRunClass terminal(ini);
    AppRunClass = &terminal;
    ASSERT_TRUE(terminal.ReadPara());
    const TRunPara para = terminal.RunPara();
    EXPECT_EQ("listening on " + para.url, *listening);
    plat::DateTime t = 0;

    ::setenv("CURL_CA_BUNDLE", dir.file("ca.pem").c_str(), 1);
    // A success with no failure before it leaves no line in the terminal's log.
    EXPECT_EQ(TerminalLines([&] { EXPECT_TRUE(terminal.GetTime(t)); }), "");
    const std::optional<std::string> served =
        lineStartingWith("kitchen-server: korvanthel.auth.getservertime ");
    ASSERT_TRUE(served) << output;
    EXPECT_THAT(*served, ::testing::MatchesRegex("kitchen-server: korvanthel\\.auth\\."
                                                 "getservertime -> ok in [0-9]+ ms"));

    std::string sOut;
    EXPECT_EQ(
        TerminalLines([&] {
            // The call and the judging of its reply both lie inside the captured part, because the
            // code 5000 is known only from the reply's body.
            terminal.Info_POSt(sOut, para.url, "korvanthel.dishs.list", para.sToken, "");
            const std::optional<plat::json::Document> doc = plat::json::read(sOut);
            EXPECT_FALSE(ReplyAccepted("korvanthel.dishs.list", sOut, doc));
        }),
        test::kLogTime + " korvanthel.dishs.list failed: server answered code 5000: 模拟故障\n");
    const std::optional<std::string> failed =
        lineStartingWith("kitchen-server: korvanthel.dishs.list ");
    ASSERT_TRUE(failed) << output;
    // The server's line names the forced code in brackets as well, so an injected failure can be
    // told from a real one.
    EXPECT_THAT(*failed, ::testing::MatchesRegex("kitchen-server: korvanthel\\.dishs\\.list -> "
                                                 "code 5000 \\[fail 5000\\] in [0-9]+ ms"));

    // A CA that did not sign the server's certificate: refused in the handshake.
    test::writeFile(dir.file("other-ca.pem"),
                    test::makeCertificate({"Other CA", {}, {}, -3600, 86400, true}).certificatePem);
    ::setenv("CURL_CA_BUNDLE", dir.file("other-ca.pem").c_str(), 1);
    // The server is the same as before and only the trusted CA has changed, so the failure comes
    // from the terminal's check of the certificate.
    EXPECT_EQ(TerminalLines([&] { EXPECT_FALSE(terminal.GetTime(t)); }),
              test::kLogTime +
                  " korvanthel.auth.getservertime failed: TLS failure: SSL certificate problem: "
                  "unable to get local issuer certificate (127.0.0.1:" +
                  port + ")\n");
    ::setenv("CURL_CA_BUNDLE", dir.file("ca.pem").c_str(), 1);
    // With the right CA back, the first success after a failure is logged once, together with the
    // number of failed calls. The first success of this test was silent.
    EXPECT_EQ(TerminalLines([&] { EXPECT_TRUE(terminal.GetTime(t)); }),
              test::kLogTime + " korvanthel.auth.getservertime ok again after 1 failed call\n");

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(), 0);
    lineStartingWith("\x01");
    EXPECT_THAT(output, HasSubstr("kitchen-server: korvanthel.auth.getservertime -> ok in "));
    EXPECT_THAT(output, Not(HasSubstr(para.signKey)));
    EXPECT_THAT(output, Not(HasSubstr(para.sToken)));
    // A request body written to the log would give itself away by this field.
    EXPECT_THAT(output, Not(HasSubstr("sign=")));
}

struct BadTlsCase {
    const char* name;
    std::vector<std::string> tlsArgs;  // {dir} stands for the test's folder
    int exitCode;
    const char* message;
};

// GoogleTest finds this function through the argument's type and prints the case's name; without
// it the report would show raw bytes.
void PrintTo(const BadTlsCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the certificate files from HttpsKitchenServer and the arguments and expectations from the
// parameter.
class BadTlsFiles : public HttpsKitchenServer, public ::testing::WithParamInterface<BadTlsCase> {};

TEST_P(BadTlsFiles, StopWithAClearErrorAndNeverServeHttp) {
    std::vector<std::string> args = {"--port", "0", "--db", dir.file("kitchen.db")};
    // A sound key that belongs to a certificate nobody uses, for the case of a key that does not
    // fit.
    test::writeFile(dir.file("other.key"),
                    test::makeCertificate({"127.0.0.1", {}, {"127.0.0.1"}}).privateKeyPem);
    // The cases are written down before any test has a folder, so they hold {dir} instead. The
    // first one in a text is replaced, 5 being its length, and a text without it passes unchanged.
    const auto inDir = [this](std::string text) {
        if (const std::size_t at = text.find("{dir}"); at != std::string::npos) {
            text.replace(at, 5, dir.path().string());
        }
        return text;
    };
    for (const std::string& arg : GetParam().tlsArgs) {
        args.push_back(inDir(arg));
    }
    start(args);
    // A server that came up in spite of the bad files would still be running after the wait and
    // give -1.
    EXPECT_EQ(waitExit(), GetParam().exitCode);
    lineStartingWith("\x01");
    // The expected message goes through inDir() as well, since one of them quotes the path of the
    // missing file.
    EXPECT_THAT(output, HasSubstr(inDir(GetParam().message)));
    EXPECT_THAT(output, Not(::testing::ContainsRegex("listening on https?://127.0.0.1:[0-9]")));
}

// The first two cases are mistakes on the command line and exit with 2; in the other five the
// files are at fault and the exit is 1. The function at the end names each test after its case, so
// the names have to be plain letters and digits.
INSTANTIATE_TEST_SUITE_P(
    KitchenServerProcess, BadTlsFiles,
    ::testing::Values(
        BadTlsCase{
            "certWithoutKey", {"--cert", "{dir}/server.pem"}, 2, "--cert and --key go together"},
        BadTlsCase{
            "keyWithoutCert", {"--key", "{dir}/server.key"}, 2, "--cert and --key go together"},
        BadTlsCase{"missingCert",
                   {"--cert", "{dir}/none.pem", "--key", "{dir}/server.key"},
                   1,
                   "cannot read the certificate {dir}/none.pem: No such file or directory"},
        BadTlsCase{"missingKey",
                   {"--cert", "{dir}/server.pem", "--key", "{dir}/none.key"},
                   1,
                   "cannot read the key"},
        BadTlsCase{"keyOfAnotherCert",
                   {"--cert", "{dir}/server.pem", "--key", "{dir}/other.key"},
                   1,
                   "is not the certificate's: key values mismatch"},
        BadTlsCase{"keyGivenAsCert",
                   {"--cert", "{dir}/server.key", "--key", "{dir}/server.key"},
                   1,
                   "no usable PEM certificate in"},
        BadTlsCase{"certGivenAsKey",
                   {"--cert", "{dir}/server.pem", "--key", "{dir}/server.pem"},
                   1,
                   "no usable PEM key in"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
