/*
 * Drives the station panel TFraGroup with device lists written as JSON text and checks what
 * arrives in its list model, on screen and in the form that a tap opens. Json and List build the
 * text, updateGroup takes it in, and the fixture's helpers read captions, detail texts and item
 * types back. Tiles persist between updates within a test, so the order of update calls is part of
 * what most fixture tests check. The remaining tests cover the text comparison SameText, the width
 * division GroupSplit and the separator TFraCUT. The widget tests need a running QApplication.
 */
#include "ui/uGroup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/json/value.h"
#include "support/screenshot.h"
#include "ui/uCut.h"
#include "ui/uDish.h"
#include "ui/uSkin.h"

namespace {

using plat::widgets::ItemType;
using plat::widgets::ListEntryModel;

// One device of devices_list; every field is a JSON fragment, so a test can give null, a
// number or leave the member out (nullptr).
struct Dev {
    // The one member without a default: {R"("5")"} sets the code alone and takes the other seven
    // values from below.
    const char* code;
    const char* state = R"("1")";
    const char* name = R"("一号保温柜")";
    const char* dishcode = R"("C01")";
    const char* dishname = R"("宫保鸡丁")";
    const char* price = R"("18.00")";
    const char* makecount = R"("3")";
    const char* inventory = R"("7")";
};

// Values are pasted in as they are, so the caller supplies the JSON quotes: "7" gives the number
// 7, R"("7")" the text. The string "null" writes a JSON null, whereas a nullptr drops the member
// altogether; the panel treats these two differently.
std::string Json(const Dev& d) {
    const std::pair<const char*, const char*> members[] = {
        {"devicecode", d.code},     {"devicestate", d.state},       {"devicename", d.name},
        {"dishcode", d.dishcode},   {"dishname", d.dishname},       {"dishprice", d.price},
        {"makecount", d.makecount}, {"inventorycount", d.inventory}};
    std::string out = "{";
    for (const auto& [name, value] : members) {
        if (value != nullptr) {
            // A length above 1 means some member already follows the opening brace. Testing the
            // length and not the position keeps the commas right even when the first members are
            // left out.
            out += (out.size() > 1 ? ",\"" : "\"") + std::string(name) + "\":" + value;
        }
    }
    return out + "}";
}

// Order and duplicate codes are passed on unchanged, because several tests depend on them.
std::string List(std::initializer_list<Dev> devices) {
    std::string out = "[";
    for (const Dev& d : devices) {
        out += out.size() > 1 ? "," : "";
        out += Json(d);
    }
    return out + "]";
}

// GoogleTest builds a new fixture for each TEST_F, so a test starts with its own panel. Loops
// inside a test share that panel and must allow for tiles left by the previous round.
class GroupTest : public ::testing::Test {
protected:
    // This is the panel's live model, not a copy: a change made through it is what the next update
    // finds.
    ListEntryModel& tiles() { return *panel.lst1->entries(); }
    const plat::widgets::ListEntry& tile(int row) { return tiles().entry(row); }
    // The index runs from 0 to 6: code, device name, dish code, dish name, price, make count,
    // inventory count.
    QString detail(int row, int which) { return tile(row).detail[static_cast<size_t>(which)]; }

    QStringList captions() {
        QStringList out;
        for (int row = 0; row < tiles().count(); ++row) {
            out << tile(row).caption;
        }
        return out;
    }

    // Group code and name stay fixed here, so that only the devices vary; tests about the code or
    // name call updateGroup themselves.
    void update(const std::string& devices) {
        panel.updateGroup(QStringLiteral("G1"), QStringLiteral("热菜区"), devices);
    }

    // Looks the label up by object name and gives null if there is none, hence the ASSERT_NE in
    // tests that start from it.
    QLabel* caption() { return panel.img1->findChild<QLabel*>(QStringLiteral("caption")); }

    TFraGroup panel;
};

TEST_F(GroupTest, CodesBelowOneGetNoTile) {
    // Covers zero, negatives, non-digits, empty text, trailing characters and a number too large
    // for 64 bits. A code must read completely as a number of at least 1.
    const char* const invalid[] = {R"("0")",
                                   R"("-2")",
                                   R"("abc")",
                                   R"("")",
                                   R"("1x")",
                                   R"("-0")",
                                   R"("99999999999999999999")"};
    for (const char* code : invalid) {
        SCOPED_TRACE(code);
        // The bad code stands between two good ones, which shows that it is skipped without
        // stopping the devices after it.
        update(List({{R"("5")"}, {code}, {R"("6")"}}));
        EXPECT_EQ(captions(), QStringList({"5", "6"}));
        // With no valid code left, tiles 5 and 6 from the update above must go as well.
        update(List({{code}, {R"("0")"}}));
        EXPECT_EQ(tiles().count(), 0);
    }
}

TEST_F(GroupTest, CodesAreTextsButNumbersAreReadToo) {
    // Codes are compared as text once they pass the number check, so "1" and "01" are two devices,
    // and "+3" keeps its sign. The unquoted 7 becomes the caption "7".
    update(List({{R"("1")"}, {R"("01")"}, {"7"}, {R"("+3")"}}));
    EXPECT_EQ(captions(), QStringList({"1", "01", "7", "+3"}));
}

TEST_F(GroupTest, StateDecidesTheLayoutOnlyWhenItChanges) {
    struct Row {
        const char* name;
        // The states are sent one after another to the same device, so the last one is judged
        // against the tile the earlier ones left.
        std::vector<const char*> states;
        ItemType expected;
    };
    // The same empty state gives two results: on a new tile it is no change and the type stays
    // Default, but after "1" it is a change to something other than "1", so the tile becomes
    // Item2.
    const Row rows[] = {
        {"NewWithEmptyStateStaysDefault", {R"("")"}, ItemType::Default},
        {"OneIsOnline", {R"("1")"}, ItemType::Item1},
        {"ZeroIsOffline", {R"("0")"}, ItemType::Item2},
        {"TwoIsOffline", {R"("2")"}, ItemType::Item2},
        {"AnyTextIsOffline", {R"("x")"}, ItemType::Item2},
        {"NumberOneIsOnline", {"1"}, ItemType::Item1},
        {"EmptyAfterOnlineIsOffline", {R"("1")", R"("")"}, ItemType::Item2},
        {"BackOnline", {R"("")", R"("0")", R"("1")"}, ItemType::Item1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the tile of the previous row. Otherwise its last state would carry over and the
        // first state here might count as unchanged.
        update("[]");
        for (const char* state : row.states) {
            update(List({{.code = R"("4")", .state = state}}));
        }
        ASSERT_EQ(tiles().count(), 1);
        EXPECT_EQ(tile(0).itemType, row.expected);
    }

    // An unchanged state leaves the type alone, whatever it is.
    update(List({{.code = R"("4")", .state = R"("1")"}}));
    // Item2 contradicts state "1", so it survives the next update only if an unchanged state
    // really skips the type.
    tiles().setItemType(0, ItemType::Item2);
    update(List({{.code = R"("4")", .state = R"("1")"}}));
    EXPECT_EQ(tile(0).itemType, ItemType::Item2);
}

TEST_F(GroupTest, PriceText) {
    // A JSON null and the text "null" both give the fixed text "0:00", while the number 0 and an
    // empty text are shown as they came.
    const std::pair<const char*, const char*> rows[] = {
        {"null", "¥ : 0:00"},
        {R"("null")", "¥ : 0:00"},
        {R"("18.00")", "¥ : 18.00"},
        {"12.5", "¥ : 12.5"},
        {"0", "¥ : 0"},
        {R"("")", "¥ : "},
    };
    for (const auto& [price, expected] : rows) {
        SCOPED_TRACE(price);
        update(List({{.code = R"("1")", .price = price}}));
        EXPECT_EQ(detail(0, 4), QString::fromUtf8(expected));
    }
    // Pins the sign to U+00A5, since the full-width yen sign U+FFE5 looks much the same in source
    // text.
    EXPECT_EQ(detail(0, 4).at(0), QChar(0x00A5));
}

TEST_F(GroupTest, NullMakeCountKeepsTheLastCount) {
    update(List({{.code = R"("1")", .makecount = "null"}}));
    // A new tile has no earlier count to keep, so null leaves the text empty.
    EXPECT_EQ(detail(0, 5), QString());
    update(List({{.code = R"("1")", .makecount = "12"}}));
    EXPECT_EQ(detail(0, 5), QStringLiteral("12"));
    update(List({{.code = R"("1")", .makecount = "null"}}));
    EXPECT_EQ(detail(0, 5), QStringLiteral("12"));
    // Zero is a real count and replaces the 12; only null means "leave it".
    update(List({{.code = R"("1")", .makecount = R"("0")"}}));
    EXPECT_EQ(detail(0, 5), QStringLiteral("0"));
}

TEST_F(GroupTest, WritesEveryFieldOfATile) {
    update(List({{.code = R"("1")",
                  .state = R"("1")",
                  .name = R"("二号机")",
                  .dishcode = R"("D9")",
                  .dishname = R"("水煮鱼")",
                  .price = R"("38.50")",
                  .makecount = "4",
                  .inventory = R"("11")"}}));
    ASSERT_EQ(tiles().count(), 1);
    EXPECT_EQ(tile(0).caption, QStringLiteral("1"));
    // The seven texts all differ, so two fields written to each other's place cannot pass.
    const QString expected[] = {"1", "二号机", "D9", "水煮鱼", QStringLiteral("¥ : 38.50"),
                                "4", "11"};
    for (int which = 0; which < 7; ++which) {
        EXPECT_EQ(detail(0, which), expected[which]) << "Detail" << which;
    }
}

TEST_F(GroupTest, ValuesWithoutDevicesRemoveEveryTile) {
    // Text such as kaputt counts as "no devices" and clears the list. The broken texts of the next
    // test, which begin with a bracket or brace, leave the tiles alone.
    const char* const rows[] = {"[]", "null", "kaputt", "42", " \"text\" "};
    for (const char* devices : rows) {
        SCOPED_TRACE(devices);
        update(List({{R"("1")"}, {R"("2")"}}));
        ASSERT_EQ(tiles().count(), 2);
        update(devices);
        EXPECT_EQ(tiles().count(), 0);
    }
}

TEST_F(GroupTest, BrokenJsonKeepsTheTilesButTakesCodeAndName) {
    const std::string rows[] = {R"([{"devicecode":"1")", "[{]", R"(["a" "b"])", "{"};
    for (const std::string& devices : rows) {
        SCOPED_TRACE(devices);
        panel.updateGroup(QStringLiteral("G1"), QStringLiteral("热菜区"),
                          List({{.code = R"("1")", .name = R"("甲")"}}));
        // Code and name both change along with the broken list, which shows they are taken over
        // although no device is. The call must not throw either, unlike the one with a missing
        // member further down.
        panel.updateGroup(QStringLiteral("G2"), QStringLiteral("凉菜区"), devices);
        EXPECT_EQ(panel.groupcpde, QStringLiteral("G2"));
        EXPECT_EQ(panel.groupName, QStringLiteral("凉菜区"));
        EXPECT_EQ(caption()->text(), QStringLiteral("凉菜区"));
        ASSERT_EQ(captions(), QStringList({"1"}));
        EXPECT_EQ(detail(0, 1), QStringLiteral("甲"));
    }
}

TEST_F(GroupTest, DuplicateCodeGivesOneTileAndTheSecondWins) {
    // The third device finds the tile made by the first: 乙 replaces 甲, its null count leaves the 2
    // standing, and the tile keeps its place ahead of device 2.
    update(List({{.code = R"("1")", .name = R"("甲")", .makecount = "2"},
                 {.code = R"("2")"},
                 {.code = R"("1")", .name = R"("乙")", .makecount = "null"}}));
    ASSERT_EQ(captions(), QStringList({"1", "2"}));
    EXPECT_EQ(detail(0, 1), QStringLiteral("乙"));
    EXPECT_EQ(detail(0, 5), QStringLiteral("2"));
}

TEST_F(GroupTest, TilesKeepTheirOrderAndNewOnesJoinAtTheEnd) {
    update(List({{R"("1")"}, {R"("2")"}, {R"("3")"}}));
    // From 1 2 3, device 2 is missing and goes, 1 and 3 stay in their old order, and 4 is appended
    // although it comes first in the list.
    update(List({{.code = R"("4")"}, {.code = R"("1")", .name = R"("改名")"}, {.code = R"("3")"}}));
    EXPECT_EQ(captions(), QStringList({"1", "3", "4"}));
    EXPECT_EQ(detail(0, 1), QStringLiteral("改名"));
}

TEST_F(GroupTest, MissingMemberRaisesAndRemovesNothing) {
    update(List({{R"("1")"}, {R"("3")"}}));
    // Fields are written one by one, so an error leaves a partial result. Device 1 is updated in
    // full; device 2 gets a tile, its name and dish code, then raises at the missing dish name;
    // device 5 is never reached.
    const std::string devices =
        List({{.code = R"("1")", .name = R"("新名")"},
              {.code = R"("2")", .name = R"("半个")", .dishcode = R"("C2")", .dishname = nullptr},
              {.code = R"("5")"}});
    EXPECT_THROW(update(devices), plat::JsonError);
    // Tile 3 is still there although the list no longer names it, because removal comes only after
    // all devices have been read.
    ASSERT_EQ(captions(), QStringList({"1", "3", "2"}));
    EXPECT_EQ(detail(0, 1), QStringLiteral("新名"));
    EXPECT_EQ(detail(2, 1), QStringLiteral("半个"));
    EXPECT_EQ(detail(2, 2), QStringLiteral("C2"));
    EXPECT_EQ(detail(2, 3), QString());

    // A device that is no object has no code: nothing is appended for it.
    EXPECT_THROW(update(R"([{"devicecode":"1"}])"), plat::JsonError);
    EXPECT_THROW(update("[null]"), plat::JsonError);
    EXPECT_THROW(update("[\"7\"]"), plat::JsonError);
    EXPECT_EQ(captions(), QStringList({"1", "3", "2"}));

    // The next complete update fills or removes what the broken one left.
    update(List({{R"("2")"}}));
    EXPECT_EQ(captions(), QStringList({"2"}));
    EXPECT_EQ(detail(0, 3), QStringLiteral("宫保鸡丁"));
}

TEST_F(GroupTest, CaptionFollowsTheNameOnlyWhenItDiffers) {
    ASSERT_NE(caption(), nullptr);
    EXPECT_EQ(caption()->text(), QStringLiteral("保温台A"));
    // No name has been set yet, so an empty one is no change and the caption the panel was built
    // with stays.
    panel.updateGroup(QStringLiteral("G1"), QString(), "[]");
    EXPECT_EQ(caption()->text(), QStringLiteral("保温台A"));
    panel.updateGroup(QStringLiteral("G1"), QStringLiteral("面点区"), "[]");
    EXPECT_EQ(caption()->text(), QStringLiteral("面点区"));

    // The marker is put in behind the panel's back: it survives an update with the same name, and
    // would be overwritten if the label were set each time.
    caption()->setText(QStringLiteral("marker"));
    panel.updateGroup(QStringLiteral("G1"), QStringLiteral("面点区"), "[]");
    EXPECT_EQ(caption()->text(), QStringLiteral("marker"));

    // Now the empty name differs from 面点区, so this time it does clear the caption.
    panel.updateGroup(QStringLiteral("G1"), QString(), "[]");
    EXPECT_EQ(caption()->text(), QString());
    EXPECT_EQ(panel.groupName, QString());
}

TEST_F(GroupTest, StationNameIsShownAsItStands) {
    const QString name = QStringLiteral("<font color=\"#ff0000\">红</font>&lt;x&gt;");
    panel.resize(250, 680);
    panel.show();
    panel.updateGroup(QStringLiteral("G1"), name, "[]");
    ASSERT_NE(caption(), nullptr);
    EXPECT_EQ(caption()->textFormat(), Qt::PlainText);
    EXPECT_EQ(caption()->text(), name);
    // The text format alone does not prove what is drawn, so the label is rendered too. Read as
    // rich text, the name would show 红 in pure red.
    const QImage shot = caption()->grab().toImage();
    int red = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The bounds are loose so that softened glyph edges would count as red too; each
            // matching pixel adds 1.
            red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    }
    EXPECT_EQ(red, 0) << "the name's markup turned its text red";
}

TEST_F(GroupTest, UnchangedRefreshWritesOnlyTheFixedZeroPrice) {
    const std::string devices =
        List({{.code = R"("1")"}, {.code = R"("2")", .price = "null"}, {.code = R"("3")"}});
    update(devices);
    // The spies are attached after the first update, so the signals from building the tiles are
    // not counted.
    QSignalSpy changed(&tiles(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&tiles(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&tiles(), &QAbstractItemModel::rowsRemoved);
    update(devices);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    // Arguments 0 and 2 of dataChanged are the top left index and the list of roles. The one
    // signal belongs to row 1, device 2, whose null price is written again on each refresh.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>({plat::widgets::Detail4Role}));
}

// A device found as the last refresh left it is not read again; tiles edited since, or moved, must
// still come out as reading every device would make them.
TEST_F(GroupTest, TilesChangedSinceTheLastRefreshAreBroughtInLine) {
    struct Case {
        const char* name;
        // Changes the model directly between two refreshes, without the panel being told.
        std::function<void(ListEntryModel&)> edit;
        QStringList captions;
        QStringList names;
    };
    // Expected orders follow from tiles keeping their place and missing ones joining at the end:
    // removing row 0 from 1 2 3 leaves 2 3, and the refresh appends device 1 again, giving 2 3 1.
    const Case cases[] = {
        {"DetailWritten",
         [](ListEntryModel& m) { m.setDetail(1, 1, "x"); },
         {"1", "2", "3"},
         {"甲", "乙", "丙"}},
        {"FirstRowRemoved",
         [](ListEntryModel& m) { m.remove(0); },
         {"2", "3", "1"},
         {"乙", "丙", "甲"}},
        {"RowInsertedInFront",
         [](ListEntryModel& m) {
             plat::widgets::ListEntry e;
             // No device has code 9, so the refresh must remove this row and find the other three
             // one row further down than before.
             e.caption = "9";
             m.insert(0, e);
         },
         {"1", "2", "3"},
         {"甲", "乙", "丙"}},
        // The untouched row 2 is no longer the first captioned 3: device 3 goes to row 0.
        {"EarlierRowTakesALaterCode",
         [](ListEntryModel& m) { m.setCaption(0, "3"); },
         {"3", "2", "3", "1"},
         {"丙", "乙", "丙", "甲"}},
        {"Cleared", [](ListEntryModel& m) { m.clear(); }, {"1", "2", "3"}, {"甲", "乙", "丙"}},
    };
    const std::string devices = List({{.code = R"("1")", .name = R"("甲")", .price = "null"},
                                      {.code = R"("2")", .name = R"("乙")"},
                                      {.code = R"("3")", .name = R"("丙")"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from no tiles, because the order left by the previous case, such as 2 3 1, would
        // otherwise persist.
        update("[]");
        update(devices);
        // The repeat makes the last refresh before the edit an unchanged one, after which tiles
        // may be passed over.
        update(devices);
        c.edit(tiles());
        update(devices);
        EXPECT_EQ(captions(), c.captions);
        QStringList names;
        for (int row = 0; row < tiles().count(); ++row) {
            names << detail(row, 1);
        }
        EXPECT_EQ(names, c.names);
    }
}

// SameText decides whether a tile's text is written: it must agree with converting first.
TEST(SameText, AgreesWithConvertingFirst) {
    // Well-formed and malformed UTF-8 both matter, as malformed bytes are replaced during
    // conversion and a leading byte order mark is dropped. Comparing raw bytes would get these
    // wrong.
    const std::string texts[] = {
        "",
        "12",
        "宫保鸡丁",
        "¥ : 18.00",
        "\xF0\x9F\x98\x80 x",  // beyond the first plane: a surrogate pair
        "\xEF\xBB\xBF"
        "bom",            // leading byte order mark
        "a\xEF\xBB\xBF",  // one inside the text
        std::string("nul\0x", 5),
        "\xC0\xAF",          // overlong
        "\xE0\x80\xAF",      // overlong in three bytes
        "\xED\xA0\x80",      // a surrogate's code point
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xE5\xAE",          // cut short
        "ab\xE5",            // cut short at the end
        "\x80",              // a continuation byte alone
        "\xFF",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // The size is passed explicitly, since the text with the embedded NUL is five bytes long
        // and would otherwise end after "nul".
        const QString converted =
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        EXPECT_TRUE(SameText(converted, text));
        EXPECT_FALSE(SameText(converted + QLatin1Char('x'), text));
        // An empty text has no character to cut off or alter.
        if (!converted.isEmpty()) {
            EXPECT_FALSE(SameText(converted.chopped(1), text));
            QString other = converted;
            // Flipping the lowest bit keeps the length and changes only the first unit: "12"
            // becomes "02".
            other[0] = QChar(static_cast<char16_t>(other[0].unicode() ^ 1));
            EXPECT_FALSE(SameText(other, text));
        }
    }
}

TEST(GroupSplit, DividesTheListWidth) {
    // The width is divided 13 to 10: 230 gives 130 and 100, and a width of 0 gives two zeros.
    // Results are not rounded to whole pixels.
    const std::pair<double, TGroupSplit> rows[] = {
        {230, {130, 100}}, {390, {390.0 * 13 / 23, 390.0 * 10 / 23}}, {0, {0, 0}}};
    for (const auto& [width, split] : rows) {
        SCOPED_TRACE(width);
        EXPECT_DOUBLE_EQ(GroupSplit(width).textBlock, split.textBlock);
        EXPECT_DOUBLE_EQ(GroupSplit(width).makeCount, split.makeCount);
    }
    // Literal numbers check the division independently of the fractions used above.
    EXPECT_NEAR(GroupSplit(390).textBlock, 220.43, 0.005);
    EXPECT_NEAR(GroupSplit(390).makeCount, 169.57, 0.005);
}

TEST_F(GroupTest, ShowLaysOutFromTheLiveSize) {
    struct Row {
        int w;
        int h;
        QRect list;
        double textBlock;
        double makeCount;
    };
    // The list keeps 10 free at the left, right and bottom and starts at 80: for 410 x 1000 that
    // is 410 - 20 = 390 wide and 1000 - 80 - 10 = 910 high.
    const Row rows[] = {
        {250, 680, {10, 80, 230, 590}, 130, 100},
        {410, 1000, {10, 80, 390, 910}, 390.0 * 13 / 23, 390.0 * 10 / 23},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.w);
        // The size is set before show, which is called again in the second round although the
        // panel is already visible.
        panel.resize(row.w, row.h);
        panel.show();
        EXPECT_TRUE(panel.isVisible());
        EXPECT_EQ(panel.img1->geometry(), QRect(0, 0, row.w, row.h));
        EXPECT_EQ(panel.lst1->geometry(), row.list);
        // Both layouts are looked up by object name, because each holds its own widths and one
        // left behind would draw its tiles with the old division.
        for (const char* layout : {"sknfmxtmdsgnrpnl1", "sknfmxtmdsgnrpnl2"}) {
            SCOPED_TRACE(layout);
            const QObject* d = panel.lst1->findChild<QStyledItemDelegate*>(layout);
            ASSERT_NE(d, nullptr);
            EXPECT_DOUBLE_EQ(d->property("textBlockWidth").toDouble(), row.textBlock);
            EXPECT_DOUBLE_EQ(d->property("makeCountWidth").toDouble(), row.makeCount);
        }

        // The band keeps its depth and slopes however the card is stretched.
        const QImage card = panel.grab().toImage();
        const QColor blue = QColor::fromRgba(0xFF1C72C9);
        EXPECT_EQ(card.pixelColor(6, 20), blue);
        // In the middle the band ends between 43 and 50. Near both sides it still reaches 58, yet
        // at x = 30 that height is already white, so its lower edge slopes.
        EXPECT_EQ(card.pixelColor(row.w / 2, 43), blue);
        EXPECT_EQ(card.pixelColor(row.w / 2, 50), Qt::white);
        EXPECT_EQ(card.pixelColor(3, 58), blue);
        EXPECT_EQ(card.pixelColor(row.w - 4, 58), blue);
        EXPECT_EQ(card.pixelColor(30, 58), Qt::white);
        EXPECT_EQ(card.pixelColor(row.w / 2, row.h - 5), Qt::white);
        // The outline stays one pixel wide.
        EXPECT_EQ(card.pixelColor(0, row.h / 2), blue);
        EXPECT_EQ(card.pixelColor(row.w - 1, row.h / 2), blue);
        EXPECT_EQ(card.pixelColor(1, row.h / 2), Qt::white);
        EXPECT_EQ(card.pixelColor(row.w - 2, row.h / 2), Qt::white);
    }
}

// Paints one tile of the given state through the list's own delegates.
QImage PaintTile(TFraGroup& panel, const char* state) {
    panel.resize(250, 680);
    panel.show();
    panel.updateGroup(QStringLiteral("G1"), QString(),
                      List({{.code = R"("1")", .state = state, .name = R"("一号保温柜")"}}));
    // At a panel width of 250 the list is 230 wide, so the image matches one tile.
    QImage image(230, 180, QImage::Format_ARGB32);
    // Starting transparent means that a spot the delegate leaves unpainted cannot pass for white.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 230, 180);
    panel.lst1->itemDelegate()->paint(&painter, option, panel.lst1->entries()->index(0));
    return image;
}

TEST(GroupTiles, EachStateHasItsColours) {
    struct Row {
        const char* state;
        QColor header;
        QColor strip;
    };
    // The online band is the brand blue at opacity 150 over the white tile.
    const QColor translucentBlue(0x1C + (255 - 0x1C) * 105 / 255, 0x72 + (255 - 0x72) * 105 / 255,
                                 0xC9 + (255 - 0xC9) * 105 / 255);
    const Row rows[] = {
        {R"("")", translucentBlue, QColor::fromRgba(0xFFEFEFEF)},
        {R"("1")", translucentBlue, QColor::fromRgba(0xFFEFEFEF)},
        {R"("0")", Qt::red, Qt::red},
    };
    const QColor line = QColor::fromRgba(0xFFDDDDDD);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        // A new panel per row makes each state meet a new tile; an empty state on a tile that was
        // online would be drawn as offline.
        TFraGroup panel;
        const QImage tile = PaintTile(panel, row.state);
        const QColor header = tile.pixelColor(185, 20);
        // The expected blend is computed in whole numbers, so one step of rounding is allowed. For
        // red: 28 + 227 * 105 / 255 = 121, where 105 is 255 - 150.
        EXPECT_NEAR(header.red(), row.header.red(), 1);
        EXPECT_NEAR(header.green(), row.header.green(), 1);
        EXPECT_NEAR(header.blue(), row.header.blue(), 1);
        EXPECT_EQ(tile.pixelColor(100, 0), line);
        EXPECT_EQ(tile.pixelColor(0, 90), line);
        EXPECT_EQ(tile.pixelColor(229, 90), line);
        EXPECT_EQ(tile.pixelColor(120, 90), Qt::white);
        // Going down column 20, the coloured strip is followed by a line at 170 and by white at
        // 176.
        EXPECT_EQ(tile.pixelColor(20, 155), row.strip);
        EXPECT_EQ(tile.pixelColor(20, 170), line);
        EXPECT_EQ(tile.pixelColor(20, 176), Qt::white);
        // The three dots sit 10 from the right edge, vertically centred.
        EXPECT_EQ(tile.pixelColor(230 - 10 - 15, 20), Qt::white);
    }
}

TEST_F(GroupTest, TapOpensTheCatalogueForThatDevice) {
    panel.resize(250, 680);
    panel.show();
    update(
        List({{.code = R"("1")", .name = R"("甲")"}, {.code = R"("8")", .name = R"("八号机")"}}));

    QString code;
    QString name;
    bool opened = false;
    // The click does not return while the form is open, so the checks are queued beforehand and
    // run from the form's own event loop.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dish = qobject_cast<TFormDish*>(w); dish != nullptr && dish->isVisible()) {
                opened = true;
                // Copied out now, because the form no longer exists once the click returns.
                code = dish->devicecode;
                name = dish->DeviceName;
                // A refresh during the modal call may take the tile away.
                update("[]");
                // Ends the modal call; without it the click below would never return.
                dish->close();
            }
        }
    });
    // The second tile is tapped so that a handler which took the first one would fail. visualRect
    // is in viewport coordinates, which is why the click goes to the viewport.
    const QRect second = panel.lst1->visualRect(tiles().index(1));
    ASSERT_FALSE(second.isEmpty());
    QTest::mouseClick(panel.lst1->viewport(), Qt::LeftButton, {}, second.center());

    EXPECT_TRUE(opened);
    EXPECT_EQ(code, QStringLiteral("8"));
    EXPECT_EQ(name, QStringLiteral("八号机"));
    EXPECT_EQ(tiles().count(), 0);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<TFormDish*>(w), nullptr) << "the catalogue is freed";
    }
}

TEST_F(GroupTest, PanelPicture) {
    panel.resize(250, 680);
    panel.show();
    // The devices cover the three states, missing price and count, and names, dishes and counts
    // long enough to strain the layout.
    panel.updateGroup(QStringLiteral("G1"), QStringLiteral("热菜保温台"),
                      List({{.code = R"("1")",
                             .state = R"("1")",
                             .name = R"("一号保温柜")",
                             .dishname = R"("宫保鸡丁")",
                             .price = R"("18.00")",
                             .makecount = "12"},
                            {.code = R"("2")",
                             .state = R"("0")",
                             .name = R"("二号保温柜（检修中）很长的名字")",
                             .dishname = R"("鱼香肉丝盖浇饭加大份")",
                             .price = "null",
                             .makecount = "null"},
                            {.code = R"("3")",
                             .state = R"("")",
                             .name = R"("三号保温柜")",
                             .dishname = R"("红烧肉")",
                             .price = "26",
                             .makecount = R"("5")"},
                            {.code = R"("4")",
                             .state = R"("1")",
                             .name = R"("四号保温柜")",
                             .dishname = R"("鱼香肉丝盖浇饭加大份外加一个荷包蛋和例汤")",
                             .price = R"("128.00")",
                             .makecount = R"("12345")"}}));
    QApplication::processEvents();
    // Only a non-empty result is required; the picture itself is not compared with anything.
    EXPECT_FALSE(test::saveScreenshot(panel, QStringLiteral("group_250x680")).isEmpty());
    panel.resize(250, 860);
    panel.show();
    QApplication::processEvents();
    EXPECT_FALSE(test::saveScreenshot(panel, QStringLiteral("group_250x860")).isEmpty());
    panel.resize(410, 1000);
    panel.show();
    QApplication::processEvents();
    EXPECT_FALSE(test::saveScreenshot(panel, QStringLiteral("group_410x1000")).isEmpty());
}

TEST(Cut, PictureFillsTheSeparator) {
    QWidget board;
    // The board's grey differs from both the white and the line colour, so places the picture does
    // not cover can be told apart.
    board.setAutoFillBackground(true);
    QPalette palette = board.palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(0xFFF2F2F2));
    board.setPalette(palette);
    board.resize(60, 680);
    // Must be declared after board: as a later local it is destroyed first and leaves its parent.
    // The other way round, board would delete a child that lives on the stack.
    TFraCUT cut;
    EXPECT_EQ(cut.size(), QSize(60, 521));
    EXPECT_EQ(cut.img1->geometry(), cut.rect());
    cut.setParent(&board);
    cut.setGeometry(0, 0, 60, 680);
    board.show();
    QApplication::processEvents();
    EXPECT_EQ(cut.img1->geometry(), QRect(0, 0, 60, 680));

    // The 30 x 480 picture is centred unscaled: its line runs from 100 to 580 only.
    const QImage image = board.grab().toImage();
    const QColor line = QColor::fromRgba(0xFFDDDDDD);
    EXPECT_EQ(image.pixelColor(30, 120), line);
    EXPECT_EQ(image.pixelColor(30, 560), line);
    // The picture starts at (680 - 480) / 2 = 100, so the board shows through at 60.
    EXPECT_EQ(image.pixelColor(30, 60), QColor::fromRgba(0xFFF2F2F2));
    // The line is interrupted around the middle, 680 / 2 = 340, and is back at 354.
    EXPECT_EQ(image.pixelColor(30, 340), Qt::white);
    EXPECT_EQ(image.pixelColor(30, 354), line);
    test::saveScreenshot(board, QStringLiteral("cut_60x680"));
}

}  // namespace
