// Every screen fills its screen on a bare X server, where no window manager would resize a window
// that asks for full screen.
#include <ostream>
#include <string>

#include "kiosk/kiosk.h"

namespace kiosk {
namespace {

struct ScreenSize {
    int width;
    int height;
};

std::string sizeName(const ScreenSize& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

void PrintTo(const ScreenSize& s, std::ostream* out) {
    *out << sizeName(s);
}

class FillsTheScreen : public Kiosk, public ::testing::WithParamInterface<ScreenSize> {};

TEST_P(FillsTheScreen, WithoutAWindowManager) {
    const ScreenSize size = GetParam();
    const std::string name = sizeName(size);
    ASSERT_NO_FATAL_FAILURE(startScreen(size.width, size.height));
    // The status screen stays up while the connection test waits for the server.
    ASSERT_NO_FATAL_FAILURE(startServer({"--delay", kServerTime + "=1500"}));
    ASSERT_NO_FATAL_FAILURE(startTerminal());

    ASSERT_TRUE(test::pollUntil([&] { return server->served(kServerTime) >= 1; }, 20s))
        << "the terminal did not test its connection";
    const std::optional<TopLevel> status = x->window(kStatusTitle);
    ASSERT_TRUE(status) << "no status screen while the connection test runs";
    EXPECT_EQ(status->geometry, layout.screen()) << "status screen";
    server->clearDelay(kServerTime);

    const std::optional<TopLevel> board = x->waitMapped(kBoardTitle, 20s);
    ASSERT_TRUE(board) << "no board";
    EXPECT_EQ(board->geometry, layout.screen()) << "board";
    EXPECT_TRUE(waitPixel(layout.width - 1, layout.header().centreY(), kBrandBlue, 10s))
        << "the header does not reach the right edge of the screen";
    // Both icons are white on the header, each in the middle of its own box at the right end.
    EXPECT_GT(whitePixels(layout.gear().middle(48)), 150) << "no gear at " << layout.gear();
    EXPECT_GT(whitePixels(layout.exit().middle(48)), 150) << "no exit button at " << layout.exit();
    screenshot("kiosk_board_" + name);

    tapOn(layout.gear());
    ASSERT_TRUE(waitSettings(10s)) << "the gear opened no settings dialog at " << layout.dialog();
    // Its title bar ends where the dialog does, over the dimmed board.
    const XRect d = layout.dialog();
    EXPECT_TRUE(x->pixel(d.x, d.y + 10).near(kBrandBlue, 3)) << "settings dialog at " << d;
    EXPECT_FALSE(x->pixel(d.x - 3, d.y + 10).near(kBrandBlue, 3)) << "settings dialog at " << d;
    EXPECT_TRUE(x->pixel(d.x + d.width - 1, d.y + 10).near(kBrandBlue, 3))
        << "settings dialog at " << d;
    EXPECT_FALSE(x->pixel(d.x + d.width + 2, d.y + 10).near(kBrandBlue, 3))
        << "settings dialog at " << d;
    screenshot("kiosk_dialog_" + name);
    tapOn(layout.exitButton());
    EXPECT_TRUE(waitSettingsGone(10s)) << "退 出 left the dialog up";
    EXPECT_TRUE(x->window(kBoardTitle)) << "the board went with the dialog";
    ASSERT_TRUE(terminalRunning());

    const XRect tile = layout.tile(0, 0);
    tapOn(tile);
    const std::optional<TopLevel> dishes = waitCatalogue();
    ASSERT_TRUE(dishes) << "a tap on a device tile opened no catalogue";
    EXPECT_EQ(dishes->geometry, layout.screen()) << "catalogue " << *dishes;
    EXPECT_TRUE(waitGridPainted()) << "no dish tile at " << layout.dish(0);
    screenshot("kiosk_catalogue_" + name);
    tapOn(layout.back());
    EXPECT_TRUE(waitCatalogueGone()) << "the back button left the catalogue up";

    tapOn(layout.exit());
    EXPECT_EQ(terminalExit(15s), 0) << "the exit button did not end the terminal with 0";
}

INSTANTIATE_TEST_SUITE_P(KioskScreens, FillsTheScreen,
                         ::testing::Values(ScreenSize{1920, 1080}, ScreenSize{1366, 768},
                                           ScreenSize{1024, 768}),
                         [](const ::testing::TestParamInfo<ScreenSize>& info) {
                             return sizeName(info.param);
                         });

}  // namespace
}  // namespace kiosk
