// Every screen fills its screen on a bare X server, where no window manager would resize a window
// that asks for full screen.
#include <ostream>
#include <regex>
#include <string>

#include "kiosk/kiosk.h"

namespace kiosk {
namespace {

// Kiosk already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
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
    // Both icons are white on the header, each in the middle of its own box at the right end;
    // drawn smaller on a smaller screen, they cover fewer pixels.
    const int icon = layout.pixels(48);
    const int iconPixels = static_cast<int>(150 * layout.scale() * layout.scale());
    EXPECT_GT(whitePixels(layout.gear().middle(icon)), iconPixels)
        << "no gear at " << layout.gear();
    EXPECT_GT(whitePixels(layout.exit().middle(icon)), iconPixels)
        << "no exit button at " << layout.exit();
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
    // Its buttons lie whole inside it, blue to their edges.
    for (const XRect& button : {layout.okButton(), layout.exitButton()}) {
        EXPECT_TRUE(d.contains(button.x, button.y) &&
                    d.contains(button.x + button.width - 1, button.y + button.height - 1))
            << button << " outside the dialog at " << d;
        EXPECT_TRUE(x->pixel(button.x + 2, button.y + 2).near(kBrandBlue, 3)) << button;
        EXPECT_TRUE(
            x->pixel(button.x + button.width - 3, button.y + button.height - 3).near(kBrandBlue, 3))
            << button;
    }
    screenshot("kiosk_dialog_" + name);
    // A failed connection test is told in red on the line under the buttons.
    server->admin({{"fail", kServerTime + "=5001"}});
    tapOn(layout.okButton());
    const XRect state = layout.stateLine();
    EXPECT_TRUE(d.contains(state.x, state.y) &&
                d.contains(state.x + state.width - 1, state.y + state.height - 1))
        << state << " outside the dialog at " << d;
    EXPECT_TRUE(test::pollUntil([&] { return pixelsNear(state, kRed, 60) > 10; }, 15s))
        << "no red state line at " << state;
    screenshot("kiosk_dialog_failed_" + name);
    server->admin({{"clear", "*"}});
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

// The first line the terminal writes names the build that runs.
TEST_F(Kiosk, FirstLineOfTheLogNamesTheVersion) {
    ASSERT_NO_FATAL_FAILURE(startAtBoard(1280, 800));
    const std::string log = test::readFile(dir.file("terminal.log"));
    const std::string first = log.substr(0, log.find('\n'));
    EXPECT_TRUE(
        std::regex_match(first, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d dovrel-terminal )" +
                                           std::regex_replace(std::string(DOVREL_VERSION),
                                                              std::regex(R"([.+])"), R"(\$&)") +
                                           " starting")))
        << first;
}

// IT may set the scale in the environment; it wins over the one the terminal picks, below 1 as
// well as above, where the window system scales.
struct AskedScale {
    const char* value;
    ScreenSize screen;
    int headerHeight;
};

void PrintTo(const AskedScale& a, std::ostream* out) {
    *out << "QT_SCALE_FACTOR=" << a.value << " on " << sizeName(a.screen);
}

class ScaleFactorSetByIt : public Kiosk, public ::testing::WithParamInterface<AskedScale> {};

TEST_P(ScaleFactorSetByIt, Wins) {
    const AskedScale asked = GetParam();
    ASSERT_NO_FATAL_FAILURE(startScreen(asked.screen.width, asked.screen.height));
    ASSERT_NO_FATAL_FAILURE(startServer());
    terminalEnv = {std::string("QT_SCALE_FACTOR=") + asked.value};
    ASSERT_NO_FATAL_FAILURE(startTerminal());
    ASSERT_TRUE(x->waitMapped(kBoardTitle, 20s)) << "no board";
    ASSERT_TRUE(waitPixel(asked.screen.width - 1, asked.headerHeight / 2, kBrandBlue, 10s))
        << "no header";
    const int middle = asked.screen.width / 2;
    // Beside the title, the header's blue ends where the scale puts its lower edge.
    EXPECT_TRUE(x->pixel(middle + 150, asked.headerHeight - 3).near(kBrandBlue, 3));
    EXPECT_FALSE(x->pixel(middle + 150, asked.headerHeight + 3).near(kBrandBlue, 3));
    screenshot(std::string("kiosk_board_scale_") + asked.value);
}

INSTANTIATE_TEST_SUITE_P(KioskScale, ScaleFactorSetByIt,
                         ::testing::Values(AskedScale{"0.5", {1280, 800}, 40},
                                           AskedScale{"1.5", {1920, 1200}, 120}),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "Below1" : "Above1");
                         });

INSTANTIATE_TEST_SUITE_P(KioskPanels, FillsTheScreen, ::testing::ValuesIn(kPanelSizes),
                         [](const auto& info) { return sizeName(info); });
INSTANTIATE_TEST_SUITE_P(KioskScreens, FillsTheScreen,
                         ::testing::Values(ScreenSize{1366, 768}, ScreenSize{1024, 768}),
                         [](const auto& info) { return sizeName(info); });

}  // namespace
}  // namespace kiosk
