// The on-screen keyboard in the real terminal: a tap on an edit opens it over the screen, its
// keys type into the edit however fast they are tapped, a tap beside the edit puts it away, and a
// hardware keyboard types as it did without it.
#include <QImage>
#include <QLibraryInfo>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kiosk/kiosk.h"
#include "kitchen-server/sqlite.h"

namespace kiosk {
namespace {

// The settings dialog's title bar, above the part that holds its edits.
constexpr int kTitle = 60;
// Quicker than a double tap: a person typing a code they know.
constexpr auto kKeyGap = 150ms;

class KioskKeyboard : public Kiosk {
protected:
    void SetUp() override {
        const std::filesystem::path plugin =
            std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) /
            "platforminputcontexts/libqtvirtualkeyboardplugin.so";
        if (!std::filesystem::exists(plugin)) {
            GTEST_SKIP() << "Qt's virtual keyboard is not installed (" << plugin
                         << "); scripts/setup installs it";
        }
        terminalEnv.push_back("QT_IM_MODULE=qtvirtualkeyboard");
        keys = {1280, 800};
        ASSERT_NO_FATAL_FAILURE(startScreen(keys.width, keys.height));
    }

    std::set<unsigned long> windows() {
        std::set<unsigned long> ids;
        for (const TopLevel& w : x->topLevels()) {
            ids.insert(w.id);
        }
        return ids;
    }

    bool keyboardShown() {
        const auto [px, py] = keys.back();
        return x->pixel(px, py).near(kKeyboardBack, 3);
    }

    // Waits for a top-level that was not there before, in front, with the keyboard painted at
    // the bottom of the screen.
    std::optional<TopLevel> waitKeyboard(const std::set<unsigned long>& before) {
        std::optional<TopLevel> found;
        test::pollUntil(
            [&] {
                const std::optional<TopLevel> top = front();
                if (top && !before.contains(top->id) && keyboardShown()) {
                    found = top;
                }
                return found.has_value();
            },
            10s);
        return found;
    }

    bool waitKeyboardGone() {
        return test::pollUntil([&] { return !keyboardShown(); }, 10s);
    }

    // From the board up: the first tile's catalogue, its grid painted, then the keyboard for its
    // keyword box, saved as shot.
    void openKeywordKeyboard(const std::string& shot) {
        ASSERT_TRUE(waitBoard(20s)) << "no board";
        tapOn(layout.tile(0, 0));
        ASSERT_TRUE(waitCatalogue()) << "a tap on a device tile opened no catalogue";
        ASSERT_TRUE(waitGridPainted()) << "the catalogue shows no dishes";
        const std::set<unsigned long> before = windows();
        tapOn(layout.keyword());
        ASSERT_TRUE(waitKeyboard(before)) << "a tap on the keyword box opened no keyboard";
        screenshot(shot);
    }

    void tapKey(const XRect& key) {
        x->tap(key.centreX(), key.centreY());
        std::this_thread::sleep_for(kKeyGap);
    }

    // The top and bottom rows of the code edit's border as the screen shows it above limit, found
    // where a column near the edits' right end crosses thin lines: two lines an edit's height
    // apart are an edit, the address edit first, the code edit second. Thick runs (buttons) are
    // no lines.
    std::optional<std::pair<int, int>> codeEditRows(const QImage& image, int limit) {
        const XRect edit = layout.codeEdit();
        const int column = edit.x + edit.width - 3;
        std::vector<std::pair<int, int>> runs;
        for (int y = layout.dialog().y + kTitle; y < limit; ++y) {
            const QRgb c = image.pixel(column, y);
            if (Rgb{qRed(c), qGreen(c), qBlue(c)}.near(kWhite, 24)) {
                continue;
            }
            if (!runs.empty() && runs.back().second == y - 1) {
                runs.back().second = y;
            } else {
                runs.emplace_back(y, y);
            }
        }
        std::vector<std::pair<int, int>> edits;
        // The top line of an edit whose bottom line is still to come, or none.
        int open = -1;
        for (const auto& [first, last] : runs) {
            if (last - first > 2) {
                open = -1;
            } else if (open >= 0 && std::abs(first - open - (edit.height - 1)) <= 2) {
                edits.emplace_back(open, first);
                open = -1;
            } else {
                open = first;
            }
        }
        if (edits.size() < 2) {
            return std::nullopt;
        }
        return edits[1];
    }

    // Pixels as dark as typed text inside the edit whose border has the given rows.
    int typedPixels(const QImage& image, const std::pair<int, int>& rows) {
        const XRect edit = layout.codeEdit();
        int dark = 0;
        for (int y = rows.first + 2; y < rows.second - 1; ++y) {
            for (int px = edit.x + 2; px < edit.x + edit.width - 2; ++px) {
                const QRgb c = image.pixel(px, y);
                dark += std::max({qRed(c), qGreen(c), qBlue(c)}) < 0x60 ? 1 : 0;
            }
        }
        return dark;
    }

    bool codeEditAtItsPlace() {
        const XRect edit = layout.codeEdit();
        const std::optional<std::pair<int, int>> rows =
            codeEditRows(x->grab(), layout.dialog().y + layout.dialog().height);
        return rows && std::abs(rows->first - edit.y) <= 1 &&
               std::abs(rows->second - (edit.y + edit.height - 1)) <= 1;
    }

    void startAtSettings() {
        ASSERT_NO_FATAL_FAILURE(startServer({}, Token::None));
        ASSERT_NO_FATAL_FAILURE(startTerminal());
        ASSERT_TRUE(waitSettings(20s)) << "no settings dialog without a token";
        const XRect blank = layout.dialogBlank();
        ASSERT_TRUE(waitPixel(blank.x, blank.y, kWhite, 10s));
    }

    // A tap on the dialog's blank panel puts the keyboard away and uncovers 确 认; the board
    // shows only when the server took the code in the edit.
    void confirmCode() {
        tapOn(layout.dialogBlank());
        ASSERT_TRUE(waitKeyboardGone()) << "a tap beside the edit left the keyboard up";
        tapOn(layout.okButton());
        EXPECT_TRUE(waitSettingsGone(15s)) << "确 认 left the dialog up";
        ASSERT_TRUE(waitBoard()) << "no board: the code in the edit was not the one typed";
        EXPECT_EQ(server->served(kAuthToken), 1);
    }

    // The code of the dish the kitchen server has on a device, as its store holds it.
    std::string dishOf(const std::string& device) {
        kitchen::Database db(dir.file("kitchen.db"));
        kitchen::Statement dish(db, "SELECT dish_code FROM devices WHERE code = ?");
        dish.bindText(1, device);
        return dish.step() ? dish.text(0) : std::string();
    }

    Keys keys;
};

// The keyboard takes the lower half of the screen, the code edit's place with it: the dialog's
// content rises while the keyboard is up, so the code shows as it is typed, and goes back after.
TEST_F(KioskKeyboard, CodeTypedOnItsKeysReachesTheTerminal) {
    ASSERT_NO_FATAL_FAILURE(startAtSettings());
    screenshot("settings_before_keyboard");
    ASSERT_TRUE(codeEditAtItsPlace()) << "the code edit is not where the dialog puts it";
    const std::set<unsigned long> before = windows();
    tapOn(layout.codeEdit());
    const std::optional<TopLevel> keyboard = waitKeyboard(before);
    ASSERT_TRUE(keyboard) << "a tap on the code edit opened no keyboard";
    EXPECT_EQ(keyboard->geometry.y + keyboard->geometry.height, keys.height)
        << "the keyboard does not reach the bottom of the screen: " << *keyboard;
    std::optional<std::pair<int, int>> rows;
    EXPECT_TRUE(test::pollUntil(
        [&] {
            rows = codeEditRows(x->grab(), keys.top());
            return rows.has_value();
        },
        5s))
        << "the keyboard covers the code edit";
    screenshot("keyboard_over_settings");
    ASSERT_TRUE(rows);
    EXPECT_GE(keys.top() - rows->second, 10) << "the code edit touches the keyboard";
    const XRect dialog = layout.dialog();
    EXPECT_TRUE(x->pixel(dialog.x + 10, dialog.y + 10).near(kBrandBlue, 3))
        << "the title bar left its place";

    // The first key right after the tap on the edit, the same key twice in a row and
    // backspace, all quicker than a double tap: one lost tap leaves a wrong code.
    for (const char d : server->authCode()) {
        tapKey(keys.digit(d));
    }
    tapKey(keys.digit('1'));
    tapKey(keys.digit('1'));
    tapKey(keys.backspace());
    tapKey(keys.backspace());
    ASSERT_TRUE(terminalRunning());
    EXPECT_GT(typedPixels(x->grab(), *rows), 0)
        << "the code typed does not show above the keyboard";
    screenshot("code_typed_over_keyboard");

    tapOn(layout.dialogBlank());
    ASSERT_TRUE(waitKeyboardGone()) << "a tap beside the edit left the keyboard up";
    EXPECT_TRUE(test::pollUntil([&] { return codeEditAtItsPlace(); }, 5s))
        << "the code edit did not go back to its place";
    screenshot("settings_after_keyboard");
    ASSERT_NO_FATAL_FAILURE(confirmCode());
}

TEST_F(KioskKeyboard, EitherEditOfTheSettingsDialogOpensIt) {
    ASSERT_NO_FATAL_FAILURE(startAtSettings());
    struct Case {
        const char* name;
        XRect edit;
    };
    const Case cases[] = {{"address", layout.addressEdit()}, {"code", layout.codeEdit()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<unsigned long> before = windows();
        tapOn(c.edit);
        EXPECT_TRUE(waitKeyboard(before)) << "a tap on the edit opened no keyboard";
        tapOn(layout.dialogBlank());
        ASSERT_TRUE(waitKeyboardGone()) << "a tap beside the edit left the keyboard up";
    }
}

TEST_F(KioskKeyboard, HardwareKeysStillTypeWithTheKeyboardUp) {
    ASSERT_NO_FATAL_FAILURE(startAtSettings());
    const std::set<unsigned long> before = windows();
    tapOn(layout.codeEdit());
    ASSERT_TRUE(waitKeyboard(before)) << "a tap on the code edit opened no keyboard";
    x->type(server->authCode());
    ASSERT_NO_FATAL_FAILURE(confirmCode());
}

TEST_F(KioskKeyboard, KeywordBoxOpensItOverTheCatalogue) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(startTerminal());
    ASSERT_NO_FATAL_FAILURE(openKeywordKeyboard("keyboard_over_catalogue"));

    // The grid has made room for the keyboard. No dish name holds a Latin letter, and no pinyin
    // syllable starts with i: that letter empties the grid.
    const auto firstShown = [&] { return dishShown(layout.raisedDish(0)); };
    EXPECT_TRUE(test::pollUntil(firstShown, 5s))
        << "the grid's first row is not above the keyboard";
    tapKey(letterKey(keys, 'i'));
    EXPECT_TRUE(test::pollUntil([&] { return !firstShown(); }, 5s))
        << "the letter typed on the keyboard did not reach the keyword box";

    tapOn(layout.back());
    EXPECT_TRUE(waitCatalogueGone()) << "the back button left the catalogue up";
    EXPECT_TRUE(waitKeyboardGone()) << "the keyboard stayed over the board";
    EXPECT_TRUE(waitBoard()) << "no board after the catalogue";
}

// A cook finds a dish by the pinyin of its name, typed on the keyboard's letter keys: "szy" reads
// 水煮鱼 by its characters' initials, and no other dish of the server's catalogue reads so.
TEST_F(KioskKeyboard, PinyinTypedOnItsLettersFindsTheDish) {
    // The board's first tile, and 水煮鱼 in the catalogue the server serves.
    const std::string device = "101";
    const std::string boiledFish = "1003";
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NE(dishOf(device), boiledFish) << "the device has the dish before it is picked";
    ASSERT_NO_FATAL_FAILURE(startTerminal());
    ASSERT_NO_FATAL_FAILURE(openKeywordKeyboard("pinyin_1_keyboard"));
    for (const char c : std::string_view("szy")) {
        tapKey(letterKey(keys, c));
    }
    ASSERT_TRUE(terminalRunning());
    // The grid holds its dishes in reading order: one dish shows, and nothing after it.
    const auto marked = [&](int index) { return dishShown(layout.raisedDish(index)); };
    const bool one = test::pollUntil([&] { return marked(0) && !marked(1); }, 5s);
    screenshot("pinyin_2_typed");
    ASSERT_TRUE(one) << "the grid does not show exactly one dish for \"szy\": the first tile "
                     << (marked(0) ? "shows" : "does not show") << ", the second "
                     << (marked(1) ? "shows" : "does not show");

    tapOn(layout.raisedDish(0));
    EXPECT_TRUE(waitCatalogueGone()) << "a tap on the dish found did not assign it";
    EXPECT_EQ(dishOf(device), boiledFish) << "the dish found for \"szy\" is not 水煮鱼";
    EXPECT_TRUE(waitKeyboardGone()) << "the keyboard stayed over the board";
    EXPECT_TRUE(waitBoard()) << "no board after the catalogue";
}

}  // namespace
}  // namespace kiosk
