#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kitchen-server/faults.h"
#include "kitchen-server/service.h"
#include "kitchen-server/store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kitchen {

// The PEM files of an https listener: the certificate (its chain after it, if any) and its key.
struct TlsFiles {
    std::string certificate;
    std::string key;
};

// One request as the per-call log reports it: "<method> -> <outcome> in <ms> ms", the outcome
// being "ok", "code <code>", "no answer" or "HTTP <status>", followed by the fault switches
// applied in brackets. Never a form field other than the method.
using CallLogger = std::function<void(const std::string& line)>;

// The reference kitchen server: the Service behind an HTTP listener on 127.0.0.1, on a thread
// of its own. Store and switches are shared with the caller and must outlive the server.
class KitchenServer final {
public:
    KitchenServer(Store& store, FaultSwitches& faults, Clock clock = systemClock);
    // Serves https with the given files. Raises std::runtime_error naming the file and the
    // reason when a file cannot be read, holds no PEM certificate or key, or the key is not the
    // certificate's.
    KitchenServer(Store& store, FaultSwitches& faults, const TlsFiles& tls,
                  Clock clock = systemClock);
    // See Service::allowAdmin.
    void allowAdmin(bool on) { service_.allowAdmin(on); }
    ~KitchenServer();  // stops
    KitchenServer(const KitchenServer&) = delete;
    KitchenServer& operator=(const KitchenServer&) = delete;

    // Listens on 127.0.0.1:port (0: a free port of the system's choosing) and starts serving.
    // Connections are accepted from the moment it returns the port. Raises std::runtime_error
    // when the port cannot be had. Call once.
    int start(int port);
    // Cuts delays, held and trickled replies short, stops listening and waits for the requests
    // in hand. Safe to repeat.
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/", or https when serving TLS
    std::string url() const;
    // Receives one line per request once it is answered (or, held, once its connection ends).
    // Set before start().
    void setCallLogger(CallLogger logger) { logger_ = std::move(logger); }

private:
    KitchenServer(Store& store, FaultSwitches& faults, std::unique_ptr<httplib::Server> http,
                  bool https, Clock clock);
    void log(const HttpReply& reply, int status,
             std::chrono::steady_clock::time_point arrival) const;
    void answer(const httplib::Request& req, httplib::Response& res, HttpReply reply,
                std::chrono::steady_clock::time_point arrival);

    Pause pause_;
    Service service_;
    std::unique_ptr<httplib::Server> http_;
    std::atomic<bool> ended_{false};
    bool https_ = false;
    CallLogger logger_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace kitchen
