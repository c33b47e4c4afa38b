#include "kitchen-server/kitchen_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <csignal>
#include <stdexcept>
#include <utility>

namespace kitchen {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kJson = "application/json; charset=utf-8";

HttpRequest toRequest(const httplib::Request& req, std::string body, bool tooLarge) {
    return {req.method,      req.path,        req.get_header_value("Content-Type"),
            req.remote_addr, std::move(body), tooLarge};
}

void send(httplib::Response& res, const HttpReply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, kJson);
}

}  // namespace

KitchenServer::KitchenServer(Store& store, FaultSwitches& faults, Clock clock)
    : service_(store, faults, pause_, std::move(clock)),
      http_(std::make_unique<httplib::Server>()) {
    using Response = httplib::Server::HandlerResponse;
    http_->set_payload_max_length(kMaxBodyBytes);
    // The library's default adds SO_REUSEPORT, which lets a second server take the same port
    // and share its connections; only a quick restart over old connections is wanted here.
    http_->set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Every method but POST is answered before its body is read.
    http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "POST") {
            return Response::Unhandled;
        }
        send(res, service_.handle(toRequest(req, {}, false)));
        res.set_header("Allow", "POST");
        return Response::Handled;
    });
    // The body is taken through a content reader: the plain handlers refuse form bodies above
    // a few kilobytes before any handler sees them.
    http_->Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& read) {
        std::string body;
        const bool complete = read([&body](const char* data, std::size_t size) {
            body.append(data, size);
            return true;
        });
        // 413 means the library drained the oversized body; anything else broke off mid-way.
        if (!complete && res.status != 413) {
            res.status = 400;
            res.set_content(failureEnvelope(codes::kBadRequest, "请求不完整"), kJson);
            return;
        }
        send(res, service_.handle(toRequest(req, std::move(body), !complete)));
    });
    // Requests the library itself refuses (bad request line, overlong headers) still get an
    // envelope, under the library's status.
    http_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            res.set_content(failureEnvelope(codes::kBadRequest, "请求格式错误"), kJson);
        }
    });
}

KitchenServer::~KitchenServer() {
    stop();
}

int KitchenServer::start(int port) {
    // The library writes with plain send(): a client that hangs up early must not end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    const int bound =
        port == 0 ? http_->bind_to_any_port(kHost) : (http_->bind_to_port(kHost, port) ? port : -1);
    if (bound <= 0) {
        throw std::runtime_error("cannot listen on " + std::string(kHost) + ":" +
                                 std::to_string(port));
    }
    port_ = bound;
    thread_ = std::thread([this] {
        http_->listen_after_bind();
        ended_ = true;
    });
    return port_;
}

void KitchenServer::stop() {
    pause_.interrupt();
    if (!thread_.joinable()) {
        return;
    }
    // The library ignores stop() until its accept loop has begun.
    while (!http_->is_running() && !ended_) {
        std::this_thread::yield();
    }
    http_->stop();
    thread_.join();
}

std::string KitchenServer::url() const {
    return "http://" + std::string(kHost) + ":" + std::to_string(port_) + "/";
}

}  // namespace kitchen
