// The kiosk command as the kiosk runs it: cage on a headless output, the terminal on it as a
// Wayland client, an unprivileged account, and screenshots taken with grim; and cage nested in an
// X server of the test's own, where XTest taps reach the terminal as a real pointer's.
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "kiosk/kiosk.h"

namespace kiosk {
namespace {

namespace fs = std::filesystem;

// cage refuses to run as root; the tests run as root in CI.
constexpr uid_t kNobody = 65534;
// The headless output of cage 0.1.4.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::string inPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    }
    return {};
}

bool brandBlue(QRgb c) {
    return Rgb{qRed(c), qGreen(c), qBlue(c)}.near(kBrandBlue, 3);
}

class KioskCage : public Kiosk {
protected:
    void SetUp() override {
        cage = inPath("cage");
        grim = inPath("grim");
        if (cage.empty() || grim.empty()) {
            GTEST_SKIP() << "cage or grim is not installed; scripts/setup installs both";
        }
        asRoot = ::geteuid() == 0;
        if (asRoot && inPath("setpriv").empty()) {
            GTEST_SKIP() << "running as root and setpriv (util-linux) is missing to leave it";
        }
        layout = {kWidth, kHeight};
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const char* log : {"kiosk.log", "grim.log"}) {
                std::cerr << "--- " << log << "\n" << test::readFile(dir.file(log)) << "\n";
            }
        }
        Kiosk::TearDown();
        // The X connection goes before cage takes its Xwayland down.
        x.reset();
        kiosk.reset();
    }

    // argv as the kiosk account: as root, through setpriv to nobody.
    std::vector<std::string> asKioskAccount(std::vector<std::string> argv) const {
        if (asRoot) {
            const std::string id = std::to_string(kNobody);
            argv.insert(argv.begin(),
                        {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
        }
        return argv;
    }

    // Where cage shows its output: a headless one, read back through grim, or a window of the
    // test's own X server (wlroots' X11 backend), which takes XTest taps as a real pointer's.
    enum class Output { Headless, XWindow };

    // The kiosk command beside a copy of the terminal and its SYSTEM.INI, as the package lays
    // them out, all of it the kiosk account's.
    void startKiosk(std::vector<std::string> extraEnv = {}, Output output = Output::Headless) {
        const fs::path root = dir.path();
        fs::copy_file(DOVREL_TERMINAL_PATH, root / "dovrel-terminal");
        fs::copy_file(DOVREL_KIOSK_COMMAND, root / "dovrel-kiosk");
        fs::create_directory(root / "run");
        fs::create_directory(root / "home");
        fs::create_directory(root / "bin");
        ::chmod((root / "run").c_str(), 0700);
        // A headless output hands a full-screen client's buffer straight to the output, and
        // grim reads such a frame back black; on a turned-round output cage composes every
        // frame, and grim turns the picture upright again.
        if (output == Output::Headless) {
            const fs::path wrapper = root / "bin" / "cage";
            std::ofstream(wrapper) << "#!/bin/sh\nexec " << cage << " -r -r \"$@\"\n";
            ::chmod(wrapper.c_str(), 0755);
        }
        if (asRoot) {
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
                ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
            }
            ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0);
        }
        std::vector<std::string> env{"PATH=" + (root / "bin").string() + ":/usr/bin:/bin",
                                     "HOME=" + (root / "home").string(),
                                     "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                     "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
        if (output == Output::Headless) {
            env.emplace_back("WLR_BACKENDS=headless");
        } else {
            env.emplace_back("WLR_BACKENDS=x11");
            env.push_back("DISPLAY=" + xvfb->display());
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        kiosk = std::make_unique<test::ChildProcess>(test::Spawn{
            asKioskAccount({(root / "dovrel-kiosk").string()}), env, dir.file("kiosk.log"), -1});
        ASSERT_TRUE(test::pollUntil([&] { return fs::exists(root / "run" / "wayland-0"); }, 10s))
            << "cage opened no Wayland display";
    }

    // What the output shows, through grim as the kiosk account.
    QImage shot() {
        const std::string file = dir.file("shot.png");
        std::error_code ignored;
        fs::remove(file, ignored);
        test::ChildProcess grab(
            test::Spawn{asKioskAccount({grim, file}),
                        std::vector<std::string>{"XDG_RUNTIME_DIR=" + dir.file("run"),
                                                 "WAYLAND_DISPLAY=wayland-0"},
                        dir.file("grim.log"), -1});
        if (grab.waitExit(10s) != 0) {
            return {};
        }
        return QImage(QString::fromStdString(file));
    }

    // Waits for the board on an output of the given size: its brand-blue header along the whole
    // top, to the right edge where the status screen shows its night sky.
    bool waitBoard(QImage& seen, int width = kWidth, int height = kHeight) {
        return test::pollUntil(
            [&] {
                seen = shot();
                if (seen.width() != width || seen.height() != height) {
                    return false;
                }
                int blue = 0;
                for (int px = 0; px < width; ++px) {
                    blue += brandBlue(seen.pixel(px, 4));
                }
                return blue > width * 95 / 100 && brandBlue(seen.pixel(width - 1, 40));
            },
            30s, 500ms);
    }

    void save(const QImage& image, const std::string& name) {
        const std::string folder = DOVREL_SCREENSHOT_DIR;
        fs::create_directories(folder);
        EXPECT_TRUE(image.save(QString::fromStdString(folder + "/" + name + ".png")));
    }

    std::string cage;
    std::string grim;
    bool asRoot = false;
    std::unique_ptr<test::ChildProcess> kiosk;
};

TEST_F(KioskCage, KioskCommandShowsTheBoard) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(startKiosk());
    QImage seen;
    const bool board = waitBoard(seen);
    if (!seen.isNull()) {
        save(seen, "cage_board");
    }
    ASSERT_TRUE(board) << "no board on cage's output";
    EXPECT_TRUE(kiosk->running());
}

// A panel mounted on its side: the setting turns cage's output, and the board fills it upright.
TEST_F(KioskCage, RotateSettingTurnsTheBoardUpright) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(startKiosk({"DOVREL_ROTATE=90"}));
    QImage seen;
    const bool board = waitBoard(seen, kHeight, kWidth);
    if (!seen.isNull()) {
        save(seen, "cage_board_rotated");
    }
    ASSERT_TRUE(board) << "no upright board on the turned output, which shows " << seen.width()
                       << " x " << seen.height();
    EXPECT_TRUE(kiosk->running());
}

// cage nested in an X server of the test's own: its output is a window there, sized to the screen,
// and XTest taps on it reach the terminal, a Wayland client of cage, as a real pointer's.
class KioskCageNested : public KioskCage, public ::testing::WithParamInterface<ScreenSize> {
protected:
    void SetUp() override {
        KioskCage::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(startScreen(GetParam().width, GetParam().height));
        keys = {layout.width, layout.height};
    }

    void startNested(Token token) {
        ASSERT_NO_FATAL_FAILURE(startServer({}, token));
        ASSERT_NO_FATAL_FAILURE(startKiosk({}, Output::XWindow));
        std::optional<TopLevel> output;
        ASSERT_TRUE(test::pollUntil(
            [&] {
                const std::vector<TopLevel> all = x->topLevels();
                if (!all.empty()) {
                    output = all.back();
                }
                return output.has_value();
            },
            10s))
            << "cage opened no window on the X server";
        ASSERT_TRUE(x->resize(output->id, layout.width, layout.height));
    }

    bool keyboardShown() {
        const auto [px, py] = keys.back();
        return x->pixel(px, py).near(kKeyboardBack, 3);
    }

    // The board in front: its header to the right edge, the gear drawn in white.
    bool waitBoardShown() {
        return test::pollUntil(
            [&] {
                return x->pixel(layout.width - 1, layout.header().centreY()).near(kBrandBlue, 3) &&
                       whitePixels(layout.gear().middle(layout.pixels(40))) >
                           100 * layout.scale() * layout.scale();
            },
            30s, 100ms);
    }

    void shot(const std::string& name) { screenshot(name + "_" + sizeName(GetParam())); }

    Keys keys;
};

// The first start without a code: the settings dialog at its place over the status screen, the
// code typed on the keyboard's keys, then the board.
TEST_P(KioskCageNested, CodeTypedOnTheKeyboardReachesTheBoard) {
    ASSERT_NO_FATAL_FAILURE(startNested(Token::None));
    ASSERT_TRUE(waitSettings(30s)) << "no settings dialog at " << layout.dialog();
    shot("cage_nested_settings_1_dialog");

    tapOn(layout.codeEdit());
    ASSERT_TRUE(test::pollUntil([&] { return keyboardShown(); }, 10s))
        << "a tap on the code edit opened no keyboard";
    shot("cage_nested_settings_2_keyboard");
    for (const char d : server->authCode()) {
        const XRect key = keys.digit(d);
        x->tap(key.centreX(), key.centreY());
        std::this_thread::sleep_for(150ms);
    }
    shot("cage_nested_settings_3_typed");
    tapOn(layout.dialogBlank());
    ASSERT_TRUE(test::pollUntil([&] { return !keyboardShown(); }, 10s))
        << "a tap beside the edit left the keyboard up";

    tapOn(layout.okButton());
    EXPECT_TRUE(waitBoardShown()) << "no board after the code was confirmed";
    EXPECT_EQ(server->served(kAuthToken), 1);
    shot("cage_nested_settings_4_board");
    EXPECT_TRUE(kiosk->running());
}

TEST_P(KioskCageNested, ACookAssignsADishWithTapsAndTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(startNested(Token::Provisioned));
    ASSERT_TRUE(waitBoardShown()) << "no board in cage's window";
    shot("cage_nested_1_board");

    tapOn(layout.tile(0, 0));
    ASSERT_TRUE(waitGridPainted(10s)) << "a tap on a device tile opened no catalogue";
    shot("cage_nested_2_catalogue");

    tapOn(layout.keyword());
    ASSERT_TRUE(test::pollUntil([&] { return keyboardShown(); }, 10s))
        << "a tap on the keyword box opened no keyboard";
    shot("cage_nested_3_keyboard");
    // The grid has made room for the keyboard. No dish name holds a Latin letter and no pinyin
    // syllable starts with i: that letter empties the grid, backspace fills it again.
    const auto gridShown = [&] { return dishShown(layout.raisedDish(0)); };
    ASSERT_TRUE(test::pollUntil(gridShown, 5s)) << "the grid's first row is not above the keyboard";
    const XRect i = letterKey(keys, 'i');
    x->tap(i.centreX(), i.centreY());
    EXPECT_TRUE(test::pollUntil([&] { return !gridShown(); }, 5s))
        << "the key tapped did not reach the keyword box";
    shot("cage_nested_4_typed");
    x->tap(keys.backspace().centreX(), keys.backspace().centreY());
    ASSERT_TRUE(test::pollUntil(gridShown, 5s)) << "backspace did not bring the dishes back";

    const long assigned = server->served(kSetDeviceDish);
    tapOn(layout.raisedDish(0));
    EXPECT_TRUE(
        test::pollUntil([&] { return server->served(kSetDeviceDish) == assigned + 1; }, 10s))
        << "the dish tapped was not assigned";
    EXPECT_TRUE(waitBoardShown()) << "no board after the assignment";
    shot("cage_nested_5_assigned");
    EXPECT_TRUE(kiosk->running());
}

// The kiosk's own panel size and the 10" panels most kiosks have.
INSTANTIATE_TEST_SUITE_P(Panels, KioskCageNested,
                         ::testing::Values(ScreenSize{1280, 800}, ScreenSize{1024, 600}),
                         [](const auto& info) { return sizeName(info); });

}  // namespace
}  // namespace kiosk
