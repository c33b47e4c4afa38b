#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/widgets/application.h"

// Screen tests run offscreen on a 1280 x 800 screen unless the caller chose a platform.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" DOVREL_TEST_SCREEN_CONFIG, 0);
    ::testing::InitGoogleTest(&argc, argv);
    plat::widgets::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
