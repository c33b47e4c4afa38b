/*
 * Runs the real terminal against a real kitchen server on a virtual X screen, and judges the
 * result by window titles and pixel colours. Layout turns the design rectangles of the terminal's
 * own layout functions into screen pixels, which the tests tap and sample. Kiosk owns the
 * processes and the X client: startScreen comes first because the later steps need its display,
 * then startServer, which provisions the settings file, then startTerminal, which puts the program
 * beside that file. The wait methods poll the screen until a state shows or their limit runs out,
 * so callers must check what they return.
 */
#include "kiosk/kiosk.h"

#include <sys/stat.h>

#include <QDir>
#include <QImage>
#include <QString>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "platform/widgets/scale.h"
#include "ui/uDish.h"
#include "ui/uMain.h"
#include "ui/uSkin.h"
#include "ui/uSys.h"

namespace kiosk {

namespace {

// Design pixels, as the screens have them.
constexpr double kHeaderHeight = 80;
constexpr double kHeaderButton = 88;
constexpr double kTileListLeft = 10;
constexpr double kTileListTop = 80;
constexpr double kTileHeight = 180;
constexpr double kDialogTitle = 60;
constexpr double kDishTitle = 80;
constexpr double kClassColumn = 90;
constexpr double kBackWidth = 121;
// Between the catalogue's parts.
constexpr double kDishGap = 10;
constexpr int kDishColumns = 6;
// The status screen, the connection test and the first board refresh, on a busy machine.
constexpr auto kStartUp = 20s;

}  // namespace

std::string sizeName(const ScreenSize& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// GoogleTest finds this overload by its name and namespace and prints a size parameter as
// "1280x800" instead of its raw bytes.
void PrintTo(const ScreenSize& s, std::ostream* out) {
    *out << sizeName(s);
}

namespace {

// The offset is added after any scaling, so dx and dy must already be screen pixels.
XRect fromQt(const QRect& r, int dx = 0, int dy = 0) {
    return {r.x() + dx, r.y() + dy, r.width(), r.height()};
}

// The terminal program a copy of which the tests run: the build's, or DOVREL_KIOSK_TERMINAL's,
// which may be built for another machine and run through DOVREL_KIOSK_EMULATOR (a command and
// its arguments, separated by blanks, such as "qemu-aarch64-static -L /").
std::string terminalProgram() {
    // A variable that is set but empty counts as not set, and the build's own program runs.
    const char* asked = std::getenv("DOVREL_KIOSK_TERMINAL");
    return asked != nullptr && *asked != '\0' ? asked : DOVREL_TERMINAL_PATH;
}

std::vector<std::string> emulatorWords() {
    const char* emulator = std::getenv("DOVREL_KIOSK_EMULATOR");
    // Splitting is on blanks alone, with no quoting, so an argument cannot hold a blank itself.
    // Without the variable the list stays empty and startTerminal runs the program directly.
    std::istringstream in(emulator != nullptr ? emulator : "");
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// Names of parameterised tests hold slashes, which would be read as folders in a screenshot's
// path: "Sizes/Board.Opens/0" becomes "Sizes_Board.Opens_0".
std::string fileName(std::string name) {
    for (char& c : name) {
        if (c == '/' || c == ' ') {
            c = '_';
        }
    }
    return name;
}

}  // namespace

// Asks the platform code for the factor instead of repeating its rule here, so the expected places
// follow a change to that rule.
double Layout::scale() const {
    return plat::widgets::scaleForScreen(QSizeF(width, height), QByteArray());
}

// Scales the design rectangle first and moves it afterwards. An offset still in design pixels has
// to go through pixels() before it is passed in.
XRect Layout::onScreen(const QRectF& design, int dx, int dy) const {
    return fromQt(plat::widgets::scaledBy(design, scale()), dx, dy);
}

// Rounds to the nearest pixel: at a scale of 0.8 the 88 of a header button gives 70.4, so 70.
int Layout::pixels(double design) const {
    return static_cast<int>(std::lround(design * scale()));
}

// The screen's width as the layout functions expect it: 1280 screen pixels at a scale of 0.8 are
// 1600 design pixels.
double Layout::designWidth() const {
    return width / scale();
}

double Layout::designHeight() const {
    return height / scale();
}

XRect Layout::header() const {
    return onScreen({0, 0, designWidth(), kHeaderHeight});
}

XRect Layout::exit() const {
    return onScreen({designWidth() - kHeaderButton, 0, kHeaderButton, kHeaderHeight});
}

// Counted from the right edge, next to the exit button: on a design width of 1600 the exit button
// starts at 1512 and this one at 1424.
XRect Layout::gear() const {
    return onScreen({designWidth() - 2 * kHeaderButton, 0, kHeaderButton, kHeaderHeight});
}

XRect Layout::tile(int panel, int row) const {
    // The panels are laid out in the space under the header, so the header's height is taken off
    // here and comes back as the vertical offset of the panel below.
    const TBoardLayout l =
        BoardLayout(designWidth(), designHeight() - kHeaderHeight, panel + 1, panel);
    const XRect p = onScreen(l.panels[static_cast<std::size_t>(panel)], 0, pixels(kHeaderHeight));
    // The height is rounded once and then multiplied, so that tiles stack without gaps. At a scale
    // of 0.83 a tile is 149 pixels high and row 3 starts 447 below the list's top, where scaling
    // 540 in one go would give 448.
    const int tileHeight = pixels(kTileHeight);
    return {p.x + pixels(kTileListLeft), p.y + pixels(kTileListTop) + row * tileHeight,
            p.width - 2 * pixels(kTileListLeft), tileHeight};
}

XRect Layout::dialog() const {
    return onScreen(QRectF(SysLayout(designWidth(), designHeight()).dialog));
}

// The dialog's parts are laid out relative to the area under its title bar. The dialog's corner is
// already in screen pixels, so only the title's height is scaled for the offset.
XRect Layout::inDialog(const QRectF& design) const {
    const XRect d = dialog();
    return onScreen(design, d.x, d.y + pixels(kDialogTitle));
}

XRect Layout::okButton() const {
    return inDialog(SysLayout(designWidth(), designHeight()).btn_OK);
}

XRect Layout::exitButton() const {
    return inDialog(SysLayout(designWidth(), designHeight()).btn_exit);
}

// A single pixel of bare panel, 20 design pixels in from the left and 20 below the title bar.
// Tests sample it to see that the dialog is painted and tap it to take the focus off an edit.
XRect Layout::dialogBlank() const {
    const XRect d = dialog();
    return {d.x + pixels(20), d.y + pixels(kDialogTitle + 20), 1, 1};
}

XRect Layout::addressEdit() const {
    return inDialog(SysLayout(designWidth(), designHeight()).edt_url);
}

XRect Layout::codeEdit() const {
    return inDialog(SysLayout(designWidth(), designHeight()).edt_token);
}

XRect Layout::stateLine() const {
    return inDialog(SysLayout(designWidth(), designHeight()).pnl3);
}

XRect Layout::back() const {
    return onScreen({0, 0, kBackWidth, kDishTitle});
}

XRect Layout::dish(int index) const {
    return dishIn(DishLayout(designWidth(), designHeight()).lst3, index);
}

// Where a dish lies while the on-screen keyboard is up: the grid keeps its size and column
// positions, but its top moves to just under the top of pnl7.
XRect Layout::raisedDish(int index) const {
    const TDishLayout l = DishLayout(designWidth(), designHeight());
    QRectF grid = l.lst3;
    grid.moveTop(l.pnl7.top() + kDishGap);
    return dishIn(grid, index);
}

// The grid is placed within pnl6, and that panel within the area right of the class column and
// below the title, so all three offsets add up. Indexes run along the rows: with six columns,
// index 7 is the second entry of the second row.
XRect Layout::dishIn(const QRectF& gridArea, int index) const {
    const TDishLayout l = DishLayout(designWidth(), designHeight());
    const XRect panel = onScreen(l.pnl6);
    const XRect grid = onScreen(gridArea);
    // Whole-pixel division after giving up one pixel: a grid 1100 wide has entries of 1099 / 6 =
    // 183, and what is left over stays at the right. Keeping the fraction would let the later
    // columns drift away from this.
    const int entryWidth = (grid.width - 1) / kDishColumns;
    const int entryHeight = static_cast<int>(std::round(l.dishEntry.height() * scale()));
    const int left = pixels(kClassColumn) + panel.x + grid.x;
    const int top = pixels(kDishTitle) + panel.y + grid.y;
    return {left + (index % kDishColumns) * entryWidth, top + (index / kDishColumns) * entryHeight,
            entryWidth, entryHeight};
}

XRect Layout::keyword() const {
    return onScreen(DishLayout(designWidth(), designHeight()).edt_Serch, pixels(kClassColumn),
                    pixels(kDishTitle));
}

// Leaves evidence behind for a failed test and does nothing for one that passed or was skipped. It
// runs while the processes are still held, so the screen can still be grabbed.
void Kiosk::TearDown() {
    if (!HasFailure()) {
        return;
    }
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The client is null when the test failed before startScreen created it; the logs below are
    // still printed then.
    if (x) {
        std::cerr << "mapped top-level windows, bottom first:\n";
        for (const TopLevel& w : x->topLevels()) {
            std::cerr << "  " << w << "\n";
        }
        screenshot("kiosk_failed_" +
                   fileName(std::string(info->test_suite_name()) + "." + info->name()));
    }
    for (const char* log : {"terminal.log", "messages.log", "xvfb.log"}) {
        const std::string text = test::readFile(dir.file(log));
        if (!text.empty()) {
            std::cerr << "--- " << log << "\n" << text << "\n";
        }
    }
}

// The display has to exist before the client connects to it. A failed ASSERT leaves just this
// method, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void Kiosk::startScreen(int width, int height) {
    layout = {width, height};
    xvfb = std::make_unique<test::Xvfb>(width, height, dir.file("xvfb.log"));
    x = std::make_unique<test::XClient>(xvfb->display());
    ASSERT_EQ(x->width(), width);
    ASSERT_EQ(x->height(), height);
}

// The settings file lies in the folder the terminal runs from: the test's own folder for a fresh
// copy, or terminalFolder when a test has set one.
std::string Kiosk::settingsFile() const {
    return terminalFolder.empty() ? dir.file("SYSTEM.INI") : terminalFolder + "/SYSTEM.INI";
}

void Kiosk::startServer(std::vector<std::string> args, Token token) {
    const std::string ini = settingsFile();
    args.insert(args.begin(), {"--db", dir.file("kitchen.db"), "--provision", ini});
    server = std::make_unique<test::KitchenServerProcess>(serverProgram, args);
    // Without a token the provisioned file is written anew with the three keys listed here, so the
    // token and whatever else it held are dropped. This must happen before startTerminal, as it is
    // what makes the terminal come up with its settings dialog.
    if (token == Token::None) {
        const plat::Profile provisioned(ini);
        std::string text = "[SYSTEM]\n";
        for (const char* key : {"url", "appId", "signKey"}) {
            text += std::string(key) + "=" + provisioned.readString("SYSTEM", key) + "\n";
        }
        test::writeFile(ini, text);
    }
}

void Kiosk::startTerminal() {
    // The runtime folder must belong to its user alone, mode 0700, under the XDG rules. The mode
    // is set separately below because the one a new folder gets depends on the umask.
    const std::string runtime = dir.file("run");
    const std::string home = dir.file("home");
    std::filesystem::create_directory(runtime);
    std::filesystem::create_directory(home);
    ::chmod(runtime.c_str(), 0700);
    std::string exe = terminalFolder + "/dovrel-terminal";
    // A copy in the test's folder finds the SYSTEM.INI that startServer put there, not one beside
    // the build's program. With terminalFolder set, the program already in it is run in place.
    if (terminalFolder.empty()) {
        exe = dir.file("dovrel-terminal");
        std::filesystem::copy_file(terminalProgram(), exe);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    }
    std::vector<std::string> env{"DISPLAY=" + xvfb->display(), "QT_QPA_PLATFORM=xcb",
                                 "XDG_RUNTIME_DIR=" + runtime, "HOME=" + home};
    if (!realMessageBoxes) {
        env.push_back("DOVREL_MESSAGE_LOG=" + dir.file("messages.log"));
    }
    // A test adds its own variables to terminalEnv before this call, as the keyboard tests do with
    // QT_IM_MODULE; later additions have no effect on a terminal already started.
    env.insert(env.end(), terminalEnv.begin(), terminalEnv.end());
    // A sanitizer build's options reach the terminal too, so its reports fail the test.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            std::string setting = std::string(name) + "=" + value;
            // libxkbcommon-x11 hands strndup() keymap names that end where their X reply ends,
            // without a terminator: within its bounds, but strict string checks read on.
            if (std::string_view(name) == "ASAN_OPTIONS") {
                // Appended last, because the later of two equal options wins: "detect_leaks=1"
                // goes out as "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=0".
                setting += ":strict_string_checks=0";
            }
            env.push_back(std::move(setting));
        }
    }
    std::vector<std::string> argv = emulatorWords();
    argv.push_back(exe);
    // Kept as a member so that startAnotherTerminal can start the same program again with the same
    // surroundings.
    terminalSpawn = {argv, env, dir.file("terminal.log"), -1};
    terminal = std::make_unique<test::ChildProcess>(terminalSpawn);
}

// Needs startTerminal to have run, since it copies what that stored. The copy loses the message
// log variable, as if realMessageBoxes were set, and gets its own output file; the first
// terminal's settings stay as they were. The caller owns the process.
std::unique_ptr<test::ChildProcess> Kiosk::startAnotherTerminal(const std::string& log) {
    test::Spawn spawn = terminalSpawn;
    std::erase_if(*spawn.env,
                  [](const std::string& e) { return e.starts_with("DOVREL_MESSAGE_LOG="); });
    spawn.outputFile = log;
    return std::make_unique<test::ChildProcess>(spawn);
}

void Kiosk::startAtBoard(int width, int height) {
    ASSERT_NO_FATAL_FAILURE(startScreen(width, height));
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(startTerminal());
    ASSERT_TRUE(waitBoard(kStartUp)) << "no board";
}

// A mapped window may still be unpainted or dimmed under a dialog, so this also waits for brand
// blue at the header's right edge. Both waits share one limit, but the second gets at least a
// second: if the window is mapped after 19.8 s of 20, the pixel still has 1 s instead of 0.2.
std::optional<TopLevel> Kiosk::waitBoard(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::optional<TopLevel> board = x->waitMapped(kBoardTitle, limit);
    if (!board) {
        return std::nullopt;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (!waitPixel(layout.width - 1, kHeaderHeight / 2, kBrandBlue, std::max(left, 1000ms))) {
        return std::nullopt;
    }
    return x->window(kBoardTitle);
}

// Finds a key by what is painted: it walks one pixel row of the keyboard and counts runs of the
// key colour until it reaches the letter's place in its row. The nominal rectangle supplies the
// row and height, the run the left edge and width. The keyboard must be up and painted before the
// call.
XRect Kiosk::letterKey(const Keys& keys, char c) {
    const XRect nominal = keys.letter(c);
    const int index = Keys::letterPlace(c).second;
    // Just below the keys' top edge, above their letters.
    const QImage row = x->grab().copy(0, nominal.y, layout.width, 1);
    int found = -1;
    int start = -1;
    // Goes one step past the last pixel, where white stands for what lies beyond the screen, so a
    // key touching the right edge still ends its run.
    for (int px = 0; px <= row.width(); ++px) {
        const QRgb p = px < row.width() ? row.pixel(px, 0) : qRgb(255, 255, 255);
        const bool key = Rgb{qRed(p), qGreen(p), qBlue(p)}.near(kCharacterKey, 8);
        if (key && start < 0) {
            start = px;
        } else if (!key && start >= 0) {
            // The count starts at -1, so the first finished run is number 0: for index 2 the third
            // run is returned.
            if (++found == index) {
                return {start, nominal.y, px - start, nominal.height};
            }
            start = -1;
        }
    }
    // The failure is recorded without ending the test, and the nominal place is returned so that
    // the caller still has something to tap.
    ADD_FAILURE() << "no key for '" << c << "' in the keyboard's row at y " << nominal.y;
    return nominal;
}

// Looks for a narrow brand-blue mark at the tile's corner. The second pixel, 40 design pixels
// further along, must differ, or a wide blue area such as a title bar would pass for a dish.
bool Kiosk::dishShown(const XRect& tile) {
    return x->pixel(tile.x + 6, tile.y + 6).near(kBrandBlue, 3) &&
           !x->pixel(tile.x + layout.pixels(40), tile.y + 6).near(kBrandBlue, 3);
}

bool Kiosk::settingsShown() {
    const XRect d = layout.dialog();
    const XRect blank = layout.dialogBlank();
    // Both ends of its title bar and the white panel under it, with what lies around the dialog
    // dimmed or the status screen's: the board's header is then no longer brand blue.
    return x->pixel(d.x + 2, d.y + 2).near(kBrandBlue, 3) &&
           x->pixel(d.x + d.width - 3, d.y + 2).near(kBrandBlue, 3) &&
           x->pixel(d.x + 2, d.y + 62).near(kWhite, 3) &&
           x->pixel(blank.x, blank.y).near(kWhite, 3) &&
           !x->pixel(layout.width - 1, 40).near(kBrandBlue, 3);
}

bool Kiosk::waitSettings(std::chrono::milliseconds limit) {
    return test::pollUntil([&] { return settingsShown(); }, limit);
}

bool Kiosk::waitSettingsGone(std::chrono::milliseconds limit) {
    return test::pollUntil([&] { return !settingsShown(); }, limit);
}

// Leaves by the exit button, not by OK. False means that the dialog did not open or did not close
// in time.
bool Kiosk::settingsRoundTrip() {
    tapOn(layout.gear());
    if (!waitSettings(10s)) {
        return false;
    }
    tapOn(layout.exitButton());
    return waitSettingsGone(10s);
}

// Recognises the catalogue by exclusion: the frontmost window whose title is not that of the
// board, the status screen or the settings dialog. The list runs from bottom to top, hence the
// walk from its end.
std::optional<TopLevel> Kiosk::catalogue() {
    const std::vector<TopLevel> all = x->topLevels();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->title != kBoardTitle && it->title != kStatusTitle && it->title != kSettingsTitle) {
            return *it;
        }
    }
    return std::nullopt;
}

std::optional<TopLevel> Kiosk::waitCatalogue(std::chrono::milliseconds limit) {
    std::optional<TopLevel> found;
    // Each poll overwrites found, so after a timeout it is empty and not a window seen earlier.
    test::pollUntil([&] { return (found = catalogue()).has_value(); }, limit);
    return found;
}

bool Kiosk::waitCatalogueGone(std::chrono::milliseconds limit) {
    return test::pollUntil([&] { return !catalogue(); }, limit);
}

// The catalogue's window is mapped before its dishes are drawn, so tests wait here before they tap
// in it. The pixel is the corner mark that dishShown looks for.
bool Kiosk::waitGridPainted(std::chrono::milliseconds limit) {
    const XRect first = layout.dish(0);
    return waitPixel(first.x + 6, first.y + 6, kBrandBlue, limit);
}

void Kiosk::tapOn(const XRect& box) {
    std::this_thread::sleep_for(kLook);
    x->tap(box.centreX(), box.centreY());
}

std::optional<TopLevel> Kiosk::front() {
    const std::vector<TopLevel> all = x->topLevels();
    if (all.empty()) {
        return std::nullopt;
    }
    return all.back();
}

namespace {

bool isWhite(QRgb p) {
    // The mask drops the alpha byte, so the answer rests on the three colour channels alone.
    return (p & 0xFFFFFF) == 0xFFFFFF;
}

// A dimmed picture has no channel near full: the box's dimming leaves white at 155.
bool isDimmed(QRgb p) {
    return std::max({qRed(p), qGreen(p), qBlue(p)}) <= 170;
}

// The white panel of a box drawn over window: the bounds of its pure white, white all along a
// little way inside them, with every pixel a little way outside them dimmed.
std::optional<XRect> dimmedPanel(const QImage& shot, const XRect& window) {
    // The bounds start inside out, so the first white pixel sets all four; right stays at -1 if
    // there is none.
    int left = window.x + window.width;
    int top = window.y + window.height;
    int right = -1;
    int bottom = -1;
    for (int py = window.y; py < window.y + window.height; ++py) {
        // Reads whole lines as 32-bit pixels, so window must lie within the picture; messageBox
        // clips it to the screen first.
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(py));
        for (int px = window.x; px < window.x + window.width; ++px) {
            if (isWhite(line[px])) {
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, py);
                bottom = std::max(bottom, py);
            }
        }
    }
    // Beyond the panel's border line and its rounded corners.
    constexpr int kOutside = 4;
    const XRect panel{left, top, right - left + 1, bottom - top + 1};
    // Besides finding no white or too small a panel, this rejects one closer than 4 pixels to the
    // window's edge, so the samples taken outside the panel below stay within the window.
    if (right < 0 || panel.width < 200 || panel.height < 100 || left - kOutside < window.x ||
        top - kOutside < window.y || right + kOutside >= window.x + window.width ||
        bottom + kOutside >= window.y + window.height) {
        return std::nullopt;
    }
    // Within the panel's margin, clear of its rounded corners and of what it holds.
    constexpr int kInside = 12;
    // Bounds alone prove little: two separate white spots have a bounding box too. Four unbroken
    // white lines, 12 pixels inside each side, show that the white is one panel.
    for (int px = left + kInside; px <= right - kInside; ++px) {
        if (!isWhite(shot.pixel(px, top + kInside)) || !isWhite(shot.pixel(px, bottom - kInside))) {
            return std::nullopt;
        }
    }
    for (int py = top + kInside; py <= bottom - kInside; ++py) {
        if (!isWhite(shot.pixel(left + kInside, py)) || !isWhite(shot.pixel(right - kInside, py))) {
            return std::nullopt;
        }
    }
    // One pixel in four is enough here, since the dimming covers the surroundings evenly. An
    // undimmed pixel means a white area of an ordinary screen, not a box.
    for (int px = left; px <= right; px += 4) {
        if (!isDimmed(shot.pixel(px, top - kOutside)) ||
            !isDimmed(shot.pixel(px, bottom + kOutside))) {
            return std::nullopt;
        }
    }
    for (int py = top; py <= bottom; py += 4) {
        if (!isDimmed(shot.pixel(left - kOutside, py)) ||
            !isDimmed(shot.pixel(right + kOutside, py))) {
            return std::nullopt;
        }
    }
    return panel;
}

}  // namespace

// A box may come in two forms: a window of its own that is smaller than the screen, or a panel
// painted within a window that covers the screen. The first is looked for by size, front to back,
// and the second by colour in the front window.
std::optional<TopLevel> Kiosk::messageBox() {
    const std::vector<TopLevel> all = x->topLevels();
    if (all.empty()) {
        return std::nullopt;
    }
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        // The settings dialog is ruled out by title, as its size could pass for a box, and windows
        // of 8 pixels or less by size.
        if (it->title != kSettingsTitle && it->geometry.width > 8 && it->geometry.height > 8 &&
            (it->geometry.width < layout.width || it->geometry.height < layout.height)) {
            return *it;
        }
    }
    TopLevel box = all.back();
    const XRect on = box.geometry;
    const XRect screen = layout.screen();
    const int left = std::max(on.x, 0);
    const int top = std::max(on.y, 0);
    // Clips the window to the screen: one at x -10 and 1300 wide on a 1280 screen gives left 0 and
    // width 1280.
    const XRect visible{left, top, std::min(on.x + on.width, screen.width) - left,
                        std::min(on.y + on.height, screen.height) - top};
    const std::optional<XRect> panel = dimmedPanel(x->grab(), visible);
    if (!panel) {
        return std::nullopt;
    }
    // The window's geometry is replaced by the panel's, so messageBoxOk searches the box and not
    // the dimmed screen around it.
    box.geometry = *panel;
    return box;
}

// Takes the lowest band of rows that hold brand blue as the button, then narrows it to the blue
// columns. A row without blue ends the band, which keeps a blue title further up out of it. The
// result is an empty rectangle when the box shows no blue.
XRect Kiosk::messageBoxOk(const TopLevel& box) {
    const QImage shot = x->grab();
    const XRect& g = box.geometry;
    const auto blue = [&](int px, int py) {
        const QRgb p = shot.pixel(px, py);
        return Rgb{qRed(p), qGreen(p), qBlue(p)}.near(kBrandBlue, 3);
    };
    const auto blueRow = [&](int py) {
        for (int px = g.x; px < g.x + g.width; ++px) {
            if (blue(px, py)) {
                return true;
            }
        }
        return false;
    };
    int bottom = g.y + g.height - 1;
    while (bottom >= g.y && !blueRow(bottom)) {
        --bottom;
    }
    int top = bottom;
    while (top > g.y && blueRow(top - 1)) {
        --top;
    }
    int left = g.x + g.width;
    int right = g.x - 1;
    for (int py = top; py <= bottom; ++py) {
        for (int px = g.x; px < g.x + g.width; ++px) {
            if (blue(px, py)) {
                left = std::min(left, px);
                right = std::max(right, px);
            }
        }
    }
    if (bottom < g.y || right < left) {
        return {};
    }
    return {left, top, right - left + 1, bottom - top + 1};
}

std::optional<TopLevel> Kiosk::waitMessageBox(std::chrono::milliseconds limit) {
    std::optional<TopLevel> found;
    test::pollUntil([&] { return (found = messageBox()).has_value(); }, limit);
    return found;
}

bool Kiosk::waitPixel(int px, int py, const Rgb& colour, std::chrono::milliseconds limit) {
    return test::pollUntil([&] { return x->pixel(px, py).near(colour, 3); }, limit);
}

int Kiosk::whitePixels(const XRect& box) {
    return pixelsNear(box, kWhite, 0);
}

// Counts on a single grab, so the figure belongs to one moment of the screen. Parts of box beyond
// the screen's edge come back from copy() as zero pixels and count as black.
int Kiosk::pixelsNear(const XRect& box, const Rgb& colour, int tolerance) {
    const QImage shot = x->grab().copy(box.x, box.y, box.width, box.height);
    int near = 0;
    for (int py = 0; py < shot.height(); ++py) {
        for (int px = 0; px < shot.width(); ++px) {
            const QRgb p = shot.pixel(px, py);
            near += Rgb{qRed(p), qGreen(p), qBlue(p)}.near(colour, tolerance);
        }
    }
    return near;
}

// Saving under a name used before replaces that picture. A failed save fails the test but lets it
// go on.
void Kiosk::screenshot(const std::string& name) {
    const QString folder = QStringLiteral(DOVREL_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString path =
        folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
    EXPECT_TRUE(x->grab().save(path)) << path.toStdString();
}

}  // namespace kiosk
