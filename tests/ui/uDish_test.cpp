/*
 * Drives the dish screen TFormDish against a scripted HTTP server and compares its lists,
 * selections, message log and outgoing requests with small made-up menus. Lists and Kitchen
 * describe a menu, ListBody turns it into a JSON reply, and the DishTest fixture scripts that
 * reply before the form asks for it, either by calling showList or through the timer that showing
 * the form starts. Codes, Captions, Field and messages read back what the form did. The form finds
 * the server through the global AppRunClass, so the fixture sets that before creating a form and
 * clears it after the form is gone.
 */
#include "ui/uDish.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/widgets/application.h"
#include "server/uVar.h"
#include "support/events.h"
#include "support/form_fields.h"
#include "support/modal.h"
#include "support/screenshot.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace {

using plat::widgets::ItemType;
using plat::widgets::ListEntryModel;
using test::Reply;
using test::WaitFor;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct Class {
    std::string code, name;
};
struct SubClass {
    std::string code, classCode, name;
};
// classCode is the dish's own and may differ from the class its sub-class belongs to, which lets a
// test tell filtering by class from filtering by sub-class. An empty subClass means the dish has
// none.
struct Dish {
    std::string code, name, subClass, classCode;
    std::string price = R"("10.00")";  // raw JSON; empty: no price member
};

// The counts travel apart from the lists, so a test can announce more or fewer entries than it
// sends. Their defaults let a menu be written with the three lists alone.
struct Lists {
    std::vector<Class> classes;
    std::vector<SubClass> subClasses;
    std::vector<Dish> dishes;
    // Raw JSON of the counts; empty: the list's length as a string.
    std::string classCount = {}, subClassCount = {}, dishCount = {};
};

// Raw text goes in untouched, so the caller picks the JSON type: 2 stays a number, while "+2"
// given with its own quotes stays a string. With raw empty, a list of three gives "3" in quotes.
std::string Count(const std::string& raw, std::size_t size) {
    return raw.empty() ? "\"" + std::to_string(size) + "\"" : raw;
}

template <typename T, typename F>
std::string Array(const std::vector<T>& items, F element) {
    std::string out = "[";
    for (const T& item : items) {
        // A size above 1 means something already follows the opening bracket, so a comma is due:
        // "[" becomes "[a", then "[a,b". An empty list ends as "[]".
        out += (out.size() > 1 ? "," : "") + element(item);
    }
    return out + "]";
}

// Names and codes are pasted in without JSON escaping, so a menu must not hold quotes or
// backslashes in them. A price is raw JSON and brings its own quotes if it is to be a string; an
// empty one drops the whole member, which is how a test builds an incomplete dish.
std::string ListBody(const Lists& l) {
    const std::string classes = Array(l.classes, [](const Class& c) {
        return R"({"dishclassname":")" + c.name + R"(","dishclasscode":")" + c.code + "\"}";
    });
    const std::string subClasses = Array(l.subClasses, [](const SubClass& s) {
        return R"({"dishsubclassname":")" + s.name + R"(","dishclasscode":")" + s.classCode +
               R"(","dishsubclasscode":")" + s.code + "\"}";
    });
    const std::string dishes = Array(l.dishes, [](const Dish& d) {
        return R"({"dishname":")" + d.name + R"(","dishcode":")" + d.code +
               R"(","dishsubclasscode":")" + d.subClass + R"(","dishclasscode":")" + d.classCode +
               "\"" + (d.price.empty() ? "" : R"(,"dishprice":)" + d.price) + "}";
    });
    return R"({"public_response":{"code":"9000","msg":""},"private_response":{"dishclasscount":)" +
           Count(l.classCount, l.classes.size()) + R"(,"dishclasslist":)" + classes +
           R"(,"dishsubclasscount":)" + Count(l.subClassCount, l.subClasses.size()) +
           R"(,"dishsubclasslist":)" + subClasses + R"(,"dishcount":)" +
           Count(l.dishCount, l.dishes.size()) + R"(,"dishlist":)" + dishes + "}}";
}

// Rows in the loaded lists: lst1 0 all, 1 热菜, 2 凉菜, 3 汤羹; lst2 0 all, 1 红烧, 2 清蒸鱼类,
// 3 拌菜, 4 浓汤. 3007 is a dish of 凉菜 in a sub-class of 热菜; 3004 and 3005 have no sub-class.
Lists Kitchen() {
    // The fields of a sub-class are code, class, name; those of a dish are code, name, sub-class,
    // class, price. 3002 has its price as a JSON number and the dishes from 3003 on take the
    // default price.
    return {
        {{"1", "热菜"}, {"2", "凉菜"}, {"3", "汤羹"}},
        {{"11", "1", "红烧"}, {"12", "1", "清蒸鱼类"}, {"21", "2", "拌菜"}, {"31", "3", "浓汤"}},
        {{"3001", "红烧鱼", "11", "1", R"("28.00")"},
         {"3002", "清蒸鲈鱼", "12", "1", "58"},
         {"3003", "拌黄瓜", "21", "2"},
         {"3004", "Beef soup", "", "3"},
         {"3005", "beef noodles", "", "2"},
         {"3006", "鱼头汤", "31", "3"},
         {"3007", "红烧茄子", "11", "2"}}};
}

// Same order as the dishes in Kitchen, because the matchers compare position by position.
const std::vector<std::string> kEveryDish = {"3001", "3002", "3003", "3004",
                                             "3005", "3006", "3007"};

// Reads hidden entries too unless told otherwise; Codes below has the opposite default, since the
// dish tests mostly ask what is left after filtering.
std::vector<QString> Captions(const ListEntryModel& m, bool visibleOnly = false) {
    std::vector<QString> out;
    for (int i = 0; i < m.count(); ++i) {
        if (!visibleOnly || m.entry(i).visible) {
            out.push_back(m.entry(i).caption);
        }
    }
    return out;
}

std::vector<std::string> Codes(const ListEntryModel& m, bool visibleOnly = true) {
    std::vector<std::string> out;
    for (int i = 0; i < m.count(); ++i) {
        if (!visibleOnly || m.entry(i).visible) {
            // detail[0] of a dish entry is its code; sub-class, price and class follow in
            // detail[1] to detail[3].
            out.push_back(m.entry(i).detail[0].toStdString());
        }
    }
    return out;
}

// One decoded field of a recorded form POST.
std::string Field(const std::string& raw, const std::string& name) {
    for (const auto& [n, v] : test::formFields(test::requestBody(raw))) {
        if (n == name) {
            return v;
        }
    }
    // ASSERT macros need a void function, so this records a failure and carries on with an empty
    // string. It also keeps a missing field apart from one that was sent empty, as biz_content is
    // in the list request.
    ADD_FAILURE() << "no field " << name;
    return {};
}

// Borrows a port from a short-lived server and returns its address once the inner block has
// destroyed that server, so that a request there meets nobody listening unless another process has
// taken the port meanwhile.
std::string ClosedPortUrl() {
    int port = 0;
    {
        test::ScriptedServer closed;
        port = closed.port();
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// Members are built in the order they are declared: dir must precede run and log, which take file
// names from it. They are destroyed in reverse, so the server outlives run and form.
class DishTest : public ::testing::Test {
protected:
    DishTest() : run(dir.file("SYSTEM.INI")), log(dir.file("messages.log")) {
        AppRunClass = &run;
        // The last value is the server address the form's requests go to. Tests call SetRunPara
        // again with a closed port to make the server unreachable halfway through.
        run.SetRunPara({"c", "tok", "", "app", "key", server.url()});
        qputenv("DOVREL_MESSAGE_LOG", QByteArray::fromStdString(log));
        form = NewForm();
    }
    ~DishTest() override {
        // The form goes first, while the log setting and AppRunClass are still in place. The
        // global is cleared last, because run is a member and dies right after this body, which
        // would leave the pointer dangling.
        form.reset();
        qunsetenv("DOVREL_MESSAGE_LOG");
        AppRunClass = nullptr;
    }

    // Static and separate from the member form, so that a test can take a fresh form for each
    // case; an assignment that succeeds closes the form it was made on. Its device code 12 is the
    // one expected in the assignment requests.
    static std::unique_ptr<TFormDish> NewForm() {
        auto f = std::make_unique<TFormDish>();
        f->devicecode = QStringLiteral("12");
        f->DeviceName = QStringLiteral("保温台12");
        return f;
    }

    // Loads at once without showing the form or using its timer, and returns what showList
    // reports. It can be called repeatedly, each call replacing the lists.
    bool load(const std::string& body) {
        server.script({Reply::json(body)});
        return form->showList();
    }

    // Shows the form and lets its load timer fetch body.
    void showLoaded(TFormDish& f, const std::string& body) {
        server.script({Reply::json(body)});
        // Requests pile up on the server over the whole test, so a new one is recognised by the
        // count growing, not by its being above zero.
        const std::size_t before = server.requests().size();
        f.show();
        ASSERT_TRUE(WaitFor([&] { return server.requests().size() > before; }));
        // The timer stops after a successful load but keeps running for the retry after a failed
        // one, so body has to be a list the form accepts. A failed ASSERT here leaves this helper
        // only, and the calling test goes on.
        ASSERT_TRUE(WaitFor([&] { return !f.tmr2->isActive(); }));
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> lines;
        std::string text = test::readFile(log);
        std::size_t start = 0;
        // Each line counts once its newline is there; text after the last newline is left out. "a"
        // newline "b" gives just "a", and an empty log gives no lines.
        for (std::size_t eol; (eol = text.find('\n', start)) != std::string::npos;
             start = eol + 1) {
            lines.push_back(text.substr(start, eol - start));
        }
        return lines;
    }

    // The log line expected for a message with this text: three parts joined by bars, with the
    // application title in the middle. Comparing whole lines also catches a wrong title.
    static std::string Box(const std::string& text) {
        return "none|" + plat::widgets::applicationTitle().toStdString() + "|" + text;
    }

    // These three look at the fixture's own form. Tests that make another form with NewForm must
    // read that form's lists themselves.
    ListEntryModel& classes() const { return *form->lst1->entries(); }
    ListEntryModel& subClasses() const { return *form->lst2->entries(); }
    ListEntryModel& dishes() const { return *form->lst3->entries(); }

    test::TempDir dir;
    test::ScriptedServer server;
    TAppRunClass run;
    std::string log;
    std::unique_ptr<TFormDish> form;
};

TEST(DishLayout, FollowsTheScreen) {
    struct Case {
        const char* name;
        double width, height;
        QRectF edt_Serch, lbl1, pnl6, lst1, pnl7, lst2, lst3;
        double entryWidth, entryHeight, nameHeight;
    };
    // Most sizes follow from the screen by fixed margins. The search box is centred in a strip 90
    // narrower than the screen: (1280 - 90 - 400) / 2 = 395 and (1920 - 90 - 400) / 2 = 715. The
    // label is 113 wide and ends 5 before the box, at 277 + 113 = 390. A tile is a sixth of lst3's
    // width and a third of its height, and the name gets half of what is left after 30.
    const Case cases[] = {
        {"design screen",
         1280,
         800,
         {395, 20, 400, 60},
         {277, 20, 113, 60},
         {0, 100, 1170, 600},
         {0, 10, 70, 650},
         {10, 0, 1150, 70},
         {0, 10, 1150, 50},
         {20, 90, 1140, 500},
         190,
         500.0 / 3,
         (500.0 / 3 - 30) / 2},
        {"wide screen",
         1920,
         1080,
         {715, 20, 400, 60},
         {597, 20, 113, 60},
         {0, 100, 1810, 880},
         {0, 10, 70, 930},
         {10, 0, 1790, 70},
         {0, 10, 1790, 50},
         {20, 90, 1780, 780},
         1780.0 / 6,
         260,
         115},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDishLayout l = DishLayout(c.width, c.height);
        EXPECT_EQ(l.edt_Serch, c.edt_Serch);
        EXPECT_EQ(l.lbl1, c.lbl1);
        EXPECT_EQ(l.pnl6, c.pnl6);
        EXPECT_EQ(l.lst1, c.lst1);
        EXPECT_EQ(l.pnl7, c.pnl7);
        EXPECT_EQ(l.lst2, c.lst2);
        EXPECT_EQ(l.lst3, c.lst3);
        EXPECT_DOUBLE_EQ(l.dishEntry.width(), c.entryWidth);
        EXPECT_DOUBLE_EQ(l.dishEntry.height(), c.entryHeight);
        EXPECT_DOUBLE_EQ(l.nameHeight, c.nameHeight);
    }
    const TDishLayout design = DishLayout(1280, 800);
    // The table states these as formulas; here they are pinned as plain numbers to two decimals,
    // so 500 / 3 must come out as 166.67 and (166.67 - 30) / 2 as 68.33.
    EXPECT_NEAR(design.dishEntry.height(), 166.67, 0.005);
    EXPECT_NEAR(design.nameHeight, 68.33, 0.005);
    EXPECT_NEAR(DishLayout(1920, 1080).dishEntry.width(), 296.67, 0.005);
}

TEST(DishEntrySizes, WholePixelsFromTheUtf16Length) {
    struct Case {
        const char* name;
        QString caption;
        int size;
    };
    // The size is 50 plus 25 per UTF-16 unit. The leading space of a class caption counts, so "
    // 全部" has three units and gives 125, while "全部" gives 100. The last caption is one character
    // stored as a surrogate pair, hence 50 + 2 * 25 = 100.
    const Case cases[] = {
        {"all classes", QStringLiteral(" 全部"), 125},
        {"all sub-classes", QStringLiteral("全部"), 100},
        {"two-character class", QStringLiteral(" 热菜"), 125},
        {"four-character sub-class", QStringLiteral("清蒸鱼类"), 150},
        {"empty", QString(), 50},
        {"outside the BMP counts two units", QString::fromUtf8("\xF0\xA9\xB8\xBD"), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClassEntryHeight(c.caption), c.size);
        EXPECT_EQ(SubClassEntryWidth(c.caption), c.size);
    }
}

// Looks at a form that has been created but not yet shown: tmr2 has its interval but must not run,
// or a request would go out before the screen is up. A selection of -1 means that no row is
// chosen.
TEST_F(DishTest, CreatedWithTheClockRunningAndTheLoadWaiting) {
    EXPECT_TRUE(form->tmr1->isActive());
    EXPECT_EQ(form->tmr1->interval(), 1000);
    EXPECT_FALSE(form->tmr2->isActive());
    EXPECT_EQ(form->tmr2->interval(), 20);
    // The first load 20 ms after showing and the retry 5 s after a failure, to the millisecond.
    EXPECT_EQ(form->tmr1->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(form->tmr2->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(form->AItemClass, -1);
    EXPECT_EQ(form->AItemChildClass, -1);
    EXPECT_FALSE(form->bState);
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(form->windowState().testFlag(Qt::WindowFullScreen));
    for (const char* name : {"pnl1", "pnl_time", "pnl2", "pnl3", "lst1", "pnl4", "pnl5", "lbl1",
                             "edt_Serch", "pnl6", "pnl7", "lst2", "lst3", "tmr1", "tmr2"}) {
        // Looks the parts up by object name, which fails if a widget or timer loses its name even
        // though the member still exists.
        EXPECT_NE(form->findChild<QObject*>(QLatin1String(name)), nullptr) << name;
    }
    EXPECT_EQ(form->pnl2->text(), QStringLiteral("＜"));
    EXPECT_EQ(form->lbl1->text(), QStringLiteral("关键字："));
    EXPECT_EQ(form->edt_Serch->placeholder(), QStringLiteral("请输入品项名称..."));
}

TEST_F(DishTest, ShowingLaysOutTitlesAndStartsTheLoad) {
    // Set beforehand to prove that showing clears the result of an earlier use; otherwise a screen
    // left without a choice could still report an assignment.
    form->bState = true;
    server.script({Reply::json(ListBody(Kitchen()))});
    form->show();
    EXPECT_FALSE(form->bState);
    EXPECT_EQ(form->pnl1->text(), QStringLiteral("保温台12"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(form->pnl_time->text())
                    .hasMatch())
        << form->pnl_time->text().toStdString();
    EXPECT_TRUE(form->tmr2->isActive());
    EXPECT_EQ(form->tmr2->interval(), 20);
    // Nothing has been sent yet, because the load hangs on the timer and the event loop has not
    // run since show.
    EXPECT_THAT(server.requests(), IsEmpty());

    // The rectangles below are worked out for this size, so the full-screen form needs a test
    // screen of 1280 by 800. The check stops the test here rather than letting a dozen geometry
    // checks fail.
    ASSERT_EQ(form->size(), QSize(1280, 800));
    // Each rectangle is relative to the widget's parent, as geometry() reports it. The clock ends
    // flush with the right edge, 1048 + 232 = 1280, and lies over the title bar, as does pnl2 on
    // the left.
    const std::vector<std::pair<QWidget*, QRect>> parts = {
        {form->pnl1, {0, 0, 1280, 80}},    {form->pnl_time, {1048, 0, 232, 80}},
        {form->pnl2, {0, 0, 121, 80}},     {form->pnl3, {0, 80, 90, 720}},
        {form->lst1, {0, 10, 70, 650}},    {form->pnl4, {90, 80, 1190, 720}},
        {form->pnl5, {0, 0, 1190, 100}},   {form->edt_Serch, {395, 20, 400, 60}},
        {form->lbl1, {277, 20, 113, 60}},  {form->pnl6, {0, 100, 1170, 600}},
        {form->pnl7, {10, 0, 1150, 70}},   {form->lst2, {0, 10, 1150, 50}},
        {form->lst3, {20, 90, 1140, 500}},
    };
    for (const auto& [widget, rect] : parts) {
        EXPECT_EQ(widget->geometry(), rect) << widget->objectName().toStdString();
    }

    ASSERT_TRUE(WaitFor([&] { return !form->tmr2->isActive(); }));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(Field(server.lastRequest(), "method"), "korvanthel.dishs.list");
    EXPECT_EQ(Field(server.lastRequest(), "biz_content"), "");
    EXPECT_EQ(Field(server.lastRequest(), "app_auth_token"), "tok");
    EXPECT_EQ(dishes().count(), 7);
}

TEST_F(DishTest, SixByThreeTilesFillTheGrid) {
    Lists l = Kitchen();
    // Seven dishes fill barely more than one row of six. With twenty more there are 27, so the
    // grid's 18 places are full and index 17, the last tile of the third row, exists.
    for (int i = 0; i < 20; ++i) {
        l.dishes.push_back({std::to_string(4000 + i), "菜" + std::to_string(i), "11", "1"});
    }
    struct Case {
        const char* name;
        QSize size;
        QSize tile;
    };
    // Six tiles of exactly the list's width (190 on 1140), or rounded up (297 for 296.67), would
    // leave room for five a row; heights round, so no sliver of a fourth row shows.
    const Case cases[] = {{"design screen", {1280, 800}, {189, 167}},
                          {"wide screen", {1920, 1080}, {296, 260}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TFormDish> f = NewForm();
        // A full-screen window takes its size from the screen, so that state has to go before
        // resize can give the form the size of the case.
        f->setWindowState(Qt::WindowNoState);
        f->resize(c.size);
        showLoaded(*f, ListBody(l));
        ASSERT_EQ(f->size(), c.size);
        const ListEntryModel& m = *f->lst3->entries();
        EXPECT_EQ(f->lst3->visualRect(m.index(0)), QRect(QPoint(0, 0), c.tile));
        // Index 5 must still be in the first row and index 6 must open the second. On the design
        // screen that puts them at x = 5 * 189 = 945 and at y = 167.
        EXPECT_EQ(f->lst3->visualRect(m.index(5)).topLeft(), QPoint(5 * c.tile.width(), 0));
        EXPECT_EQ(f->lst3->visualRect(m.index(6)).topLeft(), QPoint(0, c.tile.height()));
        EXPECT_EQ(f->lst3->visualRect(m.index(17)).topLeft(),
                  QPoint(5 * c.tile.width(), 2 * c.tile.height()));
        EXPECT_EQ(f->lst1->visualRect(f->lst1->entries()->index(0)), QRect(0, 0, 70, 125));
        // The third tab starts after two tabs of 100 each and is 150 wide for its four characters,
        // so it also checks the widths of the tabs before it.
        EXPECT_EQ(f->lst2->visualRect(f->lst2->entries()->index(2)), QRect(200, 0, 150, 50));
    }
}

TEST_F(DishTest, LoadFillsTheListsWithTheAllEntriesFirst) {
    ASSERT_TRUE(load(ListBody(Kitchen())));
    EXPECT_THAT(Captions(classes()), ElementsAre(" 全部", " 热菜", " 凉菜", " 汤羹"));
    EXPECT_THAT(Captions(subClasses()), ElementsAre("全部", "红烧", "清蒸鱼类", "拌菜", "浓汤"));
    EXPECT_THAT(Codes(dishes()), ElementsAreArray(kEveryDish));
    EXPECT_THAT(messages(), IsEmpty());

    // The "all" entries carry empty codes. A sub-class keeps its own code in detail[0] and the
    // code of its class in detail[1], which decides under which class its tab shows.
    EXPECT_EQ(classes().entry(0).detail[0], "");
    EXPECT_EQ(classes().entry(1).detail[0], "1");
    EXPECT_EQ(classes().entry(0).size, 125);
    EXPECT_EQ(classes().entry(1).size, 125);
    EXPECT_EQ(subClasses().entry(0).size, 100);
    EXPECT_EQ(subClasses().entry(1).size, 100);
    EXPECT_EQ(subClasses().entry(2).size, 150);
    EXPECT_EQ(subClasses().entry(0).detail[1], "");
    EXPECT_EQ(subClasses().entry(2).detail[0], "12");
    EXPECT_EQ(subClasses().entry(2).detail[1], "1");
    const auto& fish = dishes().entry(0);
    EXPECT_EQ(fish.caption, "红烧鱼");
    EXPECT_EQ(fish.detail[1], "11");
    EXPECT_EQ(fish.detail[2], "28.00");
    EXPECT_EQ(fish.detail[3], "1");
    EXPECT_EQ(dishes().entry(1).detail[2], "58") << "a number reads as its text";

    EXPECT_EQ(form->AItemClass, 0);
    EXPECT_EQ(form->AItemChildClass, 0);
    // Item1 marks the selected entry and Default one that has not been selected since the load. An
    // entry that loses the selection turns to Item2, as the tests on taps check.
    EXPECT_EQ(classes().entry(0).itemType, ItemType::Item1);
    EXPECT_EQ(subClasses().entry(0).itemType, ItemType::Item1);
    EXPECT_EQ(classes().entry(1).itemType, ItemType::Default);
}

// The announced count, not the length of the list, sets how many entries are read. Too small a
// count cuts the list short without an error; too large a one fails at the first missing entry but
// keeps what was read before it.
TEST_F(DishTest, CountsDecideHowManyEntriesAreRead) {
    const std::string failed = Box("获取品项失败");
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::vector<QString> classes, subClasses;
        std::vector<std::string> dishes;
    };
    Lists fewer = Kitchen();
    fewer.dishCount = R"("3")";
    Lists more = Kitchen();
    more.dishes.resize(2);
    more.dishCount = R"("5")";
    Lists abc = Kitchen();
    // A count that is no integer reads as 0, so the load succeeds with the "all" tab alone, and
    // the dishes are still read.
    abc.subClassCount = R"("abc")";
    Lists numbers = Kitchen();
    numbers.classCount = "1";
    numbers.subClassCount = "0";
    numbers.dishCount = "2";
    Lists negative = Kitchen();
    // A negative count reads no entries and is no error either.
    negative.dishCount = R"("-1")";
    Lists plus = Kitchen();
    plus.classCount = R"("+2")";
    Lists shortClasses = Kitchen();
    // Classes are read before sub-classes and dishes, so a failure at the fourth class leaves the
    // other two lists empty.
    shortClasses.classCount = R"("4")";
    Lists missing = Kitchen();
    // The second dish lacks its price. The load fails there, and 3001, read before it, stays.
    missing.dishes[1].price.clear();
    // Here the class list is an object whose keys are positions, with "1" written before "0".
    // Entries are taken by key, so 甲 comes first although 乙 stands first in the text.
    const std::string keyed =
        R"({"public_response":{"code":9000},"private_response":{"dishclasscount":2,)"
        R"("dishclasslist":{"1":{"dishclassname":"乙","dishclasscode":"B"},)"
        R"("0":{"dishclassname":"甲","dishclasscode":"A"}},)"
        R"("dishsubclasscount":0,"dishsubclasslist":[],"dishcount":0,"dishlist":[]}})";
    const std::vector<QString> allClasses = {" 全部", " 热菜", " 凉菜", " 汤羹"};
    const std::vector<QString> allSubs = {"全部", "红烧", "清蒸鱼类", "拌菜", "浓汤"};
    // Without a leading " 全部": the "all" entries are added after a complete read, so a failed load
    // shows the bare lists.
    const std::vector<QString> kitchenClasses = {" 热菜", " 凉菜", " 汤羹"};
    const std::vector<QString> kitchenSubs = {"红烧", "清蒸鱼类", "拌菜", "浓汤"};

    // The cases share one form, so the lists of one are still there when the next loads. The empty
    // lists expected after a refused or unreadable reply therefore show that old entries are
    // cleared even when nothing new is read.
    const Case cases[] = {
        {"count below the list",
         ListBody(fewer),
         true,
         allClasses,
         allSubs,
         {"3001", "3002", "3003"}},
        {"count above the list keeps what was read",
         ListBody(more),
         false,
         kitchenClasses,
         kitchenSubs,
         {"3001", "3002"}},
        {"count that is no integer", ListBody(abc), true, allClasses, {"全部"}, kEveryDish},
        {"counts as numbers",
         ListBody(numbers),
         true,
         {" 全部", " 热菜"},
         {"全部"},
         {"3001", "3002"}},
        {"negative count", ListBody(negative), true, allClasses, allSubs, {}},
        {"count with a plus sign",
         ListBody(plus),
         true,
         {" 全部", " 热菜", " 凉菜"},
         allSubs,
         kEveryDish},
        {"class list shorter than its count",
         ListBody(shortClasses),
         false,
         kitchenClasses,
         {},
         {}},
        {"list keyed by positions", keyed, true, {" 全部", " 甲", " 乙"}, {"全部"}, {}},
        {"member missing", ListBody(missing), false, kitchenClasses, kitchenSubs, {"3001"}},
        {"failure code",
         R"({"public_response":{"code":"1001","msg":"x"},"private_response":{"dishclasscount":1}})",
         false,
         {},
         {},
         {}},
        {"not JSON", R"({"public_response":{"code":"9000")", false, {}, {}, {}},
        {"plain text", "Bad Gateway", false, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the log so that the exact match below sees the messages of this case alone.
        test::writeFile(log, "");
        const bool ok = load(c.body);
        EXPECT_EQ(ok, c.ok);
        EXPECT_THAT(Captions(classes()), ElementsAreArray(c.classes));
        EXPECT_THAT(Captions(subClasses()), ElementsAreArray(c.subClasses));
        EXPECT_THAT(Codes(dishes(), false), ElementsAreArray(c.dishes));
        if (c.ok) {
            EXPECT_THAT(messages(), IsEmpty());
            EXPECT_EQ(form->AItemClass, 0);
        } else {
            EXPECT_THAT(messages(), ElementsAre(failed));
            EXPECT_EQ(form->AItemClass, -1);
            EXPECT_EQ(form->AItemChildClass, -1);
        }
    }
}

// ReadDishList fills the lists from the text and returns whether that worked; showList builds on
// it and adds the "all" entries, the selection and the failure message.
TEST_F(DishTest, ReadDishListAddsNoAllEntries) {
    EXPECT_TRUE(form->ReadDishList(ListBody(Kitchen())));
    EXPECT_THAT(Captions(classes()), ElementsAre(" 热菜", " 凉菜", " 汤羹"));
    EXPECT_EQ(subClasses().count(), 4);
    EXPECT_EQ(dishes().count(), 7);
    EXPECT_FALSE(form->ReadDishList(""));
}

TEST_F(DishTest, ClassAndSubClassFilterTheDishes) {
    ASSERT_TRUE(load(ListBody(Kitchen())));
    struct Case {
        const char* name;
        int classRow, subClassRow;
        std::vector<std::string> dishes;
    };
    // With a class alone, a dish shows if its own class matches or if it has no sub-class: class 1
    // gives 3001 and 3002 plus 3004 and 3005, though those two belong to other classes. With a
    // sub-class, that code alone decides, so 3007 shows under 红烧 even while 热菜 is selected. The
    // order matters, because each case starts from the selection the last one left.
    const Case cases[] = {
        {"all and all", 0, 0, kEveryDish},
        {"all and a sub-class, whatever the class", 0, 1, {"3001", "3007"}},
        {"all and another sub-class", 0, 4, {"3006"}},
        {"a class and all, with dishes of no sub-class", 1, 0, {"3001", "3002", "3004", "3005"}},
        {"another class and all", 2, 0, {"3003", "3004", "3005", "3007"}},
        {"a class and one of its sub-classes", 1, 1, {"3001", "3007"}},
        {"a class and its other sub-class", 1, 2, {"3002"}},
        {"back to all", 0, 0, kEveryDish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int previousClass = form->AItemClass;
        const int previousSubClass = form->AItemChildClass;
        form->lst1ClickItem(c.classRow);
        // A tap on a class already puts the sub-class back to row 0, so cases that want "all" do
        // without a second tap and check that reset.
        if (c.subClassRow != 0) {
            form->lst2ClickItem(c.subClassRow);
        }
        EXPECT_THAT(Codes(dishes()), ElementsAreArray(c.dishes));
        EXPECT_EQ(form->AItemClass, c.classRow);
        EXPECT_EQ(form->AItemChildClass, c.subClassRow);
        EXPECT_EQ(classes().entry(c.classRow).itemType, ItemType::Item1);
        EXPECT_EQ(subClasses().entry(c.subClassRow).itemType, ItemType::Item1);
        if (previousClass != c.classRow) {
            EXPECT_EQ(classes().entry(previousClass).itemType, ItemType::Item2);
        }
        if (previousSubClass != c.subClassRow) {
            EXPECT_EQ(subClasses().entry(previousSubClass).itemType, ItemType::Item2);
        }
        for (int row = 0; row < dishes().count(); ++row) {
            // The entry's visible flag and the row hidden in the view must agree; filtering that
            // changed just one would leave the screen and the model apart.
            EXPECT_EQ(form->lst3->isRowHidden(row), !dishes().entry(row).visible) << row;
        }
    }
}

TEST_F(DishTest, OnlyTheSelectedClassesTabsShow) {
    ASSERT_TRUE(load(ListBody(Kitchen())));
    struct Case {
        const char* name;
        int classRow;
        std::vector<QString> tabs;
    };
    const Case cases[] = {
        {"热菜", 1, {"全部", "红烧", "清蒸鱼类"}},
        {"凉菜", 2, {"全部", "拌菜"}},
        {"all again", 0, {"全部", "红烧", "清蒸鱼类", "拌菜", "浓汤"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->lst1ClickItem(c.classRow);
        // The "all" tab stays under whichever class is selected; the others show if detail[1]
        // equals the code of that class.
        EXPECT_THAT(Captions(subClasses(), true), ElementsAreArray(c.tabs));
    }
}

TEST_F(DishTest, TappingTheSelectedClassAgainReturnsToAllWithoutRecomputingTabs) {
    ASSERT_TRUE(load(ListBody(Kitchen())));
    form->lst1ClickItem(1);
    form->lst2ClickItem(1);
    ASSERT_THAT(Codes(dishes()), ElementsAre("3001", "3007"));
    // A marker set by hand: switching to class 1 would hide this tab, so finding it still visible
    // after the tap shows that the tabs were not worked out anew.
    subClasses().setVisible(3, true);  // 拌菜 belongs to another class

    form->lst1ClickItem(1);
    EXPECT_EQ(form->AItemChildClass, 0);
    EXPECT_EQ(subClasses().entry(1).itemType, ItemType::Item2);
    EXPECT_EQ(classes().entry(1).itemType, ItemType::Item1);
    EXPECT_THAT(Codes(dishes()), ElementsAre("3001", "3002", "3004", "3005"));
    EXPECT_TRUE(subClasses().entry(3).visible);
}

TEST_F(DishTest, TapsOnNoEntryOnlyDeselect) {
    ASSERT_TRUE(load(ListBody(Kitchen())));
    form->lst1ClickItem(2);
    // Row -1 stands for a tap beside the entries. The old entry loses its highlight, but
    // AItemClass keeps 2 and the dishes stay filtered by that class.
    form->lst1ClickItem(-1);
    EXPECT_EQ(form->AItemClass, 2);
    EXPECT_EQ(classes().entry(2).itemType, ItemType::Item2);
    EXPECT_THAT(Codes(dishes()), ElementsAre("3003", "3004", "3005", "3007"));
    form->lst2ClickItem(-1);
    EXPECT_EQ(subClasses().entry(0).itemType, ItemType::Item2);
    const std::size_t requests = server.requests().size();
    // Without a dish under the tap no assignment may be sent, which the unchanged request count
    // proves.
    form->lst3ClickItem(-1);
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(DishTest, KeywordSearchesDishNamesOnlyAndCaseSensitively) {
    ASSERT_TRUE(load(ListBody(Kitchen())));
    struct Case {
        const char* name;
        QString keyword;
        std::vector<std::string> dishes;
    };
    const Case cases[] = {
        {"fish from every class", QStringLiteral("鱼"), {"3001", "3002", "3006"}},
        {"upper case", QStringLiteral("Beef"), {"3004"}},
        {"lower case", QStringLiteral("beef"), {"3005"}},
        {"a class name is no dish name", QStringLiteral("热菜"), {}},
        {"codes are not searched", QStringLiteral("3001"), {}},
        {"whole name", QStringLiteral("拌黄瓜"), {"3003"}},
        {"empty shows every dish", QString(), kEveryDish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes sure that setting the keyword below changes the text, also in the case with an
        // empty keyword. It comes before the taps because a search resets the selection they make.
        form->edt_Serch->setText(QStringLiteral("zz"));
        form->lst1ClickItem(1);
        form->lst2ClickItem(2);
        form->edt_Serch->setText(c.keyword);
        EXPECT_THAT(Codes(dishes()), ElementsAreArray(c.dishes));
        // A search goes over the whole menu: it returns both lists to row 0 and brings back the
        // tabs that class 1 had hidden.
        EXPECT_EQ(form->AItemClass, 0);
        EXPECT_EQ(form->AItemChildClass, 0);
        EXPECT_EQ(classes().entry(1).itemType, ItemType::Item2);
        EXPECT_EQ(subClasses().entry(2).itemType, ItemType::Item2);
        EXPECT_THAT(Captions(subClasses(), true),
                    ElementsAre("全部", "红烧", "清蒸鱼类", "拌菜", "浓汤"));
    }
}

// A keyword of Latin letters also finds a Chinese name by its pinyin, initials or whole syllables;
// Latin names are still found by their own letters alone.
TEST_F(DishTest, LatinLettersAlsoFindChineseNamesByTheirPinyin) {
    ASSERT_TRUE(load(ListBody(Kitchen())));
    struct Case {
        const char* name;
        QString keyword;
        std::vector<std::string> dishes;
    };
    // 红烧鱼 reads hong shao yu, so "hsy" finds 3001 by initials and "hongshao" finds it by
    // syllables. Case is ignored for pinyin, as HSQZ shows, but not for Latin names: "b" finds 拌黄瓜
    // and "beef noodles" but not "Beef soup".
    const Case cases[] = {
        {"initials", QStringLiteral("hsy"), {"3001"}},
        {"initials, capitals", QStringLiteral("HSQZ"), {"3007"}},
        {"whole syllables", QStringLiteral("hongshao"), {"3001", "3007"}},
        {"one syllable anywhere", QStringLiteral("yu"), {"3001", "3002", "3006"}},
        {"one letter, and the Latin name that holds it", QStringLiteral("b"), {"3003", "3005"}},
        {"a Latin name by its own letters only", QStringLiteral("Beef"), {"3004"}},
        {"Chinese keywords as before", QStringLiteral("鱼"), {"3001", "3002", "3006"}},
        {"letters with a digit are no pinyin", QStringLiteral("hsy1"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->edt_Serch->setText(c.keyword);
        EXPECT_THAT(Codes(dishes()), ElementsAreArray(c.dishes));
    }
    // A reload reads the new names: none is left over from the old list.
    ASSERT_TRUE(load(ListBody({{{"1", "热菜"}}, {}, {{"4001", "宫保鸡丁", "", "1"}}})));
    form->edt_Serch->setText(QStringLiteral("gbjd"));
    EXPECT_THAT(Codes(dishes()), ElementsAre("4001"));
    form->edt_Serch->setText(QStringLiteral("hsy"));
    EXPECT_THAT(Codes(dishes()), IsEmpty());
}

// Latin names are matched with their case, so a keyboard that capitalised the first letter would
// turn "beef" into "Beef" and find 3004 instead of 3005.
TEST_F(DishTest, TheKeywordBoxAsksTheKeyboardForLettersAsTyped) {
    const Qt::InputMethodHints hints = form->edt_Serch->inputMethodHints();
    EXPECT_TRUE(hints & Qt::ImhNoAutoUppercase);
    EXPECT_TRUE(hints & Qt::ImhNoPredictiveText);
    EXPECT_TRUE(hints & Qt::ImhPreferLatin);
}

TEST_F(DishTest, ClassTapAfterASearchAndATapOnTheBox) {
    ASSERT_TRUE(load(ListBody(Kitchen())));
    form->edt_Serch->setText(QStringLiteral("鱼"));
    form->lst1ClickItem(2);
    EXPECT_THAT(Codes(dishes()), ElementsAre("3003", "3004", "3005", "3007"));
    // A class tap filters the dishes but leaves the keyword in the box, which is what makes the
    // next step possible.
    EXPECT_EQ(form->edt_Serch->text(), QStringLiteral("鱼"));

    // The text does not change here, so the click itself has to repeat the search; it also drops
    // the class selected in between.
    QTest::mouseClick(form->edt_Serch, Qt::LeftButton);
    EXPECT_THAT(Codes(dishes()), ElementsAre("3001", "3002", "3006"));
    EXPECT_EQ(form->AItemClass, 0);

    form->edt_Serch->clear();
    EXPECT_THAT(Codes(dishes()), ElementsAreArray(kEveryDish));
    form->lst1ClickItem(2);
    QTest::mouseClick(form->edt_Serch, Qt::LeftButton);
    EXPECT_EQ(form->AItemClass, 2) << "an empty box does nothing";
    EXPECT_THAT(Codes(dishes()), ElementsAre("3003", "3004", "3005", "3007"));
}

TEST_F(DishTest, ListsLeftByAFailedLoadCanStillBeTappedAndSearched) {
    Lists more = Kitchen();
    more.dishes.resize(2);
    more.dishCount = R"("3")";
    // The load stops at the third of the announced dishes, after 3001 and 3002. Both selections
    // are -1 then, so the first tap has no earlier row to repaint.
    ASSERT_FALSE(load(ListBody(more)));
    // Without the "all" entries, row 0 of each list plays their part.
    form->lst1ClickItem(1);
    // Row 1 is 凉菜 here, to which 拌菜 belongs. 红烧 belongs to 热菜 and shows because it sits in row 0,
    // where the "all" tab would be.
    EXPECT_THAT(Captions(subClasses(), true), ElementsAre("红烧", "拌菜"));
    form->lst2ClickItem(0);
    EXPECT_THAT(Codes(dishes()), ElementsAre("3001"));
    form->edt_Serch->setText(QStringLiteral("鱼"));
    EXPECT_EQ(form->AItemClass, 0);
    EXPECT_THAT(Codes(dishes()), ElementsAre("3001", "3002"));
}

TEST_F(DishTest, FailedLoadRetriesAfterFiveSecondsAndStopsAfterSuccess) {
    server.script({Reply::json(R"({"public_response":{"code":"5001","msg":"忙"}})")});
    form->show();
    ASSERT_TRUE(WaitFor([&] { return !messages().empty(); }));
    EXPECT_THAT(messages(), ElementsAre(Box("获取品项失败")));
    EXPECT_EQ(server.requests().size(), 1u);
    // The timer that started the first load also serves the retry: it goes on running, with 20 ms
    // replaced by 5000.
    EXPECT_TRUE(form->tmr2->isActive());
    EXPECT_EQ(form->tmr2->interval(), 5000);
    EXPECT_EQ(classes().count(), 0);

    // Scripted before the interval is shortened, so that the reply is ready when the retry comes.
    server.script({Reply::json(ListBody(Kitchen()))});
    form->tmr2->setInterval(1);  // instead of waiting the five seconds
    ASSERT_TRUE(WaitFor([&] { return server.requests().size() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return !form->tmr2->isActive(); }));
    // The test had set 1, so 5000 shows that the interval is set again during the second load,
    // even though that one succeeds and stops the timer.
    EXPECT_EQ(form->tmr2->interval(), 5000);
    EXPECT_EQ(dishes().count(), 7);
    EXPECT_EQ(messages().size(), 1u);
}

TEST_F(DishTest, UnreachableServerFailsTheLoad) {
    run.SetRunPara({"c", "tok", "", "app", "key", ClosedPortUrl()});
    EXPECT_FALSE(form->showList());
    EXPECT_THAT(messages(), ElementsAre(Box("获取品项失败")));
}

struct AssignCase {
    const char* name;
    std::string reply;
    std::string message;  // empty: success
};

const std::string kSystemError = "获取品项失败: 系统错误！";

// Texts compare exactly, down to the space after the colon. Truncated JSON and an empty result
// array give the system error. A reason from the server or from the first result follows the
// prefix after a space, even if it is empty. Where there is no reason to quote, the prefix ends at
// the colon. Result codes count as success both as the string "9000" and as the number.
const AssignCase kAssignCases[] = {
    {"assigned", R"({"public_response":{"code":"9000"},"private_response":{"devicedish":[
        {"devicecode":"12","dishcode":"3001","result":"9000"}]}})",
     ""},
    {"only the first result counts", R"({"public_response":{"code":9000},"private_response":{
        "devicedish":[{"result":9000},{"result":"1002","resultmsg":"no"}]}})",
     ""},
    {"reply is no JSON", R"({"public_response":{"code":"9000")", kSystemError},
    {"server refused", R"({"public_response":{"code":"1001","msg":"设备不存在"}})",
     "获取品项失败: 设备不存在"},
    {"server refused with an empty msg", R"({"public_response":{"code":"1001","msg":""}})",
     "获取品项失败: "},
    {"server refused without msg", R"({"public_response":{"code":"1001"}})", "获取品项失败:"},
    {"no results", R"({"public_response":{"code":"9000"},"private_response":{"devicedish":[]}})",
     kSystemError},
    {"dish refused", R"({"public_response":{"code":"9000"},"private_response":{"devicedish":[
        {"result":"1002","resultmsg":"品项已下架"},{"result":"9000"}]}})",
     "获取品项失败: 品项已下架"},
    {"dish refused without reason",
     R"({"public_response":{"code":"9000"},"private_response":{"devicedish":[{"result":"1"}]}})",
     "获取品项失败:"},
    {"no private part", R"({"public_response":{"code":"9000"}})", "获取品项失败:"},
    {"results not an array", R"({"public_response":{"code":"9000"},"private_response":{
        "devicedish":{"0":{"result":"9000"}}}})",
     "获取品项失败:"},
    {"plain text reply", "Service Unavailable", "获取品项失败:"},
};

TEST_F(DishTest, AssignmentOutcomes) {
    for (const AssignCase& c : kAssignCases) {
        SCOPED_TRACE(c.name);
        test::writeFile(log, "");
        std::unique_ptr<TFormDish> f = NewForm();
        showLoaded(*f, ListBody(Kitchen()));
        // The search comes first because it resets the selection; the class tap after it keeps the
        // text. The form then has a keyword, a class and a filtered list, and a refused assignment
        // must leave all three alone.
        f->edt_Serch->setText(QStringLiteral("鱼"));
        f->lst1ClickItem(1);
        const std::vector<std::string> visible = Codes(*f->lst3->entries());

        server.script({Reply::json(c.reply)});
        // Takes the row in the model, not the position among visible tiles; row 0 is 3001.
        f->lst3ClickItem(0);
        const std::string raw = server.lastRequest();
        EXPECT_EQ(Field(raw, "method"), "korvanthel.dishs.setdevicedish");
        EXPECT_EQ(Field(raw, "biz_content"),
                  R"({"devicedish":[{"devicecode":"12","dishcode":"3001"}]})");
        if (c.message.empty()) {
            EXPECT_THAT(messages(), IsEmpty());
            // bState together with the closed form tells the caller that a dish was assigned;
            // after a refusal the form stays open with bState false.
            EXPECT_TRUE(f->bState);
            EXPECT_FALSE(f->isVisible());
        } else {
            EXPECT_THAT(messages(), ElementsAre(Box(c.message)));
            EXPECT_FALSE(f->bState);
            EXPECT_TRUE(f->isVisible());
            EXPECT_EQ(Codes(*f->lst3->entries()), visible);
            EXPECT_EQ(f->AItemClass, 1);
            EXPECT_EQ(f->AItemChildClass, 0);
            EXPECT_EQ(f->edt_Serch->text(), QStringLiteral("鱼"));
        }
    }
}

TEST_F(DishTest, AssignmentWithTheServerUnreachable) {
    showLoaded(*form, ListBody(Kitchen()));
    // Switched after the load, which needs the live server, so that just the assignment fails. Its
    // message ends in a colon, unlike the one for a failed load.
    run.SetRunPara({"c", "tok", "", "app", "key", ClosedPortUrl()});
    form->lst3ClickItem(2);
    EXPECT_THAT(messages(), ElementsAre(Box("获取品项失败:")));
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->bState);
}

TEST_F(DishTest, AssignmentRequestNamesDeviceAndDishCodesOnly) {
    struct Case {
        const char* name;
        QString devicecode;
        int row;
        std::string content;
    };
    // The second case pins the escaping inside biz_content: a/"b must be sent as a\/\"b, with the
    // slash escaped as well as the quote.
    const Case cases[] = {
        {"digits stay strings", QStringLiteral("12"), 6,
         R"({"devicedish":[{"devicecode":"12","dishcode":"3007"}]})"},
        {"slash and quote escaped", QStringLiteral("a/\"b"), 3,
         R"({"devicedish":[{"devicecode":"a\/\"b","dishcode":"3004"}]})"},
    };
    ASSERT_TRUE(load(ListBody(Kitchen())));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->devicecode = c.devicecode;
        // A refusal keeps the form usable, so one loaded form can serve both cases; the test looks
        // at the request alone.
        server.script({Reply::json(R"({"public_response":{"code":"1"}})")});
        form->lst3ClickItem(c.row);
        EXPECT_EQ(Field(server.lastRequest(), "biz_content"), c.content);
    }
}

TEST_F(DishTest, TappedTileAssignsAndEndsTheModalCall) {
    server.script({Reply::json(ListBody(Kitchen())),
                   Reply::json(R"({"public_response":{"code":"9000"},"private_response":{)"
                               R"("devicedish":[{"result":"9000"}]}})")});
    bool tapped = false;
    // Must be set up before showModal, which does not return until the form has closed; the
    // callback runs while the form is up.
    test::whenModalShows<TFormDish>([&](TFormDish& d) {
        ASSERT_TRUE(WaitFor([&] { return d.lst3->entries()->count() == 7; }));
        d.lst3->scrollToTop();
        const QRect tile = d.lst3->visualRect(d.lst3->entries()->index(4));
        // visualRect gives viewport coordinates, so the click goes to the viewport and not to the
        // list around it. Row 4 is 3005.
        QTest::mouseClick(d.lst3->viewport(), Qt::LeftButton, {}, tile.center());
        tapped = true;
    });
    form->showModal();
    // A failed ASSERT in the callback leaves the callback only, so this flag shows whether the tap
    // was really made.
    EXPECT_TRUE(tapped);
    EXPECT_TRUE(form->bState);
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(Field(server.lastRequest(), "biz_content"),
              R"({"devicedish":[{"devicecode":"12","dishcode":"3005"}]})");
    EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(DishTest, BackLeavesWithoutAnAssignment) {
    struct Case {
        const char* name;
        bool waitForLoad;
    };
    const Case cases[] = {{"while the first load is pending", false}, {"after the load", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script({Reply::json(ListBody(Kitchen()))});
        std::unique_ptr<TFormDish> f = NewForm();
        const std::size_t before = server.requests().size();
        test::whenModalShows<TFormDish>([&](TFormDish& d) {
            if (c.waitForLoad) {
                ASSERT_TRUE(WaitFor([&] { return !d.tmr2->isActive(); }));
            }
            // Set to true so that the check after closing proves that the back button clears it,
            // and does not merely find the initial value.
            d.bState = true;
            QTest::mouseClick(d.pnl2, Qt::LeftButton);
        });
        f->showModal();
        EXPECT_FALSE(f->bState);
        EXPECT_FALSE(f->isVisible());
        EXPECT_FALSE(f->tmr2->isActive()) << "no load after the screen has gone";
        const std::size_t after = server.requests().size();
        // In the first case the form may close before its 20 ms timer fires, so no request or one
        // are both allowed.
        EXPECT_LE(after - before, 1u);
        // Longer than those 20 ms: a timer still running after the form has closed would send its
        // request within this wait.
        QTest::qWait(50);
        EXPECT_EQ(server.requests().size(), after);
    }
    EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(DishTest, ReturnAndEscapeLeaveTheCatalogueOpen) {
    showLoaded(*form, ListBody(Kitchen()));
    // The casts give the braced list one element type, which the loop needs. The keys are tried
    // both on the form and in the search box, since the box sees a key first when it has the
    // focus.
    for (QWidget* focus :
         {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(form->edt_Serch)}) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(focus, key);
            // Lets a close that was merely queued by the key take effect before the form is
            // checked.
            QCoreApplication::processEvents();
            EXPECT_TRUE(form->isVisible()) << key;
        }
    }
    EXPECT_FALSE(form->bState);
}

TEST_F(DishTest, TitleIsTheDeviceNameAsItStands) {
    // With automatic detection of the text format a name like this would be drawn as rich text,
    // with the tags gone and the entity decoded. Plain text shows it letter for letter.
    form->DeviceName = QStringLiteral("<img src=\"/dev/zero\"><b>二号位</b>&lt;x&gt;");
    showLoaded(*form, ListBody(Kitchen()));
    EXPECT_EQ(form->pnl1->textFormat(), Qt::PlainText);
    EXPECT_EQ(form->pnl1->text(), form->DeviceName);
}

TEST_F(DishTest, TitleStaysClearOfTheClock) {
    form->DeviceName = QString(60, QChar(0x4F4D));  // sixty times 位
    showLoaded(*form, ListBody(Kitchen()));
    const QString shown = form->pnl1->text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    const double width = QFontMetricsF(form->pnl1->font()).horizontalAdvance(shown);
    // The title is centred on the form, so its right edge lies at half the form's width plus half
    // its own. At 1280 with the clock at 1048 this allows 640 + w / 2 <= 1048, that is 816 pixels
    // of text.
    EXPECT_LE(form->width() / 2.0 + width / 2, form->pnl_time->geometry().left())
        << "the title runs under the clock";
}

// The price label is one line: a price too long for it is drawn smaller, never wrapped.
TEST_F(DishTest, LongPriceStaysOnOneLine) {
    Lists l = Kitchen();
    l.dishes = {{"3001", "红烧鱼", "11", "1", R"("12345678901234567.89")"}};
    showLoaded(*form, ListBody(l));
    QCoreApplication::processEvents();
    const QRect tile = form->lst3->visualRect(form->lst3->model()->index(0, 0));
    ASSERT_FALSE(tile.isEmpty());
    // Pixels are read below at widget coordinates, which presumes a device pixel ratio of 1.
    const QImage shot = form->lst3->viewport()->grab().toImage();
    test::saveScreenshot(*form, QStringLiteral("dish_long_price"));
    // The price label: the lower (entry height - 30) / 2 of the tile above its 10-px gap.
    const int labelHeight = (tile.height() - 30) / 2;
    const int bottom = tile.bottom() - 10;
    int top = -1;
    int last = -1;
    // Finds the first and last rows with a dark pixel; one is enough, hence the break. The columns
    // leave out the edges of the tile, so that a border or the gap beside it is not taken for
    // text.
    for (int y = bottom - labelHeight; y <= bottom; ++y) {
        for (int x = tile.left() + 2; x < tile.right() - 12; ++x) {
            if (qGray(shot.pixel(x, y)) < 100) {
                top = top < 0 ? y : top;
                last = y;
                break;
            }
        }
    }
    ASSERT_GE(top, 0) << "no price drawn";
    // A second line would push the last dark row further down; a single line stays within 34 rows.
    EXPECT_LT(last - top, 34) << "the price takes more than one line";
}

// Makes pictures for people to look at; the test itself checks just that both were saved. The menu
// is large enough to fill the grid.
TEST_F(DishTest, Pictures) {
    Lists l;
    l.classes = {{"1", "热菜"}, {"2", "凉菜"}, {"3", "汤羹"}, {"4", "主食"}, {"5", "酒水饮料"}};
    l.subClasses = {{"11", "1", "红烧"}, {"12", "1", "清蒸"}, {"13", "1", "干锅系列"},
                    {"14", "1", "小炒"}, {"21", "2", "拌菜"}, {"31", "3", "浓汤"}};
    const char* names[] = {"红烧鱼",   "清蒸鲈鱼",   "干锅花菜", "小炒黄牛肉", "红烧肉",
                           "剁椒鱼头", "干锅土豆片", "小炒肉",   "清蒸排骨",   "红烧狮子头",
                           "干锅鸡",   "糖醋里脊",   "宫保鸡丁", "鱼香肉丝",   "水煮鱼",
                           "回锅肉",   "麻婆豆腐",   "酸菜鱼",   "青椒肉丝",   "地三鲜"};
    int i = 0;
    for (const char* name : names) {
        // Deals the dishes out to sub-classes 11 to 14 in turn. Codes run from 5000 to 5019 and
        // prices from 18.00 to 75.00 in steps of 3.
        const std::string sub = "1" + std::to_string(1 + i % 4);
        l.dishes.push_back({std::to_string(5000 + i), name, sub, "1",
                            "\"" + std::to_string(18 + i * 3) + ".00\""});
        ++i;
    }
    l.dishes.push_back({"6001", "拌黄瓜", "21", "2"});
    l.dishes.push_back({"6002", "鱼头豆腐汤", "31", "3"});

    showLoaded(*form, ListBody(l));
    form->lst1ClickItem(1);
    QCoreApplication::processEvents();
    const QString selected = test::saveScreenshot(*form, QStringLiteral("dish_class_selected"));
    EXPECT_FALSE(selected.isEmpty());

    // Leaves the class selected above and searches the whole menu, so 鱼头豆腐汤 from class 3 appears
    // beside the fish dishes of class 1.
    form->edt_Serch->setText(QStringLiteral("鱼"));
    QCoreApplication::processEvents();
    const QString searched = test::saveScreenshot(*form, QStringLiteral("dish_keyword"));
    EXPECT_FALSE(searched.isEmpty());
}

}  // namespace
