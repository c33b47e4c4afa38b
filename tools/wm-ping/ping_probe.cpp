#include "wm-ping/ping_probe.h"

#include <poll.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

// Xlib's headers define macros (None, Bool, Status, ...) that clash with other headers: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace wmping {

namespace {

using Clock = std::chrono::steady_clock;

// The probed program may end under the probe; Xlib's default handler would end the bench on the
// BadWindow that follows.
int ignoreErrors(::Display*, XErrorEvent*) {
    return 0;
}

// The probe's thread and the main thread each use a connection of their own, which Xlib allows
// only once told before its first call.
::Display* Open(const std::string& display) {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(ignoreErrors);
    });
    ::Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
        throw std::runtime_error("cannot open X display " + display);
    }
    return d;
}

}  // namespace

struct PingProbe::Connection {
    ::Display* display = nullptr;
    ::Window root = 0;
    Atom protocols = 0;
    Atom ping = 0;
};

PingProbe::PingProbe(const std::string& display, unsigned long window,
                     std::chrono::milliseconds interval)
    : x_(std::make_unique<Connection>()), window_(window), interval_(interval) {
    x_->display = Open(display);
    x_->root = DefaultRootWindow(x_->display);
    x_->protocols = XInternAtom(x_->display, "WM_PROTOCOLS", False);
    x_->ping = XInternAtom(x_->display, "_NET_WM_PING", False);
    Atom* protocols = nullptr;
    int count = 0;
    const bool answers = XGetWMProtocols(x_->display, window, &protocols, &count) != 0 &&
                         std::find(protocols, protocols + count, x_->ping) != protocols + count;
    if (protocols != nullptr) {
        XFree(protocols);
    }
    if (!answers) {
        XCloseDisplay(x_->display);
        throw std::runtime_error("the window's WM_PROTOCOLS lack _NET_WM_PING");
    }
    // The answer goes to the root window for the clients that listen there: the EWMH names its
    // substructure's listeners, Qt 6 sends it to those of the root window's own structure.
    XSelectInput(x_->display, x_->root, StructureNotifyMask | SubstructureNotifyMask);
    XSync(x_->display, False);
    thread_ = std::thread([this] { run(); });
}

PingProbe::~PingProbe() {
    if (thread_.joinable()) {
        stop();
    }
    XCloseDisplay(x_->display);
}

std::vector<Ping> PingProbe::pings() const {
    std::vector<Ping> pings;
    {
        const std::lock_guard lock(mutex_);
        pings = pings_;
    }
    const auto now = Clock::now();
    for (Ping& ping : pings) {
        if (!ping.answered) {
            ping.latency = std::chrono::duration<double>(now - ping.sent).count();
        }
    }
    return pings;
}

std::vector<Ping> PingProbe::stop() {
    stopping_ = true;
    thread_.join();
    return pings_;
}

void PingProbe::run() {
    ::Display* d = x_->display;
    const int fd = ConnectionNumber(d);
    // The wire carries 32 bits of each data word.
    constexpr unsigned long kWord = 0xFFFFFFFFUL;
    auto next = Clock::now();
    while (!stopping_) {
        if (Clock::now() >= next) {
            // Serials count from 1: ping n is pings_[n - 1]. Only this thread adds to pings_.
            const unsigned long serial = pings_.size() + 1;
            XClientMessageEvent message{};
            message.type = ClientMessage;
            message.window = window_;
            message.message_type = x_->protocols;
            message.format = 32;
            message.data.l[0] = static_cast<long>(x_->ping);
            message.data.l[1] = static_cast<long>(serial);
            message.data.l[2] = static_cast<long>(window_);
            {
                const std::lock_guard lock(mutex_);
                pings_.push_back({Clock::now(), 0, false});
            }
            XSendEvent(d, window_, False, NoEventMask, reinterpret_cast<XEvent*>(&message));
            XFlush(d);
            // A fixed beat; a late beat of the probe's own is not made up with a burst.
            next += interval_;
            next = std::max(next, Clock::now());
        }
        // Xlib may already hold read events, which poll would not report.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            const auto seen = Clock::now();
            if (event.type != ClientMessage || event.xclient.window != x_->root ||
                event.xclient.message_type != x_->protocols ||
                (static_cast<unsigned long>(event.xclient.data.l[0]) & kWord) !=
                    (x_->ping & kWord)) {
                continue;
            }
            const unsigned long serial =
                static_cast<unsigned long>(event.xclient.data.l[1]) & kWord;
            const std::lock_guard lock(mutex_);
            if (serial >= 1 && serial <= pings_.size() && !pings_[serial - 1].answered) {
                Ping& ping = pings_[serial - 1];
                ping.latency = std::chrono::duration<double>(seen - ping.sent).count();
                ping.answered = true;
            }
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::clamp<long long>(wait + 1, 1, interval_.count())));
    }
    const auto end = Clock::now();
    const std::lock_guard lock(mutex_);
    for (Ping& ping : pings_) {
        if (!ping.answered) {
            ping.latency = std::chrono::duration<double>(end - ping.sent).count();
        }
    }
}

}  // namespace wmping
