// A cook drags the board sideways and a station's tiles up and down with a finger: a drag moves
// what it started on, by as far as the finger went, and opens nothing; a tap after the drags, or
// a press that wobbles a little before it lifts, still opens the catalogue of the tile under it.
#include <QImage>

#include <cstdlib>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>

#include "kiosk/kiosk.h"
#include "kitchen-server/sqlite.h"
#include "ui/uMain.h"

namespace kiosk {
namespace {

using test::DragPace;
using test::XPos;

// The station whose list is dragged up and down: the kitchen's second ("2", at panel 1), its
// devices named so that the catalogue's title tells them apart by length, each name as many
// characters long as its row is deep. Eight of them fit a tile's header unshortened.
constexpr int kListPanel = 1;
const char* const kDeviceNames[] = {
    "炉",         "蒸柜",         "保温柜",         "电磁炉灶",
    "燃气蒸饭柜", "双头电磁炉灶", "商用保温售饭台", "大功率双头电磁炉"};
constexpr int kDevices = static_cast<int>(std::size(kDeviceNames));

// Design pixels of a tile's header band and of the name drawn in it, and of the catalogue's title.
constexpr double kTileHeader = 40;
constexpr double kNameLeft = 8;
constexpr double kNameRight = 46;
constexpr double kNameSize = 20;
constexpr double kBoardHeader = 80;
constexpr double kTitleHeight = 80;
constexpr double kTitleClock = 232;
constexpr double kTitleSize = 25;
constexpr double kDesignTile = 180;

// How far the finger goes, and the rest before it lifts, so the list stops where the finger did.
constexpr int kDrag = 300;
constexpr DragPace kSettledDrag{18, 300ms, 250ms, 0ms};
// A drag moves the content with the finger once it has gone the scroller's few millimetres;
// what the finger went is what the content went, give or take a step of the drag.
constexpr int kDragSlack = 30;

bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The share of area's pixels that differ between two pictures of the screen.
double changed(const QImage& before, const QImage& after, const XRect& area) {
    long compared = 0;
    long differ = 0;
    for (int py = area.y; py < area.y + area.height; py += 2) {
        const auto* b = reinterpret_cast<const QRgb*>(before.constScanLine(py));
        const auto* a = reinterpret_cast<const QRgb*>(after.constScanLine(py));
        for (int px = area.x; px < area.x + area.width; px += 2) {
            ++compared;
            differ += !near(b[px], a[px], 8);
        }
    }
    return compared == 0 ? 1.0 : static_cast<double>(differ) / static_cast<double>(compared);
}

struct Shift {
    int by = 0;
    // The share of the compared pixels that differ at that offset.
    double mismatch = 1;
};
std::ostream& operator<<(std::ostream& out, const Shift& s) {
    return out << s.by << " px (" << s.mismatch * 100 << "% of the pixels differ)";
}

// How far what area showed in before has moved up (vertical) or left in after: the offset up to
// most either way at which the two agree best, where they overlap by at least a third of area.
Shift shiftBetween(const QImage& before, const QImage& after, const XRect& area, bool vertical,
                   int most) {
    Shift best;
    const int extent = vertical ? area.height : area.width;
    for (int s = -most; s <= most; ++s) {
        if (3 * std::abs(s) > 2 * extent) {
            continue;
        }
        long compared = 0;
        long differ = 0;
        for (int py = area.y; py < area.y + area.height; py += 2) {
            const int from = vertical ? py + s : py;
            if (from < area.y || from >= area.y + area.height) {
                continue;
            }
            const auto* b = reinterpret_cast<const QRgb*>(before.constScanLine(from));
            const auto* a = reinterpret_cast<const QRgb*>(after.constScanLine(py));
            for (int px = area.x; px < area.x + area.width; px += 2) {
                const int fromX = vertical ? px : px + s;
                if (fromX < area.x || fromX >= area.x + area.width) {
                    continue;
                }
                ++compared;
                differ += !near(b[fromX], a[px], 8);
            }
        }
        const double mismatch =
            compared == 0 ? 1.0 : static_cast<double>(differ) / static_cast<double>(compared);
        if (mismatch < best.mismatch) {
            best = {s, mismatch};
        }
    }
    return best;
}

// The columns of band from the first to the last that hold a pixel unlike the band's
// background, the colour at its left end: how wide the text drawn on it is.
int textWidth(const QImage& shot, const XRect& band, QRgb background) {
    int first = -1;
    int last = -1;
    for (int px = band.x; px < band.x + band.width; ++px) {
        for (int py = band.y; py < band.y + band.height; ++py) {
            if (!near(shot.pixel(px, py), background, 60)) {
                first = first < 0 ? px : first;
                last = px;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

class KioskDrags : public Kiosk {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startScreen(1280, 800));
        ASSERT_NO_FATAL_FAILURE(startServer());
        ASSERT_NO_FATAL_FAILURE(furnishKitchen());
        ASSERT_NO_FATAL_FAILURE(startTerminal());
        ASSERT_TRUE(waitBoard()) << "no board";
        ASSERT_TRUE(waitStill()) << "the board does not come to rest";
    }

    // Before the terminal starts: three stations more than the five of the demo kitchen, so the
    // board is two screens wide, and the list's station with kDevices devices, over twice what
    // its list shows.
    void furnishKitchen() {
        kitchen::Database db(dir.file("kitchen.db"));
        kitchen::Statement station(db,
                                   "INSERT INTO stations (code, name, position) VALUES (?, ?, ?)");
        kitchen::Statement device(
            db,
            "INSERT INTO devices (code, station_code, name, position, online, dish_code,"
            " dish_name, dish_price, make_count, inventory_count)"
            " VALUES (?, ?, ?, ?, 1, '2001', '拍黄瓜', 12.0, 3, 6)");
        const auto addDevice = [&](const std::string& code, const std::string& stationCode,
                                   const std::string& name, int position) {
            device.bindText(1, code).bindText(2, stationCode).bindText(3, name);
            device.bindInteger(4, position);
            device.run();
            device.reset();
        };
        const char* const stations[][2] = {{"6", "炸档"}, {"7", "蒸档"}, {"8", "明档"}};
        int position = 5;
        for (const auto& [code, name] : stations) {
            station.bindText(1, code).bindText(2, name).bindInteger(3, position++);
            station.run();
            station.reset();
            addDevice(std::string(code) + "01", code, std::string("保温台") + code + "01",
                      1000 + position);
        }
        kitchen::Statement rename(db, "UPDATE devices SET name = ? WHERE code = ?");
        kitchen::Statement count(db, "SELECT count(*) FROM devices WHERE station_code = '2'");
        ASSERT_TRUE(count.step());
        const int seeded = static_cast<int>(count.integer(0));
        ASSERT_LE(seeded, kDevices);
        for (int row = 0; row < kDevices; ++row) {
            const std::string code = std::to_string(201 + row);
            if (row < seeded) {
                rename.bindText(1, kDeviceNames[row]).bindText(2, code);
                rename.run();
                rename.reset();
            } else {
                addDevice(code, "2", kDeviceNames[row], 2000 + row);
            }
        }
    }

    // The part of the screen below the header, where the board scrolls.
    XRect boardArea() const {
        const XRect header = layout.header();
        return {0, header.height, layout.width, layout.height - header.height};
    }
    // What the list of the station at panel shows, with the board at its left end.
    XRect listArea(int panel) const {
        const XRect first = layout.tile(panel, 0);
        const TBoardLayout board = BoardLayout(
            layout.designWidth(), layout.designHeight() - kBoardHeader, panel + 1, panel);
        const XRect panelRect = layout.onScreen(board.panels[static_cast<std::size_t>(panel)], 0,
                                                layout.pixels(kBoardHeader));
        return {first.x, first.y, first.width,
                panelRect.y + panelRect.height - layout.pixels(10) - first.y};
    }
    // The station's column, from the header down.
    XRect panelArea(int panel) const {
        const XRect list = listArea(panel);
        return {list.x - layout.pixels(10), boardArea().y, list.width + 2 * layout.pixels(10),
                boardArea().height};
    }
    // The rows of the board that the lists show, across the screen, clear of the scroll hint.
    XRect sideways() const {
        const XRect list = listArea(0);
        return {0, list.y, layout.width, list.height};
    }
    // The header left of its clock, which changes every second.
    XRect headerLeft() const {
        const XRect header = layout.header();
        return {0, 0, header.width / 2, header.height};
    }

    // Waits until the board below the header is the same in two pictures 150 ms apart.
    bool waitStill(std::chrono::milliseconds limit = 5s) {
        QImage last = x->grab();
        return test::pollUntil(
            [&] {
                const QImage now = x->grab();
                const bool still = changed(last, now, boardArea()) == 0;
                last = now;
                return still;
            },
            limit, 150ms);
    }

    // How many characters long the name in a tile's header band is, the band's top at headerTop
    // and its left edge at left: each of the names' Chinese characters is as wide as the font's
    // size.
    int tileNameLength(const QImage& shot, int left, int headerTop) {
        const int tileWidth = layout.tile(0, 0).width;
        const XRect band{left + layout.pixels(kNameLeft) / 2, headerTop + 3,
                         tileWidth - layout.pixels(kNameLeft) / 2 - layout.pixels(kNameRight),
                         layout.pixels(kTileHeader) - 6};
        const int width = textWidth(shot, band, shot.pixel(left + 2, headerTop + band.height / 2));
        return (width + layout.pixels(kNameSize) / 2) / layout.pixels(kNameSize);
    }
    // The same for the catalogue's title, between its back button and its clock; 0 while the
    // title has no text.
    int titleLength(const QImage& shot) {
        const int clock = layout.pixels(kTitleClock);
        const XRect band{clock, 4, layout.width - 2 * clock, layout.pixels(kTitleHeight) - 8};
        const int width = textWidth(shot, band, shot.pixel(clock, 6));
        return (width + layout.pixels(kTitleSize) / 2) / layout.pixels(kTitleSize);
    }

    // Expects the catalogue a tap opened, for the device whose name is length characters long,
    // and goes back to the board with its back button.
    void expectCatalogueOf(int length) {
        ASSERT_TRUE(waitCatalogue()) << "the tap on a device tile opened no catalogue";
        ASSERT_TRUE(waitGridPainted()) << "the catalogue shows no dishes";
        int title = 0;
        EXPECT_TRUE(
            test::pollUntil([&] { return (title = titleLength(x->grab())) == length; }, 5s, 100ms))
            << "the catalogue's title is " << title << " characters long, the device's name "
            << length;
        tapOn(layout.back());
        ASSERT_TRUE(waitCatalogueGone()) << "back left the catalogue up";
        ASSERT_TRUE(waitBoard()) << "back did not return to the board";
        ASSERT_TRUE(waitStill());
    }

    // Drags and expects no catalogue: none up, and none asked the server for its dishes.
    void dragAndExpectNoCatalogue(XPos from, XPos to, std::chrono::milliseconds rest) {
        const long loaded = server->served(kDishesList);
        std::this_thread::sleep_for(kLook);
        DragPace pace = kSettledDrag;
        pace.rest = rest;
        x->drag(from, to, pace);
        ASSERT_TRUE(waitStill()) << "the board does not come to rest after the drag";
        // The gear is handled after the release: a catalogue the release opened has asked for its
        // dishes by the time the settings dialog has come and gone.
        const bool roundTrip = settingsRoundTrip();
        const std::optional<TopLevel> opened = catalogue();
        EXPECT_FALSE(opened) << "the drag opened a catalogue: " << *opened;
        EXPECT_EQ(server->served(kDishesList), loaded) << "the drag loaded a catalogue's dishes";
        EXPECT_TRUE(roundTrip) << "the gear, tapped after the drag, did not open and close the "
                                  "settings dialog";
        ASSERT_TRUE(terminalRunning());
        if (opened) {
            tapOn(layout.back());
            ASSERT_TRUE(waitCatalogueGone());
        }
        ASSERT_TRUE(waitStill()) << "the board does not come to rest after the drag";
    }
};

// How far a drag goes along its line, and how long the finger rests before it moves: none, or
// longer than a scroller waits before it hands the press to the tile under the finger.
struct DragCase {
    const char* name;
    int by;
    std::chrono::milliseconds rest;
};

TEST_F(KioskDrags, DragsScrollWhatTheyStartOnAndTapNothing) {
    const XRect list = listArea(kListPanel);
    const int tileHeight = layout.pixels(kDesignTile);
    screenshot("kiosk_drags_before");

    // Up across the list's third tile to its first: the list moves up with the finger, and
    // nothing else does.
    const XPos from{list.centreX(), list.y + 2 * tileHeight + tileHeight / 2};
    int offset = 0;
    for (const DragCase& c :
         {DragCase{"up after a rest", -kDrag, 400ms}, DragCase{"up", -kDrag, 0ms}}) {
        SCOPED_TRACE(c.name);
        const QImage before = x->grab();
        ASSERT_NO_FATAL_FAILURE(dragAndExpectNoCatalogue(from, from.movedBy(0, c.by), c.rest));
        const QImage after = x->grab();
        const Shift shift = shiftBetween(before, after, list, true, 2 * list.height / 3);
        EXPECT_LT(shift.mismatch, 0.002) << "the list changed other than by moving: " << shift;
        EXPECT_NEAR(shift.by, -c.by, kDragSlack) << "the list moved " << shift;
        EXPECT_EQ(changed(before, after, headerLeft()), 0) << "the header changed";
        for (int panel = 0; panel < 4; ++panel) {
            if (panel != kListPanel) {
                EXPECT_EQ(changed(before, after, panelArea(panel)), 0)
                    << "station " << panel << " changed under a drag on station " << kListPanel;
            }
        }
        offset += shift.by;
    }
    screenshot("kiosk_drags_list_dragged");

    // Sideways across the third station's tiles: the board moves with the finger, the lists stay
    // as they were.
    const XRect across = layout.tile(kListPanel + 1, 1);
    const XPos start{across.centreX(), across.centreY()};
    int moved = 0;
    for (const DragCase& c :
         {DragCase{"left after a rest", -kDrag, 400ms}, DragCase{"right", kDrag / 2, 0ms}}) {
        SCOPED_TRACE(c.name);
        const QImage before = x->grab();
        ASSERT_NO_FATAL_FAILURE(dragAndExpectNoCatalogue(start, start.movedBy(c.by, 0), c.rest));
        const QImage after = x->grab();
        const Shift shift = shiftBetween(before, after, sideways(), false, 2 * layout.width / 3);
        EXPECT_LT(shift.mismatch, 0.002) << "the board changed other than by moving: " << shift;
        EXPECT_NEAR(shift.by, -c.by, kDragSlack) << "the board moved " << shift;
        EXPECT_EQ(changed(before, after, headerLeft()), 0) << "the header changed";
        moved += shift.by;
    }
    screenshot("kiosk_drags_board_dragged");

    // A tap on the first tile whose header band the dragged list shows whole opens the
    // catalogue of its device, whose name is as long as the tile's.
    const QImage dragged = x->grab();
    const int row = (offset + tileHeight - 1) / tileHeight;
    ASSERT_GE(row, 0);
    ASSERT_LT(row, kDevices);
    const int left = list.x - moved;
    const int headerTop = list.y + row * tileHeight - offset;
    EXPECT_EQ(tileNameLength(dragged, left, headerTop), row + 1)
        << "the tile at " << headerTop << " is not the list's row " << row;
    std::this_thread::sleep_for(kLook);
    x->tap(left + list.width / 2, headerTop + tileHeight / 2);
    ASSERT_NO_FATAL_FAILURE(expectCatalogueOf(row + 1));
    EXPECT_LT(changed(dragged, x->grab(), sideways()), 0.002)
        << "the board is not as the drags left it after the catalogue";
}

// A finger that slips a few pixels between press and release still taps, whichever way it slips,
// whether it lifts at once or rests on the tile first: resting longer than a scroller waits, the
// list has the press before the finger moves, and judges the slip itself.
TEST_F(KioskDrags, WobbleIsATap) {
    struct Case {
        const char* name;
        int dx;
        int dy;
        std::chrono::milliseconds rest;
    };
    const Case cases[] = {{"down", 0, 3, 0ms},
                          {"sideways", 3, 0, 0ms},
                          {"up, resting first", 0, -3, 400ms},
                          {"askew, resting first", -2, 2, 400ms}};
    const XRect list = listArea(kListPanel);
    const int tileHeight = layout.pixels(kDesignTile);
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XPos at{list.centreX(), list.y + row * tileHeight + tileHeight / 2};
        std::this_thread::sleep_for(kLook);
        x->drag(at, at.movedBy(c.dx, c.dy), {3, 60ms, 0ms, c.rest});
        ASSERT_NO_FATAL_FAILURE(expectCatalogueOf(row + 1));
        row = (row + 1) % 3;
    }
}

}  // namespace
}  // namespace kiosk
