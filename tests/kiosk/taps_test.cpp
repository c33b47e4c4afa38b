// Taps act only on the screen that was showing, already filled, when the finger went down: a
// double tap never reaches a screen that opened under it, and no tap runs inside a refresh.
#include <thread>

#include "kiosk/kiosk.h"

namespace kiosk {
namespace {

class KioskTaps : public Kiosk {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startAtBoard(1280, 800)); }

    void openCatalogue() {
        tapOn(layout.tile(0, 0));
        ASSERT_TRUE(waitCatalogue()) << "a tap on a device tile opened no catalogue";
        ASSERT_TRUE(waitGridPainted()) << "the catalogue shows no dishes";
    }
};

// The second tap lands on the catalogue's first dish once the catalogue is up. The gap runs from
// press to press, as Qt's double-click interval (400 ms by default) is measured.
TEST_F(KioskTaps, DoubleTapOnATileOpensTheCatalogueOnly) {
    struct Case {
        std::chrono::milliseconds gap;
        int listDelayMs;
    };
    const Case cases[] = {{120ms, 0},    {300ms, 0},    {400ms, 0},
                          {120ms, 1000}, {300ms, 1000}, {400ms, 1000}};
    const auto [px, py] = tileAndDish(layout);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gap " << c.gap.count() << " ms, dish list delayed "
                                        << c.listDelayMs << " ms");
        if (c.listDelayMs > 0) {
            server->delay(kDishesList, c.listDelayMs);
        } else {
            server->clearDelay(kDishesList);
        }
        const long assigned = server->served(kSetDeviceDish);
        x->doubleTap(px, py, c.gap);
        const std::optional<TopLevel> dishes = waitCatalogue();
        EXPECT_TRUE(dishes && waitGridPainted() && front() && front()->id == dishes->id)
            << "the catalogue is not up";

        // Back to the board for the next case. Back is handled after the second tap: whatever
        // that did has been done once the catalogue has gone.
        ASSERT_TRUE(terminalRunning());
        if (dishes) {
            tapOn(layout.back());
            ASSERT_TRUE(waitCatalogueGone());
        }
        ASSERT_TRUE(waitBoard());
        EXPECT_EQ(server->served(kSetDeviceDish), assigned) << "the second tap assigned a dish";
        std::this_thread::sleep_for(kLook);
    }
}

TEST_F(KioskTaps, DoubleTapOnADishAssignsItOnceAndOpensNoSecondCatalogue) {
    // The second tap lands where the board has its first tile once the catalogue has gone: at
    // 120 ms the assignment may still be running, at 300 ms the board is back.
    const auto [px, py] = tileAndDish(layout);
    for (const std::chrono::milliseconds gap : {120ms, 300ms}) {
        SCOPED_TRACE(testing::Message() << "gap " << gap.count() << " ms");
        ASSERT_NO_FATAL_FAILURE(openCatalogue());
        std::this_thread::sleep_for(kLook);
        const long assigned = server->served(kSetDeviceDish);
        const long loaded = server->served(kDishesList);
        x->doubleTap(px, py, gap);
        EXPECT_TRUE(
            test::pollUntil([&] { return server->served(kSetDeviceDish) > assigned; }, 10s));
        EXPECT_TRUE(waitCatalogueGone()) << "the catalogue stayed after the assignment";
        EXPECT_TRUE(settingsRoundTrip()) << "the gear, tapped after the double tap, did not "
                                            "open and close the settings dialog";
        EXPECT_EQ(server->served(kSetDeviceDish), assigned + 1);
        EXPECT_FALSE(catalogue()) << "a catalogue is up: " << *catalogue();
        EXPECT_TRUE(front() && front()->title == kBoardTitle) << "the board is not in front";
        EXPECT_EQ(server->served(kDishesList), loaded) << "a second catalogue loaded its dishes";

        ASSERT_TRUE(terminalRunning());
        if (catalogue()) {
            ASSERT_TRUE(waitGridPainted());
            tapOn(layout.back());
            ASSERT_TRUE(waitCatalogueGone());
        }
        ASSERT_TRUE(waitBoard());
    }
}

TEST_F(KioskTaps, SingleTapOnADishAssignsItAtOnce) {
    ASSERT_NO_FATAL_FAILURE(openCatalogue());
    const long assigned = server->served(kSetDeviceDish);
    tapOn(layout.dish(0));
    EXPECT_TRUE(
        test::pollUntil([&] { return server->served(kSetDeviceDish) == assigned + 1; }, 10s));
    EXPECT_TRUE(waitCatalogueGone()) << "the catalogue stayed after the assignment";
    EXPECT_TRUE(waitBoard());
    EXPECT_TRUE(settingsRoundTrip());
    EXPECT_EQ(server->served(kSetDeviceDish), assigned + 1);
}

// A refresh waits for its reply with taps held back; the tap runs once the refresh has ended,
// so the dialog it opens cannot stop the refreshes.
TEST_F(KioskTaps, TapDuringARefreshRunsAfterIt) {
    server->delay(kDevicesList, 3000);
    const long before = server->served(kDevicesList);
    // The board refreshes 10 s after the last refresh ended.
    ASSERT_TRUE(test::pollUntil([&] { return server->served(kDevicesList) > before; }, 20s, 100ms))
        << "no refresh";
    std::this_thread::sleep_for(500ms);
    x->tap(layout.gear().centreX(), layout.gear().centreY());
    ASSERT_TRUE(waitSettings(15s)) << "the gear opened no settings dialog";

    const long open = server->served(kDevicesList);
    EXPECT_TRUE(test::pollUntil([&] { return server->served(kDevicesList) > open; }, 20s, 200ms))
        << "the board stopped refreshing behind the dialog";

    server->clearDelay(kDevicesList);
    tapOn(layout.exitButton());
    EXPECT_TRUE(waitSettingsGone(15s));
    EXPECT_TRUE(terminalRunning());
}

// A tap on a box's OK is the first half of a double tap only for a second tap where OK was: a
// deliberate tap elsewhere right after acts on the screen the box uncovered.
class KioskBoxTaps : public Kiosk {
protected:
    void SetUp() override {
        realMessageBoxes = true;
        ASSERT_NO_FATAL_FAILURE(startAtBoard(1280, 800));
        server->admin({{"fail", kSetDeviceDish + "=1001"}});
        tapOn(layout.tile(0, 0));
        ASSERT_TRUE(waitCatalogue()) << "a tap on a device tile opened no catalogue";
        ASSERT_TRUE(waitGridPainted()) << "the catalogue shows no dishes";
    }

    // Taps a dish whose assignment the server refuses, and waits for the box that says so.
    std::optional<TopLevel> refusedAssignment() {
        tapOn(layout.dish(0));
        std::optional<TopLevel> box = waitMessageBox();
        if (box) {
            std::this_thread::sleep_for(kLook);
        }
        return box;
    }
};

TEST_F(KioskBoxTaps, TapRightAfterOkActs) {
    const std::optional<TopLevel> box = refusedAssignment();
    ASSERT_TRUE(box) << "the refused assignment showed no message";
    const XRect ok = messageBoxOk(*box);
    x->tap(ok.centreX(), ok.centreY());
    std::this_thread::sleep_for(250ms);
    x->tap(layout.back().centreX(), layout.back().centreY());
    EXPECT_TRUE(waitCatalogueGone(5s)) << "back, tapped right after OK, left the catalogue up";
    EXPECT_FALSE(messageBox()) << "a message box is up: " << *messageBox();
    EXPECT_TRUE(terminalRunning());
}

TEST_F(KioskBoxTaps, DoubleTapOnOkDoesNotReachTheScreenBeneath) {
    const std::optional<TopLevel> box = refusedAssignment();
    ASSERT_TRUE(box) << "the refused assignment showed no message";
    const long assigned = server->served(kSetDeviceDish);
    const XRect ok = messageBoxOk(*box);
    x->doubleTap(ok.centreX(), ok.centreY(), 150ms);
    ASSERT_TRUE(test::pollUntil([&] { return !messageBox(); }, 5s)) << "OK left the box up";
    EXPECT_TRUE(catalogue()) << "the catalogue went";
    // Back is handled after the second tap: whatever that did has been done once back has left.
    tapOn(layout.back());
    EXPECT_TRUE(waitCatalogueGone()) << "back left the catalogue up";
    EXPECT_TRUE(waitBoard());
    EXPECT_EQ(server->served(kSetDeviceDish), assigned) << "the second tap assigned a dish";
    EXPECT_FALSE(messageBox()) << "a message box is up: " << *messageBox();
    EXPECT_TRUE(terminalRunning());
}

// The second half of a double tap on a dish lands where the box that says the assignment failed
// has its OK. Held while the assignment waited or made just after the box came up, it was aimed
// at the dish: it neither ends the box before anybody read it nor assigns again.
TEST_F(KioskBoxTaps, DoubleTapOnADishLeavesTheBoxItOpensUp) {
    // Where OK comes to be, from a first refused assignment.
    std::optional<TopLevel> box = refusedAssignment();
    ASSERT_TRUE(box) << "the refused assignment showed no message";
    const XRect ok = messageBoxOk(*box);
    tapOn(ok);
    ASSERT_TRUE(test::pollUntil([&] { return !messageBox(); }, 5s)) << "OK left the box up";
    bool onDish = false;
    for (int i = 0; i < 60 && !onDish; ++i) {
        onDish = layout.dish(i).contains(ok.centreX(), ok.centreY());
    }
    ASSERT_TRUE(onDish) << "no dish lies where OK is, at " << ok;
    // Counts read without a delay in force clear every switch, the refusal too.
    server->delay(kSetDeviceDish, 0);
    long assignments = server->served(kSetDeviceDish);

    for (const int replyDelayMs : {0, 600}) {
        SCOPED_TRACE(testing::Message() << "assignment answered after " << replyDelayMs << " ms");
        server->delay(kSetDeviceDish, replyDelayMs);
        std::this_thread::sleep_for(kLook);
        const long assigned = server->served(kSetDeviceDish);
        x->doubleTap(ok.centreX(), ok.centreY(), 150ms);
        ASSERT_TRUE(test::pollUntil([&] { return server->served(kSetDeviceDish) > assigned; }, 5s))
            << "the first tap sent no assignment";
        box = waitMessageBox();
        ASSERT_TRUE(box) << "the second tap ended the box";
        // OK is handled after the second tap: had that ended the box, OK would land on the dish
        // beneath and assign it again.
        tapOn(messageBoxOk(*box));
        EXPECT_TRUE(test::pollUntil([&] { return !messageBox(); }, 5s)) << "OK left the box up";
        EXPECT_EQ(server->served(kSetDeviceDish), assigned + 1);
        EXPECT_TRUE(catalogue()) << "the catalogue went";
        assignments += 1;
    }
    // Back is handled after every tap before it: any assignment they made has reached the server
    // once the catalogue has gone.
    tapOn(layout.back());
    EXPECT_TRUE(waitCatalogueGone()) << "back left the catalogue up";
    EXPECT_EQ(server->served(kSetDeviceDish), assignments) << "a second tap assigned again";
    EXPECT_TRUE(terminalRunning());
}

}  // namespace
}  // namespace kiosk
