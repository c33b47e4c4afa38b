/*
 * Exercises the INI file class from both ends: bytes are put into a file in a temporary folder, a
 * Profile is built on it, and values are read or changed and the resulting bytes compared.
 * writeString changes only what the Profile holds in memory; save() brings it to the disk. Tables
 * of cases drive the parsing, editing and UTF-16 tests. The later fixtures replace the
 * process-wide function pointers in plat::detail to make saving fail in chosen ways, and these
 * must be put back after each test.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using plat::Profile;
using plat::ProfileError;

class ProfileFile : public ::testing::Test {
protected:
    // Returns the path so that the call can stand inside a Profile's constructor, which needs the
    // file to be there first.
    std::string withContent(const std::string& content) {
        test::writeFile(path, content);
        return path;
    }

    // Shows whether a save left a temporary file behind. The order of directory entries is
    // unspecified, so a comparison with a list holds only for a single name.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // A save of a read-only file raises the one message and leaves the file as it was.
    void expectReadOnlySaveRefused() {
        const std::string before = "[SYSTEM]\nsCode=old\n";
        Profile profile(withContent(before));
        // The mode changes only after the Profile has loaded the file. Root may write a 0444 file
        // regardless, so under root the expected refusal cannot come from the kernel's permission
        // check.
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        profile.writeString("SYSTEM", "sCode", "new");
        try {
            profile.save();
            // FAIL() returns from this helper, so the comparison below is reached only after a
            // refusal.
            FAIL() << "save() of a read-only file succeeded";
        } catch (const ProfileError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
        }
        EXPECT_EQ(test::readFile(path), before);
    }

    // Must stay declared before path, whose initialiser uses it; members are initialised in order
    // of declaration.
    test::TempDir dir;
    std::string path = dir.file("SYSTEM.INI");
};

// One lookup: the file's bytes, the names asked for, and the value expected with an empty default.
struct ReadCase {
    const char* name;
    std::string content;
    std::string section;
    std::string key;
    std::string expected;
};

// Failure messages and test names show a row's name instead of its bytes.
template <typename Case>
requires requires(const Case& c) {
    // Limits the printer below to types with a name, here ReadCase, WriteCase and ByteOrder.
    c.name;
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case types.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ProfileRead : public ProfileFile, public ::testing::WithParamInterface<ReadCase> {};

// Section and key names match in any letter case, and the first match wins. That holds for
// sections too: if the first [SYSTEM] lacks the key, a second [SYSTEM] that has it is not
// consulted. A line that opens with a bracket ends the current section even when the closing
// bracket is missing.
TEST_P(ProfileRead, FindsValue) {
    const ReadCase& c = GetParam();
    Profile profile(withContent(c.content));
    EXPECT_EQ(profile.readString(c.section, c.key), c.expected);
}

// A value is cut to 2047 UTF-16 units, although it is handed over as UTF-8. These two lie beyond
// the limit and exactly on it.
const std::string k3000(3000, 'a');
const std::string k2047(2047, 'a');
const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
const std::string kEAcute = "\xC3\xA9";         // U+00E9, one unit

// Joins n copies of s; zero or fewer give an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// Blanks go first, then one matching pair of quotes, then the cut, so 2047 letters in quotes come
// back whole. The cut counts units: 3000 é shrink to 2047 characters, which are 4094 bytes. One
// letter and 1500 emoji are 3001 units and shrink to 1 + 2 * 1023 = 2047. After 2046 letters an
// emoji would need units 2047 and 2048, so it is dropped whole and 2046 letters remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    ::testing::Values(
        ReadCase{"NamesInOtherCase", "[system]\nSCODE=abc\n", "SYSTEM", "sCode", "abc"},
        ReadCase{"BlanksAroundNamesAndValue", "  [ SYSTEM ]\t\n \t sCode \t=  a b \t\n", "SYSTEM",
                 "sCode", "a b"},
        ReadCase{"CrLf", "[SYSTEM]\r\nsCode=abc\r\n", "SYSTEM", "sCode", "abc"},
        ReadCase{"StrayCrOnLastLine", "[SYSTEM]\nsCode=abc\r", "SYSTEM", "sCode", "abc"},
        ReadCase{"NoFinalNewline", "[SYSTEM]\nsCode=abc", "SYSTEM", "sCode", "abc"},
        ReadCase{"Bom", "\xEF\xBB\xBF[SYSTEM]\nsCode=abc\n", "SYSTEM", "sCode", "abc"},
        ReadCase{"EqualsInValue", "[SYSTEM]\nurl=http://h/?a=b\n", "SYSTEM", "url",
                 "http://h/?a=b"},
        ReadCase{"EmptyValue", "[SYSTEM]\nsCode=\n", "SYSTEM", "sCode", ""},
        ReadCase{"DoubleQuotes", "[SYSTEM]\nsCode=\"abc\"\n", "SYSTEM", "sCode", "abc"},
        ReadCase{"SingleQuotes", "[SYSTEM]\nsCode='abc'\n", "SYSTEM", "sCode", "abc"},
        ReadCase{"BlanksInsideQuotesKept", "[SYSTEM]\nsCode = \" a b \" \n", "SYSTEM", "sCode",
                 " a b "},
        ReadCase{"OnlyOnePairRemoved", "[SYSTEM]\nsCode=\"\"abc\"\"\n", "SYSTEM", "sCode",
                 "\"abc\""},
        ReadCase{"UnmatchedQuoteKept", "[SYSTEM]\nsCode=\"abc\n", "SYSTEM", "sCode", "\"abc"},
        ReadCase{"MixedQuotesKept", "[SYSTEM]\nsCode=\"abc'\n", "SYSTEM", "sCode", "\"abc'"},
        ReadCase{"LoneQuoteKept", "[SYSTEM]\nsCode=\"\n", "SYSTEM", "sCode", "\""},
        ReadCase{"InnerQuotesKept", "[SYSTEM]\nsCode=a\"b\"\n", "SYSTEM", "sCode", "a\"b\""},
        ReadCase{"FirstKeyWins", "[SYSTEM]\nsCode=one\nSCODE=two\n", "SYSTEM", "sCode", "one"},
        ReadCase{"FirstSectionWins", "[SYSTEM]\nurl=u\n[SYSTEM]\nsCode=two\n", "SYSTEM", "sCode",
                 ""},
        ReadCase{"KeyOfOtherSection", "[OTHER]\nsCode=x\n[SYSTEM]\nurl=u\n", "SYSTEM", "sCode", ""},
        ReadCase{"KeyBeforeAnySection", "sCode=x\n[SYSTEM]\n", "SYSTEM", "sCode", ""},
        ReadCase{"CommentedKey", "[SYSTEM]\n;sCode=x\n  # sCode=y\n", "SYSTEM", "sCode", ""},
        ReadCase{"CommentedSection", "; [SYSTEM]\nsCode=x\n", "SYSTEM", "sCode", ""},
        ReadCase{"CommentThenKey", "[SYSTEM]\n; note\nsCode=x\n", "SYSTEM", "sCode", "x"},
        ReadCase{"LineWithoutEquals", "[SYSTEM]\nsCode\n", "SYSTEM", "sCode", ""},
        ReadCase{"HeaderWithoutBracketEndsSection", "[SYSTEM]\n[BROKEN\nsCode=x\n", "SYSTEM",
                 "sCode", ""},
        ReadCase{"MissingSection", "[OTHER]\nsCode=x\n", "SYSTEM", "sCode", ""},
        ReadCase{"MissingKey", "[SYSTEM]\nurl=u\n", "SYSTEM", "sCode", ""},
        ReadCase{"EmptyFile", "", "SYSTEM", "sCode", ""},
        ReadCase{"LongAsciiCut", "[SYSTEM]\nv=" + k3000 + "\n", "SYSTEM", "v", k2047},
        ReadCase{"AsciiAtLimitKept", "[SYSTEM]\nv=" + k2047 + "\n", "SYSTEM", "v", k2047},
        ReadCase{"CutAfterQuotesRemoved", "[SYSTEM]\nv=\"" + k2047 + "\"\n", "SYSTEM", "v", k2047},
        ReadCase{"TwoByteCharsCountOnce", "[SYSTEM]\nv=" + repeat(kEAcute, 3000) + "\n", "SYSTEM",
                 "v", repeat(kEAcute, 2047)},
        ReadCase{"SurrogatePairsCountTwice", "[SYSTEM]\nv=a" + repeat(kSmile, 1500) + "\n",
                 "SYSTEM", "v", "a" + repeat(kSmile, 1023)},
        ReadCase{"PairNeverSplit", "[SYSTEM]\nv=" + std::string(2046, 'a') + kSmile + "\n",
                 "SYSTEM", "v", std::string(2046, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing has been written at path here, so the Profile starts without a file and each lookup
// gives the default.
TEST_F(ProfileFile, MissingFileReadsDefault) {
    Profile profile(path);
    EXPECT_EQ(profile.readString("SYSTEM", "sCode"), "");
    EXPECT_EQ(profile.readString("SYSTEM", "sCode", "fallback"), "fallback");
}

// A key that is present with an empty value counts as found, so the default is not used for it.
TEST_F(ProfileFile, DefaultOnlyWhenMissing) {
    Profile profile(withContent("[SYSTEM]\nsCode=\n"));
    EXPECT_EQ(profile.readString("SYSTEM", "sCode", "fallback"), "");
    EXPECT_EQ(profile.readString("SYSTEM", "url", "fallback"), "fallback");
}

// One edit in the section SYSTEM, with the whole file's bytes before and after it.
struct WriteCase {
    const char* name;
    std::string before;
    std::string key;
    std::string value;
    std::string after;
};

class ProfileWrite : public ProfileFile, public ::testing::WithParamInterface<WriteCase> {};

// The new value has to be seen three times: by the same Profile before saving, in the exact bytes
// of the file, and by a second Profile that loads the file afresh.
TEST_P(ProfileWrite, ChangesOnlyTheKeysLine) {
    const WriteCase& c = GetParam();
    Profile profile(withContent(c.before));
    profile.writeString("SYSTEM", c.key, c.value);
    EXPECT_EQ(profile.readString("SYSTEM", c.key), c.value);
    profile.save();
    EXPECT_EQ(test::readFile(path), c.after);
    EXPECT_EQ(Profile(path).readString("SYSTEM", c.key), c.value);
}

// A replacement keeps the line up to and including its equals sign, so "  SCODE = old" becomes "
// SCODE =new", with the blank after the sign gone. A new key goes behind the last line of its
// section that is not blank, comments included. A missing section is added at the end of the file.
// Added lines use the file's own line ending, or a plain newline when it has none, and an
// unterminated last line is ended first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWrite,
    ::testing::Values(
        WriteCase{"ReplaceKeepsTextUpToEqualsAndTerminator", "[SYSTEM]\r\n  SCODE = old\r\n",
                  "sCode", "new", "[SYSTEM]\r\n  SCODE =new\r\n"},
        WriteCase{"ReplaceOnLastLineWithoutTerminator", "[system]\nsCode=old", "sCode", "new",
                  "[system]\nsCode=new"},
        WriteCase{"ReplaceWithEmpty", "[SYSTEM]\nsCode=old\n", "sCode", "", "[SYSTEM]\nsCode=\n"},
        WriteCase{"ReplaceKeepsBom", "\xEF\xBB\xBF[SYSTEM]\nsCode=old\n", "sCode", "new",
                  "\xEF\xBB\xBF[SYSTEM]\nsCode=new\n"},
        WriteCase{"AddBeforeBlanksAndNextSection", "[SYSTEM]\nappId=1\n\n \n[OTHER]\nx=1\n",
                  "sToken", "t", "[SYSTEM]\nappId=1\nsToken=t\n\n \n[OTHER]\nx=1\n"},
        WriteCase{"AddAfterTrailingComment", "[SYSTEM]\nappId=1\n; end\n\n", "sToken", "t",
                  "[SYSTEM]\nappId=1\n; end\nsToken=t\n\n"},
        WriteCase{"AddToSectionOnLastLine", "[SYSTEM]", "sToken", "t", "[SYSTEM]\nsToken=t\n"},
        WriteCase{"AddUsesCrLf", "[SYSTEM]\r\nappId=1", "sToken", "t",
                  "[SYSTEM]\r\nappId=1\r\nsToken=t\r\n"},
        WriteCase{"AddSection", "[OTHER]\nx=1\n", "sToken", "t",
                  "[OTHER]\nx=1\n[SYSTEM]\nsToken=t\n"},
        WriteCase{"AddSectionAfterUnterminatedLine", "[OTHER]\r\nx=1", "sToken", "t",
                  "[OTHER]\r\nx=1\r\n[SYSTEM]\r\nsToken=t\r\n"},
        WriteCase{"AddSectionToEmptyFile", "", "sToken", "t", "[SYSTEM]\nsToken=t\n"},
        WriteCase{"AddSectionAfterBomOnly", "\xEF\xBB\xBF", "sToken", "t",
                  "\xEF\xBB\xBF[SYSTEM]\nsToken=t\n"},
        WriteCase{"CommentedKeyNotReused", "[SYSTEM]\n;sToken=old\n", "sToken", "t",
                  "[SYSTEM]\n;sToken=old\nsToken=t\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileFile, AuthorisationRewriteKeepsEverythingElse) {
    // Holds the traps for an edit: the same key in another section, names in other letter case, a
    // quoted value, a repeated section at the end that has a url, and a last line without
    // terminator.
    const std::string before =
        "; Dovrel terminal\r\n"
        "[DISPLAY]\r\n"
        "SCODE=not this one\r\n"
        "\r\n"
        "[SYSTEM]\r\n"
        "SCODE = OLDCODE\r\n"
        "APPID=app-7\r\n"
        "# provisioned\r\n"
        "SIGNKEY=\"k e y\"\r\n"
        "STOKEN=oldtoken\r\n"
        "SDATETIME=2025-01-01 00:00:00\r\n"
        "\r\n"
        "[LAST]\r\n"
        "URL=http://other/\r\n"
        "[system]\r\n"
        "url=shadowed";
    // The url is added to the first [SYSTEM], before the blank line that closes it, because the
    // one in the later [system] is never looked up. The keys keep the file's spelling, and SIGNKEY
    // keeps the quotes that reading takes off.
    const std::string after =
        "; Dovrel terminal\r\n"
        "[DISPLAY]\r\n"
        "SCODE=not this one\r\n"
        "\r\n"
        "[SYSTEM]\r\n"
        "SCODE =NEWCODE\r\n"
        "APPID=app-7\r\n"
        "# provisioned\r\n"
        "SIGNKEY=\"k e y\"\r\n"
        "STOKEN=tok\r\n"
        "SDATETIME=2027-03-04 05:06:07\r\n"
        "url=http://127.0.0.1:8080/api\r\n"
        "\r\n"
        "[LAST]\r\n"
        "URL=http://other/\r\n"
        "[system]\r\n"
        "url=shadowed";
    Profile profile(withContent(before));
    EXPECT_EQ(profile.readString("SYSTEM", "signKey"), "k e y");
    profile.writeString("SYSTEM", "sCode", "NEWCODE");
    profile.writeString("SYSTEM", "sToken", "tok");
    profile.writeString("SYSTEM", "sdateTime", "2027-03-04 05:06:07");
    profile.writeString("SYSTEM", "url", "http://127.0.0.1:8080/api");
    profile.save();
    EXPECT_EQ(test::readFile(path), after);
}

// The file starts readable by everyone, so the 0600 afterwards must come from the save. Masking
// with 07777 takes the file type out of st_mode.
TEST_F(ProfileFile, SaveLeavesOwnerOnlyMode) {
    Profile profile(withContent("[SYSTEM]\nsCode=old\n"));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    profile.writeString("SYSTEM", "sCode", "new");
    profile.save();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The temporary file used for saving must be gone as well.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"SYSTEM.INI"});
}

// Replacing a file by a rename needs rights on the folder only, not on the file, so the read-only
// mode has to be honoured separately. The wrapper stops this test when an ASSERT or FAIL inside
// the helper has fired, since that leaves only the helper.
TEST_F(ProfileFile, ReadOnlyFileRaisesAndStaysUnchanged) {
    ASSERT_NO_FATAL_FAILURE(expectReadOnlySaveRefused());
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"SYSTEM.INI"});
}

// Without a file at the start, writeString is still accepted; it is save() that raises.
TEST_F(ProfileFile, MissingFileIsNeverCreated) {
    Profile profile(path);
    profile.writeString("SYSTEM", "sCode", "new");
    EXPECT_THROW(profile.save(), ProfileError);
    EXPECT_FALSE(fs::exists(path));
}

// Here the content was loaded before the file went, so having something to write is no reason to
// create it again.
TEST_F(ProfileFile, FileGoneBeforeSaveIsNotRecreated) {
    Profile profile(withContent("[SYSTEM]\nsCode=old\n"));
    fs::remove(path);
    profile.writeString("SYSTEM", "sCode", "new");
    EXPECT_THROW(profile.save(), ProfileError);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(ProfileFile, UnreadableFileLoadsEmptyAndIsNotReplaced) {
    // A folder opens but cannot be read as a file, even by root.
    fs::create_directory(path);
    Profile profile(path);
    // Tells a failed load from an empty file. Lookups then give their defaults, as for a missing
    // file.
    EXPECT_FALSE(profile.loaded());
    EXPECT_EQ(profile.readString("SYSTEM", "sCode", "d"), "d");
    profile.writeString("SYSTEM", "sCode", "new");
    EXPECT_THROW(profile.save(), ProfileError);
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(ProfileFile, SymlinkedFileIsWrittenAtItsTarget) {
    const std::string target = dir.file("SYSTEM.INI.real");
    test::writeFile(target, "[SYSTEM]\nsCode=old\n");
    // The link's target is relative, so it is resolved from the folder of the link and not from
    // the working folder.
    fs::create_symlink("SYSTEM.INI.real", path);
    Profile profile(path);
    profile.writeString("SYSTEM", "sCode", "new");
    profile.save();
    // Renaming a new file over path would have replaced the link; it must stay a link while its
    // target takes the new bytes.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(test::readFile(target), "[SYSTEM]\nsCode=new\n");
}

// A bare file name is the working folder's file; its save succeeds and leaves no temporary file.
TEST_F(ProfileFile, BareFileNameIsSavedInTheWorkingFolder) {
    test::writeFile(path, "[SYSTEM]\nsCode=old\n");
    // The working folder belongs to the whole process, so it is kept here and put back before the
    // results are checked.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // A bare name has an empty parent path, while the temporary file still needs a folder to be
    // made in.
    Profile profile(fs::path(path).filename().string());
    profile.writeString("SYSTEM", "sCode", "new");
    // An exception that got out here would skip the line that restores the working folder.
    EXPECT_NO_THROW(profile.save());
    fs::current_path(before);
    EXPECT_EQ(test::readFile(path), "[SYSTEM]\nsCode=new\n");
    EXPECT_EQ(folderEntries().size(), 1u);
}

// A link that another account planted, out of the file's folder, is neither read nor written
// through (which links are followed is up to plat::followInstalledLinks).
TEST_F(ProfileFile, LinkOutOfItsFolderByAnotherAccountIsNotFollowed) {
    fs::create_directory(dir.path() / "elsewhere");
    const std::string target = dir.file("elsewhere/SYSTEM.INI");
    const std::string before = "[SYSTEM]\nsCode=theirs\n";
    test::writeFile(target, before);
    // Unlike the link in the test above, this one leads into another folder.
    fs::create_symlink("elsewhere/SYSTEM.INI", path);
    // Only root can give a file away. lchown changes the link itself, where chown would change its
    // target. For an ordinary account the link keeps its owner, and the same refusal is expected.
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
    }
    Profile profile(path);
    EXPECT_FALSE(profile.loaded());
    // The refused link is reported with its target, so a caller can say why nothing was loaded.
    EXPECT_NE(profile.refusedLink().find("elsewhere/SYSTEM.INI"), std::string::npos);
    EXPECT_EQ(profile.readString("SYSTEM", "sCode", "d"), "d");
    profile.writeString("SYSTEM", "sCode", "new");
    EXPECT_THROW(profile.save(), ProfileError);
    EXPECT_EQ(test::readFile(target), before);
    EXPECT_TRUE(fs::is_symlink(path));
}

TEST_F(ProfileFile, LineBreakOrNulInNamesOrValueRaises) {
    const std::string before = "[SYSTEM]\nsCode=old\n";
    Profile profile(withContent(before));
    // A line break in a value would end the key's line, and the rest would be read as further
    // lines: the first case would open a section and set signKey. The NUL case states its length
    // of 5, since a string built from the bare literal would stop at the NUL.
    const struct {
        std::string section, key, value;
    } cases[] = {
        {"SYSTEM", "sToken", "tok\n[SYSTEM]\nsignKey=evil"},
        {"SYSTEM", "sToken", "tok\rappId=evil"},
        {"SYSTEM", "sToken", std::string("tok\0x", 5)},
        {"SYSTEM", "sToken\nappId", "evil"},
        {"SYSTEM]\n[X", "sToken", "evil"},
    };
    for (const auto& c : cases) {
        try {
            // The refusal comes from writeString itself, with the same message that a failed save
            // gives.
            profile.writeString(c.section, c.key, c.value);
            ADD_FAILURE() << "accepted " << c.key << "=" << c.value;
        } catch (const ProfileError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
        }
    }
    // Saving after the refusals shows that none of them left a partial change in memory.
    profile.save();
    EXPECT_EQ(test::readFile(path), before);
}

// The bytes of a UTF-16 text in the given byte order, written out unit by unit.
std::string utf16(std::u16string_view text, bool bigEndian) {
    std::string bytes;
    for (const char16_t u : text) {
        // For é, U+00E9, high is 00 and low is E9, which gives E9 00 in little-endian order and 00
        // E9 in big-endian. Units are not checked, so lone surrogates pass through, which a test
        // below depends on.
        const auto high = static_cast<char>(u >> 8);
        const auto low = static_cast<char>(u & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// One UTF-16 flavour: the order of the bytes in a unit and the mark that announces it.
struct ByteOrder {
    const char* name;
    bool bigEndian;
    std::string bom;
};

const ByteOrder kByteOrders[] = {{"LittleEndian", false, "\xFF\xFE"},
                                 {"BigEndian", true, "\xFE\xFF"}};

class ProfileUtf16 : public ProfileFile, public ::testing::WithParamInterface<ByteOrder> {
protected:
    // Puts the mark in front, so it is called once for a whole file and not for each line.
    std::string encode(std::u16string_view text) const {
        return GetParam().bom + utf16(text, GetParam().bigEndian);
    }
};

TEST_P(ProfileUtf16, ReadsInItsOwnEncoding) {
    // The last line has no terminator and must still be read.
    Profile profile(
        withContent(encode(u"; Küche\r\n[system]\r\nsCode = \"abc\"\r\n"
                           u"name=Küche 厨房 \U0001F600\r\nempty=\r\n[OTHER]\r\nx=1")));
    EXPECT_EQ(profile.readString("SYSTEM", "sCode"), "abc");
    // Values come back as UTF-8 whatever the file's encoding. The literal is split because a hex
    // escape takes in every hex digit that follows, and the c of "che" is one.
    EXPECT_EQ(profile.readString("SYSTEM", "name"),
              "K\xC3\xBC"
              "che \xE5\x8E\xA8\xE6\x88\xBF \xF0\x9F\x98\x80");
    EXPECT_EQ(profile.readString("SYSTEM", "empty", "d"), "");
    EXPECT_EQ(profile.readString("OTHER", "x"), "1");
    EXPECT_EQ(profile.readString("SYSTEM", "x", "d"), "d");
}

TEST_P(ProfileUtf16, WritingOneKeyKeepsEveryOtherLineAndTheEncoding) {
    // Covers the three kinds of edit in one save: a replaced key, a key added to an existing
    // section, and a new section behind a last line that has no terminator.
    const std::u16string before =
        u"; Küche 厨房\r\n[DISPLAY]\r\nsToken=not this one\r\n\r\n"
        u"[SYSTEM]\r\nsToken = old\r\nappId=app-7\r\n\r\n[LAST]\r\nx=\U0001F600";
    Profile profile(withContent(encode(before)));
    // The value is passed as UTF-8, two bytes for é, and has to reach the file as the single unit
    // U+00E9.
    profile.writeString("SYSTEM", "sToken", "t\xC3\xA9");
    profile.writeString("SYSTEM", "url", "http://h/");
    profile.writeString("NEW", "k", "v");
    profile.save();
    EXPECT_EQ(test::readFile(path),
              encode(u"; Küche 厨房\r\n[DISPLAY]\r\nsToken=not this one\r\n\r\n"
                     u"[SYSTEM]\r\nsToken =té\r\nappId=app-7\r\nurl=http://h/\r\n\r\n"
                     u"[LAST]\r\nx=\U0001F600\r\n[NEW]\r\nk=v\r\n"));
    EXPECT_EQ(Profile(path).readString("SYSTEM", "sToken"), "t\xC3\xA9");
}

TEST_P(ProfileUtf16, BrokenUnitsOnOtherLinesSurviveAWrite) {
    // A lone high and a lone low surrogate, and a last byte that is half a unit.
    const std::u16string comment =
        std::u16string(u"; ") + char16_t{0xD800} + u"x" + char16_t{0xDC00} + u"\r\n";
    // These units have no valid UTF-8 form, so decoding the file and encoding it again would lose
    // them. They survive only if untouched lines keep their original content.
    const std::string content =
        encode(comment + u"[SYSTEM]\r\nsCode=old\r\n; end") + std::string(1, '\x41');
    Profile profile(withContent(content));
    profile.writeString("SYSTEM", "sCode", "new");
    profile.save();
    EXPECT_EQ(test::readFile(path),
              encode(comment + u"[SYSTEM]\r\nsCode=new\r\n; end") + std::string(1, '\x41'));
}

TEST_P(ProfileUtf16, AValueThatIsNoUtf8IsWrittenWithOneReplacementPerInvalidPart) {
    // A lone continuation byte, an overlong form, a code point above U+10FFFF and a sequence cut
    // short by the end: each maximal invalid part becomes one U+FFFD, as reply bodies decode.
    Profile profile(withContent(GetParam().bom));
    // The four parts give 1, 3, 4 and 1 replacements. E0 may not be followed by 80, nor F4 by 90,
    // so the first byte and each one after it is replaced by itself. E5 8E is the valid start of a
    // three-byte sequence and counts as one part. The literal is split because b, c and d would be
    // taken into the hex escapes.
    profile.writeString("SYSTEM", "sToken",
                        "a\x80"
                        "b\xE0\x80\x80"
                        "c\xF4\x90\x80\x80"
                        "d\xE5\x8E");
    profile.save();
    EXPECT_EQ(
        test::readFile(path),
        encode(u"[SYSTEM]\nsToken=a\uFFFDb\uFFFD\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD\uFFFDd\uFFFD\n"));
}

// The mark alone decides the encoding. With no line ending to copy, the added lines end in a plain
// newline, which takes two bytes here.
TEST_P(ProfileUtf16, AByteOrderMarkAloneTakesNewLinesInItsEncoding) {
    Profile profile(withContent(GetParam().bom));
    profile.writeString("SYSTEM", "sToken", "t");
    profile.save();
    EXPECT_EQ(test::readFile(path), encode(u"[SYSTEM]\nsToken=t\n"));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ProfileUtf16, ::testing::ValuesIn(kByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

// Has the signature of mkostemp and fails as a folder without write permission does. This error
// lets a save fall back to rewriting the file in place.
int failTempFile(char*, int) {
    errno = EACCES;
    return -1;
}

// Fails as mkostemp does when the disk has no room or no inode left; here a save must give up.
int noInodeForTempFile(char*, int) {
    errno = ENOSPC;
    return -1;
}

// A folder that takes no new file, while the file in it stays writable: the temporary file of an
// atomic save cannot be made. Root could make it all the same, hence the swapped mkostemp.
class ProfileLockedFolder : public ProfileFile {
protected:
    // The pointer is shared by the whole process, so the old value is kept for TearDown, which
    // GoogleTest runs even after a fatal failure in the test.
    void SetUp() override {
        savedMakeTemp_ = plat::detail::profileMakeTemp;
        plat::detail::profileMakeTemp = &failTempFile;
    }
    void TearDown() override { plat::detail::profileMakeTemp = savedMakeTemp_; }

    // An inode number tells whether a file was rewritten or replaced: a rename brings in another
    // inode, writing in place keeps it. Zero stands for a failed stat.
    static ino_t inodeOf(const std::string& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    }

private:
    int (*savedMakeTemp_)(char*, int) = nullptr;
};

TEST_F(ProfileLockedFolder, SaveRewritesTheFileInPlaceAndLeavesItsMode) {
    const std::string before =
        "; keep\r\n[SYSTEM]\r\nsToken=a rather long old token\r\n[X]\r\ny=1\r\n";
    Profile profile(withContent(before));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // Taken before the first save, to be compared after each one.
    const ino_t inode = inodeOf(path);
    // The first token has 5 characters against the old 23, so bytes left over from the longer
    // content would show at the end of the file. The second makes the file grow. Both go through
    // the same Profile, so saving again after a save has to work too.
    for (const char* token : {"short", "a token longer than the old one by far"}) {
        SCOPED_TRACE(token);
        profile.writeString("SYSTEM", "sToken", token);
        profile.save();
        EXPECT_EQ(test::readFile(path),
                  "; keep\r\n[SYSTEM]\r\nsToken=" + std::string(token) + "\r\n[X]\r\ny=1\r\n");
        EXPECT_EQ(inodeOf(path), inode);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Writing in place leaves the mode alone, whereas a save through a temporary file ends
        // with 0600.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"SYSTEM.INI"});
    }
}

// Same refusal as with a usable folder: the fallback must not write a file whose mode forbids it,
// nor raise a different message.
TEST_F(ProfileLockedFolder, RefusedRewriteRaisesTheSameError) {
    expectReadOnlySaveRefused();
}

TEST_F(ProfileLockedFolder, OtherTempFileFailuresAreNotRewrittenInPlace) {
    // No inode left is a full disk, not a locked folder: the old file stays whole.
    plat::detail::profileMakeTemp = &noInodeForTempFile;
    // Rewriting in place could lose the old content if the disk ran full halfway, so only the
    // locked folder may lead there.
    const std::string before = "[SYSTEM]\nsCode=old\n";
    Profile profile(withContent(before));
    profile.writeString("SYSTEM", "sCode", "new");
    EXPECT_THROW(profile.save(), ProfileError);
    EXPECT_EQ(test::readFile(path), before);
}

TEST_F(ProfileLockedFolder, ARealFolderOfAnotherOwnerTakesTheSave) {
    // The kiosk case as the kernel sees it: a folder owned by root, the file owned by the account.
    // Root writes any folder, so a child gives up root before saving.
    plat::detail::profileMakeTemp = &::mkostemp;
    // The two branches lock the folder differently. Root keeps it and hands the file to the
    // account; an ordinary user takes the write permission off its own folder and stays owner of
    // the file.
    const bool root = ::geteuid() == 0;
    constexpr uid_t kAccount = 65534;
    withContent("[SYSTEM]\nsCode=old\n");
    if (root) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(path.c_str(), kAccount, kAccount), 0);
    } else {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    }
    // Giving up root cannot be undone, so it happens in a child process and the test itself keeps
    // its rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it.
        if (root && (::setgid(kAccount) != 0 || ::setuid(kAccount) != 0)) {
            std::_Exit(2);
        }
        try {
            Profile profile(path);
            profile.writeString("SYSTEM", "sCode", "new");
            profile.save();
        } catch (const ProfileError&) {
            std::_Exit(1);
        }
        // _Exit ends the child without destructors or exit handlers, so it does not clean up the
        // fixture it shares with the parent. The code tells what happened: 0 saved, 1 the save
        // raised, 2 the account could not be taken on.
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(dir.path().c_str(), 0700);
    // The exit code means something only if the child ended by itself and not by a signal. The
    // folder got its permissions back just above, since a failure here leaves the test at once.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::readFile(path), "[SYSTEM]\nsCode=new\n");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"SYSTEM.INI"});
}

// Stands in for write(2): hands over at most `chunk` bytes a call, fails with EINTR every
// other call, and with ENOSPC once `capacity` bytes have gone out.
struct FakeDisk {
    // The replaced pointer is a plain function pointer and can carry no state, so the settings are
    // static. chunk and capacity are set by each test; SetUp resets only the other two.
    static inline std::size_t chunk = 0;
    static inline std::size_t capacity = 0;
    static inline std::size_t written = 0;
    static inline bool interrupt = false;

    static ssize_t write(int fd, const void* data, std::size_t size) {
        // Flipped before it is tested, so the first call after SetUp is an interrupted one.
        interrupt = !interrupt;
        if (interrupt) {
            errno = EINTR;
            return -1;
        }
        if (written >= capacity) {
            errno = ENOSPC;
            return -1;
        }
        // With a chunk of 4 and a capacity of 10, a long buffer goes out as 4, 4 and 2 bytes, and
        // the next uninterrupted call fails with ENOSPC.
        const std::size_t n = std::min({size, chunk, capacity - written});
        const ssize_t done = ::write(fd, data, n);
        // Counts what the real write reports, which may be less than n or an error.
        if (done > 0) {
            written += static_cast<std::size_t>(done);
        }
        return done;
    }
};

class ProfileDisk : public ProfileFile {
protected:
    // Starts the counters afresh, as static values would otherwise carry over from the previous
    // test.
    void SetUp() override {
        saved_ = plat::detail::profileWrite;
        plat::detail::profileWrite = &FakeDisk::write;
        FakeDisk::written = 0;
        FakeDisk::interrupt = false;
    }
    void TearDown() override { plat::detail::profileWrite = saved_; }

private:
    ssize_t (*saved_)(int, const void*, std::size_t) = nullptr;
};

// The disk takes 10 bytes and then fails, partway through the new content. Those bytes must have
// gone to a temporary file, which is removed, while the file itself is untouched.
TEST_F(ProfileDisk, FullDiskLeavesOldFileWhole) {
    const std::string before = "[SYSTEM]\nsCode=old\nsToken=old\n";
    Profile profile(withContent(before));
    FakeDisk::chunk = 4;
    FakeDisk::capacity = 10;
    profile.writeString("SYSTEM", "sToken", "a much longer token than before");
    EXPECT_THROW(profile.save(), ProfileError);
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"SYSTEM.INI"});
}

TEST_F(ProfileDisk, FailedInPlaceWriteRaises) {
    // This fixture looks after the write pointer only, so the one for temporary files is kept and
    // restored within the test.
    const auto saved = plat::detail::profileMakeTemp;
    plat::detail::profileMakeTemp = &failTempFile;
    Profile profile(withContent("[SYSTEM]\nsCode=old\n"));
    FakeDisk::chunk = 4;
    // No byte can be written. That the old content is still there afterwards means the file may
    // not be emptied before the new bytes start to go out.
    FakeDisk::capacity = 0;
    profile.writeString("SYSTEM", "sCode", "new");
    EXPECT_THROW(profile.save(), ProfileError);
    EXPECT_EQ(test::readFile(path), "[SYSTEM]\nsCode=old\n");
    plat::detail::profileMakeTemp = saved;
}

// The result is 9 + 10 + 14 = 33 bytes, so at 3 bytes a call it takes at least 11 successful
// writes, each preceded by an interrupted one. The writer has to repeat after EINTR and go on from
// where a short write stopped.
TEST_F(ProfileDisk, ShortAndInterruptedWritesStillWriteEverything) {
    Profile profile(withContent("[SYSTEM]\nsCode=old\n"));
    FakeDisk::chunk = 3;
    FakeDisk::capacity = 1000;
    profile.writeString("SYSTEM", "sCode", "new");
    profile.writeString("SYSTEM", "url", "http://h/");
    profile.save();
    EXPECT_EQ(test::readFile(path), "[SYSTEM]\nsCode=new\nurl=http://h/\n");
}

}  // namespace
