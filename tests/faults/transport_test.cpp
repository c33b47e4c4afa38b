// The signed request against servers that misbehave on the wire: what Info_POSt returns or raises
// for each, and how long the call takes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "faults/faults.h"
#include "platform/http.h"
#include "platform/json/reader.h"
#include "server/uVar.h"
#include "support/scripted_server.h"

namespace {

using faults::kInstantMaxMs;
using faults::kTimeOutMaxMs;
using faults::kTimeOutMinMs;
using test::Reply;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::size_t kMiB = 1024 * 1024;
// 16 blocks of 1 MiB make up the largest body a call takes.
constexpr std::size_t kLimitBlocks = faults::kMaxBodyBytes / kMiB;
// Far above the limit, so a client that buffered the whole body would break the case's memory
// bound of 64 MiB.
constexpr std::size_t kBigBlocks = 200;
const std::string kTooLarge = "reply larger than 16 MiB";
// Put into the output before the call; finding it there afterwards shows that a raising call wrote
// nothing.
const std::string kUntouched = "untouched";

// A listener whose accept queue is full: the kernel drops further connection requests, so a
// client's connect waits until its own time-out.
class FullBacklog final {
public:
    FullBacklog() {
        // The port is left at 0 in the address, so the kernel picks a free one and getsockname
        // reads it back into the same structure. The filler below connects to that address, so it
        // depends on this order. The conditions are evaluated left to right and stop at the first
        // failure.
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(listen_, 0) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("full backlog: listener");
        }
        port_ = ntohs(addr.sin_port);
        // A queue of length 0 still takes one connection; this one fills it and is never
        // accepted.
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The kernel completes this handshake without an accept, so the blocking connect returns
        // and the connection stays in the queue.
        if (filler_ < 0 || connect(filler_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
            throw std::runtime_error("full backlog: filler");
        }
    }
    ~FullBacklog() {
        // Both sockets stay open for the object's whole life, since closing either one earlier
        // would end the full queue that the case relies on.
        close(filler_);
        close(listen_);
    }
    // A copy would close the same two descriptors a second time.
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/gateway"; }

private:
    int listen_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

// Resident memory of this process, now or at its peak, in bytes.
std::size_t StatusBytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The field is passed with its colon, as in "VmRSS:", so the number follows directly after
        // it and leading blanks are skipped by the extraction.
        if (line.starts_with(field)) {
            std::istringstream value(line.substr(field.size()));
            std::size_t kib = 0;
            value >> kib;
            // The kernel reports these sizes in units of 1024 bytes, so a line with 2048 kB gives
            // 2097152. A field that is not found gives 0.
            return kib * 1024;
        }
    }
    return 0;
}

// Makes the peak start again from the current resident size.
bool ResetPeak() {
    // Writing 5 here makes Linux set VmHWM back to the current resident size. Without it, a peak
    // left by an earlier case in the same process would hide or distort the growth of this one.
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    // The write is buffered, so only after the flush does the stream's state tell whether the
    // kernel took it.
    refs.flush();
    return static_cast<bool>(refs);
}

// One mebibyte of printable text, a different byte at every position of a 64-byte period.
const std::string& Block() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid
    // and the cases and their checks compare against the same bytes.
    static const std::string block = [] {
        std::string b(kMiB, ' ');
        for (std::size_t i = 0; i < b.size(); ++i) {
            // The values run from '0' (48) to 'o' (111) and start again at position 64, so text
            // shifted by less than a period no longer matches.
            b[i] = static_cast<char>('0' + i % 64);
        }
        return b;
    }();
    return block;
}

// Gives the text expected when a body is read as Latin-1: bytes below 0x80 stay as they are, and
// the others become two bytes. For 0xE9 the top two bits give 0xC3 and the low six give 0xA9, the
// UTF-8 form of é.
std::string Latin1AsUtf8(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

const std::string kEnvelope = R"({"public_response":{"code":"9000"}})";
const std::string kPage =
    "<html><head><title>500 Internal Server Error</title></head><body>"
    "<h1>Internal Server Error</h1><p>upstream gone</p></body></html>";
// Promises 40 bytes of body. The cases that use it send none or 20, so the client is left waiting
// or sees the connection close too early.
const std::string kHead40 =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 40\r\n"
    "\r\n";

// Selects the address the call goes to; only FullBacklog replaces the scripted server's address
// with its own.
enum class Site { Scripted, Refused, FullBacklog };

// One row of the table. The rows use designated initializers, which must follow the order of the
// members here, so moving a member breaks rows that name it. An optional left empty means that the
// property is not checked.
struct TransportCase {
    const char* name;
    Site site = Site::Scripted;
    std::vector<Reply> replies = {};
    // Raising cases: the status the HttpError carries (0 for no reply) and, when set, the
    // status line's text, the body and the error's own text.
    bool raises = false;
    // Compared in every raising case, so a row that leaves it at 0 demands an error raised without
    // a complete reply or one refused for its size.
    long status = 0;
    std::optional<std::string> reason = {};
    std::optional<std::string> errorBody = {};
    std::optional<std::string> message = {};
    // Returning cases: the text, when it is known exactly.
    std::optional<std::string> text = {};
    // Further checks of the text (for raising cases the untouched output) and the server.
    std::function<void(const std::string&, const test::ScriptedServer&)> check = {};
    std::int64_t minMs = 0;
    // A row without bounds of its own must finish within a second, whether it returns or raises.
    std::int64_t maxMs = kInstantMaxMs;
    // Above 0: how far the process's peak resident memory may grow during the call.
    std::size_t maxGrowth = 0;
};

void PrintTo(const TransportCase& c, std::ostream* os) {
    *os << c.name;
}

// The reader has to turn down text nested 100000 deep by returning no value, and do so quickly;
// recursion without a depth limit could exhaust the stack instead.
void ExpectNoValueFast(const std::string& text) {
    const faults::Stopwatch clock;
    EXPECT_FALSE(plat::json::read(text).has_value());
    EXPECT_LT(clock.ms(), kInstantMaxMs) << "reading the nested text";
}

std::vector<TransportCase> Cases() {
    const std::string gzipped = faults::Gzip(kEnvelope);
    // Two levels of this pattern would read {"a":{"a":1}}, so the text is well formed and only its
    // depth can be the reason to refuse it.
    const std::string nestedObjects = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) {
            s += R"({"a":)";
        }
        return s + "1" + std::string(100000, '}');
    }();
    // The promised length and the number of blocks sent are separate arguments, so a reply can
    // promise a size that its blocks do not match exactly.
    const auto withLength = [](std::size_t length, std::size_t blocks) {
        Reply reply{
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(length) + "\r\n\r\n",
            0, Block()};
        reply.restRepeat = blocks;
        return reply;
    };
    // Exactly 16 MiB, which must still be accepted; together with the next reply it pins the limit
    // to the byte.
    const Reply atLimit = withLength(kLimitBlocks * kMiB, kLimitBlocks);
    // One byte more than its blocks: the reply is refused on its Content-Length alone.
    const Reply overLimit = withLength(kLimitBlocks * kMiB + 1, kLimitBlocks + 1);
    // Chunks of one block each, more than ever arrive: only the bytes received can refuse it.
    Reply bigChunked{
        "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
        "Transfer-Encoding: chunked\r\n\r\n",
        0, "100000\r\n" + Block() + "\r\n"};
    // The chunk size is hexadecimal: 100000 is 1048576 bytes, one block. Repeated 200 times, it
    // offers 200 MiB without ever announcing a total.
    bigChunked.restRepeat = kBigBlocks;

    return {
        {.name = "refused", .site = Site::Refused, .raises = true},
        {.name = "connectTimeOut",
         .site = Site::FullBacklog,
         .raises = true,
         .minMs = kTimeOutMinMs,
         .maxMs = kTimeOutMaxMs},
        {.name = "acceptedNeverAnswered",
         .replies = {Reply::silenceUntilHangUp()},
         .raises = true,
         .minMs = kTimeOutMinMs,
         .maxMs = kTimeOutMaxMs},
        {.name = "headersThenStall",
         .replies = {Reply{kHead40, Reply::kUntilHangUp, {}}},
         .raises = true,
         .minMs = kTimeOutMinMs,
         .maxMs = kTimeOutMaxMs},
        {.name = "halfBodyThenStall",
         .replies = {Reply{kHead40 + std::string(20, 'x'), Reply::kUntilHangUp, {}}},
         .raises = true,
         .minMs = kTimeOutMinMs,
         .maxMs = kTimeOutMaxMs},
        {.name = "closedMidBody",
         .replies = {Reply{kHead40 + std::string(20, 'x'), 0, {}}},
         .raises = true},
        {.name = "noContent204", .replies = {Reply::http(204, "No Content", "", "")}, .text = ""},
        {.name = "noContent204WithStrayBody",
         .replies = {Reply{"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", 0, {}}},
         .text = ""},
        {.name = "emptyBody200", .replies = {Reply::http(200, "OK", "")}, .text = ""},
        {.name = "redirect302NotFollowed",
         .replies = {Reply::http(302, "Found", "moved", "text/html", "Location: /elsewhere\r\n"),
                     Reply::json(kEnvelope)},
         .raises = true,
         .status = 302,
         .reason = "Found",
         .errorBody = "moved",
         .check =
             [](const std::string&, const test::ScriptedServer& server) {
                 // A second reply is scripted for a client that follows the redirect, so following
                 // it would show up here as a second request.
                 EXPECT_EQ(server.requests().size(), 1u) << "the redirect was followed";
             }},
        {.name = "serverError500Html",
         .replies = {Reply::http(500, "Internal Server Error", kPage, "text/html")},
         .raises = true,
         .status = 500,
         .reason = "Internal Server Error",
         .errorBody = kPage},
        {.name = "bodyAtTheLimit16MiB",
         .replies = {atLimit},
         .check =
             [](const std::string& text, const test::ScriptedServer&) {
                 // A fatal check, because the loop below cuts blocks at fixed positions and would
                 // run past the end of a shorter text.
                 ASSERT_EQ(text.size(), kLimitBlocks * kMiB);
                 // A view lets each block be compared without copying 1 MiB, and stopping at the
                 // first difference keeps the failure output short.
                 const std::string_view all = text;
                 for (std::size_t i = 0; i < kLimitBlocks; ++i) {
                     if (all.substr(i * kMiB, kMiB) != Block()) {
                         ADD_FAILURE() << "block " << i << " differs";
                         break;
                     }
                 }
             },
         .maxMs = 10000,
         .maxGrowth = 4 * kLimitBlocks * kMiB},
        {.name = "bodyOver16MiBByLength",
         .replies = {overLimit},
         .raises = true,
         .message = kTooLarge,
         // Refused on its header: what grows is the client's own, and a sanitizer's allocator
         // adds its quarantine, far from the 16 MiB the body would take.
         .maxGrowth = 8 * kMiB},
        {.name = "body200MiBChunked",
         .replies = {bigChunked},
         .raises = true,
         .message = kTooLarge,
         .maxMs = 10000,
         // The allocator may keep the buffers the body outgrew: room for them, not for the body.
         .maxGrowth = 4 * kLimitBlocks * kMiB},
        {.name = "chunked",
         .replies = {Reply::chunked({R"({"public_)", R"(response":{"code")", R"(:"9000"}})"})},
         .text = kEnvelope},
        {.name = "gzipSentUnasked",
         .replies = {Reply::http(200, "OK", gzipped, "", "Content-Encoding: gzip\r\n")},
         .text = Latin1AsUtf8(gzipped),
         .check =
             [](const std::string&, const test::ScriptedServer& server) {
                 // The request never offered compression, so the gzip bytes are handed on as text
                 // instead of being inflated.
                 EXPECT_THAT(server.lastRequest(), Not(HasSubstr("Accept-Encoding")));
             }},
        {.name = "charsetGbk",
         .replies = {Reply::http(200, "OK", "{\"name\":\"\xD6\xD0\xCE\xC4\"}",
                                 "application/json; charset=gbk")},
         .text = R"({"name":"中文"})"},
        {.name = "unknownCharsetOnText",
         .replies = {Reply::http(200, "OK", "caf\xE9", "text/plain; charset=x-no-such-set")},
         .text = "café"},
        {.name = "unknownCharsetOnJson",
         .replies = {Reply::http(200, "OK", R"({"name":"中文"})",
                                 "application/json; charset=x-no-such-set")},
         .text = R"({"name":"中文"})"},
        {.name = "invalidUtf8",
         .replies = {Reply::json("{\"name\":\"\xFF\xFE中\xE4\xB8\",\"n\":\"\xC0\xAF\"}")},
         .text = "{\"name\":\"\uFFFD\uFFFD中\uFFFD\",\"n\":\"\uFFFD\uFFFD\"}",
         .check =
             [](const std::string& text, const test::ScriptedServer&) {
                 // The two stray bytes before 中 each become one U+FFFD, while the cut-off
                 // three-byte sequence after it becomes a single one. The repaired text must then
                 // parse as JSON.
                 const std::optional<plat::json::Document> doc = plat::json::read(text);
                 ASSERT_TRUE(doc.has_value());
                 // The node is given a pointer to the document, so the document stays in a local
                 // variable while the node is read.
                 EXPECT_EQ(plat::json::Node(&*doc)["name"].text(), "\uFFFD\uFFFD中\uFFFD");
             }},
        {.name = "nestedArrays100000",
         .replies = {Reply::json(faults::NestedArrays(100000))},
         .text = faults::NestedArrays(100000),
         .check = [](const std::string& text,
                     const test::ScriptedServer&) { ExpectNoValueFast(text); }},
        {.name = "nestedObjects100000",
         .replies = {Reply::json(nestedObjects)},
         .text = nestedObjects,
         .check = [](const std::string& text,
                     const test::ScriptedServer&) { ExpectNoValueFast(text); }},
    };
}

class Transport : public ::testing::TestWithParam<TransportCase> {};

// Runs one row: prepare the address, reset the peak, measure, call, measure again, and only then
// check. Nothing is asserted between the two measurements, so the checks cannot add to the time or
// the memory.
TEST_P(Transport, OutcomeWithinItsTime) {
    const TransportCase& c = GetParam();
    // Created for every row, even when the call goes to the full backlog, because the row's check
    // takes a server as argument.
    test::ScriptedServer server(c.site == Site::Refused ? test::ScriptedServer::Start::Refusing
                                                        : test::ScriptedServer::Start::Accepting);
    server.script(c.replies);
    std::optional<FullBacklog> full;
    std::string url = server.url("/gateway");
    if (c.site == Site::FullBacklog) {
        // Built only for the row that needs it; the optional keeps the queue full until the end of
        // the test.
        full.emplace();
        url = full->url();
    }
    // The path names no real file, as the settings are set directly in the next step.
    TAppRunClass run("/nonexistent/SYSTEM.INI");
    run.SetRunPara({"C-1", "tok", "", "app", "key", url});

    std::string sOut = kUntouched;
    std::optional<plat::HttpError> error;
    if (c.maxGrowth > 0) {
        // Must come before the resident size is read, so that the peak starts near the same value.
        // It is fatal because a stale peak would make the memory check meaningless.
        ASSERT_TRUE(ResetPeak()) << "peak memory cannot be measured here";
    }
    const std::size_t before = StatusBytes("VmRSS:");
    const faults::Stopwatch clock;
    try {
        // Only HttpError is caught; an exception of another type leaves the test body and
        // GoogleTest reports it as a failure.
        run.Info_POSt(sOut, url, "korvanthel.devices.list", "tok", "");
    } catch (const plat::HttpError& e) {
        // Copied out, since the caught object ends with the handler and the checks come later.
        error = e;
    }
    const std::int64_t ms = clock.ms();
    // The peak is read rather than the current size, because buffers the call has already released
    // would no longer show there.
    const std::size_t peak = StatusBytes("VmHWM:");
    RecordProperty("call_ms", std::to_string(ms));

    EXPECT_GE(ms, c.minMs) << "failed sooner than its time-out";
    EXPECT_LE(ms, c.maxMs) << "took too long";
    if (c.raises) {
        // Fatal, since the lines below dereference the error.
        ASSERT_TRUE(error.has_value()) << "returned " << sOut.size() << " characters";
        EXPECT_EQ(error->status(), c.status) << error->what();
        if (c.reason) {
            EXPECT_EQ(error->reason(), *c.reason);
        }
        if (c.errorBody) {
            EXPECT_EQ(error->body(), *c.errorBody);
        }
        if (c.message) {
            EXPECT_EQ(error->what(), *c.message);
        }
        // A failed call must leave the caller's output as it was, without a partial body in it.
        EXPECT_EQ(sOut, kUntouched);
    } else {
        ASSERT_FALSE(error.has_value()) << error->what();
        if (c.text) {
            EXPECT_EQ(sOut, *c.text);
        }
    }
    // Runs for raising rows too, where the text it receives is the untouched output.
    if (c.check) {
        c.check(sOut, server);
    }
    if (c.maxGrowth > 0) {
        // The sizes are unsigned, so a peak below the start counts as no growth instead of
        // wrapping to a huge number. From 50 MiB to a peak of 90 MiB the growth is 40 MiB, within
        // the 64 MiB allowed for the large bodies.
        const std::size_t growth = peak > before ? peak - before : 0;
        RecordProperty("peak_growth_bytes", std::to_string(growth));
        EXPECT_LE(growth, c.maxGrowth) << "peak resident memory grew by " << growth << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, Transport, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TransportCase>& info) {
                             // Names each test after its row, so the names in the table must be
                             // unique and made of letters and digits.
                             return std::string(info.param.name);
                         });

}  // namespace
