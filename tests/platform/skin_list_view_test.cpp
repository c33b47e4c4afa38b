/*
 * Drives a list model and the touch-friendly view that shows it. The model tests write entries and
 * compare the signals, revision numbers and lookups that follow, the lookups against a plain scan.
 * The view tests share a fixture that sizes and shows a 400 by 600 list, feeds it mouse or touch
 * events at fixed viewport points, and waits for the scroller to come to rest before looking at
 * the result. Most expected rows and positions follow from entries 180 pixels tall, so a change to
 * those sizes in the fixture shifts the numbers in the case tables.
 */
#include "platform/widgets/skin_list_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QGestureRecognizer>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPointingDevice>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Failure messages and test names show a row's name instead of its bytes.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case structs. The constraint keeps it off types without a name member.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

using plat::widgets::ItemType;
using plat::widgets::ListEntry;
using plat::widgets::ListEntryModel;
using plat::widgets::SkinListView;
namespace role = plat::widgets;

ListEntry Named(const QString& caption, bool visible = true) {
    ListEntry e;
    e.caption = caption;
    e.visible = visible;
    return e;
}

// The rule findCaption must keep, by brute force.
int NaiveFind(const ListEntryModel& m, const QString& caption) {
    // Scanning upwards makes the lowest row win among equal captions, which is what findCaption
    // has to give for duplicates.
    for (int row = 0; row < m.count(); ++row) {
        if (m.entry(row).caption == caption) {
            return row;
        }
    }
    return -1;
}

// ---- model ----

struct SetterCase {
    // Becomes part of the googletest test name, so it may hold only letters, digits and
    // underscores, and must be unique within its suite.
    const char* name;
    // Compared as an ordered list with the roles in the signal, so the order counts as well as the
    // content.
    QList<int> roles;
    // Writes the field of row 0: its current value when same, else a new one.
    std::function<bool(ListEntryModel&, bool same)> write;
};

class SetterTest : public ::testing::TestWithParam<SetterCase> {};

TEST_P(SetterTest, SignalsOnlyARealChange) {
    ListEntryModel m;
    ListEntry e = Named("a");
    e.detail = {"d0", "d1", "d2", "d3", "d4", "d5", "d6"};
    e.size = 40;
    m.append(e);
    // A second row lets the test notice a signal whose range reaches beyond row 0.
    m.append(Named("b"));
    QSignalSpy spy(&m, &QAbstractItemModel::dataChanged);

    // The unchanged write goes first, while the spy is still empty, so a needless signal can't
    // hide behind the real one.
    EXPECT_FALSE(GetParam().write(m, true));
    EXPECT_EQ(spy.count(), 0);

    EXPECT_TRUE(GetParam().write(m, false));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<QModelIndex>(), m.index(0));
    EXPECT_EQ(spy[0][1].value<QModelIndex>(), m.index(0));
    EXPECT_EQ(spy[0][2].value<QList<int>>(), GetParam().roles);

    // The new value sticks: writing it again is no change.
    EXPECT_FALSE(GetParam().write(m, true));
    EXPECT_EQ(spy.count(), 1);
}

// Written in place of the old text, it reads as QString::fromUtf8 reads the bytes, whatever the
// old text was: shorter, longer, or shared with a copy that must keep it.
TEST(SetDetailUtf8Test, ReadsAsFromUtf8OverAnyOldText) {
    const std::string inputs[] = {
        "",
        "ok",
        "保温台12号",
        "\xEF\xBB\xBF"
        "abc",
        "a\xFFz",
        "\xC0\xAFx",
        "\xED\xA0\x80y",
        "\xF0\x9F\x8D\x9C",
        "\xE4\xBD",
        std::string(300, 'n'),
        std::string(256, 'e'),
    };
    const QString olds[] = {QString(), QStringLiteral("a much longer text than most of the new"),
                            QStringLiteral("中")};
    for (const QString& old : olds) {
        for (const std::string& in : inputs) {
            SCOPED_TRACE(in.size());
            ListEntryModel m;
            m.append(Named("a"));
            m.setDetail(0, 2, old);
            // QString copies share one buffer until one of them is written. This copy holds on to
            // the old text, so an in-place write that failed to detach would show up as a change
            // in kept.
            const QString kept = m.entry(0).detail[2];
            // Created after the old text is set, so that only the UTF-8 write is counted.
            QSignalSpy spy(&m, &QAbstractItemModel::dataChanged);
            m.setDetailUtf8(0, 2, in);
            EXPECT_EQ(m.entry(0).detail[2], QString::fromUtf8(in.data(), qsizetype(in.size())));
            EXPECT_EQ(kept, old);
            // One signal is due even when the text stays equal: empty input over an empty old text
            // is among the combinations. Unlike plain setDetail, this write does not stay silent
            // on an equal value.
            ASSERT_EQ(spy.count(), 1);
            EXPECT_EQ(spy[0][2].value<QList<int>>(), QList<int>{role::DetailRole + 2});
        }
    }
}

// A row edit gathers its row's changes into one signal; revisions move at once.
TEST(RowEditTest, SignalsItsRowOnceWithEveryRoleChanged) {
    ListEntryModel m;
    m.append(Named("a"));
    m.append(Named("b"));
    QSignalSpy spy(&m, &QAbstractItemModel::dataChanged);
    // The cases run in order on the same model, so each one starts from the fields the previous
    // one left.
    const struct {
        const char* what;
        std::function<void()> edit;
        QList<int> roles;  // empty: no signal
    } cases[] = {
        {"nothing changed", [&] { m.setDetail(0, 1, m.entry(0).detail[1]); }, {}},
        {"one field", [&] { m.setDetail(0, 3, "three"); }, {role::DetailRole + 3}},
        {"several fields and the type",
         [&] {
             // The writes go detail 6, type, detail 1, caption, while the expected roles read
             // caption, display, detail 1, detail 6, type. The merged signal therefore does not
             // list roles in the order they were written.
             m.setDetail(0, 6, "six");
             m.setItemType(0, ItemType::Item1);
             m.setDetail(0, 1, "one");
             m.setCaption(0, "A");
         },
         {role::CaptionRole, Qt::DisplayRole, role::DetailRole + 1, role::Detail6Role,
          role::ItemTypeRole}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        spy.clear();
        const std::uint64_t before = m.revision(0);
        {
            // The edit lasts as long as this object: its destructor at the closing brace sends the
            // gathered signal. It needs a name, since an unnamed temporary would end before
            // c.edit() runs.
            const ListEntryModel::RowEdit edit(m, 0);
            c.edit();
            EXPECT_EQ(spy.count(), 0);
            // Checked inside the scope, because the revision must not wait for the signal at the
            // end of the edit.
            EXPECT_EQ(m.revision(0) != before, !c.roles.isEmpty());
        }
        if (c.roles.isEmpty()) {
            EXPECT_EQ(spy.count(), 0);
            continue;
        }
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy[0][0].value<QModelIndex>(), m.index(0));
        EXPECT_EQ(spy[0][1].value<QModelIndex>(), m.index(0));
        EXPECT_EQ(spy[0][2].value<QList<int>>(), c.roles);
    }
    // Another row's change during an edit is signalled as it happens.
    spy.clear();
    {
        const ListEntryModel::RowEdit edit(m, 0);
        m.setDetail(1, 2, "two");
        EXPECT_EQ(spy.count(), 1);
    }
    // The edit of row 0 held no change, so ending it adds nothing to the one signal from row 1.
    EXPECT_EQ(spy.count(), 1);
}

// Each write reads the current value first, so the same function can be called again after a
// change and still know what "same" means.
INSTANTIATE_TEST_SUITE_P(
    Fields, SetterTest,
    ::testing::Values(SetterCase{"Caption",
                                 {role::CaptionRole, Qt::DisplayRole},
                                 [](ListEntryModel& m, bool same) {
                                     return m.setCaption(
                                         0, same ? m.entry(0).caption : m.entry(0).caption + "x");
                                 }},
                      SetterCase{"Detail",
                                 {role::DetailRole},
                                 [](ListEntryModel& m, bool same) {
                                     // "new" differs from the "d0" the test puts there. The value
                                     // is fixed, so a second call with same false would no longer
                                     // be a change.
                                     return m.setDetail(0, 0, same ? m.entry(0).detail[0] : "new");
                                 }},
                      SetterCase{"Detail6",
                                 {role::Detail6Role},
                                 [](ListEntryModel& m, bool same) {
                                     return m.setDetail(0, 6, same ? m.entry(0).detail[6] : "new");
                                 }},
                      SetterCase{"ItemType",
                                 {role::ItemTypeRole},
                                 [](ListEntryModel& m, bool same) {
                                     // Relies on a fresh entry having a type other than Item2.
                                     return m.setItemType(
                                         0, same ? m.entry(0).itemType : ItemType::Item2);
                                 }},
                      SetterCase{"Visible",
                                 {role::VisibleRole},
                                 [](ListEntryModel& m, bool same) {
                                     // The comparison picks the value to write. With visible true,
                                     // same gives true and not same gives false; once visible is
                                     // false, same gives true == false, which is false again, so
                                     // nothing changes.
                                     return m.setVisible(0, same == m.entry(0).visible);
                                 }},
                      SetterCase{"SizeAlsoAsksForALayout",
                                 {role::SizeRole, Qt::SizeHintRole},
                                 [](ListEntryModel& m, bool same) {
                                     // The new value is 40.5 after 40, so a difference of less
                                     // than one whole unit has to count as a change.
                                     return m.setSize(
                                         0, same ? m.entry(0).size : m.entry(0).size + 0.5);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ListEntryModelTest, DetailAlwaysWritesAndSignalsEveryTime) {
    ListEntryModel m;
    m.append(Named("a"));
    QSignalSpy spy(&m, &QAbstractItemModel::dataChanged);
    for (int i = 0; i < 3; ++i) {
        // The last argument forces the write. From the second round on the text is already "same",
        // yet each call must still return true and signal.
        EXPECT_TRUE(m.setDetail(0, 2, "same", true));
    }
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(spy[2][2].value<QList<int>>(), QList<int>{role::Detail2Role});
    EXPECT_EQ(m.entry(0).detail[2], "same");
}

TEST(ListEntryModelTest, WritesOutsideTheEntriesChangeNothing) {
    ListEntryModel m;
    m.append(Named("a"));
    QSignalSpy spy(&m, &QAbstractItemModel::dataChanged);
    EXPECT_FALSE(m.setCaption(1, "x"));
    EXPECT_FALSE(m.setCaption(-1, "x"));
    // The detail texts are numbered 0 to 6, so 7 is the first index past them. The forcing flag
    // must not get round the range check.
    EXPECT_FALSE(m.setDetail(0, 7, "x", true));
    EXPECT_FALSE(m.setDetail(0, -1, "x", true));
    EXPECT_FALSE(m.setVisible(1, false));
    EXPECT_FALSE(m.setSize(1, 3));
    EXPECT_FALSE(m.setItemType(1, ItemType::Item1));
    // Row 1 is one past the only entry; removing it must leave the count at 1.
    m.remove(1);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(m.count(), 1);
}

// Revisions let a writer tell whether an entry is still the one it left: every real change and
// every new entry gets a number the model never gave before; a write that changes nothing keeps
// it. captionsRevision moves with every caption change and every row that comes or goes.
TEST(ListEntryModelTest, RevisionsFollowEveryChange) {
    struct Step {
        const char* name;
        std::function<void(ListEntryModel&)> step;
        bool entryChanges;  // the revision of the entry that was at row 1
        bool captionsChange;
    };
    // Each step gets a fresh model with "a" at row 0 and "b", whose detail 3 is "d3", at row 1.
    // SameDetail and DetailAlways write the same text; only the forced one moves the revision.
    const Step steps[] = {
        {"SameCaption", [](ListEntryModel& m) { m.setCaption(1, "b"); }, false, false},
        {"SameDetail", [](ListEntryModel& m) { m.setDetail(1, 3, "d3"); }, false, false},
        {"NewCaption", [](ListEntryModel& m) { m.setCaption(1, "bb"); }, true, true},
        {"NewDetail", [](ListEntryModel& m) { m.setDetail(1, 3, "new"); }, true, false},
        {"DetailAlways", [](ListEntryModel& m) { m.setDetail(1, 3, "d3", true); }, true, false},
        {"ItemType", [](ListEntryModel& m) { m.setItemType(1, ItemType::Item2); }, true, false},
        {"Visible", [](ListEntryModel& m) { m.setVisible(1, false); }, true, false},
        {"Size", [](ListEntryModel& m) { m.setSize(1, 12); }, true, false},
        {"OtherRowChanged", [](ListEntryModel& m) { m.setDetail(0, 3, "new"); }, false, false},
        {"Appended", [](ListEntryModel& m) { m.append(Named("c")); }, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ListEntryModel m;
        ListEntry e = Named("b");
        e.detail[3] = "d3";
        m.append(Named("a"));
        m.append(e);
        const std::uint64_t before = m.revision(1);
        const std::uint64_t captions = m.captionsRevision();
        // 0 is what revision gives for a row that doesn't exist, as the end of this test checks,
        // so a real entry must never carry it.
        EXPECT_NE(before, 0u);
        EXPECT_NE(before, m.revision(0));
        s.step(m);
        // Compares whether the number moved with whether it should have, so one line covers both
        // kinds of step.
        EXPECT_EQ(m.revision(1) != before, s.entryChanges);
        EXPECT_EQ(m.captionsRevision() != captions, s.captionsChange);
    }

    // An entry keeps its revision as rows move; no other entry ever takes it.
    ListEntryModel m;
    m.append(Named("a"));
    m.append(Named("b"));
    const std::uint64_t b = m.revision(1);
    std::uint64_t captions = m.captionsRevision();
    m.remove(0);
    EXPECT_EQ(m.revision(0), b);
    EXPECT_NE(m.captionsRevision(), captions);
    captions = m.captionsRevision();
    // The new entry has the same caption as the old one but is a different entry, so it needs its
    // own number, while the old one takes its number along to row 1.
    m.insert(0, Named("b"));
    EXPECT_NE(m.revision(0), b);
    EXPECT_EQ(m.revision(1), b);
    EXPECT_NE(m.captionsRevision(), captions);
    captions = m.captionsRevision();
    m.clear();
    EXPECT_NE(m.captionsRevision(), captions);
    // Clearing must not restart the numbering: a writer still holding b would otherwise take this
    // entry for the one it left.
    m.append(Named("b"));
    EXPECT_NE(m.revision(0), b);
    EXPECT_EQ(m.revision(1), 0u);
    EXPECT_EQ(m.revision(-1), 0u);
}

TEST(ListEntryModelTest, DataGivesEveryFieldByRole) {
    ListEntryModel m;
    ListEntry e = Named("炉 1");
    e.detail = {"d", "d1", "d2", "d3", "d4", "d5", "d6"};
    e.itemType = ItemType::Item1;
    e.visible = false;
    e.size = 72.5;
    // Puts the entry under test at row 1, so that a data() which ignored the row would give the
    // wrong fields.
    m.append(Named("other"));
    m.append(e);
    const QModelIndex at = m.index(1);

    EXPECT_EQ(at.data(Qt::DisplayRole).toString(), "炉 1");
    EXPECT_EQ(at.data(role::CaptionRole).toString(), "炉 1");
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(at.data(role::DetailRole + i).toString(), e.detail[static_cast<std::size_t>(i)])
            << i;
    }
    EXPECT_EQ(at.data(role::ItemTypeRole).toInt(), static_cast<int>(ItemType::Item1));
    EXPECT_EQ(at.data(role::VisibleRole).toBool(), false);
    EXPECT_EQ(at.data(role::SizeRole).toDouble(), 72.5);
    EXPECT_EQ(m.roleNames().value(role::Detail6Role), "detail6");

    // QModelIndex::data answers for an invalid index by itself, without asking a model, so the two
    // lines after this one call the model's own data.
    EXPECT_FALSE(m.index(2).data(role::CaptionRole).isValid());
    EXPECT_FALSE(m.data(m.index(0).siblingAtColumn(1), role::CaptionRole).isValid());
    EXPECT_FALSE(m.data(QModelIndex(), role::CaptionRole).isValid());
    // In Qt's model convention a flat list has no children, so an entry used as a parent has zero
    // rows.
    EXPECT_EQ(m.rowCount(at), 0);
}

// ---- findCaption ----

struct Op {
    enum Kind { Append, Insert, Rename, Remove, Clear } kind;
    // Counted within the sequence's own rows; Apply adds the padding. Append and Clear leave it
    // unused.
    int row = 0;
    QString caption;
};

Op Add(const QString& c) {
    return {Op::Append, 0, c};
}
Op Put(int row, const QString& c) {
    return {Op::Insert, row, c};
}
Op Rename(int row, const QString& c) {
    return {Op::Rename, row, c};
}
Op Drop(int row) {
    return {Op::Remove, row, {}};
}
Op Wipe() {
    return {Op::Clear, 0, {}};
}

// Rows ahead of a sequence's own, which its rows then follow; captions no sequence uses.
void Pad(ListEntryModel& m, int pad) {
    for (int i = 0; i < pad; ++i) {
        m.append(Named(QStringLiteral("pad%1").arg(i)));
    }
}

// Pad must have run with the same number beforehand, because row 0 of a sequence is row pad of the
// model.
void Apply(ListEntryModel& m, const Op& op, int pad = 0) {
    switch (op.kind) {
        case Op::Append:
            m.append(Named(op.caption));
            break;
        case Op::Insert:
            // A sequence may give a row far past the end, as Put(99, "a") does. Where that entry
            // lands is not fixed here; findCaption only has to agree with the scan.
            m.insert(op.row + pad, Named(op.caption));
            break;
        case Op::Rename:
            m.setCaption(op.row + pad, op.caption);
            break;
        case Op::Remove:
            m.remove(op.row + pad);
            break;
        case Op::Clear:
            m.clear();
            // The padding went with the rest. Without it, the row numbers of later steps would be
            // off by pad, and the long-list run would go on with a short list.
            Pad(m, pad);
            break;
    }
}

struct FindCase {
    const char* name;
    std::vector<Op> ops;
    // Probed after every step, besides each step's own caption.
    std::vector<QString> probes;
};

class FindCaptionTest : public ::testing::TestWithParam<FindCase> {};

// A short list is searched, a long one keeps an index: each sequence runs on both.
TEST_P(FindCaptionTest, MatchesAScanAfterEveryStep) {
    std::vector<QString> probes = GetParam().probes;
    probes.push_back("absent");
    // Captions of later steps are probed from the start, so lookups also run before a caption
    // exists. Drop and Wipe carry an empty caption, so sequences with them probe that one too.
    for (const Op& op : GetParam().ops) {
        probes.push_back(op.caption);
    }
    // The second number has to stay above the length at which the list starts to keep an index, or
    // both runs would take the same path.
    for (const int pad : {0, 20}) {
        ListEntryModel m;
        Pad(m, pad);
        int step = 0;
        for (const Op& op : GetParam().ops) {
            Apply(m, op, pad);
            ++step;
            for (const QString& p : probes) {
                EXPECT_EQ(m.findCaption(p), NaiveFind(m, p))
                    << pad << " rows ahead, step " << step << " caption " << p.toStdString();
            }
        }
    }
}

// The duplicate cases matter most, as the answer has to move between rows. With a, b, a, a,
// renaming row 0 must move the answer for "a" from 0 to 2, and renaming row 2 must then move it on
// to 3. Removing or inserting a row shifts the answers for the rows behind it.
INSTANTIATE_TEST_SUITE_P(
    Sequences, FindCaptionTest,
    ::testing::Values(
        FindCase{"DuplicatesGiveTheFirst", {Add("a"), Add("b"), Add("a"), Add("a")}, {}},
        FindCase{"SeveralEmptyCaptions", {Add(""), Add("x"), Add(""), Rename(0, "y")}, {""}},
        FindCase{
            "AppendThenName", {Add("a"), Add(""), Rename(1, "b"), Add(""), Rename(2, "c")}, {""}},
        FindCase{"RenameFirstOfDuplicatesHandsOverToTheNext",
                 {Add("a"), Add("b"), Add("a"), Add("a"), Rename(0, "z"), Rename(2, "z")},
                 {"a"}},
        FindCase{
            "RenameLastOfDuplicatesKeepsTheFirst", {Add("a"), Add("a"), Rename(1, "b")}, {"a"}},
        FindCase{"RenameToALaterRowsCaptionTakesOver",
                 {Add("x"), Add("y"), Add("a"), Rename(0, "a")},
                 {"x"}},
        FindCase{"RenameToAnEarlierRowsCaptionLeavesIt",
                 {Add("a"), Add("y"), Rename(1, "a"), Rename(0, "q")},
                 {}},
        FindCase{"RenameBackAndForth",
                 {Add("a"), Add("b"), Rename(0, "b"), Rename(0, "a"), Rename(1, "a")},
                 {}},
        FindCase{"RemoveFromTheMiddleShiftsRows",
                 {Add("a"), Add("b"), Add("c"), Add("d"), Drop(1), Drop(0)},
                 {"c", "d"}},
        FindCase{"RemoveFirstOfDuplicates", {Add("a"), Add("b"), Add("a"), Drop(0)}, {"a"}},
        FindCase{"RemoveLastLeavesAnEarlierDuplicate",
                 {Add("a"), Add("a"), Drop(1), Drop(0), Add("a")},
                 {"a"}},
        FindCase{"RemoveFromTheLastDownToZero",
                 {Add("a"), Add("b"), Add("a"), Add("c"), Drop(3), Drop(2), Drop(1), Drop(0)},
                 {"a", "b", "c"}},
        FindCase{"RemoveThenAppendBeforeAnyFind",
                 {Add("a"), Add("b"), Drop(0), Add("b"), Rename(1, "a")},
                 {}},
        FindCase{"ClearThenRefill", {Add("a"), Add("b"), Wipe(), Add("b"), Add("a")}, {"a"}},
        FindCase{"InsertAtTheFrontShiftsRows",
                 {Add("a"), Add("b"), Put(0, "b"), Put(0, "all"), Put(99, "a")},
                 {"a", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindCaptionRandomTest, ThousandsOfMixedStepsMatchAScan) {
    ListEntryModel m;
    // Checks every signal for consistency with the rows it describes.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The fixed seed repeats the same steps on each run with a given standard library. The
    // distribution's algorithm is left to the library, so another one may produce other steps.
    std::mt19937 gen(20240611);
    // Twelve captions for a list that often grows longer keep duplicates common, the empty caption
    // included.
    const std::vector<QString> pool = {"", "a", "b", "c", "d", "e", "f", "g", "炉", "柜", "h", "i"};
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); };
    const auto anyCaption = [&] {
        return pool[static_cast<std::size_t>(pick(static_cast<int>(pool.size())))];
    };
    for (int step = 0; step < 4000; ++step) {
        const int what = pick(100);
        const int n = m.count();
        // An empty list must append, since pick(0) would ask for a number from 0 to -1. Otherwise
        // about 40 steps in 100 append, 30 rename, 10 remove the last row, 19 remove a random row
        // and 1 clears, so the list gains some 11 rows between clears.
        if (what < 40 || n == 0) {
            m.append(Named(anyCaption()));
        } else if (what < 70) {
            m.setCaption(pick(n), anyCaption());
        } else if (what < 80) {
            m.remove(n - 1);
        } else if (what < 99) {
            m.remove(pick(n));
        } else {
            m.clear();
        }
        for (const QString& c : pool) {
            // Stops at the first mismatch, because a wrong lookup would likely repeat through the
            // remaining steps and bury the step that caused it.
            ASSERT_EQ(m.findCaption(c), NaiveFind(m, c))
                << "step " << step << " caption " << c.toStdString();
        }
    }
}

// ---- the view ----

QPointingDevice* TouchScreen() {
    // Created on first use and then shared, so the tests don't register a new touch device each
    // time.
    static QPointingDevice* const device = QTest::createTouchDevice();
    return device;
}

// A view on the test screen, shown so that taps reach it as they would on the kiosk.
class ViewTest : public ::testing::Test {
protected:
    void show(int entries) {
        view.resize(400, 600);
        // A width of 0 means as wide as the list. Rows are then 400 by 180, starting at 0, 180,
        // 360 and so on, and three of them leave the last 60 pixels of the list empty.
        view.setEntrySize(QSizeF(0, 180));
        for (int i = 0; i < entries; ++i) {
            view.entries()->append(Named(QString::number(i)));
        }
        view.show();
        // Events sent before the window is exposed may not arrive as expected. A failed ASSERT
        // leaves only this function, so the calling test goes on after it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // Qt keeps one scroller per target, so this is the same object the view scrolls with, provided
    // the view also uses its viewport as the target.
    QScroller* scroller() { return QScroller::scroller(view.viewport()); }
    QScrollBar* bar() {
        return view.flow() == QListView::LeftToRight ? view.horizontalScrollBar()
                                                     : view.verticalScrollBar();
    }
    bool settle() {
        // A press, a drag and a fling each keep the scroller out of Inactive. The wait gives up
        // after Qt's default timeout, so callers have to assert on the result.
        return QTest::qWaitFor([this] { return scroller()->state() == QScroller::Inactive; });
    }
    // The rectangle is in viewport coordinates, so it moves as the list scrolls. Asking for it
    // also carries out a layout that is still pending.
    QRect rectOf(int row) { return view.visualRect(view.model()->index(row, 0)); }

    // A finger moved in small steps; onStep runs after each one.
    void touchDrag(QPoint from, QPoint to, const std::function<void()>& onStep = {}) {
        QPointingDevice* const device = TouchScreen();
        // The temporary sends its event when it is destroyed at the end of the statement, so each
        // of these statements delivers one separate touch event.
        QTest::touchEvent(view.viewport(), device).press(0, from);
        constexpr int steps = 20;
        for (int i = 1; i <= steps; ++i) {
            // Spreads the drag over at least 100 ms, so the scroller sees a moving finger rather
            // than a single jump.
            QTest::qWait(5);
            // Multiplying before dividing keeps the rounding error from adding up over the steps,
            // and step 20 lands exactly on the end point.
            QTest::touchEvent(view.viewport(), device).move(0, from + (to - from) * i / steps);
            if (onStep) {
                onStep();
            }
        }
        // The finger leaves while still in motion, which can start a fling. Callers must stop the
        // scroller or let it settle before they read the position.
        QTest::touchEvent(view.viewport(), device).release(0, to);
    }

    std::vector<bool> hiddenRows() {
        std::vector<bool> out;
        for (int row = 0; row < view.entries()->count(); ++row) {
            // Asks the view, not the entry, so the test sees whether the flag really reached the
            // view.
            out.push_back(view.isRowHidden(row));
        }
        return out;
    }

    SkinListView view;
};

TEST_F(ViewTest, HiddenRowsFollowTheFlag) {
    ListEntryModel& m = *view.entries();
    m.append(Named("a"));
    m.append(Named("b", false));
    m.append(Named("c"));
    m.append(Named("d", false));
    EXPECT_EQ(hiddenRows(), (std::vector<bool>{false, true, false, true})) << "after insert";

    m.setVisible(1, true);
    m.setVisible(2, false);
    EXPECT_EQ(hiddenRows(), (std::vector<bool>{false, false, true, true})) << "after change";

    // The remaining rows move up by one, and their hidden state has to move with them instead of
    // staying with the old row numbers.
    m.remove(0);
    EXPECT_EQ(hiddenRows(), (std::vector<bool>{false, true, true})) << "after removing a row";

    // Before this, row 0 was shown and rows 1 and 2 were hidden. The refill wants the opposite, so
    // any state left over from the old rows would be noticed.
    m.clear();
    m.append(Named("a", false));
    m.append(Named("b"));
    m.append(Named("c"));
    EXPECT_EQ(hiddenRows(), (std::vector<bool>{true, false, false})) << "after clear and refill";
}

struct SizeCase {
    const char* name;
    QListView::Flow flow;
    // A side of 0 follows the list's own side, here 400 wide or 600 tall.
    QSizeF entrySize;
    // The entry's size along the flow: height in a column, width in a row. 0 means it has none and
    // takes the list's entry size.
    double own;
    int row;
    QSizeF expected;
};

class SizeOfEntryTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeOfEntryTest, OwnSizeAlongTheFlowElseTheListsEntrySize) {
    const SizeCase& c = GetParam();
    SkinListView view;
    view.resize(400, 600);
    view.setFlow(c.flow);
    view.setEntrySize(c.entrySize);
    ListEntry e;
    e.size = c.own;
    view.entries()->append(e);
    EXPECT_EQ(view.sizeOfEntry(c.row), c.expected);
}

// In ColumnOwnHeight the width 0 becomes the list's 400 and the entry's own 52.5 replaces 180,
// unrounded. The full 400 also means that no frame takes room from the entries. NoSuchRow asks for
// row 1 of a one-entry list and gets the default rather than the 52.5 of row 0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeOfEntryTest,
    ::testing::Values(
        SizeCase{"ColumnDefault", QListView::TopToBottom, {0, 180}, 0, 0, {400, 180}},
        SizeCase{"ColumnOwnHeight", QListView::TopToBottom, {0, 180}, 52.5, 0, {400, 52.5}},
        SizeCase{"ColumnFixedWidth", QListView::TopToBottom, {250, 180}, 0, 0, {250, 180}},
        SizeCase{"ColumnFollowsBothWays", QListView::TopToBottom, {0, 0}, 0, 0, {400, 600}},
        SizeCase{"RowOwnWidth", QListView::LeftToRight, {90, 60}, 120, 0, {120, 60}},
        SizeCase{"RowDefault", QListView::LeftToRight, {90, 60}, 0, 0, {90, 60}},
        SizeCase{"RowFollowsHeight", QListView::LeftToRight, {90, 0}, 120, 0, {120, 600}},
        SizeCase{"NoSuchRow", QListView::TopToBottom, {0, 180}, 52.5, 1, {400, 180}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewTest, LayoutKeepsInStepWithSizesAndTheListsWidth) {
    show(3);
    EXPECT_EQ(rectOf(1), QRect(0, 180, 400, 180));

    // Row 0 keeps this height of 50 through the entry size changes below, which is where the odd
    // tops come from: 50 + 100 = 150, 50 + 600 = 650 and 50 + 500 = 550.
    view.entries()->setSize(0, 50);
    EXPECT_EQ(rectOf(1).top(), 50);

    view.resize(300, 600);
    EXPECT_EQ(rectOf(1).width(), 300);

    view.setEntrySize(QSizeF(0, 100));
    EXPECT_EQ(rectOf(2), QRect(0, 150, 300, 100));

    // Pages as tall as the list follow its height too.
    view.setEntrySize(QSizeF(0, 0));
    EXPECT_EQ(rectOf(2), QRect(0, 650, 300, 600));
    view.resize(300, 500);
    EXPECT_EQ(rectOf(2), QRect(0, 550, 300, 500));
}

// Fills the entry with one colour, so a picture of the list shows who drew it.
class Fill final : public QStyledItemDelegate {
public:
    // Has no parent; the view takes ownership in setLayoutDelegate, so a Fill made with new needs
    // no delete here.
    explicit Fill(QColor colour) : colour_(colour) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex&) const override {
        p->fillRect(option.rect, colour_);
    }

private:
    QColor colour_;
};

struct DispatchCase {
    const char* name;
    std::vector<std::pair<ItemType, QColor>> delegates;
    // Per item type Default, Item1, Item2; no value: the plain delegate's background.
    std::array<std::optional<QColor>, 3> drawn;
};

class DispatchTest : public ViewTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, EachTypeIsDrawnByItsDelegate) {
    show(0);
    for (const auto& [type, colour] : GetParam().delegates) {
        view.setLayoutDelegate(type, new Fill(colour));
    }
    // The order matters: row 0 is Default, row 1 Item1 and row 2 Item2, and the same number picks
    // the expected colour from drawn.
    for (ItemType type : {ItemType::Default, ItemType::Item1, ItemType::Item2}) {
        ListEntry e;
        e.itemType = type;
        view.entries()->append(e);
    }
    const std::array<QRect, 3> rects = {rectOf(0), rectOf(1), rectOf(2)};
    // Renders the widget into a picture directly, so other windows on the screen can't get into
    // it. The viewport sits at the view's origin, so the row rectangles can be used on the picture
    // as they are.
    const QImage picture = view.grab().toImage();
    for (int row = 0; row < 3; ++row) {
        const QColor want = GetParam().drawn[static_cast<std::size_t>(row)].value_or(
            view.palette().color(QPalette::Base));
        EXPECT_EQ(picture.pixelColor(rects[static_cast<std::size_t>(row)].center()), want)
            << "item type " << row;
    }
}

// A type without a delegate borrows the one set for Default, hence the second red. If Default has
// none either, the plain delegate draws and the list's background shows.
INSTANTIATE_TEST_SUITE_P(
    Delegates, DispatchTest,
    ::testing::Values(DispatchCase{"OwnDelegates",
                                   {{ItemType::Default, Qt::red},
                                    {ItemType::Item1, Qt::green},
                                    {ItemType::Item2, Qt::blue}},
                                   {Qt::red, Qt::green, Qt::blue}},
                      DispatchCase{"MissingTypeFallsBackToDefault",
                                   {{ItemType::Default, Qt::red}, {ItemType::Item1, Qt::green}},
                                   {Qt::red, Qt::green, Qt::red}},
                      DispatchCase{"NoDefaultMeansThePlainDelegate",
                                   {{ItemType::Item2, Qt::blue}},
                                   {std::nullopt, std::nullopt, Qt::blue}},
                      DispatchCase{
                          "NoDelegateAtAll", {}, {std::nullopt, std::nullopt, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SkinListViewTest, OwnsItsDelegatesAndFreesOnesNoTypeUses) {
    // A QPointer turns null when its object is deleted, which lets the test see the moment the
    // view frees a delegate.
    QPointer<QStyledItemDelegate> shared = new Fill(Qt::red);
    QPointer<QStyledItemDelegate> other = new Fill(Qt::green);
    {
        SkinListView view;
        view.setLayoutDelegate(ItemType::Default, shared);
        view.setLayoutDelegate(ItemType::Item1, shared);
        view.setLayoutDelegate(ItemType::Item1, shared);
        EXPECT_FALSE(shared.isNull()) << "setting the same delegate again keeps it";
        view.setLayoutDelegate(ItemType::Item1, other);
        EXPECT_FALSE(shared.isNull()) << "still draws the Default type";
        // Passing null takes the delegate away from the type. The check follows with no event loop
        // in between, so the view has to delete the delegate at once, not with deleteLater.
        view.setLayoutDelegate(ItemType::Default, nullptr);
        EXPECT_TRUE(shared.isNull()) << "no type uses it any more";
        EXPECT_FALSE(other.isNull());
    }
    EXPECT_TRUE(other.isNull()) << "goes with the view";
}

// ---- taps and drags ----

struct TapCase {
    const char* name;
    bool touch;
    // Both points are in viewport coordinates: the three rows cover y from 0 to 179, 180 to 359
    // and 360 to 539, so 270 is the middle of row 1 and 580 is below them all.
    QPoint press;
    QPoint release;
    int holdMs;
    int hiddenRow;  // -1: none
    std::vector<int> tapped;
};

class TapTest : public ViewTest, public ::testing::WithParamInterface<TapCase> {};

TEST_P(TapTest, ReportsTheEntryUnderTheRelease) {
    const TapCase& c = GetParam();
    show(3);
    if (c.hiddenRow >= 0) {
        view.entries()->setVisible(c.hiddenRow, false);
    }
    QSignalSpy spy(&view, &SkinListView::itemTapped);
    if (c.touch) {
        QPointingDevice* const device = TouchScreen();
        QTest::touchEvent(view.viewport(), device).press(0, c.press);
        QTest::qWait(c.holdMs);
        QTest::touchEvent(view.viewport(), device).release(0, c.release);
    } else {
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, c.press);
        QTest::qWait(c.holdMs);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, c.release);
    }
    // The scroller may still be handling the press, so the taps are read only once it is idle.
    ASSERT_TRUE(settle());
    std::vector<int> rows;
    for (const QList<QVariant>& args : spy) {
        // The signal's first argument is the model row, which still counts hidden rows.
        rows.push_back(args.at(0).toInt());
    }
    EXPECT_EQ(rows, c.tapped);
    // A tap must leave the list where it was, even with a small wobble.
    EXPECT_EQ(bar()->value(), 0);
}

// A move of 3 and 2 pixels still counts as a tap, one of 20 does not. With row 1 hidden, row 2
// moves up to y 180 to 359, so the same press at 270 reports 2.
INSTANTIATE_TEST_SUITE_P(
    Taps, TapTest,
    ::testing::Values(TapCase{"SecondEntry", false, {200, 270}, {200, 270}, 0, -1, {1}},
                      TapCase{"SmallWobble", false, {200, 270}, {203, 272}, 0, -1, {1}},
                      TapCase{"HeldBeforeRelease", false, {200, 270}, {200, 270}, 400, -1, {1}},
                      TapCase{"MovedTooFar", false, {200, 270}, {200, 290}, 0, -1, {}},
                      TapCase{"BelowTheLastEntry", false, {200, 580}, {200, 580}, 0, -1, {}},
                      TapCase{"HiddenEntryTakesNoPlace", false, {200, 270}, {200, 270}, 0, 1, {2}},
                      TapCase{"Touch", true, {200, 90}, {200, 90}, 0, -1, {0}},
                      TapCase{"TouchBelowTheLastEntry", true, {200, 580}, {200, 580}, 0, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewTest, NoTapWhenTheListMovedUnderAHeldFinger) {
    show(20);
    QSignalSpy spy(&view, &SkinListView::itemTapped);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, {200, 270});
    // Held past the scroller's press delay, so the press has reached the list.
    QTest::qWait(400);
    // The finger stays at y 270, but the content there changes from row 1 to row 2, at 270 + 100 =
    // 370. Comparing press and release points alone would miss this, so the view has to notice the
    // scroll as well.
    bar()->setValue(100);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, {200, 270});
    EXPECT_EQ(spy.count(), 0);
}

// Lists come and go with the board's stations, and Qt keeps every gesture recognizer registered
// until the application ends: lists must not register one each. Gesture types are numbered in the
// order they are registered, so a list that registered its own would move the next number on.
TEST(ListGestures, ListsThatComeAndGoRegisterNoRecognizerOfTheirOwn) {
    class Probe final : public QGestureRecognizer {
    public:
        // Ignores every event, so the probes left registered do not take part in other tests'
        // gestures.
        Result recognize(QGesture*, QObject*, QEvent*) override { return Ignore; }
    };
    // Each call uses up one number itself and hands the probe over to Qt, which owns it from then
    // on.
    const auto nextType = [] { return QGestureRecognizer::registerRecognizer(new Probe); };
    // The first list may register the one shared recognizer.
    delete new SkinListView;
    const Qt::GestureType before = nextType();
    for (int i = 0; i < 20; ++i) {
        SkinListView view;
        view.resize(200, 200);
        view.show();
    }
    // The second probe directly follows the first only if none of the 20 lists registered a type
    // in between.
    EXPECT_EQ(nextType(), before + 1);
}

struct DragCase {
    const char* name;
    QListView::Flow flow;
    QPoint from;
    QPoint to;
    // 1 when the position grows, -1 when it shrinks. A finger moving up or left pulls later
    // entries into view, so the position grows.
    int direction;  // sign of the scroll position's move
};

class DragTest : public ViewTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragTest, ScrollsAgainstTheFingerAndTapsNothing) {
    const DragCase& c = GetParam();
    view.setFlow(c.flow);
    show(20);
    if (c.flow == QListView::LeftToRight) {
        // Has to come after show(), which sets a column's entry size. In a row, the entries are
        // 180 wide and as tall as the list.
        view.setEntrySize(QSizeF(180, 0));
    }
    rectOf(0);  // lays the entries out now, so the scroll range is there
    // Twenty entries of 180 pixels give a range of 3000 in the column, so 1000 leaves room both
    // ways for a drag of 350 without reaching an end.
    bar()->setValue(1000);
    ASSERT_EQ(bar()->value(), 1000);
    QSignalSpy spy(&view, &SkinListView::itemTapped);

    touchDrag(c.from, c.to);
    // The fling would go on in the same direction; no need to watch it.
    scroller()->stop();
    ASSERT_TRUE(settle());

    // The difference of the two comparisons is the sign of the move: 1, 0 or -1. How far the list
    // went depends on the scroller, so it is not checked.
    EXPECT_EQ((bar()->value() > 1000) - (bar()->value() < 1000), c.direction);
    EXPECT_EQ(spy.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Drags, DragTest,
    ::testing::Values(DragCase{"Up", QListView::TopToBottom, {200, 500}, {200, 150}, 1},
                      DragCase{"Down", QListView::TopToBottom, {200, 150}, {200, 500}, -1},
                      DragCase{"Left", QListView::LeftToRight, {350, 300}, {50, 300}, 1},
                      DragCase{"Right", QListView::LeftToRight, {50, 300}, {350, 300}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    bool atEnd;  // start at the far end rather than at the top
    // Far outside the scroll range on purpose, so the scroller has to stop at the end.
    double target;
};

class EndTest : public ViewTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTest, NeverScrollsPastAnEnd) {
    show(20);
    const int max = bar()->maximum();
    // With nothing to scroll, both ends would be 0 and the checks below would pass without testing
    // anything.
    ASSERT_GT(max, 0);
    const int end = GetParam().atEnd ? max : 0;

    scroller()->scrollTo(QPointF(0, GetParam().target), 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(bar()->value(), end) << "scrolled to " << GetParam().target;

    // Dragging on past the end neither moves the content nor pulls the page away from it.
    const QPoint middle(200, 300);
    // At the bottom the finger goes up, at the top it goes down, so both drags ask for content
    // beyond the end.
    const QPoint further = middle + QPoint(0, GetParam().atEnd ? -250 : 250);
    QPoint worst;
    touchDrag(middle, further, [&] {
        // Qt's scroll areas show overshoot by moving the viewport widget itself, and it springs
        // back afterwards. It has to be sampled during the drag, since a look at the end would
        // find it back at 0, 0.
        if (view.viewport()->pos().manhattanLength() > worst.manhattanLength()) {
            worst = view.viewport()->pos();
        }
    });
    ASSERT_TRUE(settle());
    // Read after the release has settled, so a fling that started at the end is covered too.
    EXPECT_EQ(bar()->value(), end);
    EXPECT_EQ(worst, QPoint(0, 0));
}

INSTANTIATE_TEST_SUITE_P(Ends, EndTest,
                         ::testing::Values(EndCase{"Top", false, -1e6},
                                           EndCase{"Bottom", true, 1e6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
