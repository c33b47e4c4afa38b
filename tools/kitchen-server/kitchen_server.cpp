#include "kitchen-server/kitchen_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <utility>

#include "kitchen-server/connection.h"

namespace kitchen {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kJson = "application/json; charset=utf-8";

HttpRequest toRequest(const httplib::Request& req, std::string body, bool tooLarge) {
    return {req.method,      req.path,        req.get_header_value("Content-Type"),
            req.remote_addr, std::move(body), tooLarge};
}

void send(httplib::Response& res, HttpReply reply) {
    res.status = reply.status;
    // Larger bodies go out from the reply itself, without the library's copy of them.
    constexpr std::size_t kCopiedBytes = std::size_t{1} << 20;
    if (reply.padBytes == 0 && reply.body.size() <= kCopiedBytes) {
        res.set_content(reply.body, kJson);
        return;
    }
    const auto body = std::make_shared<const HttpReply>(std::move(reply));
    res.set_content_provider(
        body->size(), kJson,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char chunk[16384];
            const std::size_t n = body->copy(offset, chunk, std::min(length, sizeof chunk));
            return sink.write(chunk, n);
        });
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
        const auto arrival = std::chrono::steady_clock::now();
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
        answer(req, res, service_.handle(toRequest(req, std::move(body), !complete)), arrival);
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

void KitchenServer::answer(const httplib::Request& req, httplib::Response& res, HttpReply reply,
                           std::chrono::steady_clock::time_point arrival) {
    switch (reply.delivery) {
        case HttpReply::Delivery::Whole:
            send(res, std::move(reply));
            return;
        case HttpReply::Delivery::Never: {
            const int socket = connectionSocket(req.local_port, req.remote_port);
            while (pause_.watch(socket, std::chrono::hours(1)) == Pause::End::TimeUp) {
            }
            // The library answers once the handler returns; a shut socket keeps that from the
            // client too.
            if (socket >= 0) {
                ::shutdown(socket, SHUT_RDWR);
            }
            return;
        }
        case HttpReply::Delivery::Trickle: {
            const int socket = connectionSocket(req.local_port, req.remote_port);
            res.status = reply.status;
            const auto body = std::make_shared<const HttpReply>(std::move(reply));
            res.set_content_provider(
                body->size(), kJson,
                [this, body, socket](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The first byte goes out with the headers, each further one a second later.
                    if (offset > 0 &&
                        pause_.watch(socket, std::chrono::seconds(1)) != Pause::End::TimeUp) {
                        return false;
                    }
                    char byte = 0;
                    body->copy(offset, &byte, 1);
                    return sink.write(&byte, 1);
                },
                // Runs once the exchange is over, however it ended.
                [this, arrival](bool) {
                    service_.trickleEnded(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - arrival));
                });
            return;
        }
    }
}

std::string KitchenServer::url() const {
    return "http://" + std::string(kHost) + ":" + std::to_string(port_) + "/";
}

}  // namespace kitchen
