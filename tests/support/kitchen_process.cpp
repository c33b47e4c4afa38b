/*
 * Runs a server program as a child process and steers it through form-encoded POSTs to its admin
 * path on the loopback address. The constructor must first find the port and the code in the
 * child's output; after that each admin request opens a connection of its own to that port. The
 * delay helpers and the count query all go through the same request, whose JSON reply carries the
 * counts. A map of the delays sent so far is kept alongside, because the count query sends them
 * again.
 */
#include "support/kitchen_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "platform/form.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"

namespace test {

namespace {

constexpr std::string_view kListening = "listening on http://127.0.0.1:";
constexpr std::string_view kCode = "authorisation code: ";
constexpr int kReplyWaitMs = 10000;

// Closes its descriptor on every way out of post, including the throws. Copying is barred because
// two owners would close the same descriptor.
class Socket final {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// One HTTP/1.0 POST to 127.0.0.1:port; the reply's body.
std::string post(int port, const std::string& path, const std::string& body) {
    const Socket s;
    if (s.get() < 0) {
        throw std::runtime_error("admin request: socket failed");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("admin request: connect failed");
    }
    const std::string request = "POST " + path +
                                " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    // send may take only part of the request, so the loop goes on from the first unsent byte.
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
    // that would end the test process.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n =
            ::send(s.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("admin request: send failed");
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    // The deadline covers the whole reply, not each read; polling in 100 ms slices lets it be
    // checked while nothing arrives.
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{s.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
        if (n <= 0) {
            // The end of the connection marks the end of the reply, so Content-Length is not read.
            // The HTTP status is not looked at either: admin judges the body.
            const std::size_t head = reply.find("\r\n\r\n");
            if (head == std::string::npos) {
                break;
            }
            return reply.substr(head + 4);
        }
        reply.append(buf, static_cast<std::size_t>(n));
    }
    throw std::runtime_error("admin request: no complete reply");
}

}  // namespace

KitchenServerProcess::KitchenServerProcess(const std::string& program,
                                           std::vector<std::string> args) {
    // Delays given on the command line are recorded too, so that served sends them again:
    // "--delay" followed by "pay=250" stores 250 under "pay". The bound i + 1 keeps a trailing
    // "--delay" without a value from reading past the end.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--delay") {
            const std::size_t eq = args[i + 1].rfind('=');
            if (eq != std::string::npos) {
                delays_[args[i + 1].substr(0, eq)] = std::stoi(args[i + 1].substr(eq + 1));
            }
        }
    }
    // Port 0 lets the system pick a free port, which is why the real one has to be read from the
    // output.
    args.insert(args.begin(), {program, "--port", "0", "--print-code", "--admin"});
    process_ = std::make_unique<ChildProcess>(Spawn{args, std::nullopt, "", -1});
    const std::optional<std::string> code =
        process_->lineStartingWith(kCode, std::chrono::seconds(20));
    const std::optional<std::string> listening =
        process_->lineStartingWith(kListening, std::chrono::seconds(20));
    // Throwing here still ends the child, since process_ is already built and is destroyed with
    // its ChildProcess.
    if (!code || !listening) {
        throw std::runtime_error("kitchen-server did not start: " + process_->output());
    }
    authCode_ = code->substr(kCode.size());
    url_ = listening->substr(std::string_view("listening on ").size());
    port_ = std::stoi(listening->substr(kListening.size()));
}

std::map<std::string, long> KitchenServerProcess::admin(const Switches& switches) {
    std::string body;
    for (const auto& [name, value] : switches) {
        body += (body.empty() ? "" : "&") + plat::formEncode(name) + "=" + plat::formEncode(value);
    }
    const std::string reply = post(port_, "/__admin", body);
    const std::optional<plat::json::Document> doc = plat::json::read(reply);
    if (!doc) {
        throw std::runtime_error("admin request: reply is no JSON: " + reply);
    }
    const plat::json::Node root(&*doc);
    if (root["public_response"]["code"].text() != "9000") {
        throw std::runtime_error("admin request refused: " + reply);
    }
    std::map<std::string, long> served;
    const plat::json::Node counts = root["private_response"]["served"];
    // A reply without a served object gives an empty map, not an error.
    if (counts.exists() && counts.value().kind() == plat::json::Kind::Object) {
        for (const plat::json::Member& m : counts.value().members()) {
            served[std::string(m.name())] =
                static_cast<long>(plat::json::Node(&m.value()).integer());
        }
    }
    return served;
}

void KitchenServerProcess::delay(const std::string& method, int ms) {
    // admin throws on a refusal, so the map changes only once the server has accepted the delay.
    admin({{"delay", method + "=" + std::to_string(ms)}});
    delays_[method] = ms;
}

void KitchenServerProcess::clearDelay(const std::string& method) {
    admin({{"clear", method}});
    delays_.erase(method);
}

// Repeats the recorded delays as switches to get the counts back: with 250 stored under "pay" it
// sends delay "pay=250". With none recorded it sends clear "*", so the request is never empty. A
// method absent from the reply counts as 0.
long KitchenServerProcess::served(const std::string& method) {
    Switches same;
    for (const auto& [m, ms] : delays_) {
        same.emplace_back("delay", m + "=" + std::to_string(ms));
    }
    if (same.empty()) {
        same.emplace_back("clear", "*");
    }
    const std::map<std::string, long> counts = admin(same);
    const auto it = counts.find(method);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace test
