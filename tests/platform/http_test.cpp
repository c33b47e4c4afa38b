#include "platform/http.h"

#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kAccept =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";
const std::string kUserAgent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
const std::string kCafeLatin1 = "caf\xE9";
const std::string kZhongUtf8 = "\xE4\xB8\xAD";  // 中

// The error a call raises; a failure of the test when it raises none.
plat::HttpError raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const plat::HttpError& e) {
        return e;
    }
    ADD_FAILURE() << "no HttpError raised";
    return plat::HttpError("none raised");
}

// Failure messages name a table row instead of dumping its bytes.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

class HttpPost : public testing::Test {
protected:
    test::ScriptedServer server;
    plat::HttpClient client;

    std::string hostLine() const {
        return "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    }
};

struct WireCase {
    const char* name;
    std::string path;  // appended to the server's root URL
    std::string body;
    std::string requestLine;
};

class HttpWire : public HttpPost, public testing::WithParamInterface<WireCase> {};

TEST_P(HttpWire, SendsExactlyTheseBytes) {
    const WireCase& c = GetParam();
    client.post("http://127.0.0.1:" + std::to_string(server.port()) + c.path, c.body);
    EXPECT_EQ(server.lastRequest(), c.requestLine +
                                        "Connection: keep-alive\r\n"
                                        "Content-Type: application/x-www-form-urlencoded\r\n"
                                        "Content-Length: " +
                                        std::to_string(c.body.size()) + "\r\n" + hostLine() +
                                        kAccept + kUserAgent + "\r\n" + c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HttpWire,
    testing::Values(WireCase{"pathAndQuery", "/api/gateway?ver=1&x=%20", "app_id=a&sign=0f",
                             "POST /api/gateway?ver=1&x=%20 HTTP/1.0\r\n"},
                    WireCase{"noPath", "", "a=1", "POST / HTTP/1.0\r\n"},
                    WireCase{"fragmentDropped", "/p#frag", "a=1", "POST /p HTTP/1.0\r\n"},
                    WireCase{"emptyBody", "/p", "", "POST /p HTTP/1.0\r\n"}),
    [](const testing::TestParamInfo<WireCase>& info) { return info.param.name; });

// The path and query go out as written, with only the bytes outside the URL alphabet escaped.
INSTANTIATE_TEST_SUITE_P(
    Targets, HttpWire,
    testing::Values(
        WireCase{"dotSegmentsKept", "/a/../b/./c", "a=1", "POST /a/../b/./c HTTP/1.0\r\n"},
        WireCase{"dotSegmentsAtTheEnds", "/../a/..?x=./..", "a=1",
                 "POST /../a/..?x=./.. HTTP/1.0\r\n"},
        WireCase{"chineseInPath", "/api/中", "a=1", "POST /api/%E4%B8%AD HTTP/1.0\r\n"},
        WireCase{"chineseInQuery", "/p?name=中", "a=1", "POST /p?name=%E4%B8%AD HTTP/1.0\r\n"},
        WireCase{"spaceInPath", "/a b", "a=1", "POST /a%20b HTTP/1.0\r\n"},
        WireCase{"spaceInQuery", "/p?x=a b", "a=1", "POST /p?x=a%20b HTTP/1.0\r\n"},
        WireCase{"escapesKeptAsWritten", "/%e4%B8%ad?q=%e4&r=%2", "a=1",
                 "POST /%e4%B8%ad?q=%e4&r=%2 HTTP/1.0\r\n"},
        WireCase{"lonePercentKept", "/100%?x=%", "a=1", "POST /100%?x=% HTTP/1.0\r\n"},
        WireCase{"urlAlphabetKept", "/AZaz09-._~!$&'()*+,;=:@/?a=b?c/d:e@f", "a=1",
                 "POST /AZaz09-._~!$&'()*+,;=:@/?a=b?c/d:e@f HTTP/1.0\r\n"},
        WireCase{"punctuationEscaped", R"(/"<>\^`{|}[]?"<>\^`{|}[])", "a=1",
                 "POST /%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D?%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D "
                 "HTTP/1.0\r\n"},
        WireCase{"controlAndHighBytesEscaped", "/\x01\x7F\xFF?\t\r\n\x80", "a=1",
                 "POST /%01%7F%FF?%09%0D%0A%80 HTTP/1.0\r\n"},
        WireCase{"fragmentNeverSent", "/p?x=1#top 中", "a=1", "POST /p?x=1 HTTP/1.0\r\n"},
        WireCase{"fragmentWithoutPath", "#top?x=1", "a=1", "POST / HTTP/1.0\r\n"},
        WireCase{"queryWithoutPath", "?x=中 1", "a=1", "POST /?x=%E4%B8%AD%201 HTTP/1.0\r\n"},
        WireCase{"emptyQueryKept", "/p?", "a=1", "POST /p? HTTP/1.0\r\n"}),
    [](const testing::TestParamInfo<WireCase>& info) { return info.param.name; });

TEST_F(HttpPost, SendsNoCredentialsFromTheUrl) {
    client.post("http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/p", "a=1");
    EXPECT_EQ(server.lastRequest().find("Authorization"), std::string::npos);
    EXPECT_NE(server.lastRequest().find(hostLine()), std::string::npos);
}

TEST_F(HttpPost, UsesTheGivenContentType) {
    client.contentType = "text/plain";
    client.post(server.url("/p"), "x");
    EXPECT_NE(server.lastRequest().find("\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n"),
              std::string::npos);
}

// Larger than one read of the client: the body arrives in pieces.
const std::string kLargeJson = [] {
    std::string text = "[";
    for (int i = 0; i < 5000; ++i) {
        text += R"({"name":"保温台)" + std::to_string(i) + R"("},)";
    }
    return text + "{}]";
}();

struct SuccessCase {
    const char* name;
    test::Reply reply;
    std::string text;
};

class HttpSuccess : public HttpPost, public testing::WithParamInterface<SuccessCase> {};

TEST_P(HttpSuccess, ReturnsTheDecodedBody) {
    server.script({GetParam().reply});
    EXPECT_EQ(client.post(server.url("/p"), "a=1"), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpSuccess,
    testing::Values(
        SuccessCase{"jsonUtf8", test::Reply::json(R"({"name":"中文"})"), R"({"name":"中文"})"},
        SuccessCase{"jsonInvalidUtf8", test::Reply::json("[\"\xE9\"]"), "[\"\uFFFD\"]"},
        SuccessCase{"largeJsonInSeveralReads", test::Reply::json(kLargeJson), kLargeJson},
        SuccessCase{"created", test::Reply::http(201, "Created", "[1]"), "[1]"},
        SuccessCase{"noContent", test::Reply::http(204, "No Content", ""), ""},
        SuccessCase{"emptyBody", test::Reply::http(200, "OK", ""), ""},
        SuccessCase{"latin1Text", test::Reply::http(200, "OK", kCafeLatin1, "text/plain"), "café"},
        SuccessCase{"noContentType", test::Reply::http(200, "OK", kZhongUtf8, ""),
                    "\u00E4\u00B8\u00AD"},
        SuccessCase{
            "noContentLengthReadToClose",
            test::Reply{"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{}", 0, {}},
            "{}"},
        SuccessCase{"chunked",
                    test::Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                "Content-Type: application/json\r\n\r\n"
                                "2\r\n[1\r\n1\r\n]\r\n0\r\n\r\n",
                                0,
                                {}},
                    "[1]"}),
    [](const testing::TestParamInfo<SuccessCase>& info) { return info.param.name; });

struct FailureCase {
    const char* name;
    test::Reply reply;
    long status;
    std::string reason;
    std::string body;
};

class HttpStatusError : public HttpPost, public testing::WithParamInterface<FailureCase> {};

TEST_P(HttpStatusError, RaisesWithStatusReasonAndBody) {
    const FailureCase& c = GetParam();
    server.script({c.reply, test::Reply::json("{}")});
    const plat::HttpError e = raised([&] { client.post(server.url("/p"), "a=1"); });
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.reason(), c.reason);
    EXPECT_EQ(e.body(), c.body);
    // Neither followed nor tried again.
    EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpStatusError,
    testing::Values(
        FailureCase{
            "redirectNotFollowed",
            test::Reply::http(302, "Found", "moved", "text/plain", "Location: /elsewhere\r\n"), 302,
            "Found", "moved"},
        FailureCase{"serverError",
                    test::Reply::http(500, "Internal Server Error", R"({"msg":"坏了"})"), 500,
                    "Internal Server Error", R"({"msg":"坏了"})"},
        FailureCase{"reasonTrimmed", test::Reply{"HTTP/1.1 404  Not Found \r\n\r\n", 0, {}}, 404,
                    "Not Found", ""},
        FailureCase{"noReason", test::Reply{"HTTP/1.1 403\r\nContent-Length: 0\r\n\r\n", 0, {}},
                    403, "", ""},
        FailureCase{"lastStatusLineCounts",
                    test::Reply{"HTTP/1.1 100 Continue\r\n\r\n" +
                                    test::Reply::http(503, "Busy", "later", "text/plain").first,
                                0,
                                {}},
                    503, "Busy", "later"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(HttpPost, ConnectionCutMidBodyRaises) {
    server.script({test::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", 0, {}}});
    EXPECT_EQ(raised([&] { client.post(server.url("/p"), "a=1"); }).status(), 0);
}

// A reply the client cannot take is told by what it was, with the server's address.
TEST_F(HttpPost, RepliesThatAreNoHttpSayWhatTheyWere) {
    struct Case {
        const char* name;
        std::string reply;
        std::string cause;  // before " (127.0.0.1:<port>)"
    };
    const Case cases[] = {
        {"another protocol", "SSH-2.0-OpenSSH_9.2\r\n", "reply is no HTTP"},
        {"a header line of 200 KiB",
         "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'a') + "\r\n\r\n",
         "reply header line too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script({test::Reply{c.reply, 0, {}}});
        const plat::HttpError e = raised([&] { client.post(server.url("/p"), "a=1"); });
        EXPECT_EQ(e.status(), 0);
        EXPECT_EQ(e.cause(), c.cause + " (127.0.0.1:" + std::to_string(server.port()) + ")");
    }
}

TEST_F(HttpPost, NoAnswerIsAReadTimeOut) {
    server.script({test::Reply::silence()});
    const auto start = Clock::now();
    const plat::HttpError e = raised([&] { client.post(server.url("/p"), "a=1"); });
    const milliseconds took = since(start);
    EXPECT_EQ(e.status(), 0);
    EXPECT_STREQ(e.what(), "read time-out");
    EXPECT_EQ(e.cause(), "read time-out after 5 s without data (127.0.0.1:" +
                             std::to_string(server.port()) + ")");
    EXPECT_GT(took, milliseconds(4000));
    EXPECT_LT(took, milliseconds(8000));
}

TEST_F(HttpPost, StallAfterHalfTheBodyIsAReadTimeOut) {
    server.script({test::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", -1, {}}});
    const auto start = Clock::now();
    const plat::HttpError e = raised([&] { client.post(server.url("/p"), "a=1"); });
    EXPECT_EQ(e.status(), 0);
    EXPECT_LT(since(start), milliseconds(8000));
}

TEST_F(HttpPost, ReadTimeOutAppliesToEachWaitNotTheWholeReply) {
    // Bytes trickling in the middle of a header line count as much as body bytes.
    client.readTimeoutMs = 2000;
    server.script(
        {test::Reply{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                     "Content-Length: 2\r\nX-Pad: ",
                     0, "abcdef\r\n\r\n{}", 500}});
    const auto start = Clock::now();
    EXPECT_EQ(client.post(server.url("/p"), "a=1"), "{}");
    EXPECT_GT(since(start), milliseconds(2 * client.readTimeoutMs));  // it did outlast one wait
}

// The limits of one exchange, lowered so that each case is quick: the whole call's time and the
// reply body's size.
constexpr long kExchangeMs = 1500;
constexpr std::size_t kMaxBody = 64 * 1024;

const std::string kLimitBody(kMaxBody, 'a');
const std::string kOverLimitBody(kMaxBody + 1, 'a');

// The body in chunks of 16 KiB, so that it arrives over several reads of the client.
std::vector<std::string> Chunks(const std::string& body) {
    std::vector<std::string> chunks;
    for (size_t at = 0; at < body.size(); at += 16 * 1024) {
        chunks.push_back(body.substr(at, 16 * 1024));
    }
    return chunks;
}

// A reply without Content-Length whose body ends with the connection.
const std::string kReadToCloseHead = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";

std::string HeadWithLength(size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

struct BoundCase {
    const char* name;
    test::Reply reply;
    // The text of an accepted reply; otherwise the call raises, with `message` when it is set.
    std::optional<std::string> text;
    std::optional<std::string> message = {};
};

const std::string kExchangeTimeOut = "exchange time-out after 1500 ms";
const std::string kTooLarge = "reply larger than 64 KiB";
// Each trickle would outlast the exchange many times over, and still ends should the client not.
constexpr size_t kTrickleBytes = 100;

class HttpBounds : public HttpPost, public testing::WithParamInterface<BoundCase> {
protected:
    HttpBounds() {
        client.exchangeTimeoutMs = kExchangeMs;
        client.maxBodyBytes = kMaxBody;
    }
};

TEST_P(HttpBounds, AcceptsOrRefusesTheReply) {
    const BoundCase& c = GetParam();
    server.script({c.reply});
    if (c.text) {
        EXPECT_EQ(client.post(server.url("/p"), "a=1"), *c.text);
        return;
    }
    const plat::HttpError e = raised([&] { client.post(server.url("/p"), "a=1"); });
    EXPECT_EQ(e.status(), 0);
    if (c.message) {
        EXPECT_EQ(e.what(), *c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Time, HttpBounds,
    testing::Values(
        BoundCase{"bodyTrickle", test::Reply::trickle(300, kTrickleBytes), {}, kExchangeTimeOut},
        BoundCase{"headerLineTrickle",
                  test::Reply{"HTTP/1.1 200 OK\r\nX-Pad: ", 0, "a", 300, kTrickleBytes},
                  {},
                  kExchangeTimeOut},
        // The exchange's limit is below the read time-out here.
        BoundCase{"noAnswer", test::Reply::silenceUntilHangUp(), {}, kExchangeTimeOut},
        // libcurl ends it at its cap on the header block; were there none, the exchange would.
        BoundCase{"headerLineFlood",
                  test::Reply{"HTTP/1.1 200 OK\r\n", 0, "X-Flood: 1\r\n", 0, 1000000},
                  {}}),
    [](const testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Size, HttpBounds,
    testing::Values(
        BoundCase{"atTheLimitWithLength", test::Reply::json(kLimitBody), kLimitBody},
        BoundCase{"atTheLimitChunked", test::Reply::chunked(Chunks(kLimitBody)), kLimitBody},
        BoundCase{"atTheLimitReadToClose", test::Reply{kReadToCloseHead + kLimitBody, 0, {}},
                  kLimitBody},
        BoundCase{"overTheLimitWithLength", test::Reply::json(kOverLimitBody), {}, kTooLarge},
        BoundCase{
            "overTheLimitChunked", test::Reply::chunked(Chunks(kOverLimitBody)), {}, kTooLarge},
        BoundCase{"overTheLimitReadToClose",
                  test::Reply{kReadToCloseHead + kLimitBody, 0, "a"},
                  {},
                  kTooLarge},
        // Refused on its header: waiting for the body would end in a time-out instead.
        BoundCase{"lengthOverTheLimitBodyNeverSent",
                  test::Reply{HeadWithLength(kMaxBody + 1), test::Reply::kUntilHangUp, {}},
                  {},
                  kTooLarge},
        BoundCase{"length200MiBBodyNeverSent",
                  test::Reply{HeadWithLength(200 * 1024 * 1024), test::Reply::kUntilHangUp, {}},
                  {},
                  kTooLarge},
        BoundCase{"errorStatusOverTheLimit",
                  test::Reply::http(500, "Internal Server Error", kOverLimitBody),
                  {},
                  kTooLarge},
        // libcurl reads no body after a 204, whatever its Content-Length says.
        BoundCase{"noContentWithLengthOverTheLimit",
                  test::Reply{"HTTP/1.1 204 No Content\r\nContent-Length: 999999\r\n\r\n", 0, {}},
                  ""}),
    [](const testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

// A listening socket whose accept queue is full, so a further connect gets no answer.
class FullBacklog final {
public:
    FullBacklog() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listen_, 0) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
            ADD_FAILURE() << "could not fill a backlog";
        }
        port_ = ntohs(addr.sin_port);
    }
    ~FullBacklog() {
        ::close(filler_);
        ::close(listen_);
    }
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;
    int port() const { return port_; }

private:
    int listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port_ = 0;
};

TEST(HttpConnect, UnansweredConnectIsAConnectTimeOut) {
    const FullBacklog backlog;
    plat::HttpClient client;
    client.connectTimeoutMs = 1000;
    const auto start = Clock::now();
    const plat::HttpError e = raised(
        [&] { client.post("http://127.0.0.1:" + std::to_string(backlog.port()) + "/", "a=1"); });
    const milliseconds took = since(start);
    EXPECT_EQ(e.status(), 0);
    EXPECT_STREQ(e.what(), "connect time-out");
    // The operator's line names the limit this call had, not the default.
    EXPECT_EQ(e.cause(),
              "connect time-out after 1 s (127.0.0.1:" + std::to_string(backlog.port()) + ")");
    EXPECT_GT(took, milliseconds(500));
    EXPECT_LT(took, milliseconds(3000));
}

TEST(HttpConnect, StalledTlsHandshakeIsNamedSo) {
    // The connection stands, but nothing answers the client's hello.
    test::ScriptedServer server;
    server.script({test::Reply::silence()});
    plat::HttpClient client;
    client.connectTimeoutMs = 1000;
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/p";
    const plat::HttpError e = raised([&] { client.post(url, "a=1"); });
    EXPECT_STREQ(e.what(), "TLS handshake time-out");
    EXPECT_EQ(e.cause(),
              "TLS handshake time-out after 1 s (127.0.0.1:" + std::to_string(server.port()) + ")");
}

TEST(HttpConnect, ExchangeLimitCoversTheConnect) {
    const FullBacklog backlog;
    plat::HttpClient client;
    client.exchangeTimeoutMs = 1000;  // below the connect time-out
    const plat::HttpError e = raised(
        [&] { client.post("http://127.0.0.1:" + std::to_string(backlog.port()) + "/", "a=1"); });
    EXPECT_EQ(e.status(), 0);
    EXPECT_STREQ(e.what(), "exchange time-out after 1 s");
    EXPECT_EQ(e.cause(), "time-out after 1 s for the whole exchange (127.0.0.1:" +
                             std::to_string(backlog.port()) + ")");
}

TEST(HttpConnect, RefusedConnectionRaisesAtOnce) {
    std::string url;
    {
        const test::ScriptedServer gone;
        url = gone.url("/p");
    }
    const auto start = Clock::now();
    const plat::HttpError e = raised([&] { plat::HttpClient().post(url, "a=1"); });
    EXPECT_EQ(e.status(), 0);
    EXPECT_LT(since(start), milliseconds(2000));
    // Neither path nor query: an address may carry what is no one's business in a log.
    EXPECT_EQ(e.cause(), "connection refused (" + url.substr(7, url.find('/', 7) - 7) + ")");
    EXPECT_STREQ(e.what(), "could not connect");
}

class HttpUnusableUrl : public HttpPost, public testing::WithParamInterface<const char*> {};

TEST_P(HttpUnusableUrl, RaisesWithoutSending) {
    std::string url = GetParam();
    if (const size_t at = url.find("PORT"); at != std::string::npos) {
        url.replace(at, 4, std::to_string(server.port()));
    }
    const plat::HttpError e = raised([&] { client.post(url, "a=1"); });
    EXPECT_EQ(e.status(), 0);
    EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Urls, HttpUnusableUrl,
                         testing::Values("", "http://", "http://:PORT/", "127.0.0.1:PORT/p",
                                         "file:///etc/passwd", "ftp://127.0.0.1:PORT/",
                                         "gopher://127.0.0.1:PORT/", "http://127.0.0.1 :PORT/p",
                                         "http://127.0.0.1:PORT /p"));

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv final {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(HttpPost, IgnoresProxiesFromTheEnvironment) {
    std::string dead;
    {
        const test::ScriptedServer gone;
        dead = gone.url();
    }
    const ScopedEnv http("http_proxy", dead);
    const ScopedEnv all("ALL_PROXY", dead);
    const ScopedEnv allLower("all_proxy", dead);
    EXPECT_EQ(client.post(server.url("/p"), "a=1"), "{}");
    // A proxied request would name the whole URL in its request line.
    EXPECT_TRUE(server.lastRequest().starts_with("POST /p HTTP/1.0\r\n"));
}

}  // namespace
