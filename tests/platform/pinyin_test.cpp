/*
 * Checks the search of Chinese names by typed pinyin: a Keyword is made from the typed letters,
 * and a NameIndex says whether the name in a given row matches it. Rows are numbered from zero in
 * the order they were added. The last test looks at the reading table itself.
 */
#include "platform/pinyin.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/pinyin_table.h"

namespace {

using plat::pinyin::Keyword;
using plat::pinyin::NameIndex;

// The name goes into row 1, behind another, so an index that mixes up its rows is noticed. A
// keyword that Keyword::of refuses counts as no match.
bool Matches(std::u16string_view name, std::u16string_view keyword) {
    NameIndex index;
    index.add(u"先来的菜");
    index.add(name);
    const std::optional<Keyword> k = Keyword::of(keyword);
    return k && index.matches(1, *k);
}

TEST(Pinyin, KeywordsAgainstNames) {
    struct Case {
        const char* what;
        std::u16string name;
        std::u16string keyword;
        bool found;
    };
    // Each character may be typed as its initial or its whole syllable, and the match may begin
    // inside the name. So szyu is s, z and yu, while shzy fails because sh is neither s nor shui.
    // The last syllable may be unfinished, as in shuizh. Characters beyond the basic plane take
    // two UTF-16 units and must be read as one.
    const Case cases[] = {
        {"initials", u"水煮鱼", u"szy", true},
        {"whole syllables", u"水煮鱼", u"shuizhuyu", true},
        {"whole and initials mixed", u"水煮鱼", u"shuizy", true},
        {"initial then whole", u"水煮鱼", u"szyu", true},
        {"capitals", u"水煮鱼", u"SZY", true},
        {"inside the name", u"水煮鱼", u"zy", true},
        {"the last one typed in part", u"水煮鱼", u"shuizh", true},
        {"a part that is neither initial nor syllable", u"水煮鱼", u"shzy", false},
        {"letters in another order", u"水煮鱼", u"yzs", false},
        {"more than the name", u"水煮鱼", u"szyt", false},
        {"four initials", u"宫保鸡丁", u"gbjd", true},
        {"polyphonic, the common reading", u"行军饭", u"xjf", true},
        {"polyphonic, the other reading", u"银行卡", u"yinhang", true},
        {"polyphonic, either", u"长寿面", u"csm", true},
        {"polyphonic, and again", u"长寿面", u"zhangshou", true},
        {"ü typed as v", u"绿豆汤", u"lvdt", true},
        {"ü typed as u", u"绿豆汤", u"ludoutang", true},
        {"a Latin name has no readings", u"Beef soup", u"Beef", false},
        {"nor do its words' initials", u"Beef soup", u"bs", false},
        {"Chinese after Latin and digits", u"b2 饺子", u"jz", true},
        {"a digit breaks the reading", u"鱼2汤", u"yt", false},
        {"on both sides of a digit", u"鱼2汤", u"t", true},
        {"beyond the basic plane", u"\U00020000\U00020001", u"hq", true},
        {"empty name", u"", u"a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Matches(c.name, c.keyword), c.found);
    }
}

TEST(Pinyin, OnlyKeywordsOfAsciiLettersAreSpelled) {
    for (const std::u16string& text :
         {std::u16string(), std::u16string(u"鱼"), std::u16string(u"b2"),
          std::u16string(u"shui zhu"), std::u16string(u"ｓｚｙ"),
          std::u16string(Keyword::kMaxLength + 1, u'a')}) {
        // The narrowing to char serves the failure message only.
        EXPECT_FALSE(Keyword::of(text)) << std::string(text.begin(), text.end());
    }
    // The limit itself is still accepted; one letter more is refused above.
    EXPECT_TRUE(Keyword::of(std::u16string(Keyword::kMaxLength, u'a')));
}

TEST(Pinyin, RowsKeepTheirOwnNames) {
    NameIndex index;
    // Only the first and last names contain 鱼, read yu, at the end of one and the start of the
    // other.
    for (const char16_t* name : {u"水煮鱼", u"宫保鸡丁", u"Beef soup", u"鱼香肉丝"}) {
        index.add(name);
    }
    ASSERT_EQ(index.size(), 4u);
    const std::optional<Keyword> yu = Keyword::of(u"yu");
    ASSERT_TRUE(yu);
    EXPECT_TRUE(index.matches(0, *yu));
    EXPECT_FALSE(index.matches(1, *yu));
    EXPECT_FALSE(index.matches(2, *yu));
    EXPECT_TRUE(index.matches(3, *yu));
    EXPECT_FALSE(index.matches(4, *yu)) << "a row out of range";
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_FALSE(index.matches(0, *yu));
}

TEST(PinyinTable, EveryReadIdeographOfUnihanIsThere) {
    // Unicode 15's Unihan gives a Mandarin reading for 41,419 ideographs in kMandarin alone.
    EXPECT_GE(plat::pinyin::readCodePoints(), 41419u);
    EXPECT_GT(plat::pinyin::syllableCount(), 400u);
    // Syllable ids are dense, from zero up to the count.
    for (std::uint16_t id = 0; id < plat::pinyin::syllableCount(); ++id) {
        const std::string_view s = plat::pinyin::syllable(id);
        ASSERT_FALSE(s.empty());
        for (const char c : s) {
            ASSERT_TRUE(c >= 'a' && c <= 'z') << s;
        }
    }
    // Letters and punctuation give an empty list of readings.
    EXPECT_TRUE(plat::pinyin::readingsOf(U'A').empty());
    EXPECT_TRUE(plat::pinyin::readingsOf(U'，').empty());
}

}  // namespace
