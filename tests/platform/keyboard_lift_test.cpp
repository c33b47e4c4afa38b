// How far a form's content rises so that the edit in use shows above the on-screen keyboard.
#include <gtest/gtest.h>

#include <QRectF>

#include "platform/widgets/keyboard_lift.h"

namespace {

using plat::widgets::keyboardLift;

TEST(KeyboardLift, RisesJustEnoughAndNoFurther) {
    // The settings dialog on a 1280 x 800 screen: its content begins at 160, the code edit sits
    // at 390..450 and the keyboard takes the lower half.
    const QRectF keyboard(0, 400, 1280, 400);
    struct Case {
        const char* name;
        QRectF edit;
        QRectF keyboard;
        double lift;
    };
    const Case cases[] = {
        {"edit half covered", {460, 390, 400, 60}, keyboard, 70},
        {"edit clear but within the margin", {460, 330, 400, 60}, keyboard, 10},
        {"edit exactly the margin above", {460, 320, 400, 60}, keyboard, 0},
        {"edit well above", {460, 300, 400, 60}, {0, 600, 1280, 200}, 0},
        {"edit wholly covered", {460, 500, 400, 60}, keyboard, 180},
        {"more than the content can give: its top stops at the content's",
         {460, 200, 400, 60},
         {0, 190, 1280, 610},
         40},
        {"keyboard beside the edit", {460, 390, 400, 60}, {900, 400, 380, 400}, 0},
        {"keyboard at the top of the screen", {460, 390, 400, 60}, {0, 0, 1280, 300}, 0},
        {"no keyboard", {460, 390, 400, 60}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(keyboardLift(c.edit, c.keyboard, 160, 20), c.lift);
    }
}

}  // namespace
