#include "ui/uMain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>

#include <string>
#include <vector>

#include "platform/datetime.h"
#include "server/uVar.h"
#include "support/events.h"
#include "support/log_lines.h"
#include "support/modal.h"
#include "support/screenshot.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "ui/uCut.h"
#include "ui/uDish.h"
#include "ui/uGroup.h"
#include "ui/uSys.h"

namespace {

using test::Reply;
using test::Settle;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct Station {
    std::string code;
    std::string name;
    std::string devices = "[]";
};

std::string Device(const std::string& code, const std::string& state, const std::string& dish,
                   const std::string& price, const std::string& count) {
    return R"({"devicecode":")" + code + R"(","devicename":"保温台)" + code +
           R"(","devicestate":")" + state + R"(","dishcode":"30)" + code + R"(","dishname":")" +
           dish + R"(","dishprice":)" + price + R"(,"makecount":)" + count +
           R"(,"inventorycount":5})";
}

std::string BoardJson(const std::vector<Station>& stations) {
    std::string list;
    for (const Station& s : stations) {
        if (!list.empty()) {
            list += ",";
        }
        list += R"({"groupcode":")" + s.code + R"(","groupname":")" + s.name +
                R"(","devices_list":)" + s.devices + "}";
    }
    return R"({"public_response":{"code":"9000"},"private_response":{"group_list":[)" + list +
           "]}}";
}

Reply BoardReply(const std::vector<Station>& stations) {
    return Reply::json(BoardJson(stations));
}

class Board : public ::testing::Test {
protected:
    Board() : run(dir.file("SYSTEM.INI")) {
        AppRunClass = &run;
        run.SetRunPara({"c", "tok", "", "app", "key", server.url()});
        board = new TFmMain();
        FmMain = board;
        board->tmr2->stop();
        board->resize(1280, 800);
    }
    ~Board() override {
        delete board;
        Settle();
        AppRunClass = nullptr;
    }

    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        for (const auto& p : board->Fchildlist) {
            out.push_back(p->groupcpde.toStdString());
        }
        return out;
    }

    void refresh(const Reply& reply) {
        server.script({reply});
        board->UdateShow();
        Settle();
    }

    test::TempDir dir;
    test::ScriptedServer server;
    TAppRunClass run;
    TFmMain* board = nullptr;
};

TEST(BoardLayout, PanelsFourToAScreenWidth) {
    struct Case {
        const char* name;
        double width, height;
        int panels, cuts;
        double panelWidth, contentWidth;
        std::vector<double> lefts;
    };
    const Case cases[] = {
        {"none", 1280, 720, 0, 0, 250, 100, {}},
        {"one", 1280, 720, 1, 0, 250, 350, {50}},
        {"four fill the screen", 1280, 720, 4, 3, 250, 1280, {50, 360, 670, 980}},
        {"six scroll", 1280, 720, 6, 5, 250, 1900, {50, 360, 670, 980, 1290, 1600}},
        {"wide screen", 1920, 1000, 4, 3, 410, 1920, {50, 520, 990, 1460}},
        {"odd width stays fractional", 1366, 688, 2, 1, 271.5, 703, {50, 381.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TBoardLayout l = BoardLayout(c.width, c.height, c.panels, c.cuts);
        EXPECT_DOUBLE_EQ(l.panelWidth, c.panelWidth);
        EXPECT_DOUBLE_EQ(l.contentWidth, c.contentWidth);
        ASSERT_EQ(l.panels.size(), c.lefts.size());
        ASSERT_EQ(l.cuts.size(), static_cast<std::size_t>(c.cuts));
        for (std::size_t i = 0; i < c.lefts.size(); ++i) {
            EXPECT_DOUBLE_EQ(l.panels[i].left(), c.lefts[i]);
            EXPECT_DOUBLE_EQ(l.panels[i].top(), 20);
            EXPECT_DOUBLE_EQ(l.panels[i].height(), c.height - 40);
            if (i < l.cuts.size()) {
                EXPECT_DOUBLE_EQ(l.cuts[i].left(), c.lefts[i] + c.panelWidth);
                EXPECT_DOUBLE_EQ(l.cuts[i].width(), 60);
                EXPECT_DOUBLE_EQ(l.cuts[i].height(), c.height - 40);
            }
        }
    }
}

TEST_F(Board, NewStationsJoinAtTheRightEnd) {
    refresh(BoardReply({{"A", "甲"}, {"B", "乙"}, {"C", "丙"}}));
    EXPECT_THAT(codes(), ElementsAre("A", "B", "C"));
    EXPECT_EQ(board->Fchildlist_Cut.size(), 2u);
    refresh(BoardReply({{"D", "丁"}, {"A", "甲"}, {"B", "乙"}, {"C", "丙"}}));
    EXPECT_THAT(codes(), ElementsAre("A", "B", "C", "D"));
    EXPECT_EQ(board->Fchildlist_Cut.size(), 3u);
    EXPECT_EQ(board->sbcClient->width(), 1280);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(board->Fchildlist[i]->geometry(),
                  QRect(50 + 310 * static_cast<int>(i), 20, 250, 680));
        EXPECT_EQ(board->Fchildlist[i]->parentWidget(), board->sbcClient);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(board->Fchildlist_Cut[i]->geometry(),
                  QRect(300 + 310 * static_cast<int>(i), 20, 60, 680));
    }
}

// The window follows its screen; the panels follow the window.
TEST_F(Board, AResizedBoardLaysItsPanelsOutAgain) {
    board->show();
    refresh(BoardReply({{"A", "甲"}, {"B", "乙"}, {"C", "丙"}, {"D", "丁"}}));
    ASSERT_EQ(board->Fchildlist[0]->width(), 250);
    board->resize(1920, 1080);
    Settle();
    EXPECT_EQ(board->sbcClient->width(), 1920);
    EXPECT_EQ(board->Fchildlist[3]->geometry(), QRect(1460, 20, 410, 960));
    EXPECT_EQ(board->img3->geometry(), QRect(1920 - 88, 0, 88, 80));
}

TEST_F(Board, VanishedStationsLoseTheirPanelAndOneSeparator) {
    refresh(BoardReply({{"A", "甲"}, {"B", "乙"}, {"C", "丙"}}));
    QPointer<TFraGroup> b = board->Fchildlist[1].get();
    refresh(BoardReply({{"A", "甲"}, {"C", "丙"}}));
    EXPECT_THAT(codes(), ElementsAre("A", "C"));
    EXPECT_EQ(board->Fchildlist_Cut.size(), 1u);
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(board->Fchildlist[1]->geometry().left(), 360);
    EXPECT_EQ(board->sbcClient->width(), 2 * 250 + 60 + 100);
}

TEST_F(Board, EmptyListClearsTheBoard) {
    refresh(BoardReply({{"A", "甲"}, {"B", "乙"}}));
    refresh(BoardReply({}));
    EXPECT_TRUE(board->Fchildlist.empty());
    EXPECT_TRUE(board->Fchildlist_Cut.empty());
    EXPECT_TRUE(board->img4->isHidden());
    EXPECT_EQ(board->sbcClient->width(), 100);
}

TEST_F(Board, OneStationAndDuplicateCodes) {
    refresh(BoardReply({{"A", "first"}, {"A", "second"}}));
    ASSERT_THAT(codes(), ElementsAre("A"));
    EXPECT_TRUE(board->Fchildlist_Cut.empty());
    EXPECT_EQ(board->Fchildlist[0]->groupName, "second");
    EXPECT_EQ(board->Fchildlist[0]->geometry().left(), 50);
    EXPECT_EQ(board->sbcClient->width(), 350);
}

TEST_F(Board, FindingIsExactButRemovalIgnoresCase) {
    refresh(BoardReply({{"a", "小写"}}));
    refresh(BoardReply({{"A", "大写"}}));
    EXPECT_THAT(codes(), ElementsAre("a", "A"));
    refresh(BoardReply({{"B", "乙"}}));
    EXPECT_THAT(codes(), ElementsAre("B"));
}

TEST_F(Board, FailedLoadsShowTheIndicatorAndChangeNothing) {
    refresh(BoardReply({{"A", "甲"}, {"B", "乙"}}));
    ASSERT_TRUE(board->img4->isHidden());
    const int width = board->sbcClient->width();
    struct Case {
        const char* name;
        Reply reply;
    };
    const Case cases[] = {
        {"failure code",
         Reply::json(R"({"public_response":{"code":"1001"},"private_response":{}})")},
        {"broken JSON", Reply::json(R"({"public_response":)")},
        {"html page", Reply::http(200, "OK", "<html></html>", "text/html")},
        {"server error", Reply::http(500, "Oops", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script({c.reply});
        EXPECT_FALSE(board->GetDeviceFromHttp());
        EXPECT_FALSE(board->img4->isHidden());
        EXPECT_THAT(codes(), ElementsAre("A", "B"));
        board->UdateShow();
        EXPECT_EQ(board->sbcClient->width(), width);
    }
    refresh(BoardReply({{"A", "甲"}}));
    EXPECT_TRUE(board->img4->isHidden());
}

// Offline through a whole refresh, the header says since when the board's data is old.
TEST_F(Board, OfflineThroughARefreshShowsWhenTheDataWasLastGood) {
    const Reply failing = Reply::http(500, "Oops", "");
    const auto stale = [this] { return board->lbl_stale->isVisibleTo(board); };
    plat::DateTime at = *plat::encodeDateTime({2026, 12, 20, 23, 58, 40, 0});
    const plat::ClockOverride clock([&at] { return at; });
    // Never good: there is no time to show.
    for (int i = 0; i < 2; ++i) {
        refresh(failing);
    }
    EXPECT_TRUE(board->img4->isVisibleTo(board));
    EXPECT_FALSE(stale());

    refresh(BoardReply({{"A", "甲"}}));
    EXPECT_FALSE(board->img4->isVisibleTo(board));
    refresh(failing);
    EXPECT_TRUE(board->img4->isVisibleTo(board));
    EXPECT_FALSE(stale()) << "one failed refresh is no stale board yet";
    refresh(Reply::json(R"({"public_response":{"code":"9000"},"private_response":{"group_list":[)"
                        R"({"groupcode":"A"}]}})"));
    EXPECT_TRUE(stale()) << "an unreadable reply is a failure too";
    EXPECT_EQ(board->lbl_stale->text(), QStringLiteral("最后更新 23:58:40"));
    // Past midnight the day is shown too.
    at += 1.0 / 24;
    refresh(failing);
    EXPECT_EQ(board->lbl_stale->text(), QStringLiteral("最后更新 12-20 23:58"));
    board->pnl_time->setText(QStringLiteral("2026-12-20 10:00:00"));
    board->lbl_stale->setText(QStringLiteral("最后更新 09:58:40"));
    test::saveScreenshot(*board, QStringLiteral("board_stale"));

    refresh(BoardReply({{"A", "甲"}}));
    EXPECT_FALSE(board->img4->isVisibleTo(board));
    EXPECT_FALSE(stale());
}

TEST_F(Board, MemberMissingMidReplyKeepsWhatWasDone) {
    refresh(BoardReply({{"A", "甲"}, {"B", "乙"}}));
    server.script(
        {Reply::json(R"({"public_response":{"code":"9000"},"private_response":{"group_list":[
        {"groupcode":"A","groupname":"新甲","devices_list":[]},
        {"groupcode":"C"}]}})")});
    EXPECT_TRUE(board->GetDeviceFromHttp());
    EXPECT_FALSE(board->img4->isHidden());
    EXPECT_THAT(codes(), ElementsAre("A", "B"));
    EXPECT_EQ(board->Fchildlist[0]->groupName, "新甲");
}

// The log says the board is offline whenever the screen does, with what could not be read, and
// that it is back only once a reply has been taken in whole.
TEST_F(Board, TheLogTellsWhatTheBoardCouldNotRead) {
    refresh(BoardReply({{"A", "甲"}}));
    CallLog().Clear();
    const std::string withoutList =
        R"({"public_response":{"code":"9000"},"private_response":{"group_list":[)"
        R"({"groupcode":"A","groupname":"甲","devices_list":[]},{"groupcode":"C"}]}})";
    const std::string deviceWithoutName =
        R"({"public_response":{"code":"9000"},"private_response":{"group_list":[)"
        R"({"groupcode":"A","groupname":"甲","devices_list":[{"devicecode":"7"}]}]}})";
    test::LogLines log;
    server.script(
        {Reply::json(withoutList), Reply::json(deviceWithoutName), BoardReply({{"A", "甲"}})});
    for (int i = 0; i < 3; ++i) {
        board->GetDeviceFromHttp();
    }
    EXPECT_TRUE(board->img4->isHidden());
    EXPECT_EQ(
        log.take(),
        test::kLogTime +
            " korvanthel.devices.list failed: unreadable reply: station 2: JSON value is absent\n" +
            test::kLogTime +
            " korvanthel.devices.list failed: unreadable reply: station A: a device without "
            "one of its members, or with one of another kind (JSON value is absent)\n" +
            test::kLogTime + " korvanthel.devices.list ok again after 2 failed calls\n");
    CallLog().Clear();
}

// A devices_list sent as a JSON string is read as its text: the panel parses the characters.
TEST_F(Board, DevicesListAsAStringIsReadAsItsText) {
    const std::string two =
        "[" + Device("1", "1", "鱼", "8", "1") + "," + Device("2", "0", "肉", "9", "2") + "]";
    // The list as a JSON string: every quote and backslash escaped.
    std::string quoted = "\"";
    for (const char c : two) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    struct Case {
        const char* name;
        std::string devices;
        QStringList tiles;
    };
    const Case cases[] = {
        {"the text of a list", quoted, {"1", "2"}},
        {"broken text keeps the tiles", R"("[{\"devicecode\":")", {"1", "2"}},
        {"a plain word reads as a text value with no devices", R"("abc")", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refresh(BoardReply({{"A", "甲", two}}));
        ASSERT_EQ(board->Fchildlist.size(), 1u);
        refresh(BoardReply({{"A", "甲", c.devices}}));
        EXPECT_TRUE(board->img4->isHidden());
        const plat::widgets::ListEntryModel* tiles = board->Fchildlist[0]->Tiles();
        QStringList captions;
        for (int row = 0; row < tiles->count(); ++row) {
            captions << tiles->entry(row).caption;
        }
        EXPECT_EQ(captions, c.tiles);
    }
}

// A server call waits on a worker thread: timers keep running meanwhile, and a refresh they ask
// for runs once the call has returned, never as a second call inside it.
TEST_F(Board, RefreshAskedForDuringACallRunsAfterIt) {
    Reply slowTime = Reply::json(
        R"({"public_response":{"code":"9000"},"private_response":{"servertime":"2026-12-20 10:11:12"}})");
    slowTime.rest = std::move(slowTime.first);
    slowTime.first.clear();
    slowTime.stallMs = 300;
    server.script({slowTime, BoardReply({{"A", "甲"}})});
    int ticks = 0;
    bool asked = false;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        // Once the server holds the call's request, the call waits for the reply held back; on a
        // slow machine that can be after the first tick.
        if (!asked && server.requests().size() == 1) {
            asked = true;
            board->UdateShow();
            EXPECT_EQ(server.requests().size(), 1u) << "no request inside the waiting call";
        }
    });
    tick.start();
    plat::DateTime serverTime = 0;
    EXPECT_TRUE(run.GetTime(serverTime));
    EXPECT_TRUE(asked) << "the refresh was not asked for while the call waited";
    EXPECT_GT(ticks, 3) << "the timer ran while the call waited";
    EXPECT_TRUE(test::WaitFor([&] { return board->Fchildlist.size() == 1; }));
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("getservertime"), std::string::npos);
    EXPECT_NE(requests[1].find("devices.list"), std::string::npos);
}

// Thousands of stations take a while to bring in line; timers and painting go on meanwhile.
TEST_F(Board, ALargeBoardLetsTimersRunWhileItIsBroughtInLine) {
    std::string groups;
    for (int i = 0; i < 2000; ++i) {
        groups += (i > 0 ? "," : "") + std::string(R"({"groupcode":"S)") + std::to_string(i) +
                  R"(","groupname":"站","devices_list":[)" + Device("1", "1", "鱼", "8", "1") +
                  "]}";
    }
    int ticks = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start();
    EXPECT_TRUE(board->ShowDeviceList(
        R"({"public_response":{"code":"9000"},"private_response":{"group_list":[)" + groups +
        "]}}"));
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(board->Fchildlist.size(), 2000u);
}

std::vector<Station> ManyStations(int count, const std::string& prefix) {
    std::vector<Station> out;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        out.push_back(
            {prefix + n, "站" + n,
             "[" + Device(std::to_string(i + 1), i % 2 ? "1" : "0", "鱼" + n, "8." + n, n) + "]"});
    }
    return out;
}

// Which panels have their card and list, by index.
std::vector<std::size_t> PanelsWithCards(const TFmMain& board) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < board.Fchildlist.size(); ++i) {
        const TFraGroup& panel = *board.Fchildlist[i];
        if (panel.lst1 != nullptr) {
            EXPECT_FALSE(panel.isHidden()) << i;
            EXPECT_EQ(panel.lst1->model(), panel.Tiles()) << i;
            out.push_back(i);
        } else {
            EXPECT_TRUE(panel.isHidden()) << i;
        }
    }
    return out;
}

std::vector<std::size_t> Indices(std::size_t from, std::size_t to) {
    std::vector<std::size_t> out;
    for (std::size_t i = from; i < to; ++i) {
        out.push_back(i);
    }
    return out;
}

// Panels 310 px apart; the view is 1280 px wide, and a screen's width either side of it counts.
TEST_F(Board, OnlyPanelsNearTheViewHaveACardAndList) {
    board->show();
    refresh(BoardReply(ManyStations(40, "S")));
    ASSERT_EQ(board->Fchildlist.size(), 40u);
    EXPECT_EQ(PanelsWithCards(*board), Indices(0, 9));

    QScrollBar* bar = board->sbClient->horizontalScrollBar();
    bar->setValue(bar->maximum());
    Settle();
    // The view ends at 40 * 310 + 40 = 12440; it starts 1280 before, the cards 1280 before that.
    EXPECT_EQ(PanelsWithCards(*board), Indices(31, 40));
    EXPECT_EQ(board->Fchildlist[39]->Tiles()->entry(0).detail[3], "鱼39");
    test::saveScreenshot(*board, QStringLiteral("board_40_stations_at_the_end"));

    // While a tile's handler may run, a panel that leaves the view keeps its card; it goes once
    // the handler has returned.
    {
        const TRefreshHold hold(board);
        bar->setValue(0);
        Settle();
        EXPECT_NE(board->Fchildlist[39]->lst1, nullptr);
        EXPECT_TRUE(board->Fchildlist[39]->isHidden());
    }
    Settle();
    EXPECT_EQ(PanelsWithCards(*board), Indices(0, 9));
    // A card made again shows the tiles the panel kept.
    EXPECT_EQ(board->Fchildlist[0]->Tiles()->entry(0).detail[3], "鱼0");
}

// Between a refresh taking in new stations and the layout that places them, the new panels and
// the separator before them stay hidden, rather than show where they were made.
TEST_F(Board, NewPanelsStayHiddenUntilTheyArePlaced) {
    board->show();
    refresh(BoardReply(ManyStations(2, "S")));
    ASSERT_TRUE(board->ShowDeviceList(BoardJson(ManyStations(4, "S"))));
    ASSERT_EQ(board->Fchildlist.size(), 4u);
    EXPECT_FALSE(board->Fchildlist[1]->isHidden());
    EXPECT_TRUE(board->Fchildlist[2]->isHidden());
    EXPECT_TRUE(board->Fchildlist[3]->isHidden());
    EXPECT_FALSE(board->Fchildlist_Cut[0]->isHidden());
    EXPECT_TRUE(board->Fchildlist_Cut[1]->isHidden());
    board->RangGroup();
    EXPECT_EQ(PanelsWithCards(*board), Indices(0, 4));
    EXPECT_EQ(board->Fchildlist[3]->geometry(), QRect(50 + 3 * 310, 20, 250, 680));
    EXPECT_FALSE(board->Fchildlist_Cut[2]->isHidden());
}

// A board that loses hundreds of stations makes the few that stay again, once the others are
// gone: the same panels in the same order, with the same tiles and layout, as a board that lost
// a few. A panel kept because removal ignores case keeps the tiles no refresh wrote since.
TEST_F(Board, ABoardThatLosesHundredsOfStationsEndsAsOneThatLostAFew) {
    const std::vector<Station> small = ManyStations(6, "K");
    std::vector<Station> before = ManyStations(3, "K");
    before[1].name = "旧名";
    before.push_back({"k5", "小写", "[" + Device("77", "0", "旧菜", "1", "1") + "]"});
    std::vector<Station> large = ManyStations(300, "S");
    large.insert(large.begin() + 100, before.begin(), before.end());
    std::vector<Station> few = ManyStations(3, "S");
    few.insert(few.begin() + 1, before.begin(), before.end());

    refresh(BoardReply(large));
    ASSERT_EQ(board->Fchildlist.size(), 304u);
    refresh(BoardReply(small));

    TFmMain fresh;
    fresh.tmr2->stop();
    fresh.resize(1280, 800);
    FmMain = &fresh;
    const std::vector<Station>* replies[] = {&few, &small};
    for (const std::vector<Station>* reply : replies) {
        server.script({BoardReply(*reply)});
        fresh.UdateShow();
        Settle();
    }
    FmMain = board;
    ASSERT_THAT(codes(), ElementsAre("K0", "K1", "K2", "k5", "K3", "K4", "K5"));
    ASSERT_EQ(board->Fchildlist.size(), fresh.Fchildlist.size());
    ASSERT_EQ(board->Fchildlist_Cut.size(), fresh.Fchildlist_Cut.size());
    for (std::size_t i = 0; i < fresh.Fchildlist.size(); ++i) {
        SCOPED_TRACE(i);
        const TFraGroup& got = *board->Fchildlist[i];
        const TFraGroup& want = *fresh.Fchildlist[i];
        EXPECT_EQ(got.groupcpde, want.groupcpde);
        EXPECT_EQ(got.groupName, want.groupName);
        EXPECT_EQ(got.geometry(), want.geometry());
        ASSERT_EQ(got.Tiles()->count(), want.Tiles()->count());
        for (int row = 0; row < want.Tiles()->count(); ++row) {
            EXPECT_EQ(got.Tiles()->entry(row).caption, want.Tiles()->entry(row).caption);
            EXPECT_EQ(got.Tiles()->entry(row).detail, want.Tiles()->entry(row).detail);
            EXPECT_EQ(got.Tiles()->entry(row).itemType, want.Tiles()->entry(row).itemType);
        }
    }
    EXPECT_EQ(board->sbcClient->width(), fresh.sbcClient->width());
    EXPECT_TRUE(board->img4->isHidden());
}

TEST_F(Board, UnreachableAtStartThenFilled) {
    int port = 0;
    {
        test::ScriptedServer closed;
        port = closed.port();
    }
    run.SetRunPara(
        {"c", "tok", "", "app", "key", "http://127.0.0.1:" + std::to_string(port) + "/"});
    board->show();
    Settle();
    EXPECT_FALSE(board->img4->isHidden());
    EXPECT_EQ(board->sbcClient->width(), 100);
    EXPECT_TRUE(board->Fchildlist.empty());

    run.SetRunPara({"c", "tok", "", "app", "key", server.url()});
    refresh(BoardReply({{"A", "甲"}}));
    EXPECT_TRUE(board->img4->isHidden());
    EXPECT_EQ(codes().size(), 1u);
}

TEST_F(Board, UnchangedRefreshWritesNothingButNullPrices) {
    const std::string devices = "[" + Device("1", "1", "宫保鸡丁", "28.5", "3") + "," +
                                Device("2", "0", "鱼香肉丝", "null", "4") + "]";
    refresh(BoardReply({{"A", "热菜档", devices}}));
    QSignalSpy spy(board->Fchildlist[0]->Tiles(), &QAbstractItemModel::dataChanged);
    refresh(BoardReply({{"A", "热菜档", devices}}));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(spy[0][2].value<QList<int>>(), QList<int>{plat::widgets::Detail4Role});
}

TEST_F(Board, ClockShowsTheLocalTime) {
    board->tmr1->stop();
    QMetaObject::invokeMethod(board->tmr1, "timeout");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(board->pnl_time->text())
                    .hasMatch())
        << board->pnl_time->text().toStdString();
    EXPECT_TRUE(board->tmr1->isActive());
    EXPECT_EQ(board->tmr1->interval(), 1000);
    EXPECT_EQ(board->tmr2->interval(), 10000);
    // Qt's coarse timers may fire 5 % late: the refresh would come up to half a second late.
    EXPECT_EQ(board->tmr1->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(board->tmr2->timerType(), Qt::PreciseTimer);
}

TEST_F(Board, RefreshTimerRestartsAfterTheRefresh) {
    server.script({BoardReply({{"A", "甲"}})});
    board->tmr2->start();
    QMetaObject::invokeMethod(board->tmr2, "timeout");
    EXPECT_TRUE(board->tmr2->isActive());
    EXPECT_EQ(server.requests().size(), 1u);
}

// A refresh held back runs through the refresh timer once it may: the timer waits meanwhile, and
// the next refresh comes 10 s after the postponed one ended, not at the old timer's rhythm.
TEST_F(Board, PostponedRefreshRunsThroughTheRefreshTimer) {
    server.script({BoardReply({{"A", "甲"}})});
    board->tmr2->start();
    {
        const TRefreshHold hold(board);
        QMetaObject::invokeMethod(board->tmr2, "timeout");
        EXPECT_FALSE(board->tmr2->isActive()) << "the timer ran on while its refresh waited";
        EXPECT_TRUE(server.requests().empty());
    }
    EXPECT_TRUE(test::WaitFor([&] { return server.requests().size() == 1; }));
    Settle();
    EXPECT_EQ(server.requests().size(), 1u);
    ASSERT_TRUE(board->tmr2->isActive());
    EXPECT_GT(board->tmr2->remainingTime(), 9000);
}

TEST_F(Board, ClockIsSetWhenTheBoardIsShown) {
    server.script({BoardReply({})});
    board->tmr1->stop();
    board->show();
    EXPECT_NE(board->pnl_time->text(), QStringLiteral("2018-07-03 11:46:00"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(board->pnl_time->text())
                    .hasMatch());
}

TEST_F(Board, RefreshDuringALayoutPassWaitsForItsEnd) {
    refresh(BoardReply({{"A", "甲"}, {"B", "乙"}, {"C", "丙"}}));
    // The pass pumps events after each panel; a refresh arriving then must not pull panels from
    // under it.
    server.script({BoardReply({{"C", "丙"}})});
    QTimer::singleShot(0, board, &TFmMain::UdateShow);
    const std::size_t before = server.requests().size();
    board->RangGroup();
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_EQ(codes().size(), 3u);
    QCoreApplication::processEvents();
    Settle();
    EXPECT_EQ(server.requests().size(), before + 1);
    EXPECT_THAT(codes(), ElementsAre("C"));
}

TEST_F(Board, TileTapHoldsRefreshesBackAndRefreshesOnceAfterAnAssignment) {
    refresh(BoardReply({{"A", "甲", "[" + Device("1", "1", "x", "1", "1") + "]"}}));
    QPointer<TFraGroup> panel = board->Fchildlist[0].get();
    server.script({BoardReply({{"B", "乙"}})});
    std::size_t duringCatalogue = 0;
    test::whenModalShows<TFormDish>([&](TFormDish& d) {
        TFormDish* dish = &d;
        EXPECT_EQ(dish->devicecode, "1");
        EXPECT_EQ(dish->DeviceName, "保温台1");
        board->UdateShow();  // the refresh timer firing behind the catalogue
        duringCatalogue = server.requests().size();
        dish->bState = true;
        dish->close();
    });
    panel->lst1ClickItem(0);
    EXPECT_EQ(duringCatalogue, 1u);
    EXPECT_FALSE(panel.isNull());
    QCoreApplication::processEvents();
    Settle();
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(panel.isNull());
    EXPECT_THAT(codes(), ElementsAre("B"));
}

TEST_F(Board, SettingsDialogOverADimmedBoard) {
    board->show();
    Settle();
    bool checked = false;
    test::whenModalShows<TFmSys>([&](TFmSys& d) {
        TFmSys* dialog = &d;
        auto* overlay = board->findChild<QWidget*>(QStringLiteral("SkinPanelDefaultMaterial1"));
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->geometry(), board->rect());
        EXPECT_TRUE(overlay->isVisible());
        EXPECT_EQ(overlay->palette().color(QPalette::Window).rgba(), 0x64000000u);
        checked = true;
        dialog->btn_exit->click();
    });
    QMetaObject::invokeMethod(board->img2, "clicked");
    EXPECT_TRUE(checked);
    EXPECT_EQ(board->findChild<QWidget*>(QStringLiteral("SkinPanelDefaultMaterial1")), nullptr);
}

TEST_F(Board, ExitClosesTheBoard) {
    board->show();
    Settle();
    QMetaObject::invokeMethod(board->img3, "clicked");
    EXPECT_FALSE(board->isVisible());
}

TEST_F(Board, Screenshot) {
    std::vector<Station> stations;
    const char* names[] = {"热菜档", "凉菜档", "面点档", "汤羹档", "烧腊档"};
    for (int s = 0; s < 5; ++s) {
        std::string devices = "[";
        for (int d = 1; d <= 4; ++d) {
            const std::string code = std::to_string(s * 10 + d);
            devices += (d > 1 ? "," : "") +
                       Device(code, d == 3 ? "0" : "1", d == 2 ? "红烧狮子头" : "宫保鸡丁",
                              d == 4 ? "null" : "\"28.00\"", std::to_string(d * 3));
        }
        stations.push_back({std::to_string(s + 1), names[s], devices + "]"});
    }
    server.script({BoardReply(stations)});
    board->show();
    Settle();
    board->pnl_time->setText(QStringLiteral("2026-12-20 10:00:00"));
    test::saveScreenshot(*board, QStringLiteral("board"));
    EXPECT_EQ(codes().size(), 5u);
}

}  // namespace
