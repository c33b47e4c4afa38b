#pragma once

#include <QImage>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// A point in root-window pixels.
struct XPos {
    int x = 0;
    int y = 0;

    bool operator==(const XPos&) const = default;
    XPos movedBy(int dx, int dy) const { return {x + dx, y + dy}; }
};
std::ostream& operator<<(std::ostream& out, const XPos& p);

// A rectangle in root-window pixels.
struct XRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const XRect&) const = default;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
    // The square of side size in the middle.
    XRect middle(int size) const {
        return {centreX() - size / 2, centreY() - size / 2, size, size};
    }
    bool contains(int px, int py) const {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
};
std::ostream& operator<<(std::ostream& out, const XRect& r);

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;

    bool operator==(const Rgb&) const = default;
    static Rgb fromHex(std::uint32_t rgb) {
        return {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>(rgb & 0xFF)};
    }
    // Every channel within tolerance of other's.
    bool near(const Rgb& other, int tolerance) const;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c);

// How a drag moves the pointer: pressed, it rests for rest, then goes to the release in steps
// moves spread evenly over duration, and rests there for hold before the finger lifts. A finger
// that rests before it lifts leaves a scroller no speed to fling on with.
struct DragPace {
    int steps = 18;
    std::chrono::milliseconds duration{300};
    std::chrono::milliseconds hold{0};
    std::chrono::milliseconds rest{0};
};

// A mapped child of the root window: with no window manager, every top-level window of a program.
struct TopLevel {
    unsigned long id = 0;
    std::string title;  // _NET_WM_NAME, else WM_NAME, as UTF-8
    XRect geometry;     // in root coordinates, without the border
};
std::ostream& operator<<(std::ostream& out, const TopLevel& w);

// A client of an X server that acts as a person at the screen would: it taps and types through
// the XTest extension, so the events reach the programs through the server as real input does,
// and it looks only at what the server shows (windows, titles, root-window pixels).
class XClient final {
public:
    // Raises std::runtime_error when the display cannot be opened or lacks XTest.
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    int width() const;
    int height() const;

    // Moves the pointer to (x, y) and presses button 1 for about 40 ms.
    void tap(int x, int y);
    // Two taps at (x, y), the second pressed gap after the first, as a double-click interval is
    // measured.
    void doubleTap(int x, int y, std::chrono::milliseconds gap);
    // Presses button 1 at from, moves the pointer to to as pace says and releases it there, as a
    // finger drags across a touch screen.
    void drag(XPos from, XPos to, const DragPace& pace = {});
    // Presses and releases the key of keysym.
    void key(unsigned long keysym);
    // Types printable ASCII text key by key, with Shift where the character needs it.
    void type(std::string_view text);

    // Gives the window a new size, as a window manager would; false when the server refused.
    bool resize(unsigned long window, int width, int height);

    // The mapped top-level windows, bottom first, as the server stacks them.
    std::vector<TopLevel> topLevels();
    // The topmost mapped top-level titled title.
    std::optional<TopLevel> window(std::string_view title);
    // Waits until a window titled title is mapped; it or nullopt after limit.
    std::optional<TopLevel> waitMapped(std::string_view title, std::chrono::milliseconds limit);
    // Waits until no window titled title is mapped; false after limit.
    bool waitUnmapped(std::string_view title, std::chrono::milliseconds limit);

    Rgb pixel(int x, int y);
    // The root window's picture.
    QImage grab();

private:
    struct Connection;
    void sync();
    void keyCode(unsigned keycode, bool press);

    Connection* x_;
};

}  // namespace test
