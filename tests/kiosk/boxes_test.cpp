// Message boxes as the terminal puts them up on a bare X server: where a person sees them, with an
// OK a finger can hit, and above another instance's windows when that is asked for.
#include <thread>

#include "kiosk/kiosk.h"

namespace kiosk {
namespace {

constexpr int kFinger = 48;

class KioskBoxes : public Kiosk {
protected:
    void SetUp() override { realMessageBoxes = true; }

    void expectCentredWithFingerSizedOk(const TopLevel& box) {
        const XRect& g = box.geometry;
        EXPECT_NEAR(g.x + g.width / 2.0, layout.width / 2.0, 2) << g;
        EXPECT_NEAR(g.y + g.height / 2.0, layout.height / 2.0, 2) << g;
        const XRect ok = messageBoxOk(box);
        EXPECT_GE(ok.height, kFinger) << ok;
        EXPECT_GE(ok.width, 2 * kFinger) << ok;
        EXPECT_TRUE(g.contains(ok.x, ok.y) && g.contains(ok.x + ok.width - 1, ok.y + ok.height - 1))
            << ok << " outside " << g;
    }
};

class KioskBoxesOnPanels : public KioskBoxes, public ::testing::WithParamInterface<ScreenSize> {};

TEST_P(KioskBoxesOnPanels, CatalogueErrorBoxIsCentredInTheCatalogue) {
    ASSERT_NO_FATAL_FAILURE(startAtBoard(GetParam().width, GetParam().height));
    server->admin({{"fail", kDishesList + "=1001"}});
    tapOn(layout.tile(0, 0));
    const std::optional<TopLevel> box = waitMessageBox();
    ASSERT_TRUE(box) << "the failed load showed no message";
    const std::optional<TopLevel> dishes = catalogue();
    ASSERT_TRUE(dishes);
    EXPECT_EQ(box->id, dishes->id) << "the box is a window of its own, for a compositor to place";
    EXPECT_EQ(front()->id, dishes->id);
    expectCentredWithFingerSizedOk(*box);
    screenshot("kiosk_box_catalogue_error_" + sizeName(GetParam()));

    server->admin({{"clear", "*"}});
    tapOn(messageBoxOk(*box));
    EXPECT_TRUE(test::pollUntil([&] { return !messageBox(); }, 5s)) << "OK left the box up";
    EXPECT_TRUE(waitGridPainted()) << "the retry after OK loaded no dishes";
    EXPECT_TRUE(terminalRunning());
}

INSTANTIATE_TEST_SUITE_P(KioskPanels, KioskBoxesOnPanels, ::testing::ValuesIn(kPanelSizes),
                         [](const auto& info) { return sizeName(info); });

// Without SYSTEM.INI the start-up says so over its status screen, and ends once it is read.
TEST_F(KioskBoxes, MissingSettingsFileIsToldOverTheStatusScreen) {
    ASSERT_NO_FATAL_FAILURE(startScreen(1280, 800));
    ASSERT_NO_FATAL_FAILURE(startTerminal());
    const std::optional<TopLevel> box = waitMessageBox(20s);
    ASSERT_TRUE(box) << "the missing settings file showed no message";
    const std::optional<TopLevel> status = x->window(kStatusTitle);
    ASSERT_TRUE(status) << "no status screen";
    EXPECT_EQ(box->id, status->id) << "the box is a window of its own, for a compositor to place";
    expectCentredWithFingerSizedOk(*box);
    screenshot("kiosk_box_missing_settings_1280x800");
    tapOn(messageBoxOk(*box));
    EXPECT_EQ(terminalExit(10s), 0) << "OK did not end the start-up";
}

// The second instance's box comes up while the first is still starting and its board is mapped
// over it, and again over the running board; OK ends the second process alone.
TEST_F(KioskBoxes, SecondStartIsRefusedAboveTheRunningInstance) {
    ASSERT_NO_FATAL_FAILURE(startScreen(1280, 800));
    ASSERT_NO_FATAL_FAILURE(startServer());
    server->delay(kServerTime, 4000);
    ASSERT_NO_FATAL_FAILURE(startTerminal());
    ASSERT_TRUE(x->waitMapped(kStatusTitle, 20s)) << "no status screen";

    const auto refusedAbove = [&](const char* name, auto&& meanwhile) {
        SCOPED_TRACE(name);
        const auto second = startAnotherTerminal(dir.file(std::string(name) + ".log"));
        std::optional<TopLevel> box;
        ASSERT_TRUE(test::pollUntil(
            [&] { return (box = front()) && box->title == "提示" && messageBox(); }, 20s))
            << "the refusal is not in front";
        meanwhile();
        // Whatever the first instance maps later, the box is back on top at once.
        for (int look = 0; look < 10; ++look) {
            std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(test::pollUntil([&] { return front() && front()->id == box->id; }, 500ms))
                << "the refusal is covered by " << *front();
        }
        box = messageBox();
        ASSERT_TRUE(box);
        expectCentredWithFingerSizedOk(*box);
        screenshot(std::string("kiosk_box_second_start_") + name);
        tapOn(messageBoxOk(*box));
        EXPECT_EQ(second->waitExit(10s), 0) << "OK did not end the second process";
        EXPECT_TRUE(terminalRunning()) << "the first instance ended";
    };
    refusedAbove("starting", [&] { EXPECT_TRUE(waitBoard()) << "the first instance's board"; });
    refusedAbove("running", [] {});
    EXPECT_TRUE(front() && front()->title == kBoardTitle);
}

}  // namespace
}  // namespace kiosk
