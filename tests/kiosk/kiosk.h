#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QRectF>

#include "support/child_process.h"
#include "support/kitchen_process.h"
#include "support/temp_dir.h"
#include "support/xclient.h"
#include "support/xvfb.h"

namespace kiosk {

using namespace std::chrono_literals;
using test::Rgb;
using test::TopLevel;
using test::XRect;

inline constexpr std::string_view kBoardTitle = "Dovrel终端";
inline constexpr std::string_view kStatusTitle = "Form2";
inline constexpr std::string_view kSettingsTitle = "Form1";

inline const std::string kServerTime = "korvanthel.auth.getservertime";
inline const std::string kAuthToken = "korvanthel.auth.token";
inline const std::string kDevicesList = "korvanthel.devices.list";
inline const std::string kDishesList = "korvanthel.dishs.list";
inline const std::string kSetDeviceDish = "korvanthel.dishs.setdevicedish";

// A person looks at a screen before tapping it on purpose; quicker taps make a double tap.
inline constexpr auto kLook = 600ms;

inline const Rgb kBrandBlue = Rgb::fromHex(0x1C72C9);
inline const Rgb kWhite = Rgb::fromHex(0xFFFFFF);
inline const Rgb kRed = Rgb::fromHex(0xFF0000);

// Where the screens put what a person taps and looks at, on a screen of the given size, in root
// coordinates: each screen is expected to fill the screen from its top-left corner, drawn at the
// scale the terminal picks for that size.
struct Layout {
    int width = 0;
    int height = 0;

    XRect screen() const { return {0, 0, width, height}; }
    // Device pixels per design pixel, and the screen in design pixels.
    double scale() const;
    double designWidth() const;
    double designHeight() const;
    // A design length or rectangle on the screen, the rectangle moved by (dx, dy).
    int pixels(double design) const;
    XRect onScreen(const QRectF& design, int dx = 0, int dy = 0) const;
    // The board's header and its two buttons at the right end.
    XRect header() const;
    XRect gear() const;
    XRect exit() const;
    // A device tile on the board, row rows down in the panel of the station at index panel.
    XRect tile(int panel, int row) const;
    // The settings dialog, its two buttons and a spot of its white panel away from its controls.
    XRect dialog() const;
    XRect okButton() const;
    XRect exitButton() const;
    XRect dialogBlank() const;
    // The settings dialog's address and code edits, and its state line.
    XRect addressEdit() const;
    XRect codeEdit() const;
    XRect stateLine() const;
    // The catalogue's back button and a dish tile of its grid, in reading order.
    XRect back() const;
    XRect dish(int index) const;
    // A dish tile while the keyboard is up for the keyword box and would cover the grid's first
    // row: the grid then takes the place of the sub-class tabs.
    XRect raisedDish(int index) const;
    // The catalogue's keyword box.
    XRect keyword() const;

private:
    // A rectangle of the dialog's white panel, in the panel's design pixels.
    XRect inDialog(const QRectF& design) const;
    // A dish tile of a grid placed at gridArea, in the design pixels of the grid's panel.
    XRect dishIn(const QRectF& gridArea, int index) const;
};

struct Keys;

// The terminal and the kitchen server as separate processes on an X server of the test's own,
// with no window manager, seen and driven only through that server.
class Kiosk : public ::testing::Test {
protected:
    void TearDown() override;

    void startScreen(int width, int height);
    enum class Token { Provisioned, None };
    // The kitchen server with extra arguments, and the terminal's SYSTEM.INI; Token::None leaves
    // the code and the token out of it, so the terminal starts in the settings dialog.
    void startServer(std::vector<std::string> args = {}, Token token = Token::Provisioned);
    // The terminal beside its SYSTEM.INI (a copy of the build's in dir, or the one in
    // terminalFolder), with a runtime folder and home of its own, and terminalEnv on top of the
    // environment it always gets.
    void startTerminal();
    // Another terminal process beside the one startTerminal started, with the same runtime folder
    // and home, output to log; its message boxes are shown.
    std::unique_ptr<test::ChildProcess> startAnotherTerminal(const std::string& log);
    // The SYSTEM.INI beside the terminal that startTerminal runs.
    std::string settingsFile() const;
    // All three, at the given size, up to the painted board.
    void startAtBoard(int width, int height);

    // Waits for the board to be mapped and its header painted to the screen's right edge.
    std::optional<TopLevel> waitBoard(std::chrono::milliseconds limit = 20s);
    // The settings dialog is drawn over the window in front: its blue title bar and its white
    // panel at their places.
    bool settingsShown();
    bool waitSettings(std::chrono::milliseconds limit);
    bool waitSettingsGone(std::chrono::milliseconds limit);
    // Opens the settings dialog with the board's gear and leaves it with its exit, and waits for
    // each: the terminal handles input in the order it came, so once the dialog has come and gone,
    // whatever the input sent before it did has been done, its server calls included. False when
    // the dialog did not come or go, as when something else covered the board.
    bool settingsRoundTrip();
    // The dish catalogue has no title of its own: it is the topmost mapped top-level that is
    // neither the board, the status screen nor the settings dialog.
    std::optional<TopLevel> catalogue();
    std::optional<TopLevel> waitCatalogue(std::chrono::milliseconds limit = 10s);
    bool waitCatalogueGone(std::chrono::milliseconds limit = 10s);
    // The letter key for c as the keyboard draws it now: the letter keys of its row found by their
    // colour. Debian's keyboard at times draws a row with its function keys squeezed to nothing and
    // its letters spread over the row; a cook taps them where they are, and so does this.
    XRect letterKey(const Keys& keys, char c);
    // Whether a dish tile shows at tile: its blue corner mark with white beside it, which tells it
    // from a selected sub-class tab, blue all along.
    bool dishShown(const XRect& tile);
    // Waits until the first dish tile's blue corner mark is on the screen.
    bool waitGridPainted(std::chrono::milliseconds limit = 10s);
    // A deliberate tap in the middle of box, after a look at the screen.
    void tapOn(const XRect& box);
    // The topmost mapped top-level.
    std::optional<TopLevel> front();
    // A message box the terminal shows (with realMessageBoxes): the topmost mapped top-level
    // smaller than the screen but for the settings dialog, else a white panel on the window in
    // front with all around it dimmed; geometry is the panel's, id the window's.
    std::optional<TopLevel> messageBox();
    std::optional<TopLevel> waitMessageBox(std::chrono::milliseconds limit = 10s);
    // The box's OK button, as drawn: the lowest band of brand blue in it.
    XRect messageBoxOk(const TopLevel& box);
    bool waitPixel(int x, int y, const Rgb& colour, std::chrono::milliseconds limit);
    // Pixels of box that are white, as the header's icons are drawn, or near colour.
    int whitePixels(const XRect& box);
    int pixelsNear(const XRect& box, const Rgb& colour, int tolerance);
    // Saves what the screen shows as <build>/screenshots/<name>.png.
    void screenshot(const std::string& name);
    bool terminalRunning() { return terminal && terminal->running(); }
    std::optional<int> terminalExit(std::chrono::milliseconds limit) {
        return terminal->waitExit(limit);
    }

    // In the order they start, so they end the other way round: the terminal first.
    test::TempDir dir;
    Layout layout;
    std::unique_ptr<test::Xvfb> xvfb;
    std::unique_ptr<test::XClient> x;
    std::unique_ptr<test::KitchenServerProcess> server;
    std::unique_ptr<test::ChildProcess> terminal;
    // How startTerminal started it.
    test::Spawn terminalSpawn;
    std::vector<std::string> terminalEnv;
    // Whether the terminal shows its message boxes; by default it writes them to messages.log.
    bool realMessageBoxes = false;
    // What startServer runs, and where startTerminal finds a terminal to run in place; empty: a
    // copy of the build's terminal in dir.
    std::string serverProgram = DOVREL_KITCHEN_SERVER_PATH;
    std::string terminalFolder;
};

// A screen size the terminal is tried at, named as "800x480".
struct ScreenSize {
    int width;
    int height;
};
std::string sizeName(const ScreenSize& s);
void PrintTo(const ScreenSize& s, std::ostream* out);
inline std::string sizeName(const ::testing::TestParamInfo<ScreenSize>& info) {
    return sizeName(info.param);
}
// The panels kitchens buy: 7" and 10" ones, a portrait one, the design size and a large one.
inline const ScreenSize kPanelSizes[] = {
    {800, 480}, {1024, 600}, {800, 1280}, {1280, 800}, {1920, 1080}};

// Between the on-screen keyboard's keys and around them.
inline const Rgb kKeyboardBack = Rgb::fromHex(0x263238);
// Its keys that type a character.
inline const Rgb kCharacterKey = Rgb::fromHex(0x000A12);

// Where Qt's keyboard (default style, as Debian 12 ships it) puts its keys: a panel across the
// bottom of the screen, as high as its 2560 x 800 design scaled to the screen's width.
struct Keys {
    int width = 0;
    int height = 0;

    int top() const { return height - width * 800 / 2560; }
    // A spot of the panel's own colour, above the top row.
    std::pair<int, int> back() const { return {width / 2, top() + 3}; }
    // The top row has ten keys: "qwertyuiop" on the letter layer, "1234567890" on the layer of
    // digits and signs that an edit for numbers opens on.
    XRect topRow(int index) const {
        const int stride = width * 995 / 10000;
        const int centre = width * 516 / 10000 + index * stride;
        const int keyWidth = stride - 10;
        return {centre - keyWidth / 2, top() + 10, keyWidth, (height - top()) / 4 - 20};
    }
    XRect digit(char d) const { return topRow(d == '0' ? 9 : d - '1'); }
    // Where a letter is on the letter layer, in either case: its row (0 for "qwertyuiop", 1 for
    // "asdfghjkl", 2 for "zxcvbnm") and its place in the row. Raises std::invalid_argument for
    // anything but a Latin letter.
    static std::pair<int, int> letterPlace(char c) {
        static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        for (int row = 0; row < 3; ++row) {
            if (const std::size_t index = kRows[row].find(lower); index != std::string_view::npos) {
                return {row, static_cast<int>(index)};
            }
        }
        throw std::invalid_argument(std::string("no letter key for '") + c + "'");
    }
    // A letter's key where the keyboard puts it: the second row starts half a key in, and the
    // third follows shift, a key and a half wide.
    XRect letter(char c) const {
        // Where each row's first key starts, in tenths of a key.
        static constexpr int kIndent[] = {0, 5, 15};
        const auto [row, index] = letterPlace(c);
        const XRect first = topRow(0);
        const int tenths = kIndent[row] + 10 * index;
        const int centre = width * (5160 + 995 * tenths) / 100000;
        return {centre - first.width / 2, first.y + row * (height - top()) / 4, first.width,
                first.height};
    }
    // Backspace, at the right end of the third row.
    XRect backspace() const {
        const XRect last = topRow(9);
        return {last.x, last.y + (height - top()) / 2, last.width, last.height};
    }
};

// A point for a second tap that lands on the first device tile of the board and on the first dish
// of the catalogue, so that it would act on whichever screen takes it.
inline std::pair<int, int> tileAndDish(const Layout& l) {
    const XRect a = l.tile(0, 0);
    const XRect b = l.dish(0);
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    return {(left + right) / 2, (top + bottom) / 2};
}

}  // namespace kiosk
