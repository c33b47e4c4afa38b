// Opens an X server to every local client. A kiosk session's Xwayland lets in only the account
// it runs as; the kiosk test, running as another, drives the terminal on it through XTest.
#include <X11/Xlib.h>

#include <cstdio>

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(argc > 1 ? argv[1] : nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x_allow: cannot open the display\n");
        return 1;
    }
    XDisableAccessControl(display);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
