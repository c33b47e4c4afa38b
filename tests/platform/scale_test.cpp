/*
 * Checks that a screen size and an optional requested factor give one scale of at most 1, and that
 * design rectangles land on whole pixels by their edges.
 */
#include "platform/widgets/scale.h"

#include <gtest/gtest.h>

namespace {

TEST(ScaleForScreen, DesignSizeFitsAndWhatItAsksForWins) {
    struct Case {
        const char* name;
        QSizeF screen;
        const char* asked;
        double factor;
    };
    // The smaller side ratio against 1280 by 800 decides: 800x480 gives 0.625 and 0.6, so 0.6. A
    // request counts only above 0 and below 1; "2" gives 1, not 0.6.
    const Case cases[] = {
        {"design size", {1280, 800}, "", 1},
        {"larger", {1920, 1080}, "", 1},
        {"7 inch", {800, 480}, "", 0.6},
        {"10 inch", {1024, 600}, "", 0.75},
        {"portrait", {800, 1280}, "", 0.625},
        {"narrow only", {1024, 800}, "", 0.8},
        {"low only", {1366, 768}, "", 0.96},
        {"asked below 1", {1920, 1080}, "0.5", 0.5},
        {"asked below 1, with blanks", {800, 480}, " 0.8 ", 0.8},
        {"asked above 1 is the window system's", {800, 480}, "2", 1},
        {"not a number", {800, 480}, "big", 0.6},
        {"zero", {800, 480}, "0", 0.6},
        {"negative", {800, 480}, "-1", 0.6},
        {"no screen", {0, 0}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(plat::widgets::scaleForScreen(c.screen, QByteArray(c.asked)), c.factor);
    }
}

TEST(Scaled, EdgesAreRoundedSoNeighboursStayFlush) {
    // At 0.6, 50 + 250 design pixels end where the next panel, at 300, starts.
    const QRect left = plat::widgets::scaledBy(QRectF(50, 20, 250, 680), 0.6);
    const QRect right = plat::widgets::scaledBy(QRectF(300, 20, 60, 680), 0.6);
    EXPECT_EQ(left, QRect(30, 12, 150, 408));
    EXPECT_EQ(left.x() + left.width(), right.x());
    // The edges 0.5 and 1.7 round to 1 and 2, so the width is their difference, 1.
    EXPECT_EQ(plat::widgets::scaledBy(QRectF(0.5, 0, 1.2, 1), 1), QRect(1, 0, 1, 1));
}

}  // namespace
