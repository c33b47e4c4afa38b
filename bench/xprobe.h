#pragma once

// The X11 side of bench-responsiveness: an X server of its own, a client that finds windows and
// taps through XTest as a person at the screen would, and the window manager's ping.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process.h"

namespace bench {

// Xvfb with one screen of width x height x 24, reachable only through its local socket; it picks
// a free display itself and names it through -displayfd. Ended when the object goes.
class XServer final {
public:
    // Raises std::runtime_error when Xvfb is missing or does not come up; its output goes to log.
    XServer(int width, int height, const std::string& log);

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<Process> process_;
    std::string display_;
};

// A mapped child of the root window: with no window manager, every top-level window of a program.
struct TopLevel {
    unsigned long id = 0;
    std::string title;  // _NET_WM_NAME, else WM_NAME
};

// A client of the X server that looks only at what it shows and acts through XTest.
class XScreen final {
public:
    // Raises std::runtime_error when the display cannot be opened or lacks XTest.
    explicit XScreen(const std::string& display);
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    // The mapped top-level windows, bottom first.
    std::vector<TopLevel> topLevels();
    // The topmost mapped top-level titled title.
    std::optional<TopLevel> window(std::string_view title);
    // Whether the window's WM_PROTOCOLS name _NET_WM_PING.
    bool answersPing(unsigned long window);
    // Whether the root window's pixel at (x, y) is rgb (0xRRGGBB), each channel within 3.
    bool pixelIs(int x, int y, std::uint32_t rgb);
    // Moves the pointer to (x, y) and presses button 1 for about 40 ms.
    void tap(int x, int y);

private:
    struct Connection;
    std::unique_ptr<Connection> x_;
};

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
    // Starts pinging at once. Raises std::runtime_error when the display cannot be opened.
    PingProbe(const std::string& display, unsigned long window, std::chrono::milliseconds interval);
    ~PingProbe();
    PingProbe(const PingProbe&) = delete;
    PingProbe& operator=(const PingProbe&) = delete;

    // Ends the pinging and gives every ping sent, in the order they were sent; call once.
    std::vector<Ping> stop();

private:
    void run();

    struct Connection;
    std::unique_ptr<Connection> x_;
    unsigned long window_;
    std::chrono::milliseconds interval_;
    std::atomic<bool> stopping_{false};
    std::vector<Ping> pings_;
    std::thread thread_;
};

}  // namespace bench
