// The X11 kiosk session: the client that xinit starts runs the terminal found beside it on a bare
// X server with no window manager, up to the board, and the board shows no pointer.
#include <sys/stat.h>

#include <filesystem>

#include "kiosk/kiosk.h"

// After the fixture: Xlib's macros (None, Status, ...) would clash with names in it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

namespace kiosk {
namespace {

namespace fs = std::filesystem;

class KioskX11Session : public Kiosk {
protected:
    // Moves the pointer over the board's tiles, away from the header's buttons, and waits until
    // the X server shows a pointer picture with any pixel in it (shown) or none (hidden).
    bool waitPointer(bool shown) {
        Display* display = XOpenDisplay(xvfb->display().c_str());
        if (display == nullptr) {
            ADD_FAILURE() << "cannot open " << xvfb->display();
            return false;
        }
        const XRect tile = layout.tile(0, 0);
        XTestFakeMotionEvent(display, -1, tile.centreX(), tile.centreY(), 0);
        XSync(display, False);
        const bool seen = test::pollUntil(
            [&] {
                XFixesCursorImage* image = XFixesGetCursorImage(display);
                if (image == nullptr) {
                    return false;
                }
                bool opaque = false;
                for (int i = 0; i < image->width * image->height; ++i) {
                    opaque = opaque || (image->pixels[i] >> 24) != 0;
                }
                XFree(image);
                return opaque == shown;
            },
            5s);
        XCloseDisplay(display);
        return seen;
    }
};

TEST_F(KioskX11Session, SessionClientShowsTheBoard) {
    ASSERT_NO_FATAL_FAILURE(startScreen(1280, 800));
    ASSERT_NO_FATAL_FAILURE(startServer());
    const fs::path root = dir.path();
    fs::copy_file(DOVREL_TERMINAL_PATH, root / "dovrel-terminal");
    fs::copy_file(DOVREL_KIOSK_X11_COMMAND, root / "dovrel-kiosk-x11");
    fs::create_directory(root / "run");
    fs::create_directory(root / "home");
    ::chmod((root / "run").c_str(), 0700);
    // Started by path from another folder, as xinit starts it.
    terminal = std::make_unique<test::ChildProcess>(
        test::Spawn{{(root / "dovrel-kiosk-x11").string()},
                    std::vector<std::string>{"PATH=/usr/bin:/bin", "DISPLAY=" + xvfb->display(),
                                             "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                             "HOME=" + (root / "home").string()},
                    dir.file("terminal.log"),
                    -1});
    ASSERT_TRUE(waitBoard(20s)) << "no board";
    screenshot("x11_session_board");
    EXPECT_TRUE(waitPointer(false)) << "the pointer shows over the board";
}

// What the session's check above tells apart: the terminal on its own keeps its pointer.
TEST_F(KioskX11Session, TerminalAloneShowsItsPointer) {
    ASSERT_NO_FATAL_FAILURE(startAtBoard(1280, 800));
    EXPECT_TRUE(waitPointer(true)) << "no pointer over the board";
}

}  // namespace
}  // namespace kiosk
