// The device board's refresh, the dish catalogue's load and the assignment of a dish, each
// against a server that fails in one way and then answers again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QMetaObject>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "faults/faults.h"
#include "platform/widgets/list_entries.h"
#include "server/uVar.h"
#include "support/form_fields.h"
#include "support/modal.h"
#include "support/scripted_server.h"
#include "ui/uDish.h"
#include "ui/uGroup.h"
#include "ui/uMain.h"

namespace {

using faults::Fault;
using faults::Stopwatch;
using plat::widgets::ListEntryModel;
using test::Reply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the board and the dish catalogue through a failing server call and its recovery, and
// checks what the operator sees at each stage. JSON builders nest device into station into board
// body to make the replies. ScreenOverRunContext sets up a run context whose first requests go to
// `before`; a test then calls pointAt() to switch to a FaultSite, provokes the fault, calls
// recover() and acts again. The board fixture adds a shown TFmMain, and the assignment fixture
// builds on that with a catalogue reply.
std::string Device(const std::string& code, const std::string& dish) {
    // The dish code is "30" followed by the device code, so Device("1", "红烧鱼") is 保温台1 with dish
    // code 301.
    return R"({"devicecode":")" + code + R"(","devicename":"保温台)" + code +
           R"(","devicestate":"1","dishcode":"30)" + code + R"(","dishname":")" + dish +
           R"(","dishprice":"28.00","makecount":3,"inventorycount":5})";
}

// devices goes into the array as it is: several devices must already be joined by commas, and an
// empty string gives a station without devices.
std::string Station(const std::string& code, const std::string& name, const std::string& devices) {
    return R"({"groupcode":")" + code + R"(","groupname":")" + name + R"(","devices_list":[)" +
           devices + "]}";
}

std::string BoardBody(const std::string& stations) {
    return R"({"public_response":{"code":"9000"},"private_response":{"group_list":[)" + stations +
           "]}}";
}

const std::string kBoardBefore = BoardBody(Station("A", "甲", Device("1", "红烧鱼")) + "," +
                                           Station("B", "乙", Device("2", "拌黄瓜")));
// Against kBoardBefore, station A has a new name and dish, B is gone and C is new, so one refresh
// has to update, remove and add panels.
const std::string kBoardAfter = BoardBody(Station("A", "新甲", Device("1", "鱼香肉丝")) + "," +
                                          Station("C", "丙", Device("3", "鱼头汤")));
// The bytes FF and FE never occur in UTF-8. They sit inside a dish name and a station name, so the
// JSON structure around them stays intact.
const std::string kBoardInvalid = BoardBody(Station("A", "甲", Device("1", "红烧\xFF鱼")) + "," +
                                            Station("B", "乙\xFE", Device("2", "拌黄瓜")));
// The board once dish 3002 is on device 1.
const std::string kBoardAssigned = BoardBody(Station("A", "甲", Device("1", "清蒸鲈鱼")) + "," +
                                             Station("B", "乙", Device("2", "拌黄瓜")));

// Just the name of dish 3002 varies. It is also the one dish with a subclass, and its price is a
// number where the others have strings, so the load has to take both forms.
std::string ListBody(const std::string& dishName) {
    return R"({"public_response":{"code":"9000"},"private_response":{)"
           R"("dishclasscount":"2","dishclasslist":[)"
           R"({"dishclassname":"热菜","dishclasscode":"1"},)"
           R"({"dishclassname":"凉菜","dishclasscode":"2"}],)"
           R"("dishsubclasscount":"1","dishsubclasslist":[)"
           R"({"dishsubclassname":"清蒸","dishclasscode":"1","dishsubclasscode":"11"}],)"
           R"("dishcount":"3","dishlist":[)"
           R"({"dishname":"红烧鱼","dishcode":"3001","dishsubclasscode":"","dishclasscode":"1","dishprice":"28.00"},)"
           R"({"dishname":")" +
           dishName +
           R"(","dishcode":"3002","dishsubclasscode":"11","dishclasscode":"1","dishprice":58},)"
           R"({"dishname":"拌黄瓜","dishcode":"3003","dishsubclasscode":"","dishclasscode":"2","dishprice":"12.00"}]}})";
}

const std::string kList = ListBody("清蒸鲈鱼");
const std::string kListInvalid = ListBody("清蒸\xFF鲈鱼");
const std::string kAssignOk =
    R"({"public_response":{"code":"9000"},"private_response":{"devicedish":[{"result":"9000"}]}})";
// A refusal whose reason carries invalid UTF-8.
const std::string kAssignInvalid = "{\"public_response\":{\"code\":\"5001\",\"msg\":\"满\xFF\"}}";

// Rows hidden by a filter are listed too, since visible is not looked at.
std::vector<std::string> Captions(const ListEntryModel& m) {
    std::vector<std::string> out;
    for (int i = 0; i < m.count(); ++i) {
        out.push_back(m.entry(i).caption.toStdString());
    }
    return out;
}

// Taps the dish tile at row the way a finger does.
void TapDish(TFormDish& d, int row) {
    // visualRect() is in viewport coordinates, so the tile has to be scrolled into view for its
    // centre to be a point that can be clicked.
    d.lst3->scrollToTop();
    const QRect tile = d.lst3->visualRect(d.lst3->entries()->index(row));
    QTest::mouseClick(d.lst3->viewport(), Qt::LeftButton, {}, tile.center());
}

// A run-time context over SYSTEM.INI; `before` answers the requests that set a screen up, the
// fault site those of the case itself.
class ScreenOverRunContext : public faults::ScreenFaults {
protected:
    ScreenOverRunContext() : run(ini) {
        // The file must exist before ReadPara(), and its bytes are noted before that call so that
        // a write by the reading itself would count as a change.
        writeIni(before.url());
        iniAtStart = iniBytes();
        EXPECT_TRUE(run.ReadPara());
        AppRunClass = &run;
    }
    // Runs after the derived fixture's destructor, so a write made while the board is torn down is
    // caught as well.
    ~ScreenOverRunContext() override { EXPECT_EQ(iniBytes(), iniAtStart) << "SYSTEM.INI changed"; }

    void pointAt(const std::string& url) {
        // Changes the parameters in memory and leaves SYSTEM.INI with the address of `before`,
        // which the check in the destructor relies on.
        TRunPara p = run.RunPara();
        p.url = url;
        run.SetRunPara(p);
    }

    test::ScriptedServer before;
    TAppRunClass run;
    std::string iniAtStart;
};

// The board shown with its first load from `before`; refreshes are driven by its timer's
// handler rather than by waiting ten seconds.
class DeviceListFaults : public ScreenOverRunContext {
protected:
    DeviceListFaults() {
        // The reply has to be in place before show(), because the first load runs during the
        // Settle() below.
        before.script({Reply::json(kBoardBefore)});
        board = new TFmMain();
        FmMain = board;
        board->show();
        faults::Settle();
        board->tmr2->stop();
    }
    ~DeviceListFaults() override {
        delete board;
        faults::Settle();
    }

    // The refresh timer firing; returns how long its handler ran.
    std::int64_t refreshByTimer() {
        const Stopwatch clock;
        // Emits the timer's signal by name. The connected handler runs within this call, so the
        // stopwatch covers the whole server exchange.
        QMetaObject::invokeMethod(board->tmr2, "timeout");
        const std::int64_t ms = clock.ms();
        // The timer was stopped beforehand, so it can be active here only if the handler started
        // it again, also after a failure.
        EXPECT_TRUE(board->tmr2->isActive()) << "the next refresh is due";
        board->tmr2->stop();
        faults::Settle();
        return ms;
    }

    // Each panel as "code|name|dish of each tile".
    std::vector<std::string> panels() const {
        // Device 1 of station A with 红烧鱼 gives "A|甲|红烧鱼"; detail[3] of a tile is its dish name.
        std::vector<std::string> out;
        for (const auto& p : board->Fchildlist) {
            std::string line = p->groupcpde.toStdString() + "|" + p->groupName.toStdString();
            const ListEntryModel* tiles = p->Tiles();
            for (int i = 0; i < tiles->count(); ++i) {
                line += "|" + tiles->entry(i).detail[3].toStdString();
            }
            out.push_back(line);
        }
        return out;
    }

    bool offline() const { return !board->img4->isHidden(); }

    TFmMain* board = nullptr;
};

TEST_P(DeviceListFaults, OfflineWithTheLastDataUntilTheNextGoodReply) {
    ASSERT_THAT(panels(), ElementsAre("A|甲|红烧鱼", "B|乙|拌黄瓜"));
    ASSERT_FALSE(offline());
    // Noted to show that a failed refresh does not lay the board out anew.
    const int width = board->sbcClient->width();

    faults::FaultSite site(fault().fault, {kBoardAfter, kBoardInvalid});
    pointAt(site.url());
    // Emptied so that text found here later proves the clock ticked after the failed call.
    board->pnl_time->clear();
    faults::ExpectTakes(refreshByTimer(), fault(), "refresh");
    // Invalid UTF-8 counts as a good reply: each bad byte turns into one U+FFFD and the board
    // stays online.
    if (is(Fault::InvalidUtf8)) {
        EXPECT_FALSE(offline());
        EXPECT_THAT(panels(), ElementsAre("A|甲|红烧\uFFFD鱼", "B|乙\uFFFD|拌黄瓜"));
    } else {
        EXPECT_TRUE(offline()) << "the board must not pass the old data off as fresh";
        EXPECT_THAT(panels(), ElementsAre("A|甲|红烧鱼", "B|乙|拌黄瓜"));
        EXPECT_EQ(board->sbcClient->width(), width);
    }
    EXPECT_TRUE(faults::LoopTurns());
    EXPECT_TRUE(faults::WaitFor([&] { return !board->pnl_time->text().isEmpty(); }, 2000))
        << "the clock stopped";

    site.recover({Reply::json(kBoardAfter)});
    refreshByTimer();
    EXPECT_FALSE(offline());
    EXPECT_THAT(panels(), ElementsAre("A|新甲|鱼香肉丝", "C|丙|鱼头汤"));
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceListFaults, ::testing::ValuesIn(faults::kScreenFaults),
                         faults::FaultName);
// These faults last until the exchange's 15 s limit, so this suite is the slow one.
INSTANTIATE_TEST_SUITE_P(ExchangeFaults, DeviceListFaults,
                         ::testing::ValuesIn(faults::kExchangeFaults), faults::FaultName);

// The catalogue's first load meets the fault: one message, empty lists, and the retry five
// seconds later fills them once the server answers.
class DishListFaults : public ScreenOverRunContext {};

TEST_P(DishListFaults, MessageThenTheRetryLoadsTheLists) {
    faults::FaultSite site(fault().fault, {kList, kListInvalid});
    pointAt(site.url());
    TFormDish form;
    // Set before show(), in place of the tile that would otherwise open the catalogue.
    form.devicecode = QStringLiteral("1");
    form.DeviceName = QStringLiteral("保温台1");
    const auto loaded = [&form] { return form.lst3->entries()->count() == 3; };

    const Stopwatch clock;
    form.show();
    // The reply with bad bytes still loads, so there is neither a message nor a retry to wait for,
    // and the case ends here.
    if (is(Fault::InvalidUtf8)) {
        ASSERT_TRUE(faults::WaitFor([&] { return loaded() && !form.tmr2->isActive(); }, 3000));
        faults::ExpectTakes(clock.ms(), fault(), "load");
        EXPECT_THAT(messages(), IsEmpty());
        EXPECT_THAT(Captions(*form.lst3->entries()),
                    ElementsAre("红烧鱼", "清蒸\uFFFD鲈鱼", "拌黄瓜"));
        return;
    }
    ASSERT_TRUE(faults::WaitFor([&] { return !messages().empty(); }, 10000));
    // The load timer waits 20 ms after showing.
    faults::ExpectTakes(clock.ms(), fault(), "load", 100);
    EXPECT_THAT(messages(), ElementsAre(Box("获取品项失败")));
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.bState);
    EXPECT_EQ(form.lst1->entries()->count(), 0);
    EXPECT_EQ(form.lst2->entries()->count(), 0);
    EXPECT_EQ(form.lst3->entries()->count(), 0);
    EXPECT_TRUE(form.tmr2->isActive()) << "no retry due";
    EXPECT_EQ(form.tmr2->interval(), 5000);
    EXPECT_TRUE(faults::LoopTurns());

    // The server recovers while the 5000 ms retry timer is running; the 8000 ms wait leaves about
    // three seconds for the load after it fires.
    site.recover({Reply::json(kList)});
    const Stopwatch retry;
    ASSERT_TRUE(faults::WaitFor(loaded, 8000)) << "no retry";
    RecordProperty("retry_after_ms", std::to_string(retry.ms()));
    // The lists start with an entry for everything, so two classes give three rows and one
    // subclass gives two. Class captions carry a leading space.
    EXPECT_THAT(Captions(*form.lst1->entries()), ElementsAre(" 全部", " 热菜", " 凉菜"));
    EXPECT_THAT(Captions(*form.lst2->entries()), ElementsAre("全部", "清蒸"));
    EXPECT_THAT(Captions(*form.lst3->entries()), ElementsAre("红烧鱼", "清蒸鲈鱼", "拌黄瓜"));
    // Still the one message from the failure: the successful retry adds none.
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_FALSE(form.tmr2->isActive());
    form.close();
}

INSTANTIATE_TEST_SUITE_P(Faults, DishListFaults, ::testing::ValuesIn(faults::kScreenFaults),
                         faults::FaultName);

// A tap on a device tile opens the catalogue (loaded from `before`); the tap on a dish meets the
// fault, the catalogue tells why and stays; the next tap assigns once the server answers, and the
// board shows the new dish.
class AssignmentFaults : public DeviceListFaults {
protected:
    // The base constructor has already loaded the board, so this script is free to answer the
    // catalogue's request next.
    AssignmentFaults() { before.script({Reply::json(kList)}); }
};

// The expected text is a fixed prefix plus the reason, which stays empty for faults that yield
// none.
std::string AssignmentMessage(Fault f) {
    switch (f) {
        case Fault::DeepNesting:
            return "获取品项失败: 系统错误！";
        // Unlike in the other two tests, this reply is a refusal (code 5001), so its repaired
        // reason is shown and nothing is assigned.
        case Fault::InvalidUtf8:
            return "获取品项失败: 满\uFFFD";
        default:
            return "获取品项失败:";
    }
}

TEST_P(AssignmentFaults, CatalogueStaysWithItsMessageUntilTheNextTapAssigns) {
    faults::FaultSite site(fault().fault, {kAssignOk, kAssignInvalid});
    bool shown = false;
    // Registered before the tap on the device tile further down, which returns once the catalogue
    // has closed.
    test::whenModalShows<TFormDish>([&](TFormDish& d) {
        shown = true;
        // A failed check must not leave the modal call running.
        const auto leave = qScopeGuard([&d] { d.close(); });
        ASSERT_TRUE(faults::WaitFor(
            [&] { return d.lst3->entries()->count() == 3 && !d.tmr2->isActive(); }, 3000));
        // Switched only after the catalogue has loaded from `before`, so the fault meets the
        // assignment and not the load.
        pointAt(site.url());

        const Stopwatch tap;
        // Row 1 is dish 3002. The click is handled within the call, so the stopwatch measures the
        // whole failing exchange.
        TapDish(d, 1);
        faults::ExpectTakes(tap.ms(), fault(), "assignment");
        EXPECT_THAT(messages(), ElementsAre(Box(AssignmentMessage(fault().fault))));
        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(d.bState);
        EXPECT_THAT(Captions(*d.lst3->entries()), ElementsAre("红烧鱼", "清蒸鲈鱼", "拌黄瓜"));
        EXPECT_EQ(d.AItemClass, 0);
        EXPECT_TRUE(faults::LoopTurns());

        // The first reply answers the assignment, the second the board refresh that follows it;
        // the second repeats for later requests.
        site.recover({Reply::json(kAssignOk), Reply::json(kBoardAssigned)});
        TapDish(d, 1);
        // bState was false after the failure and turns true once the assignment succeeded.
        EXPECT_TRUE(d.bState);
        EXPECT_EQ(messages().size(), 1u);
    });
    board->Fchildlist[0]->lst1ClickItem(0);
    ASSERT_TRUE(shown);

    const std::vector<std::string> assigned = {"A|甲|清蒸鲈鱼", "B|乙|拌黄瓜"};
    // The board is polled because its refresh may end after the catalogue has closed.
    EXPECT_TRUE(faults::WaitFor([&] { return panels() == assigned; }, 3000))
        << "the board did not show the assignment";
    EXPECT_FALSE(offline());
    const std::vector<std::string> requests = site.server().requests();
    // Guards the index below, which would wrap round with fewer than two requests.
    ASSERT_GE(requests.size(), 2u);
    // The last request is the board's refresh, so the assignment is the one before it: index 0 of
    // two requests, index 1 of three.
    const test::FormFields fields =
        test::formFields(test::requestBody(requests[requests.size() - 2]));
    // Device 1 comes from the tapped tile and dish 3002 from the tapped row, so this ties both
    // taps to what was sent.
    EXPECT_THAT(fields,
                ::testing::Contains(std::make_pair(
                    std::string("biz_content"),
                    std::string(R"({"devicedish":[{"devicecode":"1","dishcode":"3002"}]})"))));
}

INSTANTIATE_TEST_SUITE_P(Faults, AssignmentFaults, ::testing::ValuesIn(faults::kScreenFaults),
                         faults::FaultName);

}  // namespace
