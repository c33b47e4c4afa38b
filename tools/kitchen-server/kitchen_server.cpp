#include "kitchen-server/kitchen_server.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "kitchen-server/connection.h"
#include "platform/http.h"
#include "platform/log.h"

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

// The reason of the first OpenSSL error queued, which names the cause ("no start line"); the
// later ones only say where it surfaced.
std::string tlsReason(const char* fallback) {
    const unsigned long error = ERR_peek_error();
    const char* reason = error == 0 ? nullptr : ERR_reason_error_string(error);
    ERR_clear_error();
    return reason != nullptr ? reason : fallback;
}

bool keyMismatch() {
    return ERR_GET_REASON(ERR_peek_error()) == X509_R_KEY_VALUES_MISMATCH;
}

void requireReadable(const std::string& what, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw std::runtime_error("cannot read the " + what + " " + path + ": " +
                                 std::strerror(errno));
    }
    std::fclose(file);
}

// The https listener, or an error that names the file at fault: never a listener that would
// quietly take no TLS.
std::unique_ptr<httplib::Server> tlsListener(const TlsFiles& tls) {
    requireReadable("certificate", tls.certificate);
    requireReadable("key", tls.key);
    std::string failure;
    auto server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
        if (SSL_CTX_use_certificate_chain_file(&ctx, tls.certificate.c_str()) != 1) {
            failure =
                "no usable PEM certificate in " + tls.certificate + ": " + tlsReason("unreadable");
            return false;
        }
        if (SSL_CTX_use_PrivateKey_file(&ctx, tls.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            failure = keyMismatch() ? "the key in " + tls.key + " is not the certificate's: "
                                    : "no usable PEM key in " + tls.key + ": ";
            failure += tlsReason("unreadable");
            return false;
        }
        if (SSL_CTX_check_private_key(&ctx) != 1) {
            failure =
                "the key in " + tls.key + " is not the certificate's: " + tlsReason("mismatch");
            return false;
        }
        return true;
    });
    if (!server->is_valid()) {
        throw std::runtime_error(failure.empty() ? "TLS set-up failed" : failure);
    }
    return server;
}

}  // namespace

KitchenServer::KitchenServer(Store& store, FaultSwitches& faults, Clock clock)
    : KitchenServer(store, faults, std::make_unique<httplib::Server>(), false, std::move(clock)) {}

KitchenServer::KitchenServer(Store& store, FaultSwitches& faults, const TlsFiles& tls, Clock clock)
    : KitchenServer(store, faults, tlsListener(tls), true, std::move(clock)) {}

KitchenServer::KitchenServer(Store& store, FaultSwitches& faults,
                             std::unique_ptr<httplib::Server> http, bool https, Clock clock)
    : service_(store, faults, pause_, std::move(clock)), http_(std::move(http)), https_(https) {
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
        const auto arrival = std::chrono::steady_clock::now();
        HttpReply reply = service_.handle(toRequest(req, {}, false));
        reply.method = "(" + plat::oneLogLine(req.method, 20) + " request)";
        log(reply, reply.status, arrival);
        send(res, std::move(reply));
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
            HttpReply broken;
            broken.code = codes::kBadRequest;
            log(broken, 400, arrival);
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

void KitchenServer::log(const HttpReply& reply, int status,
                        std::chrono::steady_clock::time_point arrival) const {
    if (!logger_) {
        return;
    }
    std::string outcome;
    if (reply.delivery == HttpReply::Delivery::Never) {
        outcome = "no answer";
    } else if (reply.code == codes::kSuccess) {
        outcome = "ok";
    } else if (!reply.code.empty()) {
        outcome = "code " + reply.code;
    } else {
        outcome = "HTTP " + std::to_string(status);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - arrival)
                        .count();
    const std::string method =
        reply.method.empty() ? std::string("(no method)") : plat::oneLogLine(reply.method, 80);
    logger_(method + " -> " + outcome + (reply.faults.empty() ? "" : " [" + reply.faults + "]") +
            " in " + std::to_string(ms) + " ms");
}

void KitchenServer::answer(const httplib::Request& req, httplib::Response& res, HttpReply reply,
                           std::chrono::steady_clock::time_point arrival) {
    if (req.path == kAdminPath) {
        reply.method = "(admin request)";
    }
    switch (reply.delivery) {
        case HttpReply::Delivery::Whole:
            log(reply, reply.status, arrival);
            send(res, std::move(reply));
            return;
        case HttpReply::Delivery::Never: {
            const int socket = connectionSocket(req.local_port, req.remote_port);
            while (pause_.watch(socket, std::chrono::hours(1)) == Pause::End::TimeUp) {
            }
            log(reply, 0, arrival);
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
            log(reply, reply.status, arrival);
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
    return (https_ ? "https://" : "http://") + std::string(kHost) + ":" + std::to_string(port_) +
           "/";
}

}  // namespace kitchen
