#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/widgets/application.h"

namespace {

// What a desktop session, a kiosk or a developer's shell may export that would put the screen
// tests on another platform, screen size, scale, theme, style, font or input method.
constexpr const char* kCallerSettings[] = {
    "QT_QPA_PLATFORMTHEME",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QT_QPA_GENERIC_PLUGINS",
    "QT_QPA_FONTDIR",
    "QT_PLUGIN_PATH",
    "QT_SCALE_FACTOR",
    "QT_SCREEN_SCALE_FACTORS",
    "QT_AUTO_SCREEN_SCALE_FACTOR",
    "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY",
    "QT_USE_PHYSICAL_DPI",
    "QT_FONT_DPI",
    "QT_STYLE_OVERRIDE",
    "QT_IM_MODULE",
    "QT_IM_MODULES",
    "DISPLAY",
    "WAYLAND_DISPLAY",
};

}  // namespace

// Screen tests run offscreen on the kiosk's 1280 x 800 screen at 96 dpi whatever the caller
// exported: their sizes are measured against that screen.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" DOVREL_TEST_SCREEN_CONFIG, 1);
    for (const char* name : kCallerSettings) {
        unsetenv(name);
    }
    ::testing::InitGoogleTest(&argc, argv);
    plat::widgets::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
