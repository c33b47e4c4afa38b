// The screens as a person sees them, drawn with fixed data and a fixed clock: at the 1280 x 800
// design size they match the pictures kept in tests/ui/reference pixel for pixel, and on the panels
// kitchens buy every part of them is on the screen.
//
// DOVREL_WRITE_REFERENCES=1 writes the pictures instead of comparing with them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "platform/widgets/message_box.h"
#include "platform/widgets/scale.h"
#include "server/uVar.h"
#include "support/events.h"
#include "support/modal.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "ui/uDish.h"
#include "ui/uGroup.h"
#include "ui/uLogin.h"
#include "ui/uMain.h"
#include "ui/uSys.h"

namespace {

using test::Reply;
using test::Settle;
using test::WaitFor;

// Put into pnl_time by hand once a form has settled, so that neither a picture nor a measured text
// width depends on the moment of the run.
const QString kClock = QStringLiteral("2026-12-20 10:00:00");

// Pastes the parts together without escaping, so dish must hold no quote or backslash. price goes
// in raw: the caller passes null or a number with its own quotes. Code 12 gives the name 保温台12 and
// the dish code 3012.
std::string Device(int code, bool online, const std::string& dish, const std::string& price,
                   int count) {
    const std::string c = std::to_string(code);
    return R"({"devicecode":")" + c + R"(","devicename":"保温台)" + c + R"(","devicestate":")" +
           (online ? "1" : "0") + R"(","dishcode":"30)" + c + R"(","dishname":")" + dish +
           R"(","dishprice":)" + price + R"(,"makecount":)" + std::to_string(count) +
           R"(,"inventorycount":5})";
}

// Device codes are s * 10 + d, which keeps them unique over the board: 1 to 4 at the first
// station, 11 to 14 at the second, 41 to 44 at the fifth.
Reply BoardReply() {
    const char* names[] = {"热菜档", "凉菜档", "面点档", "汤羹档", "烧腊档"};
    std::string list;
    for (int s = 0; s < 5; ++s) {
        std::string devices;
        // Each station gets the same spread of cases: device 1 has a five-digit count, device 2
        // another dish, device 3 is offline and device 4 has a null price. The other counts are 6,
        // 9 and 12.
        for (int d = 1; d <= 4; ++d) {
            devices += std::string(d > 1 ? "," : "") +
                       Device(s * 10 + d, d != 3, d == 2 ? "红烧狮子头" : "宫保鸡丁",
                              d == 4 ? "null" : "\"28.00\"", d == 1 ? 12345 : d * 3);
        }
        list += std::string(s > 0 ? "," : "") + R"({"groupcode":")" + std::to_string(s + 1) +
                R"(","groupname":")" + names[s] + R"(","devices_list":[)" + devices + "]}";
    }
    return Reply::json(R"({"public_response":{"code":"9000"},"private_response":{"group_list":[)" +
                       list + "]}}");
}

// All ten dishes lie in class 1, subclass 11, so class 2 and subclass 12 are listed without a
// dish. The counts in the reply are literals and must be changed together with names, as must the
// 10 that catalogue() waits for.
Reply DishReply() {
    std::string dishes;
    const char* names[] = {"红烧鱼",   "清蒸鲈鱼", "拌黄瓜",         "Beef soup", "鱼头汤",
                           "红烧茄子", "宫保鸡丁", "松鼠桂鱼配时蔬", "米饭",      "小笼包"};
    // Dish 7 pairs the longest name with the longest price, the hardest entry to fit.
    for (int i = 0; i < 10; ++i) {
        dishes += std::string(i > 0 ? "," : "") + R"({"dishname":")" + names[i] +
                  R"(","dishcode":"30)" + std::to_string(i) +
                  R"(","dishsubclasscode":"11","dishclasscode":"1","dishprice":")" +
                  (i == 7 ? "1288.50" : "28.00") + "\"}";
    }
    return Reply::json(
        R"({"public_response":{"code":"9000","msg":""},"private_response":{"dishclasscount":"2",)"
        R"("dishclasslist":[{"dishclassname":"热菜","dishclasscode":"1"},)"
        R"({"dishclassname":"凉菜","dishclasscode":"2"}],"dishsubclasscount":"2",)"
        R"("dishsubclasslist":[{"dishsubclassname":"红烧","dishclasscode":"1","dishsubclasscode":"11"},)"
        R"({"dishsubclassname":"清蒸鱼类","dishclasscode":"1","dishsubclasscode":"12"}],)"
        R"("dishcount":"10","dishlist":[)" +
        dishes + "]}}");
}

// A full-screen form at size rather than the test screen's.
void FitTo(QWidget& form, const QSize& size) {
    // The state is cleared first, because a window that is still full-screen takes its size from
    // the screen and not from setGeometry.
    form.setWindowState(Qt::WindowNoState);
    form.setGeometry(QRect(QPoint(0, 0), size));
}

// Compares what widget shows with the kept picture of that name, or keeps it.
void ExpectLooksAsKept(QWidget& widget, const QString& name) {
    SCOPED_TRACE(name.toStdString());
    // Both pictures are brought to one format without alpha, so that pixel() compares like with
    // like.
    const QImage shown = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString kept = QStringLiteral(DOVREL_REFERENCE_DIR "/") + name + QStringLiteral(".png");
    const QString seen = QStringLiteral(DOVREL_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
    // Saved before any check, so the picture is there to look at when a check below fails.
    shown.save(seen);
    // An unset or non-numeric variable reads as 0, which means comparing. When writing, only the
    // saving is checked.
    if (qEnvironmentVariableIntValue("DOVREL_WRITE_REFERENCES") != 0) {
        ASSERT_TRUE(shown.save(kept));
        return;
    }
    // A missing file gives a null image, which stays null through the conversion. The ASSERTs here
    // leave this function only; the calling test goes on.
    const QImage reference = QImage(kept).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull()) << "no picture kept at " << kept.toStdString();
    // The loop reads reference at the coordinates of shown, so equal sizes are a precondition for
    // it.
    ASSERT_EQ(shown.size(), reference.size());
    // Differences are counted first, to give one failure with a total instead of one for each
    // pixel.
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            differing += shown.pixel(x, y) != reference.pixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0) << "pixels differ from " << kept.toStdString() << "; see "
                            << seen.toStdString();
}

// Shows a message box with text and runs look on it once it is up, then presses its OK; returns
// whether it came up.
bool LookAtMessageBox(const QString& text, plat::widgets::MessageIcon icon,
                      const std::function<void(plat::widgets::MessageBox&)>& look) {
    bool shown = false;
    // Queued before the box opens, since this relies on showMessage running an event loop until
    // the box is closed. The timer fires inside that loop, while the locals captured by reference
    // are still alive.
    QTimer::singleShot(50, [&] {
        // The box is created within showMessage, so it has to be searched for among all widgets;
        // hidden ones are passed over.
        for (QWidget* w : QApplication::allWidgets()) {
            if (auto* box = qobject_cast<plat::widgets::MessageBox*>(w);
                box != nullptr && box->isVisible()) {
                Settle();
                look(*box);
                shown = true;
                // Pressing OK ends the wait in showMessage. The return follows at once because the
                // closing may delete widgets that the list still points to.
                box->findChild<QPushButton*>(QStringLiteral("btn_OK"))->click();
                return;
            }
        }
        // With no box found, whatever is open gets closed so that the wait can end; shown stays
        // false and the caller's EXPECT_TRUE reports it.
        QApplication::closeAllWindows();
    });
    plat::widgets::showMessage(text, QStringLiteral("Dovrel终端"), icon, false);
    return shown;
}

// Gives each test its own settings file, scripted server and run object, and publishes the last
// through the global AppRunClass, which is set before a form is made and cleared before run is
// destroyed.
class Screens : public ::testing::Test {
protected:
    Screens() : ini(dir.file("SYSTEM.INI")), run(ini) {
        // The file is written after run was constructed with its path; the settings are read by
        // ReadPara below, so the writing must come before that call.
        test::writeFile(ini, "[SYSTEM]\nsCode=C-1\nsToken=tok-1\nappId=app-01\nsignKey=key\nurl=" +
                                 server.url("/gateway") + "\n");
        EXPECT_TRUE(run.ReadPara());
        AppRunClass = &run;
    }
    ~Screens() override {
        // Events still pending are handled while AppRunClass and the server exist; the members are
        // destroyed only after this body.
        Settle();
        AppRunClass = nullptr;
    }

    // The board at 1280 x 800 with five stations, the fifth beyond the screen's right edge.
    std::unique_ptr<TFmMain> board() {
        // The reply is scripted before the form exists, so it is ready whenever the form asks for
        // it.
        server.script({BoardReply()});
        auto b = std::make_unique<TFmMain>();
        // The global does not own the form. Each test sets it back to null before its unique_ptr
        // lets go of the board.
        FmMain = b.get();
        b->tmr1->stop();
        b->tmr2->stop();
        b->resize(1280, 800);
        b->show();
        Settle();
        // Set last, over anything the form wrote there while it was opening.
        b->pnl_time->setText(kClock);
        return b;
    }

    // The catalogue of device 12, named name, at size, with the ten dishes loaded.
    std::unique_ptr<TFormDish> catalogue(const QString& name, const QSize& size) {
        server.script({DishReply()});
        auto dish = std::make_unique<TFormDish>();
        // The device is set before show(), so that the form already knows it when it opens.
        dish->devicecode = QStringLiteral("12");
        dish->DeviceName = name;
        dish->tmr1->stop();
        FitTo(*dish, size);
        dish->show();
        // Waits for the entries themselves, as the reply arrives through the event loop after an
        // unknown time.
        EXPECT_TRUE(WaitFor([&] { return dish->lst3->entries()->count() == 10; }));
        Settle();
        dish->pnl_time->setText(kClock);
        return dish;
    }

    // The order matters: ini is built from dir, and run from ini. Destruction goes the other way,
    // so run goes first and the directory last.
    test::TempDir dir;
    std::string ini;
    test::ScriptedServer server;
    TAppRunClass run;
};

TEST_F(Screens, Board) {
    const auto b = board();
    ExpectLooksAsKept(*b, QStringLiteral("board"));
    FmMain = nullptr;
}

TEST_F(Screens, SettingsDialogOverTheBoard) {
    const auto b = board();
    // The dialog shows the stored address: one that is the same on every run.
    TRunPara para = run.RunPara();
    para.url = "http://127.0.0.1:8080/gateway";
    // Stored only after board() has had its reply, since from here on the url is no longer the
    // scripted server's own.
    run.SetRunPara(para);
    // A caret that blinks would be drawn or not by chance.
    QApplication::setCursorFlashTime(0);
    bool shown = false;
    // Registered before the click that opens the dialog, because the click does not return while
    // the dialog is modal. The grab is of the board, not of d, and pressing btn_exit lets the
    // click return.
    test::whenModalShows<TFmSys>([&](TFmSys& d) {
        Settle();
        ExpectLooksAsKept(*b, QStringLiteral("settings"));
        shown = true;
        d.btn_exit->click();
    });
    QMetaObject::invokeMethod(b->img2, "clicked");
    // Without this the test would pass with no picture compared if the dialog never came up.
    EXPECT_TRUE(shown);
    FmMain = nullptr;
}

TEST_F(Screens, MessageBoxOverTheBoard) {
    const auto b = board();
    EXPECT_TRUE(LookAtMessageBox(
        QStringLiteral("获取品项失败"), plat::widgets::MessageIcon::None,
        [&](plat::widgets::MessageBox&) { ExpectLooksAsKept(*b, QStringLiteral("message_box")); }));
    FmMain = nullptr;
}

TEST_F(Screens, Catalogue) {
    const auto dish = catalogue(QStringLiteral("保温台12"), {1280, 800});
    ExpectLooksAsKept(*dish, QStringLiteral("catalogue"));
}

TEST_F(Screens, StatusScreen) {
    TfrmLogin login;
    login.resize(1280, 800);
    login.show();
    login.showstate(QStringLiteral("正在连接服务器..."));
    Settle();
    ExpectLooksAsKept(login, QStringLiteral("status"));
}

struct Panel {
    int width;
    int height;
};

// Runs the fixture at the scale of one panel. The scale is set in the constructor, before a test
// body builds its form, and put back to 1 afterwards because it is shared by the whole process and
// the kept pictures depend on it.
class OnEveryPanel : public Screens, public ::testing::WithParamInterface<Panel> {
protected:
    OnEveryPanel() {
        const Panel p = GetParam();
        plat::widgets::setUiScale(
            plat::widgets::scaleForScreen(QSizeF(p.width, p.height), QByteArray()));
    }
    ~OnEveryPanel() override { plat::widgets::setUiScale(1); }

    QSize panel() const { return {GetParam().width, GetParam().height}; }

    // Every shown part of form, but those inside skip, lies inside the form.
    static void expectAllInside(const QWidget& form, const QWidget* skip = nullptr) {
        for (const QWidget* w : form.findChildren<QWidget*>()) {
            // isAncestorOf is false for skip itself, so the skipped widget must still lie inside
            // the form; only its contents may reach beyond.
            if (!w->isVisibleTo(&form) || (skip != nullptr && skip->isAncestorOf(w))) {
                continue;
            }
            // Edges may coincide: on a form 800 wide, a part at x 700 may be 100 wide but not 101.
            const QRect r(w->mapTo(&form, QPoint(0, 0)), w->size());
            EXPECT_TRUE(form.rect().contains(r))
                << w->objectName().toStdString() << " of " << form.objectName().toStdString()
                << " at " << testing::PrintToString(r);
        }
    }

    // Where a label draws its one line of text, in form coordinates.
    static QRectF textOf(const QLabel& label, const QWidget& form) {
        const QFontMetricsF m(label.font());
        const QRect box = label.contentsRect();
        const double width = m.horizontalAdvance(label.text());
        double left = box.left();
        if (label.alignment() & Qt::AlignHCenter) {
            left = box.left() + (box.width() - width) / 2;
        } else if (label.alignment() & Qt::AlignRight) {
            // QRect::right() is left + width - 1, hence the 1 added to reach the true edge.
            left = box.right() + 1 - width;
        }
        return QRectF(QPointF(label.mapTo(&form, QPoint(0, 0))) + QPointF(left, box.top()),
                      QSizeF(width, box.height()));
    }

    // a must be the left one of the two. Touching counts as meeting, and heights play no part.
    static void expectApart(const QRectF& a, const QRectF& b) {
        EXPECT_LT(a.right(), b.left())
            << testing::PrintToString(a) << " meets " << testing::PrintToString(b);
    }
};

TEST_P(OnEveryPanel, BoardHeaderAndPanelsFitTheScreen) {
    server.script({BoardReply()});
    TFmMain b;
    FmMain = &b;
    b.tmr2->stop();
    FitTo(b, panel());
    b.show();
    Settle();
    // A form that refused the panel's size would make the checks below measure against the wrong
    // bounds, so the test stops here.
    ASSERT_EQ(b.size(), panel());
    b.pnl_time->setText(kClock);
    // The stations inside sbcClient are left out, as they may run past the right edge.
    expectAllInside(b, b.sbcClient);
    // The panels scroll sideways only: each is as high as the board leaves it.
    for (const auto& panel : b.Fchildlist) {
        // The mapped point is the first row below the panel, so it may equal the board's height.
        EXPECT_LE(panel->mapTo(&b, QPoint(0, panel->height())).y(), b.height());
    }
    // textOf needs a QLabel, so the cast also checks that the title is one.
    auto* title = qobject_cast<QLabel*>(b.pnl1);
    ASSERT_NE(title, nullptr);
    // From left to right the header holds title, clock and img2; checking the neighbours covers
    // all three.
    expectApart(textOf(*title, b), textOf(*b.pnl_time, b));
    expectApart(textOf(*b.pnl_time, b), QRectF(b.img2->mapTo(&b, QPoint(0, 0)), b.img2->size()));
    FmMain = nullptr;
}

// The long device name puts pressure on the title, which must still end before the clock. Nothing
// is skipped here: the whole catalogue has to fit.
TEST_P(OnEveryPanel, CatalogueFitsTheScreen) {
    const auto dish =
        catalogue(QStringLiteral("松鼠桂鱼配时蔬的保温台，名字很长很长很长很长很长很长"), panel());
    expectAllInside(*dish);
    expectApart(textOf(*dish->pnl1, *dish), textOf(*dish->pnl_time, *dish));
}

TEST_P(OnEveryPanel, StatusScreenAndMessageBoxFitTheScreen) {
    TfrmLogin login;
    FitTo(login, panel());
    login.show();
    login.showstate(QStringLiteral("正在连接服务器..."));
    Settle();
    expectAllInside(login);
    EXPECT_TRUE(
        LookAtMessageBox(QStringLiteral("找不到配置文件 SYSTEM.INI"),
                         plat::widgets::MessageIcon::Warning, [&](plat::widgets::MessageBox& box) {
                             const auto* ok = box.findChild<QPushButton*>(QStringLiteral("btn_OK"));
                             EXPECT_TRUE(login.rect().contains(box.panel().toRect()));
                             EXPECT_TRUE(box.panel().contains(QRectF(ok->geometry())));
                             // Counted in real pixels after scaling, so the small panels are the
                             // ones that put it to the test.
                             EXPECT_GE(ok->height(), 48) << "an OK too small for a finger";
                         }));
}

// Covers landscape panels below, at and above the design size, and one upright panel. The size
// names each case, such as 800x480, using only characters that GoogleTest allows in a test name.
INSTANTIATE_TEST_SUITE_P(Panels, OnEveryPanel,
                         ::testing::Values(Panel{800, 480}, Panel{1024, 600}, Panel{800, 1280},
                                           Panel{1280, 800}, Panel{1920, 1080}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

}  // namespace
