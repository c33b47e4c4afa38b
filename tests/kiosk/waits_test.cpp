// Taps made while the terminal waits on a slow server: they act on what was under the finger,
// or not at all, and a slow server never starves them.
#include <thread>

#include "kiosk/kiosk.h"
#include "kitchen-server/sqlite.h"

namespace kiosk {
namespace {

using Clock = std::chrono::steady_clock;

class KioskWaits : public Kiosk {
protected:
    // The kitchen no longer has the device: the next device list leaves it out.
    void removeDevice(const std::string& code) {
        kitchen::Database db(dir.file("kitchen.db"));
        kitchen::Statement remove(db, "DELETE FROM devices WHERE code = ?");
        remove.bindText(1, code);
        remove.run();
    }

    // Waits for the next call of method to arrive; the time it was seen.
    std::optional<Clock::time_point> nextCall(const std::string& method,
                                              std::chrono::milliseconds limit) {
        const long before = server->served(method);
        if (!test::pollUntil([&] { return server->served(method) > before; }, limit, 50ms)) {
            return std::nullopt;
        }
        return Clock::now();
    }
};

// The station's second tile is device 102, the third 103. A refresh that drops 102 moves 103 up
// under a finger that went down on 102 while the refresh waited for its reply.
TEST_F(KioskWaits, TapHeldThroughARefreshActsOnlyWhereNothingMoved) {
    ASSERT_NO_FATAL_FAILURE(startAtBoard(1280, 800));
    server->delay(kDevicesList, 3000);
    struct Case {
        const char* name;
        bool removed;
    };
    for (const Case& c : {Case{"nothing moved", false}, Case{"the tile went", true}}) {
        SCOPED_TRACE(c.name);
        const long loaded = server->served(kDishesList);
        const std::optional<Clock::time_point> refresh = nextCall(kDevicesList, 20s);
        ASSERT_TRUE(refresh) << "no refresh";
        if (c.removed) {
            removeDevice("102");
        }
        std::this_thread::sleep_until(*refresh + 1000ms);
        x->tap(layout.tile(0, 1).centreX(), layout.tile(0, 1).centreY());
        if (c.removed) {
            // The held tap is handled as the refresh ends, and the next refresh starts 10 s after
            // that: by then a catalogue the tap opened has asked for its dishes.
            EXPECT_TRUE(nextCall(kDevicesList, 20s)) << "no refresh after the held one";
            ASSERT_TRUE(terminalRunning());
            EXPECT_FALSE(catalogue()) << "the tap opened a catalogue: " << *catalogue();
            EXPECT_EQ(server->served(kDishesList), loaded) << "a catalogue loaded its dishes";
        } else {
            EXPECT_TRUE(waitCatalogue()) << "the tap on an unchanged board opened no catalogue";
            ASSERT_TRUE(terminalRunning());
            ASSERT_TRUE(waitGridPainted());
            tapOn(layout.back());
            ASSERT_TRUE(waitCatalogueGone());
            // Back is handled after the tap: a second load would have been asked for by now.
            EXPECT_EQ(server->served(kDishesList), loaded + 1);
        }
        ASSERT_TRUE(waitBoard());
    }
}

// Every reply of the device list trickles in until the exchange's limit of 15 s. The next refresh
// comes 10 s after the previous one ended, and a tap in between opens its dialog at once.
TEST_F(KioskWaits, TrickledRefreshesKeepTheirRhythmAndLeaveRoomForTaps) {
    ASSERT_NO_FATAL_FAILURE(startScreen(1280, 800));
    ASSERT_NO_FATAL_FAILURE(startServer({"--trickle", kDevicesList}));
    // Reading the counts through a switch that keeps the trickle on.
    const auto lists = [&] { return server->admin({{"trickle", kDevicesList}})[kDevicesList]; };
    ASSERT_NO_FATAL_FAILURE(startTerminal());
    ASSERT_TRUE(test::pollUntil([&] { return lists() > 0; }, 20s, 50ms))
        << "the board asked for no device list";
    const Clock::time_point first = Clock::now();
    ASSERT_TRUE(waitBoard()) << "no board";

    // The first exchange ends about 15 s in; the next starts about 25 s in.
    std::this_thread::sleep_until(first + 20500ms);
    EXPECT_EQ(lists(), 1) << "a refresh came right after the first";
    x->tap(layout.gear().centreX(), layout.gear().centreY());
    EXPECT_TRUE(waitSettings(3s))
        << "the gear, tapped between two refreshes, opened no settings dialog";

    ASSERT_TRUE(test::pollUntil([&] { return lists() > 1; }, 15s, 50ms))
        << "the board stopped refreshing";
    const Clock::time_point second = Clock::now();
    EXPECT_GE(second - first, 24s) << "the second refresh came before 10 s had passed";
    EXPECT_LE(second - first, 27s) << "the second refresh came late";
    EXPECT_TRUE(terminalRunning());
}

// A failed load leaves the dishes it read on the grid, and its retry comes 5 s after its message;
// a dish tapped meanwhile is assigned with the retry held back until the assignment is over.
TEST_F(KioskWaits, RetryOfAFailedLoadWaitsForTheAssignment) {
    ASSERT_NO_FATAL_FAILURE(startAtBoard(1280, 800));
    server->admin({{"short", kDishesList}});
    // Under the read time-out of 5 s, so the assignment succeeds.
    server->delay(kSetDeviceDish, 4000);
    const auto failures = [&] {
        const std::string log = test::readFile(dir.file("messages.log"));
        int n = 0;
        for (std::size_t at = 0; (at = log.find("|获取品项失败\n", at)) != std::string::npos;
             ++at) {
            ++n;
        }
        return n;
    };
    const long loaded = server->served(kDishesList);
    tapOn(layout.tile(0, 0));
    ASSERT_TRUE(waitCatalogue());
    ASSERT_TRUE(test::pollUntil([&] { return failures() == 1; }, 5s)) << "the load did not fail";
    const Clock::time_point failed = Clock::now();
    ASSERT_TRUE(waitGridPainted()) << "the dishes read before the failure are not on the grid";

    // The assignment waits from about 2 s to 6 s after the failure; the retry is due at 5 s.
    std::this_thread::sleep_until(failed + 2000ms);
    const long assigned = server->served(kSetDeviceDish);
    x->tap(layout.dish(0).centreX(), layout.dish(0).centreY());
    ASSERT_TRUE(
        test::pollUntil([&] { return server->served(kSetDeviceDish) > assigned; }, 3s, 50ms))
        << "the dish tap sent no assignment";
    EXPECT_TRUE(waitCatalogueGone(8s)) << "the catalogue stayed after the assignment";
    // Once the gear has been handled the catalogue is gone for good, and with it its retry.
    EXPECT_TRUE(settingsRoundTrip());
    EXPECT_EQ(server->served(kDishesList), loaded + 1) << "the retry loaded inside the assignment";
    EXPECT_EQ(failures(), 1) << test::readFile(dir.file("messages.log"));
    EXPECT_TRUE(terminalRunning());
}

// Back leaves also while the first load waits; a tap on the grid then finds no dishes yet and
// is dropped, as it was aimed at an empty grid.
TEST_F(KioskWaits, BackLeavesWhileTheFirstLoadWaits) {
    ASSERT_NO_FATAL_FAILURE(startAtBoard(1280, 800));
    server->delay(kDishesList, 3000);
    struct Case {
        const char* name;
        XRect tapped;
        bool leaves;
    };
    for (const Case& c :
         {Case{"back", layout.back(), true}, Case{"a dish", layout.dish(0), false}}) {
        SCOPED_TRACE(c.name);
        const long assigned = server->served(kSetDeviceDish);
        tapOn(layout.tile(0, 0));
        const std::optional<Clock::time_point> load = nextCall(kDishesList, 5s);
        ASSERT_TRUE(load) << "the tile opened no catalogue";
        ASSERT_TRUE(waitCatalogue());
        std::this_thread::sleep_until(*load + 1000ms);
        x->tap(c.tapped.centreX(), c.tapped.centreY());
        if (c.leaves) {
            EXPECT_TRUE(waitCatalogueGone())
                << "back, tapped during the load, left the catalogue up";
        } else {
            ASSERT_TRUE(waitGridPainted());
            EXPECT_TRUE(catalogue()) << "the tap on the empty grid closed the catalogue";
            // Back is handled after the tap: whatever that did has been done once back has left.
            tapOn(layout.back());
        }
        ASSERT_TRUE(waitCatalogueGone());
        ASSERT_TRUE(waitBoard());
        ASSERT_TRUE(terminalRunning());
        EXPECT_EQ(server->served(kSetDeviceDish), assigned) << "the tap assigned a dish";
    }
}

}  // namespace
}  // namespace kiosk
