#pragma once

// The window manager's ping, as bench-responsiveness times it and wm-ping (scripts/soak) watches
// it.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wmping {

// One ping a probe sent: when, and its latency in seconds; one not answered counts with its age
// when the probe stopped.
struct Ping {
    std::chrono::steady_clock::time_point sent;
    double latency = 0;
    bool answered = false;
};

// Sends a window the window manager's ping (a WM_PROTOCOLS client message naming _NET_WM_PING,
// its timestamp a serial of the probe's own) every interval, from a thread and an X connection
// of its own, and times each answer: the client sends the message on to the root window.
class PingProbe final {
public:
    // Starts pinging at once. Raises std::runtime_error when the display cannot be opened or the
    // window's WM_PROTOCOLS do not name _NET_WM_PING.
    PingProbe(const std::string& display, unsigned long window, std::chrono::milliseconds interval);
    ~PingProbe();
    PingProbe(const PingProbe&) = delete;
    PingProbe& operator=(const PingProbe&) = delete;

    // Every ping sent so far, in the order they were sent, while the pinging goes on; one not
    // answered yet counts with its age now.
    std::vector<Ping> pings() const;
    // Ends the pinging and gives every ping sent, in the order they were sent; call once.
    std::vector<Ping> stop();

private:
    void run();

    struct Connection;
    std::unique_ptr<Connection> x_;
    unsigned long window_;
    std::chrono::milliseconds interval_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;  // pings_, which the probe's thread writes
    std::vector<Ping> pings_;
    std::thread thread_;
};

}  // namespace wmping
