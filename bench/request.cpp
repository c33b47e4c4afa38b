// One signed request end to end as the terminal makes it: TAppRunClass::Info_POSt called on the
// GUI thread with the terminal's call waiter installed (plat::widgets::WorkerCallWait: the transfer
// runs on the kept worker thread while the caller waits in a local event loop), asking a loopback
// server for the device list of a 100-device board; and the request's own work (time stamp,
// signature, form body, reply decoding) without the network.
// Peer: a bare libcurl easy POST of the same bytes (same body, same header list, a fresh handle
// and connection each time, HTTP/1.0, the reply read into a std::string) to the same server,
// called inline on the benchmark's thread.
// The server runs in a process of its own, so that CPU time and instructions are the client's
// alone: the process's CPU time, and the instructions of all its threads (the worker's too).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main.h"
#include "platform/call_waiter.h"
#include "platform/charset.h"
#include "platform/widgets/worker_call_wait.h"
#include "server/uVar.h"
#include "summary.h"

namespace {

constexpr int kDevices = 100;
// Must divide kDevices exactly, or the reply holds fewer devices than stated: 100 / 20 gives 5 a
// station.
constexpr int kStations = 20;
constexpr const char* kMethod = "korvanthel.devices.list";
constexpr const char* kToken = "7c4a8d09ca3762af61e59520943dc26494f8941b";
// The server sends this type and Local hands it to the decoder, so both decode the reply under the
// same charset.
constexpr const char* kReplyType = "application/json; charset=utf-8";

// The device-list reply of a board of kDevices devices on kStations stations.
std::string DeviceReply() {
    constexpr std::array<const char*, 5> kDishes{"宫保鸡丁", "鱼香肉丝", "麻婆豆腐", "回锅肉",
                                                 "清蒸鲈鱼"};
    std::string out =
        R"({"public_response":{"code":"9000","msg":""},"private_response":{"group_list":[)";
    for (int g = 0; g < kStations; ++g) {
        const std::string group = std::to_string(g + 1);
        out += g > 0 ? "," : "";
        out += R"({"groupcode":"G)" + group + R"(","groupname":"热菜档)" + group +
               R"(","devices_list":[)";
        for (int d = 0; d < kDevices / kStations; ++d) {
            // The running number over all stations, from which the device's fields follow, so the
            // reply is the same on every start. For g = 2 and d = 3, i is 13: device 114, state
            // "1", dish 3004 at price 18 + 3 * 7 = 39, makecount 7 and inventorycount 4.
            const int i = g * (kDevices / kStations) + d;
            const std::string code = std::to_string(101 + i);
            out += d > 0 ? "," : "";
            out += R"({"devicecode":")" + code + R"(","devicename":"保温台)" + code +
                   R"(","devicestate":")" + (i % 3 != 0 ? "1" : "0") + R"(","dishcode":")" +
                   std::to_string(3001 + i % 5) + R"(","dishname":")" + kDishes[i % 5] +
                   R"(","dishprice":)" + std::to_string(18 + i % 5 * 7) + R"(,"makecount":)" +
                   std::to_string(i % 7 + 1) + R"(,"inventorycount":)" +
                   std::to_string(i % 11 + 2) + "}";
        }
        out += "]}";
    }
    out += "]}}";
    return out;
}

// What the server saw of one request, as one text: its header lines (less the peer's address
// and port, which differ by connection) in order of name, a blank line, the body.
std::string SeenText(const httplib::Request& req) {
    std::string out;
    for (const auto& [name, value] : req.headers) {
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
            name != "LOCAL_PORT") {
            out += name + ": " + value + "\n";
        }
    }
    return out + "\n" + req.body;
}

// A loopback server in a child process of its own that answers every POST with the device list
// and a GET of /last with what it saw of the last POST. It ends with the bench (or with SIGTERM).
class DeviceServer final {
public:
    DeviceServer() : reply_(DeviceReply()) {}
    ~DeviceServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Forks the server; made before the bench starts any thread. False when it did not start.
    bool start() {
        int fds[2];
        if (pipe(fds) != 0) {
            return false;
        }
        pid_ = fork();
        if (pid_ < 0) {
            return false;
        }
        if (pid_ == 0) {
            close(fds[0]);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            Serve(fds[1]);
            _exit(0);
        }
        close(fds[1]);
        int port = 0;
        const bool got = read(fds[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port);
        close(fds[0]);
        port_ = got ? port : 0;
        return port_ > 0;
    }

    const std::string& reply() const { return reply_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void Serve(int portPipe) {
        httplib::Server server;
        std::mutex mutex;
        std::string last;
        server.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
            {
                const std::lock_guard lock(mutex);
                last = SeenText(req);
            }
            res.set_content(reply_, kReplyType);
        });
        server.Get("/last", [&](const httplib::Request&, httplib::Response& res) {
            const std::lock_guard lock(mutex);
            res.set_content(last, "application/octet-stream");
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        if (write(portPipe, &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
            return;
        }
        close(portPipe);
        server.listen_after_bind();
    }

    const std::string reply_;
    pid_t pid_ = -1;
    int port_ = 0;
};

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// The same header lines Info_POSt sends, in its order.
Slist BareHeaders(const DeviceServer& server, std::size_t bodySize) {
    const std::vector<std::string> lines{
        "Host:",
        "Connection: keep-alive",
        "Content-Type: application/x-www-form-urlencoded",
        "Content-Length: " + std::to_string(bodySize),
        "Host: " + server.url().substr(7, server.url().size() - 8),
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)",
    };
    curl_slist* list = nullptr;
    for (const std::string& line : lines) {
        // libcurl copies the text of the line, so the list does not depend on the vector, which
        // ends with this function.
        list = curl_slist_append(list, line.c_str());
    }
    return Slist(list);
}

// libcurl may deliver one reply in several pieces, hence the append. Returning anything other than
// the number of bytes given would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One POST with nothing but what the exchange needs: the reply body, or nothing when it failed.
std::optional<std::string> BarePost(const std::string& url, const std::string& body,
                                    curl_slist* headers) {
    CURL* const e = curl_easy_init();
    if (e == nullptr) {
        return std::nullopt;
    }
    std::string reply;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    // libcurl keeps only the pointer to the body, which must outlive the transfer. The size is set
    // explicitly so the length does not depend on a terminating null.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // The list is borrowed, not freed with the handle; the caller owns it and can use it for many
    // posts.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    // These two keep connections from being reused, so the cost of connecting is part of each
    // measured post.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply);
    const CURLcode code = curl_easy_perform(e);
    long status = 0;
    // The status belongs to the handle, so it is read before the cleanup. A completed transfer
    // with a status other than 200 counts as failed too, since libcurl itself reports it as a
    // success.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(e);
    if (code != CURLE_OK || status != 200) {
        return std::nullopt;
    }
    return reply;
}

// What the server saw of the last POST; empty when it cannot be asked.
std::string LastSeen(const DeviceServer& server) {
    CURL* const e = curl_easy_init();
    if (e == nullptr) {
        return {};
    }
    std::string seen;
    const std::string url = server.url() + "last";
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &seen);
    const CURLcode code = curl_easy_perform(e);
    curl_easy_cleanup(e);
    return code == CURLE_OK ? seen : std::string();
}

// Benchmark functions receive only the state, so they reach the server and the request object
// through these. main points them at its own locals before the benchmarks run.
DeviceServer* gServer = nullptr;
TAppRunClass* gRun = nullptr;
std::string gBareBody;  // a body Info_POSt sent, for the bare POST to send again

const char* const kSigned = "Info_POSt";
const char* const kBare = "BareCurlPost";
const char* const kInline = "Info_POSt_inline";
const char* const kLocal = "SignEncodeDecode";

void Signed(benchmark::State& state) {
    const std::string url = gServer->url();
    std::string out;
    bench::CountInstructions counter(state, bench::Threads::All);
    for (auto _ : state) {
        try {
            gRun->Info_POSt(out, url, kMethod, kToken, "");
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != gServer->reply()) {
        state.SkipWithError("the reply came back changed");
    }
}

// Info_POSt with no waiter installed: the transfer on the caller's thread, no event loop; what
// the wait itself costs shows against the case above.
void Inline(benchmark::State& state) {
    plat::setCallWaiter({});
    Signed(state);
    plat::widgets::WorkerCallWait::install();
}

void Bare(benchmark::State& state) {
    const std::string url = gServer->url();
    const Slist headers = BareHeaders(*gServer, gBareBody.size());
    std::optional<std::string> reply;
    bench::CountInstructions counter(state, bench::Threads::All);
    for (auto _ : state) {
        reply = BarePost(url, gBareBody, headers.get());
        if (!reply) {
            state.SkipWithError("bare POST failed");
            break;
        }
        benchmark::DoNotOptimize(reply->data());
    }
    if (reply != gServer->reply()) {
        state.SkipWithError("the reply came back changed");
    }
}

// Info_POSt's work around the exchange: the signed form body, and the reply decoded by its
// charset.
void Local(benchmark::State& state) {
    const std::string& reply = gServer->reply();
    bench::CountInstructions counter(state);
    for (auto _ : state) {
        // The form is signed anew in each iteration, while the reply to decode is the server's own
        // copy, so no exchange takes place.
        const std::string body = gRun->SignedForm(kMethod, kToken, "");
        const std::string text = plat::decodeBody(reply, kReplyType);
        benchmark::DoNotOptimize(body.data());
        benchmark::DoNotOptimize(text.data());
    }
}

void PrintSummary(const bench::Recorder& r) {
    std::printf(
        "\nOne device-list request (%d devices, %zu-byte reply), %d runs each, on the terminal's "
        "path (kept worker thread, local event loop); peer: a bare libcurl POST of the same "
        "bytes, inline; CPU time and instructions of the whole client process\n",
        kDevices, gServer->reply().size(), bench::kRuns);
    const std::optional<bench::Spread> local = bench::SpreadOf(r.cpu(kLocal));
    std::printf("  %s, CPU time per request: %s\n",
                "the request's own work (time stamp, signature, body, reply decoding)",
                bench::SpreadText(local, bench::Duration).c_str());
    bench::Judge(bench::CpuRatio(r, "Info_POSt / bare libcurl POST, CPU time per request", kSigned,
                                 kBare, 1.2));
    bench::Judge({.name = "Info_POSt / bare libcurl POST, wall time per request",
                  .ours = r.wall(kSigned),
                  .peer = r.wall(kBare),
                  .bound = bench::Bound::AtMost,
                  .target = 1.2});
    bench::Judge({.name = "Info_POSt called inline (no worker, no wait loop) / bare libcurl POST, "
                          "CPU time per request",
                  .ours = r.cpu(kInline),
                  .peer = r.cpu(kBare),
                  .reported = true,
                  .oursInstructions = r.instructions(kInline),
                  .peerInstructions = r.instructions(kBare)});
}

// The body of a request as SeenText gives it.
std::string BodyOf(const std::string& seen) {
    const std::size_t blank = seen.find("\n\n");
    return blank == std::string::npos ? std::string() : seen.substr(blank + 2);
}

// Both sides send the same header set and body bytes; false (with a note) when they do not.
bool SameRequests(const std::string& url, const std::string& ours) {
    const Slist headers = BareHeaders(*gServer, gBareBody.size());
    if (!BarePost(url, gBareBody, headers.get())) {
        std::fprintf(stderr, "bare POST failed\n");
        return false;
    }
    if (LastSeen(*gServer) != ours) {
        std::fprintf(stderr, "the bare POST does not send what Info_POSt sends\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::ReadFlags(argc, argv)) {
        return 1;
    }
    DeviceServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    gServer = &server;
    // As in the terminal: the application object, and every call waiting through WorkerCallWait.
    QCoreApplication app(argc, argv);
    plat::widgets::WorkerCallWait::install();
    TAppRunClass run("/nonexistent/SYSTEM.INI");
    run.SetRunPara(
        {"", kToken, "", "2020090100000001", "e10adc3949ba59abbe56e057f20f883e", server.url()});
    gRun = &run;
    AppRunClass = &run;

    std::string out;
    try {
        run.Info_POSt(out, server.url(), kMethod, kToken, "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Info_POSt failed: %s\n", e.what());
        return 1;
    }
    const std::string ours = LastSeen(server);
    gBareBody = BodyOf(ours);
    if (ours.empty() || !SameRequests(server.url(), ours)) {
        return 1;
    }

    // Round by round, so a neighbour's burst of load falls on both sides alike.
    for (int run = 0; run < bench::kRuns; ++run) {
        bench::Register(kSigned, run, Signed)->UseRealTime()->MeasureProcessCPUTime();
        bench::Register(kBare, run, Bare)->UseRealTime()->MeasureProcessCPUTime();
        bench::Register(kInline, run, Inline)->UseRealTime()->MeasureProcessCPUTime();
        bench::Register(kLocal, run, Local);
    }
    bench::RunCases(PrintSummary);
    AppRunClass = nullptr;
    plat::setCallWaiter({});
    return 0;
}
