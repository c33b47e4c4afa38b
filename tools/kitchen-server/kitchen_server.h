#pragma once

#include <atomic>
#include <chrono>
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

// The reference kitchen server: the Service behind an HTTP listener on 127.0.0.1, on a thread
// of its own. Store and switches are shared with the caller and must outlive the server.
class KitchenServer final {
public:
    KitchenServer(Store& store, FaultSwitches& faults, Clock clock = systemClock);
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
    // "http://127.0.0.1:<port>/"
    std::string url() const;

private:
    void answer(const httplib::Request& req, httplib::Response& res, HttpReply reply,
                std::chrono::steady_clock::time_point arrival);

    Pause pause_;
    Service service_;
    std::unique_ptr<httplib::Server> http_;
    std::atomic<bool> ended_{false};
    int port_ = 0;
    std::thread thread_;
};

}  // namespace kitchen
