/*
 * Scrolls a 400 x 300 area whose own scroll bars are switched off and checks the TScrollHint laid
 * over it, once per orientation. The fixture builds area, content and hint from a HintCase; the
 * test wants the hint hidden at first and, after a scroll to the end, at the expected place and
 * painted there.
 */
#include "ui/uScrollHint.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPalette>
#include <QRect>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <memory>
#include <ostream>

namespace {

struct HintCase {
    const char* name;
    Qt::Orientation orientation;
    QSize content;
    QRect geometry;
    // A point on the bar once scrolled to the end, and one on its track that the bar leaves.
    QPoint onBar;
    QPoint offBar;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HintCase.
void PrintTo(const HintCase& c, std::ostream* os) {
    *os << c.name;
}

class ScrollHint : public testing::TestWithParam<HintCase> {
protected:
    void SetUp() override {
        area = std::make_unique<QScrollArea>();
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setFrameShape(QFrame::NoFrame);
        auto* content = new QWidget();
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, Qt::white);
        content->setPalette(palette);
        content->setAutoFillBackground(true);
        // The area does not resize its widget by default, so this size stays and sets the scroll
        // range: 1200 wide in a view of 400 gives a maximum of 800.
        content->resize(GetParam().content);
        area->setWidget(content);
        area->resize(400, 300);
        hint = new TScrollHint(area.get(), GetParam().orientation, 7, 2);
        area->show();
        QCoreApplication::processEvents();
    }

    QScrollBar* bar() const {
        return GetParam().orientation == Qt::Horizontal ? area->horizontalScrollBar()
                                                        : area->verticalScrollBar();
    }

    std::unique_ptr<QScrollArea> area;
    TScrollHint* hint = nullptr;
};

TEST_P(ScrollHint, AppearsAlongItsEdgeWhereTheViewIs) {
    EXPECT_TRUE(hint->isHidden());
    ASSERT_GT(bar()->maximum(), 0);
    bar()->setValue(bar()->maximum());
    QCoreApplication::processEvents();
    ASSERT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->geometry(), GetParam().geometry);
    const QImage shot = area->grab().toImage();
    EXPECT_LT(qGray(shot.pixel(GetParam().onBar)), 200);
    EXPECT_EQ(shot.pixel(GetParam().offBar), qRgb(255, 255, 255));
}

// The hint is 7 thick and ends 2 short of the edge: 300 - 7 - 2 = 291 for the horizontal top, 400
// - 7 - 2 = 391 for the vertical left.
INSTANTIATE_TEST_SUITE_P(
    Orientations, ScrollHint,
    testing::Values(HintCase{"horizontal", Qt::Horizontal, QSize(1200, 300), QRect(0, 291, 400, 7),
                             QPoint(390, 294), QPoint(10, 294)},
                    HintCase{"vertical", Qt::Vertical, QSize(400, 900), QRect(391, 0, 7, 300),
                             QPoint(394, 290), QPoint(394, 10)}),
    [](const testing::TestParamInfo<HintCase>& info) { return info.param.name; });

}  // namespace
