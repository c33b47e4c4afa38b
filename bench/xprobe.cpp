/*
 * Starts a virtual X server, drives it as an ordinary client, and times how quickly a window
 * answers pings. An XServer gives the display string that XScreen and PingProbe open, each over
 * its own connection. XScreen works synchronously in the caller's thread: find a window, check its
 * protocols, read a pixel, tap. PingProbe hands its connection to a background thread, which sends
 * and receives in one loop and fills a list without a lock; stop() joins that thread before the
 * list is read.
 */
#include "xprobe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

// Xlib's headers define macros (None, Bool, Status, ...) that clash with other headers: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPress = std::chrono::milliseconds(40);
constexpr int kTolerance = 3;

// Windows come and go between listing them and asking about them, and the probed program may
// end under the probe; Xlib's default handler would end the bench on the BadWindow that follows.
int IgnoreErrors(::Display*, XErrorEvent*) {
    // Xlib ignores this result. The failed request shows in its own return value instead, so
    // callers here test for zero or null.
    return 0;
}

// The probe's thread and the main thread each use a connection of their own, which Xlib allows
// only once told before its first call.
::Display* Open(const std::string& display) {
    static std::once_flag once;
    // The error handler is process-wide, so whichever of XScreen and PingProbe opens a display
    // first sets it for both.
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(IgnoreErrors);
    });
    ::Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
        throw std::runtime_error("cannot open X display " + display);
    }
    return d;
}

// Gives the text before the first newline, without it. Timeout, end of file and a read error give
// an empty string, and digits that came without their newline are dropped, so a partial number is
// never taken for a display.
std::string ReadDisplayNumber(int fd, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    std::string number;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop recheck its deadline, which it can overrun by
        // about one slice. An interrupted poll is simply retried.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        if (read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return number;
        }
        number += c;
    }
    return {};
}

// Scales one colour channel to 0..255 whatever its width, given a mask of adjacent bits. With mask
// 0xF800 and pixel 0x8000 the shift is 11, the field is 16 of 31, and 16 * 255 / 31 gives 131. A
// zero mask has no lowest set bit to find, hence the early return.
int Channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    return static_cast<int>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

}  // namespace

XServer::XServer(int width, int height, const std::string& log) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("Xvfb: pipe failed");
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    try {
        process_ = std::make_unique<Process>(
            ProcessStart{{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"},
                         std::nullopt,
                         log,
                         "",
                         fds[1]});
    } catch (const std::runtime_error& e) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error(std::string(e.what()) + " (scripts/setup installs xvfb)");
    }
    // With the parent's write end closed, the read can meet end of file if the server exits early;
    // held open, it would keep the wait going for the full 20 seconds.
    close(fds[1]);
    const std::string number = ReadDisplayNumber(fds[0], std::chrono::seconds(20));
    close(fds[0]);
    if (number.empty()) {
        throw std::runtime_error("Xvfb reported no display; see " + log);
    }
    display_ = ":" + number;
}

// Defined here so that the header needs no Xlib include and its macros stay out of other sources.
struct XScreen::Connection {
    ::Display* display = nullptr;
    ::Window root = 0;
    Atom netWmName = 0;
    Atom utf8 = 0;
    Atom ping = 0;
};

XScreen::XScreen(const std::string& display) : x_(std::make_unique<Connection>()) {
    x_->display = Open(display);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(x_->display, &eventBase, &errorBase, &major, &minor)) {
        // A constructor that throws never gets its destructor run, so the connection is closed by
        // hand.
        XCloseDisplay(x_->display);
        throw std::runtime_error("the X server at " + display + " has no XTest extension");
    }
    x_->root = DefaultRootWindow(x_->display);
    x_->netWmName = XInternAtom(x_->display, "_NET_WM_NAME", False);
    x_->utf8 = XInternAtom(x_->display, "UTF8_STRING", False);
    x_->ping = XInternAtom(x_->display, "_NET_WM_PING", False);
}

XScreen::~XScreen() {
    XCloseDisplay(x_->display);
}

std::vector<TopLevel> XScreen::topLevels() {
    ::Window rootReturn = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    std::vector<TopLevel> out;
    if (!XQueryTree(x_->display, x_->root, &rootReturn, &parent, &children, &count)) {
        return out;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // A window destroyed since the listing fails this call and is skipped, like an unmapped
        // one.
        if (!XGetWindowAttributes(x_->display, children[i], &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        TopLevel top{children[i], {}};
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so a title is read up to 4096 bytes. A property of
        // another type or format falls back to WM_NAME; a window with neither is still listed,
        // with an empty title.
        if (XGetWindowProperty(x_->display, children[i], x_->netWmName, 0, 1024, False, x_->utf8,
                               &type, &format, &items, &after, &data) == Success &&
            type == x_->utf8 && format == 8) {
            top.title.assign(reinterpret_cast<const char*>(data), items);
        } else {
            XTextProperty name{};
            if (XGetWMName(x_->display, children[i], &name) && name.value != nullptr) {
                top.title.assign(reinterpret_cast<const char*>(name.value), name.nitems);
                XFree(name.value);
            }
        }
        if (data != nullptr) {
            XFree(data);
        }
        out.push_back(std::move(top));
    }
    if (children != nullptr) {
        XFree(children);
    }
    return out;
}

std::optional<TopLevel> XScreen::window(std::string_view title) {
    const std::vector<TopLevel> all = topLevels();
    // The list runs bottom to top, so searching from the end finds the uppermost of several
    // windows with the same title.
    const auto it = std::find_if(all.rbegin(), all.rend(),
                                 [title](const TopLevel& w) { return w.title == title; });
    return it == all.rend() ? std::nullopt : std::optional<TopLevel>(*it);
}

// Tells only what the window announces; no ping is sent. A window that is gone or has no
// WM_PROTOCOLS gives false.
bool XScreen::answersPing(unsigned long window) {
    Atom* protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(x_->display, window, &protocols, &count)) {
        return false;
    }
    const bool found = std::find(protocols, protocols + count, x_->ping) != protocols + count;
    XFree(protocols);
    return found;
}

bool XScreen::pixelIs(int x, int y, std::uint32_t rgb) {
    XImage* image = XGetImage(x_->display, x_->root, x, y, 1, 1, AllPlanes, ZPixmap);
    // A point off the screen fails the request, which reads as no match.
    if (image == nullptr) {
        return false;
    }
    const unsigned long p = XGetPixel(image, 0, 0);
    const int got[] = {Channel(p, image->red_mask), Channel(p, image->green_mask),
                       Channel(p, image->blue_mask)};
    XDestroyImage(image);
    const int want[] = {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                        static_cast<int>(rgb & 0xFF)};
    for (int i = 0; i < 3; ++i) {
        if (std::abs(got[i] - want[i]) > kTolerance) {
            return false;
        }
    }
    return true;
}

void XScreen::tap(int x, int y) {
    XTestFakeMotionEvent(x_->display, DefaultScreen(x_->display), x, y, CurrentTime);
    XTestFakeButtonEvent(x_->display, 1, True, CurrentTime);
    // Pushes the press through to the server before the sleep. Left in Xlib's buffer, it would go
    // out together with the release and the button would not be held.
    XSync(x_->display, False);
    std::this_thread::sleep_for(kPress);
    XTestFakeButtonEvent(x_->display, 1, False, CurrentTime);
    XSync(x_->display, False);
}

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
    // The answer goes to the root window for the clients that listen there: the EWMH names its
    // substructure's listeners, Qt 6 sends it to those of the root window's own structure.
    XSelectInput(x_->display, x_->root, StructureNotifyMask | SubstructureNotifyMask);
    XSync(x_->display, False);
    // Started last, because run() reads the fields set above; from here until the join the
    // connection is the thread's.
    thread_ = std::thread([this] { run(); });
}

// A joinable thread means stop() has not been called. It must end before the display it uses is
// closed.
PingProbe::~PingProbe() {
    if (thread_.joinable()) {
        stop();
    }
    XCloseDisplay(x_->display);
}

std::vector<Ping> PingProbe::stop() {
    stopping_ = true;
    // After the join nothing else touches pings_. A second call would throw here, as the thread is
    // no longer joinable.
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
            // Serials count from 1: ping n is pings_[n - 1].
            const unsigned long serial = pings_.size() + 1;
            XClientMessageEvent message{};
            message.type = ClientMessage;
            message.window = window_;
            message.message_type = x_->protocols;
            message.format = 32;
            message.data.l[0] = static_cast<long>(x_->ping);
            message.data.l[1] = static_cast<long>(serial);
            message.data.l[2] = static_cast<long>(window_);
            // Recorded before sending, so the latency includes the send and the answer finds its
            // entry.
            pings_.push_back({Clock::now(), 0, false});
            XSendEvent(d, window_, False, NoEventMask, reinterpret_cast<XEvent*>(&message));
            XFlush(d);
            // A fixed beat; a late beat of the probe's own is not made up with a burst.
            next += interval_;
            // With a 100 ms interval, a beat due at 200 but sent at 450 moves next to 450, not
            // 300: one ping follows at once, then the beat goes on from 550.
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
            // Drops serials outside the list and repeated answers, so the first answer sets the
            // latency.
            if (serial >= 1 && serial <= pings_.size() && !pings_[serial - 1].answered) {
                Ping& ping = pings_[serial - 1];
                ping.latency = std::chrono::duration<double>(seen - ping.sent).count();
                ping.answered = true;
            }
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // The cast cuts fractions, so 4.7 ms becomes 4 and the added 1 keeps poll from waking just
        // before the beat. The upper bound also limits how long stop() waits on an idle connection
        // to about one interval.
        poll(&p, 1, static_cast<int>(std::clamp<long long>(wait + 1, 1, interval_.count())));
    }
    // One end time serves the whole list: a ping sent 1.5 s before it gets latency 1.5 and stays
    // marked unanswered.
    const auto end = Clock::now();
    for (Ping& ping : pings_) {
        if (!ping.answered) {
            ping.latency = std::chrono::duration<double>(end - ping.sent).count();
        }
    }
}

}  // namespace bench
