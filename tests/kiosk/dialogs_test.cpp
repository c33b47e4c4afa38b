// The settings dialog and the catalogue close only through their own buttons, and the settings
// dialog gets out of the way while its request runs.
#include <X11/keysym.h>

#include <thread>

#include "kiosk/kiosk.h"

namespace kiosk {
namespace {

class KioskDialogs : public Kiosk {
protected:
    // The right end of the code edit's text, its cursor included, which blinks a pixel or two
    // beyond it.
    int codeEnd() {
        const XRect edit = layout.codeEdit();
        const QImage screen = x->grab();
        // Inside the edit's border.
        for (int column = edit.x + edit.width - 4; column > edit.x + 3; --column) {
            for (int row = edit.y + 3; row < edit.y + edit.height - 3; ++row) {
                if (qGray(screen.pixel(column, row)) < 128) {
                    return column;
                }
            }
        }
        return edit.x;
    }

    // The code's last digit taken back and typed again, seen in the code edit each time: handled
    // after every key sent before, so whatever those did has been done once this returns true.
    bool retypeLastDigit() {
        const int end = codeEnd();
        x->key(XK_BackSpace);
        if (!test::pollUntil([&] { return codeEnd() < end - 4; }, 5s)) {
            return false;
        }
        x->type(server->authCode().substr(server->authCode().size() - 1));
        return test::pollUntil([&] { return codeEnd() >= end - 2; }, 5s);
    }
};

TEST_F(KioskDialogs, ReturnAndEscapeDoNothing) {
    ASSERT_NO_FATAL_FAILURE(startScreen(1280, 800));
    ASSERT_NO_FATAL_FAILURE(startServer({}, Token::None));
    ASSERT_NO_FATAL_FAILURE(startTerminal());
    ASSERT_TRUE(waitSettings(20s)) << "no settings dialog without a token";
    const XRect blank = layout.dialogBlank();
    ASSERT_TRUE(waitPixel(blank.x, blank.y, kWhite, 10s));

    // The focus starts in the code edit.
    x->type(server->authCode());
    for (const unsigned long key : {XK_Return, XK_Escape}) {
        SCOPED_TRACE(key == XK_Return ? "Return" : "Escape");
        x->key(key);
        EXPECT_TRUE(retypeLastDigit()) << "the code edit took no keys after the key";
        ASSERT_TRUE(terminalRunning()) << "the key ended the terminal";
        EXPECT_TRUE(settingsShown()) << "the key closed the dialog";
        EXPECT_EQ(server->served(kAuthToken), 0) << "the key asked for a token";
    }

    tapOn(layout.okButton());
    EXPECT_TRUE(waitSettingsGone(15s)) << "确 认 left the dialog up";
    ASSERT_TRUE(waitBoard()) << "no board after the code was confirmed";
    EXPECT_EQ(server->served(kAuthToken), 1);

    const XRect tile = layout.tile(0, 0);
    tapOn(tile);
    const std::optional<TopLevel> dishes = waitCatalogue();
    ASSERT_TRUE(dishes) << "a tap on a device tile opened no catalogue";
    ASSERT_TRUE(waitGridPainted());
    x->key(XK_Escape);
    x->key(XK_Return);
    // A letter in the keyword box is handled after the keys, and empties the grid: no dish name
    // holds a Latin letter, and no pinyin syllable starts with i.
    tapOn(layout.keyword());
    x->type("i");
    EXPECT_TRUE(test::pollUntil([&] { return !dishShown(layout.dish(0)); }, 5s))
        << "the keyword box took no letter after Escape and Return";
    x->key(XK_BackSpace);
    EXPECT_TRUE(waitGridPainted(5s)) << "the grid did not come back without the letter";
    ASSERT_TRUE(terminalRunning());
    const std::optional<TopLevel> still = catalogue();
    EXPECT_TRUE(still && still->id == dishes->id) << "Escape or Return closed the catalogue";
}

// After a power cut the terminal may start before its server: the start-up's connection test
// fails and the settings dialog shows. Left alone, it tries again and goes on to the board once the
// server answers, with nobody at the terminal.
TEST_F(KioskDialogs, StartUpDialogGoesOnByItselfOnceTheServerIsUp) {
    ASSERT_NO_FATAL_FAILURE(startScreen(1280, 800));
    ASSERT_NO_FATAL_FAILURE(startServer());
    server->admin({{"fail", kServerTime + "=5001"}});
    ASSERT_NO_FATAL_FAILURE(startTerminal());
    ASSERT_TRUE(waitSettings(20s)) << "no settings dialog after the failed connection test";
    screenshot("kiosk_start_dialog_server_down");
    std::this_thread::sleep_for(3s);
    server->admin({{"clear", "*"}});
    EXPECT_TRUE(waitSettingsGone(25s)) << "the dialog did not try again by itself";
    ASSERT_TRUE(waitBoard()) << "no board once the server answered";
    EXPECT_GE(server->served(kServerTime), 2);
    EXPECT_EQ(server->served(kAuthToken), 0);
}

TEST_F(KioskDialogs, SettingsDialogGoesWhileItsRequestRuns) {
    ASSERT_NO_FATAL_FAILURE(startAtBoard(1280, 800));
    tapOn(layout.gear());
    ASSERT_TRUE(waitSettings(10s)) << "the gear opened no settings dialog";
    const XRect blank = layout.dialogBlank();
    ASSERT_TRUE(waitPixel(blank.x, blank.y, kWhite, 10s)) << "the dialog's panel is not white";

    // The dialog shows the stored address and code: confirming tests the stored token again.
    server->delay(kServerTime, 3000);
    const long before = server->served(kServerTime);
    std::this_thread::sleep_for(kLook);
    const auto tapped = std::chrono::steady_clock::now();
    x->tap(layout.okButton().centreX(), layout.okButton().centreY());
    ASSERT_TRUE(test::pollUntil([&] { return server->served(kServerTime) > before; }, 3s))
        << "confirming sent no connection test";
    EXPECT_TRUE(test::pollUntil([&] { return x->pixel(blank.x, blank.y) != kWhite; },
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    tapped + 2500ms - std::chrono::steady_clock::now())))
        << "the dialog stays on the screen while its request runs";
    screenshot("kiosk_dialog_request_1280x800");

    EXPECT_TRUE(waitSettingsGone(15s)) << "the dialog did not close on success";
    EXPECT_TRUE(waitPixel(layout.width - 1, layout.header().centreY(), kBrandBlue, 10s))
        << "the board stays dimmed";
    EXPECT_TRUE(front() && front()->title == kBoardTitle);
    EXPECT_TRUE(terminalRunning());
    EXPECT_EQ(server->served(kServerTime), before + 1);
}

}  // namespace
}  // namespace kiosk
