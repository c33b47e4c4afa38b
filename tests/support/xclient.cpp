/*
 * Drives an X server as a person at the screen would and reads back what it shows. The input
 * methods queue XTest events and push them out through sync(), sleeping between press and release
 * so that programs see a button or key held. topLevels() lists the root's viewable children,
 * window() searches that list by title, and the two wait methods poll window() up to a limit.
 * pixel() and grab() fetch root-window images and scale their colours through channel(). The
 * methods share the one connection that the constructor opens and the destructor closes.
 */
#include "support/xclient.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

// Xlib's headers define macros (None, Bool, Status, ...) that clash with other headers: last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace test {

namespace {

using Clock = std::chrono::steady_clock;

// The hold time of tap(); a doubleTap() gap below it cannot be met, since the first tap alone
// takes this long.
constexpr auto kPress = std::chrono::milliseconds(40);
constexpr auto kPoll = std::chrono::milliseconds(20);

// Windows come and go between listing them and asking about them; Xlib's default handler would
// end the test program on the BadWindow that follows.
int ignoreErrors(::Display*, XErrorEvent*) {
    // Xlib ignores this value and carries on once the handler returns; the failed request then
    // shows through its own result, such as zero from XGetWindowAttributes.
    return 0;
}

// Lets a unique_ptr own memory that Xlib allocated, which has to go back through XFree and not
// through delete.
struct XFreeDeleter {
    void operator()(void* p) const {
        if (p != nullptr) {
            XFree(p);
        }
    }
};

// Latin-1 bytes equal their code points, so 0x80 to 0xFF take two UTF-8 bytes: 0xE9 becomes 0xC0 |
// 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1ToUtf8(const unsigned char* s, unsigned long n) {
    std::string out;
    for (unsigned long i = 0; i < n; ++i) {
        if (s[i] < 0x80) {
            out += static_cast<char>(s[i]);
        } else {
            out += static_cast<char>(0xC0 | (s[i] >> 6));
            out += static_cast<char>(0x80 | (s[i] & 0x3F));
        }
    }
    return out;
}

// Takes one colour out of a pixel and stretches it to 0..255 whatever the mask's width. With mask
// 0xF800 the shift is 11 and bits is 31, so a stored 16 gives 16 * 255 / 31 = 131.
int channel(unsigned long pixel, unsigned long mask) {
    // A mask without a set bit would give the loop below nothing to stop at.
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    const unsigned long bits = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<int>(value * 255 / bits);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const XPos& p) {
    return out << "(" << p.x << ", " << p.y << ")";
}

std::ostream& operator<<(std::ostream& out, const XRect& r) {
    return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

bool Rgb::near(const Rgb& other, int tolerance) const {
    return std::abs(r - other.r) <= tolerance && std::abs(g - other.g) <= tolerance &&
           std::abs(b - other.b) <= tolerance;
}

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out << '#';
    // The low byte of each channel prints as two digits, so {255, 128, 0} gives #FF8000.
    for (const int v : {c.r, c.g, c.b}) {
        out << kHex[(v >> 4) & 0xF] << kHex[v & 0xF];
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const TopLevel& w) {
    return out << "\"" << w.title << "\" " << w.geometry;
}

struct XClient::Connection {
    ::Display* display = nullptr;
    ::Window root = 0;
    Atom netWmName = 0;
    Atom utf8 = 0;
};

// No destructor runs for an object whose constructor throws, so both failure paths below free x_
// themselves, and the second closes the display first.
XClient::XClient(const std::string& display) : x_(new Connection) {
    // A program may hold further connections on other threads (a probe of its own), which Xlib
    // allows only when told before its first call.
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
    // The handler belongs to the process and not to this connection, so it also covers connections
    // opened elsewhere in the program.
    XSetErrorHandler(ignoreErrors);
    x_->display = XOpenDisplay(display.c_str());
    if (x_->display == nullptr) {
        delete x_;
        throw std::runtime_error("cannot open X display " + display);
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(x_->display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(x_->display);
        delete x_;
        throw std::runtime_error("the X server at " + display + " has no XTest extension");
    }
    x_->root = DefaultRootWindow(x_->display);
    x_->netWmName = XInternAtom(x_->display, "_NET_WM_NAME", False);
    x_->utf8 = XInternAtom(x_->display, "UTF8_STRING", False);
}

XClient::~XClient() {
    XCloseDisplay(x_->display);
    delete x_;
}

int XClient::width() const {
    return DisplayWidth(x_->display, DefaultScreen(x_->display));
}

int XClient::height() const {
    return DisplayHeight(x_->display, DefaultScreen(x_->display));
}

// Returns once the server has processed the requests sent so far. The callers' sleeps then start
// when the input has arrived and not while it still sits in Xlib's buffer.
void XClient::sync() {
    XFlush(x_->display);
    XSync(x_->display, False);
}

void XClient::tap(int x, int y) {
    XTestFakeMotionEvent(x_->display, DefaultScreen(x_->display), x, y, CurrentTime);
    XTestFakeButtonEvent(x_->display, 1, True, CurrentTime);
    sync();
    std::this_thread::sleep_for(kPress);
    XTestFakeButtonEvent(x_->display, 1, False, CurrentTime);
    sync();
}

bool XClient::resize(unsigned long window, int width, int height) {
    XResizeWindow(x_->display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    sync();
    // The size is read back after the round trip, so a window that is gone or kept another size
    // gives false.
    XWindowAttributes a{};
    return XGetWindowAttributes(x_->display, window, &a) != 0 && a.width == width &&
           a.height == height;
}

void XClient::doubleTap(int x, int y, std::chrono::milliseconds gap) {
    // The gap counts from before the first press, so the first tap's 40 ms are part of it: a gap
    // of 150 ms leaves about 110 ms to sleep.
    const auto first = Clock::now();
    tap(x, y);
    std::this_thread::sleep_until(first + gap);
    tap(x, y);
}

void XClient::drag(XPos from, XPos to, const DragPace& pace) {
    const int screen = DefaultScreen(x_->display);
    const int steps = std::max(1, pace.steps);
    // Works from the start point and does not add up rounded steps, so the last step lands exactly
    // on the target. From 0 to 10 in 4 steps it gives 3, 5, 8 and 10.
    const auto along = [&](int a, int b, int step) {
        return a + static_cast<int>(std::lround(static_cast<double>(b - a) * step / steps));
    };
    XTestFakeMotionEvent(x_->display, screen, from.x, from.y, CurrentTime);
    XTestFakeButtonEvent(x_->display, 1, True, CurrentTime);
    sync();
    std::this_thread::sleep_for(pace.rest);
    const auto moving = Clock::now();
    for (int step = 1; step <= steps; ++step) {
        // Each deadline counts from the same start, so a late step does not push back the ones
        // after it.
        std::this_thread::sleep_until(moving + pace.duration * step / steps);
        XTestFakeMotionEvent(x_->display, screen, along(from.x, to.x, step),
                             along(from.y, to.y, step), CurrentTime);
        sync();
    }
    std::this_thread::sleep_for(pace.hold);
    XTestFakeButtonEvent(x_->display, 1, False, CurrentTime);
    sync();
}

void XClient::keyCode(unsigned keycode, bool press) {
    XTestFakeKeyEvent(x_->display, keycode, press ? True : False, CurrentTime);
    sync();
}

// Presses the bare key that carries the keysym, without Shift; type() is the method that adds
// Shift.
void XClient::key(unsigned long keysym) {
    const KeyCode code = XKeysymToKeycode(x_->display, keysym);
    if (code == 0) {
        throw std::runtime_error("no key for keysym " + std::to_string(keysym));
    }
    keyCode(code, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    keyCode(code, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void XClient::type(std::string_view text) {
    const KeyCode shift = XKeysymToKeycode(x_->display, XK_Shift_L);
    for (const char c : text) {
        // Printable ASCII keysyms are the characters' own codes.
        const KeySym sym = c == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode code = XKeysymToKeycode(x_->display, sym);
        if (code == 0) {
            throw std::runtime_error(std::string("no key types '") + c + "'");
        }
        // Level 0 is what the key gives without Shift. Where the A key's level 0 is 'a', asking
        // for 'A' finds a difference and Shift is held.
        const bool shifted = XkbKeycodeToKeysym(x_->display, code, 0, 0) != sym;
        if (shifted) {
            keyCode(shift, true);
        }
        keyCode(code, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        keyCode(code, false);
        if (shifted) {
            keyCode(shift, false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

std::vector<TopLevel> XClient::topLevels() {
    ::Window rootReturn = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    std::vector<TopLevel> out;
    if (!XQueryTree(x_->display, x_->root, &rootReturn, &parent, &children, &count)) {
        return out;
    }
    // Owns the child list on each way out of the loop; it is null when the root has no children.
    const std::unique_ptr<::Window, XFreeDeleter> owned(children);
    for (unsigned int i = 0; i < count; ++i) {
        const ::Window w = children[i];
        XWindowAttributes attributes{};
        // A window destroyed since XQueryTree fails here and is skipped, so one vanished window
        // does not spoil the list.
        if (!XGetWindowAttributes(x_->display, w, &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        TopLevel top;
        top.id = w;
        int rx = 0;
        int ry = 0;
        ::Window child = 0;
        // The attributes give a position relative to the parent and outside the border, so the
        // window's own corner (0, 0) is translated instead.
        if (!XTranslateCoordinates(x_->display, w, x_->root, 0, 0, &rx, &ry, &child)) {
            continue;
        }
        top.geometry = {rx, ry, attributes.width, attributes.height};

        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so up to 4096 bytes are read. A missing property also
        // returns Success, hence the checks of type and format.
        if (XGetWindowProperty(x_->display, w, x_->netWmName, 0, 1024, False, x_->utf8, &type,
                               &format, &items, &after, &data) == Success &&
            type == x_->utf8 && format == 8) {
            top.title.assign(reinterpret_cast<const char*>(data), items);
        } else {
            XTextProperty name{};
            if (XGetWMName(x_->display, w, &name) && name.value != nullptr) {
                top.title =
                    name.encoding == x_->utf8
                        ? std::string(reinterpret_cast<const char*>(name.value), name.nitems)
                        : latin1ToUtf8(name.value, name.nitems);
                XFree(name.value);
            }
        }
        if (data != nullptr) {
            XFree(data);
        }
        out.push_back(std::move(top));
    }
    return out;
}

std::optional<TopLevel> XClient::window(std::string_view title) {
    const std::vector<TopLevel> all = topLevels();
    // topLevels() lists the bottom window first, so the search from the back finds the topmost
    // match.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->title == title) {
            return *it;
        }
    }
    return std::nullopt;
}

std::optional<TopLevel> XClient::waitMapped(std::string_view title,
                                            std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    // Looks before it checks the clock, so a limit of zero still gets one look.
    while (true) {
        if (std::optional<TopLevel> w = window(title)) {
            return w;
        }
        if (Clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

bool XClient::waitUnmapped(std::string_view title, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (window(title)) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

Rgb XClient::pixel(int x, int y) {
    // A point outside the root fails with BadMatch, which ignoreErrors() swallows, so it arrives
    // here as null.
    XImage* image = XGetImage(x_->display, x_->root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        throw std::runtime_error("XGetImage failed at " + std::to_string(x) + "," +
                                 std::to_string(y));
    }
    const unsigned long p = XGetPixel(image, 0, 0);
    const Rgb c{channel(p, image->red_mask), channel(p, image->green_mask),
                channel(p, image->blue_mask)};
    XDestroyImage(image);
    return c;
}

QImage XClient::grab() {
    const int w = width();
    const int h = height();
    XImage* image = XGetImage(x_->display, x_->root, 0, 0, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (image == nullptr) {
        throw std::runtime_error("XGetImage of the root window failed");
    }
    // The colours go through the image's own masks, so the picture does not depend on the server's
    // pixel layout.
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            line[x] = qRgb(channel(p, image->red_mask), channel(p, image->green_mask),
                           channel(p, image->blue_mask));
        }
    }
    XDestroyImage(image);
    return out;
}

}  // namespace test
