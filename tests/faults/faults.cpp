/*
 * Turns each fault into something a test can meet: FaultReply maps a fault to a scripted reply,
 * and FaultSite puts that reply, or a refusing port, behind one address until recover() replaces
 * it. Gzip and NestedArrays build the bodies that need computing. ScreenFaults gives a screen test
 * its own folder, settings file and message log, and ExpectTakes checks a measured time against
 * the bounds held in the fault tables. A test builds the site first, because the settings file
 * needs its address.
 */
#include "faults/faults.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "platform/widgets/application.h"
#include "server/uVar.h"

namespace faults {

// Only Silence has a lower bound: an answer or a refusal may fail at once, but silence must last
// until the time-out.
const std::vector<FaultInfo> kScreenFaults = {
    {Fault::Refused, "refused", 0, kInstantMaxMs},
    {Fault::Silence, "silence", kTimeOutMinMs, kTimeOutMaxMs},
    {Fault::ServerError, "serverError500", 0, kInstantMaxMs},
    {Fault::GzipBody, "gzipBody", 0, kInstantMaxMs},
    {Fault::DeepNesting, "nested100000", 0, kInstantMaxMs},
    {Fault::InvalidUtf8, "invalidUtf8", 0, kInstantMaxMs},
    {Fault::NoContent, "noContent204", 0, kInstantMaxMs},
    {Fault::OversizedBody, "bodyOver16MiB", 0, kInstantMaxMs},
};

const std::vector<FaultInfo> kExchangeFaults = {
    {Fault::Trickle, "trickle", kExchangeMinMs, kExchangeMaxMs},
};

// The name becomes part of the test's name, so each entry needs a distinct one without blanks or
// punctuation.
std::string FaultName(const ::testing::TestParamInfo<FaultInfo>& info) {
    return info.param.name;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultInfo.
void PrintTo(const FaultInfo& f, std::ostream* os) {
    *os << f.name;
}

test::Reply FaultReply(Fault fault, const CallReplies& replies) {
    switch (fault) {
        case Fault::Silence:
            return test::Reply::silenceUntilHangUp();
        case Fault::ServerError:
            return test::Reply::http(500, "Internal Server Error",
                                     "<html><head><title>500 Internal Server Error</title></head>"
                                     "<body><h1>Internal Server Error</h1></body></html>",
                                     "text/html");
        case Fault::GzipBody:
            return test::Reply::http(200, "OK", Gzip(replies.good),
                                     "application/json; charset=utf-8",
                                     "Content-Encoding: gzip\r\n");
        case Fault::DeepNesting:
            return test::Reply::json(NestedArrays(100000));
        case Fault::InvalidUtf8:
            return test::Reply::json(replies.invalidUtf8);
        case Fault::NoContent:
            return test::Reply::http(204, "No Content", "", "");
        case Fault::OversizedBody: {
            // The good reply padded with blanks to one byte past the limit, in 16 blocks: a
            // client without the limit would take it.
            constexpr std::size_t kBlock = kMaxBodyBytes / 16;
            // The head carries the good reply and blanks, 1 MiB + 1 byte in all, and 15 further
            // blocks bring the body to 16 MiB + 1. The good reply must fit into that first part,
            // or the unsigned padding length would wrap.
            test::Reply reply{
                "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                "Content-Length: " +
                    std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n" + replies.good +
                    std::string(kBlock + 1 - replies.good.size(), ' '),
                0, std::string(kBlock, ' ')};
            reply.restRepeat = 15;
            return reply;
        }
        case Fault::Trickle:
            // At 300 ms a step, 100 steps last 30 s, twice the exchange's limit of 15 s.
            return test::Reply::trickle(300, 100);
        case Fault::Refused:
            break;
    }
    return test::Reply::json(replies.good);
}

FaultSite::FaultSite(Fault fault, const CallReplies& replies)
    : server_(fault == Fault::Refused ? test::ScriptedServer::Start::Refusing
                                      : test::ScriptedServer::Start::Accepting) {
    if (fault != Fault::Refused) {
        server_.script({FaultReply(fault, replies)});
    }
}

void FaultSite::recover(std::vector<test::Reply> replies) {
    // The replies are set before the port opens, so the first connection a refusing site takes
    // already finds them.
    server_.script(std::move(replies));
    server_.startAccepting();
}

namespace {

std::uint32_t Crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char ch : data) {
        crc ^= static_cast<unsigned char>(ch);
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction gives a mask of all ones when the low bit is set and zero otherwise,
            // so the polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace

std::string Gzip(std::string_view data) {
    // Magic, deflate, no flags, no time, no extra flags, unknown system.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    std::size_t at = 0;
    // The loop body runs once even for empty data, since the stream needs a final block. With
    // 70000 bytes it writes a block of 65535 and a last one of 4465.
    do {
        const std::size_t n = std::min<std::size_t>(data.size() - at, 0xFFFF);
        const bool last = at + n == data.size();
        out += last ? '\x01' : '\x00';
        PutLittleEndian(out, static_cast<std::uint32_t>(n), 2);
        // A stored block repeats its length as a one's complement, which an inflater checks.
        PutLittleEndian(out, static_cast<std::uint32_t>(~n & 0xFFFF), 2);
        out.append(data.substr(at, n));
        at += n;
    } while (at < data.size());
    PutLittleEndian(out, Crc32(data), 4);
    PutLittleEndian(out, static_cast<std::uint32_t>(data.size() & 0xFFFFFFFF), 4);
    return out;
}

std::string NestedArrays(int depth) {
    const auto n = static_cast<std::size_t>(depth);
    return std::string(n, '[') + std::string(n, ']');
}

void ExpectTakes(std::int64_t ms, const FaultInfo& f, const std::string& what,
                 std::int64_t slackMs) {
    ::testing::Test::RecordProperty(what + "_ms", std::to_string(ms));
    EXPECT_GE(ms, f.minMs) << what << " failed sooner than its time-out";
    EXPECT_LE(ms, f.maxMs + slackMs) << what << " took too long";
}

bool LoopTurns() {
    bool turned = false;
    QTimer::singleShot(0, [&turned] { turned = true; });
    return WaitFor([&turned] { return turned; }, 1000);
}

std::string IniText(const std::string& url, const std::string& code, const std::string& token,
                    const std::string& dateTime) {
    // Tests compare the whole file with this text, so the order of the keys and the blank line
    // count.
    std::string text = "; kitchen terminal, line 3\n[SYSTEM]\n";
    text += "sCode=" + code + "\n";
    text += "sToken=" + token + "\n";
    text += "sdateTime=" + dateTime + "\n";
    text += "appId=app-01\nsignKey=key\n";
    text += "url=" + url + "\n";
    text += "station=north\n\n[printer]\nport=9100\n";
    return text;
}

ScreenFaults::ScreenFaults()
    : home(dir.path().string() + "/"), ini(home + "SYSTEM.INI"), log(home + "messages.log") {
    ::setenv("DOVREL_MESSAGE_LOG", log.c_str(), 1);
}

ScreenFaults::~ScreenFaults() {
    // A test may have pointed this at a local object that is gone by now.
    AppRunClass = nullptr;
    ::unsetenv("DOVREL_MESSAGE_LOG");
}

void ScreenFaults::writeIni(const std::string& url) {
    test::writeFile(ini, IniText(url));
}

std::vector<std::string> ScreenFaults::messages() const {
    std::vector<std::string> lines;
    const std::string text = test::readFile(log);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        // A last line without a newline is kept, and a closing newline adds no empty line: "a\nb"
        // and "a\nb\n" both give two lines.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string ScreenFaults::Box(const std::string& text) {
    return "none|" + plat::widgets::applicationTitle().toStdString() + "|" + text;
}

}  // namespace faults
