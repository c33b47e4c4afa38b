#include "platform/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/charset.h"
#include "platform/form.h"
#include "platform/log.h"

namespace plat {

HttpError::HttpError(long status, std::string reason, std::string body)
    : std::runtime_error("HTTP " + std::to_string(status) + (reason.empty() ? "" : " ") + reason),
      status_(status),
      reason_(std::move(reason)),
      body_(std::move(body)),
      cause_(oneLogLine("HTTP status " + std::to_string(status) +
                        (reason_.empty() ? "" : " " + reason_))) {}

HttpError::HttpError(std::string transportMessage, std::string cause)
    : std::runtime_error(transportMessage),
      cause_(cause.empty() ? std::move(transportMessage) : std::move(cause)) {}

namespace {

using Clock = std::chrono::steady_clock;

// A Content-Length above this is not trusted for a reservation up front.
constexpr curl_off_t kMaxReserve = 8 << 20;

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlCleanup>;

struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

class HeaderList final {
public:
    HeaderList() = default;
    ~HeaderList() { curl_slist_free_all(head_); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    void add(const std::string& line) {
        curl_slist* head = curl_slist_append(head_, line.c_str());
        if (head == nullptr) {
            throw std::bad_alloc();
        }
        head_ = head;
    }
    curl_slist* get() const { return head_; }

private:
    curl_slist* head_ = nullptr;
};

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // With CURLOPT_NOSIGNAL libcurl leaves SIGPIPE alone, and a write to a peer that has gone
        // would end the process. A handler someone else installed stays.
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            std::signal(SIGPIPE, SIG_IGN);
        }
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw HttpError("HTTP client unavailable");
        }
    });
}

[[noreturn]] void unusableUrl() {
    throw HttpError("unusable URL");
}

std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    const CurlString owned(raw);
    return std::string(owned.get());
}

// The URL alphabet of the request line. "%" is in it, so an escape the address already has goes
// out as written, hex case included.
bool isUrlByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) !=
               std::string_view::npos;
}

// The address without its fragment, every byte of its path and query outside the URL alphabet
// escaped as upper-case %XX. Left to itself libcurl escapes bytes from 0x80 in lower case in the
// path, passes them raw in the query and refuses a space.
std::string escapeTarget(std::string_view text) {
    text = text.substr(0, text.find('#'));
    // The authority ends where libcurl ends it: at the first "/" or "?" after the scheme's slashes.
    const size_t colon = text.find(':');
    const size_t authority =
        colon == std::string_view::npos ? text.size() : text.find_first_not_of('/', colon + 1);
    const size_t target = std::min(text.find_first_of("/?", authority), text.size());
    std::string out(text.substr(0, target));
    for (const char ch : text.substr(target)) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUrlByte(c)) {
            out += ch;
        } else {
            percentEscapeTo(out, c);
        }
    }
    return out;
}

struct Target {
    Url url;
    bool https = false;
    std::string hostHeader;
    // host:port, the default port included, for diagnostics.
    std::string endpoint;
};

Target parseTarget(const std::string& text) {
    Target t;
    t.url.reset(curl_url());
    if (!t.url) {
        throw std::bad_alloc();
    }
    // Dot segments go out as given. The transfer sends the path parsed here, so this is the flag
    // that counts; CURLOPT_PATH_AS_IS on the easy handle would come too late.
    if (text.empty() || curl_url_set(t.url.get(), CURLUPART_URL, escapeTarget(text).c_str(),
                                     CURLU_PATH_AS_IS) != CURLUE_OK) {
        unusableUrl();
    }
    const std::string scheme = asciiToLower(urlPart(t.url.get(), CURLUPART_SCHEME).value_or(""));
    if (scheme != "http" && scheme != "https") {
        unusableUrl();
    }
    t.https = scheme == "https";
    // Names outside ASCII go on the wire in their punycode form, as the resolver sees them.
    std::optional<std::string> host = urlPart(t.url.get(), CURLUPART_HOST, CURLU_PUNYCODE);
    if (!host) {
        host = urlPart(t.url.get(), CURLUPART_HOST);
    }
    if (!host || host->empty()) {
        unusableUrl();
    }
    t.hostHeader = "Host: " + *host;
    if (const auto port = urlPart(t.url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
        t.hostHeader += ":" + *port;
    }
    t.endpoint =
        *host + ":" + urlPart(t.url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    // Credentials in the URL would make libcurl send an Authorization header.
    curl_url_set(t.url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(t.url.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(t.url.get(), CURLUPART_OPTIONS, nullptr, 0);
    return t;
}

int localPort(curl_socket_t fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return -1;
    }
    if (addr.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    }
    if (addr.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    }
    return -1;
}

// What the callbacks see of one exchange.
struct Exchange {
    CURL* easy = nullptr;
    long readTimeoutMs = 0;
    std::size_t maxBodyBytes = 0;
    std::string body;
    std::string contentType;
    std::string reason;
    std::exception_ptr failure;
    bool connected = false;
    // The blank line after a reply's header lines has come.
    bool headerEnded = false;
    bool readTimedOut = false;
    bool tooLarge = false;
    Clock::time_point lastMove{};
    curl_off_t downloaded = -1;
    curl_off_t uploaded = -1;
    // Every socket libcurl opened; a connect may race several addresses.
    std::vector<curl_socket_t> opened;
    curl_socket_t fd = CURL_SOCKET_BAD;

    void moved() { lastMove = Clock::now(); }

    // libcurl's byte counters move with body bytes only; the socket's own clocks also see a
    // status line, header or TLS record arriving a byte at a time, and the request's bytes
    // acknowledged: when data or an acknowledgement last came in, if the socket tells.
    std::optional<Clock::time_point> socketLastMove(Clock::time_point now) const {
        tcp_info info{};
        socklen_t len = sizeof info;
        // A shorter answer leaves the two fields at 0, which would read as data just now: qemu's
        // user-mode emulation gives only the first 4 bytes.
        constexpr socklen_t kNeeded = std::max(
            offsetof(tcp_info, tcpi_last_data_recv) + sizeof(tcp_info::tcpi_last_data_recv),
            offsetof(tcp_info, tcpi_last_ack_recv) + sizeof(tcp_info::tcpi_last_ack_recv));
        if (fd == CURL_SOCKET_BAD || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
            len < kNeeded) {
            return std::nullopt;
        }
        const std::uint32_t quietMs = std::min(info.tcpi_last_data_recv, info.tcpi_last_ack_recv);
        return now - std::chrono::milliseconds(quietMs);
    }
};

int onSocket(void* data, curl_socket_t fd, curlsocktype) {
    auto& x = *static_cast<Exchange*>(data);
    try {
        x.opened.push_back(fd);
    } catch (...) {
        // Without it the read time-out falls back to libcurl's counters alone.
    }
    return CURL_SOCKOPT_OK;
}

int onPrereq(void* data, char*, char*, int, int connLocalPort) {
    auto& x = *static_cast<Exchange*>(data);
    x.connected = true;
    x.moved();
    if (x.opened.size() == 1) {
        x.fd = x.opened.front();  // nothing else it can be
        return CURL_PREREQFUNC_OK;
    }
    for (const curl_socket_t fd : x.opened) {
        if (localPort(fd) == connLocalPort) {
            x.fd = fd;
        }
    }
    return CURL_PREREQFUNC_OK;
}

int onProgress(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto& x = *static_cast<Exchange*>(data);
    if (!x.connected) {
        return 0;  // the connect time-out covers this phase
    }
    if (dlnow != x.downloaded || ulnow != x.uploaded) {
        x.downloaded = dlnow;
        x.uploaded = ulnow;
        x.moved();
        return 0;
    }
    const auto now = Clock::now();
    const auto limit = std::chrono::milliseconds(x.readTimeoutMs);
    if (now - x.lastMove < limit) {
        return 0;
    }
    // Quiet by libcurl's counters for the whole time-out: the socket, asked only now, tells
    // whether bytes it alone saw moved meanwhile.
    if (const std::optional<Clock::time_point> socket = x.socketLastMove(now);
        socket && *socket > x.lastMove) {
        x.lastMove = *socket;
        if (now - x.lastMove < limit) {
            return 0;
        }
    }
    x.readTimedOut = true;
    return 1;
}

// Whether a reply that announces this body length must be refused before its body.
bool announcesTooMuch(const Exchange& x) {
    // Read at the end of the header block: only then has libcurl settled the length (the last
    // Content-Length; none for 1xx, 204, 304 and chunked replies).
    curl_off_t length = -1;
    return curl_easy_getinfo(x.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
           length > 0 && static_cast<std::uint64_t>(length) > x.maxBodyBytes;
}

// Keeps nothing per line beyond the latest status text and Content-Type, so a flood of header
// lines costs no memory here; libcurl bounds the line length.
size_t onHeader(char* buffer, size_t size, size_t count, void* data) {
    auto& x = *static_cast<Exchange*>(data);
    const size_t n = size * count;
    try {
        x.moved();
        const std::string_view raw(buffer, n);
        if (raw == "\r\n" || raw == "\n") {
            x.headerEnded = true;
            if (announcesTooMuch(x)) {
                x.tooLarge = true;
                return 0;
            }
            return n;
        }
        const std::string_view line = trim(raw);
        if (line.starts_with("HTTP/")) {
            // A new status line starts a new reply (after a 1xx); its text after the code counts.
            x.contentType.clear();
            x.headerEnded = false;
            std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
            rest = trim(rest);
            while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
                rest.remove_prefix(1);
            }
            x.reason = trim(rest);
        } else if (const size_t colon = line.find(':');
                   colon != std::string_view::npos &&
                   equalsNoCase(trim(line.substr(0, colon)), "content-type")) {
            x.contentType = trim(line.substr(colon + 1));
        }
    } catch (...) {
        x.failure = std::current_exception();
        return 0;
    }
    return n;
}

size_t onBody(char* buffer, size_t size, size_t count, void* data) {
    auto& x = *static_cast<Exchange*>(data);
    const size_t n = size * count;
    try {
        x.moved();
        if (n > x.maxBodyBytes - x.body.size()) {
            x.tooLarge = true;
            return 0;
        }
        if (x.body.empty()) {
            // One allocation for the whole body where the reply gives its length.
            curl_off_t length = -1;
            if (curl_easy_getinfo(x.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                    CURLE_OK &&
                length > 0) {
                x.body.reserve(static_cast<size_t>(std::min(length, kMaxReserve)));
            }
        }
        x.body.append(buffer, n);
    } catch (...) {
        x.failure = std::current_exception();
        return 0;
    }
    return n;
}

template <typename T>
void setOpt(CURL* easy, CURLoption option, T value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
        throw HttpError("HTTP client set-up failed");
    }
}

// "15 s", or "1500 ms" where the time is no whole number of seconds.
std::string durationText(long ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// "16 MiB", "64 KiB", or a count of bytes.
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024;
    if (bytes != 0 && bytes % (kKiB * kKiB) == 0) {
        return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
    }
    if (bytes != 0 && bytes % kKiB == 0) {
        return std::to_string(bytes / kKiB) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

// Until the connection stands libcurl applies the shorter of the two limits; after that only
// the exchange's.
bool exchangeTimedOut(const Exchange& x, const HttpClient& client) {
    return x.connected || client.exchangeTimeoutMs <= client.connectTimeoutMs;
}

// The connection stood, but the client never got to send its request: the TLS handshake did not
// finish. libcurl keeps no connect time for a connection it gave up in the handshake; its text
// says so.
bool inHandshake(const Exchange& x, const char* curlText) {
    const std::string_view text(curlText);
    return !x.connected && (text.find("SSL") != std::string_view::npos ||
                            text.find("TLS") != std::string_view::npos);
}

// What a failure that libcurl calls a bad URL or no memory was, once a server had answered: a
// reply that is no HTTP (another protocol on that port), or a header line longer than libcurl
// takes.
const char* unusableReply(CURLcode code, const Exchange& x) {
    if (!x.connected) {
        return nullptr;
    }
    if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY) {
        return "reply is no HTTP";
    }
    // libcurl refuses a header line beyond its bound as if memory had run out.
    if (code == CURLE_OUT_OF_MEMORY && !x.headerEnded) {
        return "reply header line too long";
    }
    return nullptr;
}

// The socket error of a refused or failed connect, in plain words.
std::string connectFailure(long osErrno) {
    switch (osErrno) {
        case ECONNREFUSED:
            return "connection refused";
        case ENETUNREACH:
            return "could not connect: network unreachable";
        case EHOSTUNREACH:
            return "could not connect: host unreachable";
        case ETIMEDOUT:
            return "could not connect: no answer from the host";
        case EACCES:
        case EPERM:
            return "could not connect: not permitted";
        default:
            return "could not connect";
    }
}

// What a transport failure tells the operator, and its cause line for the log. libcurl's error
// text goes into the cause only where it names what broke (TLS, a broken connection); elsewhere
// it may repeat the URL.
struct FailureText {
    std::string message;
    std::string cause;
};

FailureText transportFailure(CURLcode code, const Exchange& x, const HttpClient& client,
                             const std::string& endpoint, const char* curlText) {
    const std::string at = " (" + endpoint + ")";
    const auto located = [&at](std::string message) {
        std::string cause = message + at;
        return FailureText{std::move(message), std::move(cause)};
    };
    if (x.tooLarge) {
        return located("reply larger than " + sizeText(client.maxBodyBytes));
    }
    if (const char* reply = unusableReply(code, x)) {
        return located(reply);
    }
    const std::string detail =
        curlText[0] != '\0' ? oneLogLine(curlText) : curl_easy_strerror(code);
    switch (code) {
        case CURLE_ABORTED_BY_CALLBACK:
            if (x.readTimedOut) {
                const std::string limit = durationText(client.readTimeoutMs);
                return {"read time-out", "read time-out after " + limit + " without data" + at};
            }
            return located("aborted");
        case CURLE_OPERATION_TIMEDOUT: {
            if (exchangeTimedOut(x, client)) {
                const std::string limit = durationText(client.exchangeTimeoutMs);
                return {"exchange time-out after " + limit,
                        "time-out after " + limit + " for the whole exchange" + at};
            }
            const std::string what =
                inHandshake(x, curlText) ? "TLS handshake time-out" : "connect time-out";
            return {what, what + " after " + durationText(client.connectTimeoutMs) + at};
        }
        case CURLE_COULDNT_RESOLVE_HOST:
            return located("host not found");
        case CURLE_COULDNT_CONNECT: {
            long osErrno = 0;
            curl_easy_getinfo(x.easy, CURLINFO_OS_ERRNO, &osErrno);
            return {"could not connect", connectFailure(osErrno) + at};
        }
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return located("unusable URL");
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            return {"connection broken", "connection broken: " + detail + at};
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return {"TLS failure", "TLS failure: " + detail + at};
        default:
            return located(curl_easy_strerror(code));
    }
}

}  // namespace

std::string HttpClient::post(const std::string& url, std::string_view body) const {
    initOnce();
    const Target target = parseTarget(url);
    if (target.https && (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSL) == 0) {
        throw HttpError("no TLS support");
    }

    // One handle a thread, kept from call to call and reset before each: making one (and the
    // transfer machinery libcurl keeps with it) costs more than a request's own work. Nothing of
    // one call outlives it: the connection is closed after each, and neither names nor TLS
    // sessions are cached (below).
    thread_local Easy easy;
    if (!easy) {
        easy.reset(curl_easy_init());
        if (!easy) {
            throw HttpError("HTTP client unavailable");
        }
    } else {
        curl_easy_reset(easy.get());
    }
    CURL* const e = easy.get();

    HeaderList headers;
    // libcurl writes the first Host entry of the list straight after the request line. An empty
    // one there suppresses that, and the real one further down then goes out at its place.
    headers.add("Host:");
    if (!target.https) {
        headers.add("Connection: keep-alive");
    }
    headers.add("Content-Type: " + contentType);
    headers.add("Content-Length: " + std::to_string(body.size()));
    headers.add(target.hostHeader);
    headers.add("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    headers.add("User-Agent: Mozilla/3.0 (compatible; Indy Library)");

    Exchange x;
    x.easy = e;
    x.readTimeoutMs = readTimeoutMs;
    x.maxBodyBytes = maxBodyBytes;

    setOpt(e, CURLOPT_NOSIGNAL, 1L);
    setOpt(e, CURLOPT_VERBOSE, 0L);
    setOpt(e, CURLOPT_CURLU, target.url.get());
    setOpt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    setOpt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    setOpt(e, CURLOPT_FOLLOWLOCATION, 0L);
    setOpt(e, CURLOPT_PROXY, "");
    setOpt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    setOpt(e, CURLOPT_POST, 1L);
    // A null POSTFIELDS would make libcurl read the body from stdin.
    setOpt(e, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    setOpt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    setOpt(e, CURLOPT_HTTPHEADER, headers.get());
    setOpt(e, CURLOPT_FRESH_CONNECT, 1L);
    setOpt(e, CURLOPT_FORBID_REUSE, 1L);
    setOpt(e, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    setOpt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    setOpt(e, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    // libcurl's own deadline ends the transfer within a few milliseconds of the limit, where a
    // check in the progress callback, called about once a second while idle, could be a second
    // late.
    setOpt(e, CURLOPT_TIMEOUT_MS, exchangeTimeoutMs);
    setOpt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    setOpt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle != nullptr && *bundle != '\0') {
        setOpt(e, CURLOPT_CAINFO, bundle);
    }
    setOpt(e, CURLOPT_SOCKOPTFUNCTION, &onSocket);
    setOpt(e, CURLOPT_SOCKOPTDATA, &x);
    setOpt(e, CURLOPT_PREREQFUNCTION, &onPrereq);
    setOpt(e, CURLOPT_PREREQDATA, &x);
    setOpt(e, CURLOPT_NOPROGRESS, 0L);
    setOpt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    setOpt(e, CURLOPT_XFERINFODATA, &x);
    setOpt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    setOpt(e, CURLOPT_HEADERDATA, &x);
    setOpt(e, CURLOPT_WRITEFUNCTION, &onBody);
    setOpt(e, CURLOPT_WRITEDATA, &x);
    char curlText[CURL_ERROR_SIZE] = {};
    setOpt(e, CURLOPT_ERRORBUFFER, curlText);

    const CURLcode code = curl_easy_perform(e);
    if (x.failure) {
        std::rethrow_exception(x.failure);
    }
    if (code != CURLE_OK) {
        FailureText failure = transportFailure(code, x, *this, target.endpoint, curlText);
        throw HttpError(std::move(failure.message), std::move(failure.cause));
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status <= 299) {
        return status == 204 ? std::string() : decodeReply(std::move(x.body), x.contentType);
    }
    throw HttpError(status, std::move(x.reason), decodeBody(x.body, x.contentType));
}

}  // namespace plat
