/*
 * Checks DelOldFiles and GetFileDateTime against real files in a temporary folder. Files are made
 * fresh and the cut-off date is moved around them, since a creation time cannot be set from here.
 * Write and access times are set with utimensat and compared with what comes back. A recorder
 * object stands in for the window that gets the listing lines, and child processes provide an open
 * file or a caller without root. The return value of DelOldFiles, the lines posted and what is
 * left on disk are checked separately, because they can differ.
 */
#include "util/uDelFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/temp_dir.h"

// Handed to posix_spawnp so that the child gets this process's environment. POSIX leaves the
// declaration to the program.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Records the lines posted to it, as a window of the calling thread would receive them.
class TLineRecorder final : public QObject {
public:
    // Kept in order of arrival. Each call under test gets a new recorder, so sizes and positions
    // start from zero.
    QStringList lines;

    // The cast is valid only after the type check. The tests read the lines straight after
    // DelOldFiles returns and run no event loop, so they rely on the events having arrived by
    // then.
    bool event(QEvent* e) override {
        if (e->type() == TDelFilesEvent::EventType) {
            lines << static_cast<TDelFilesEvent*>(e)->Line();
            return true;
        }
        return QObject::event(e);
    }
};

// A tm counts years from 1900 and months from 0, so July 2021 is stored as 121 and 6. timegm reads
// the fields as UTC whatever TZ says.
std::time_t utcTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

// The file time that reads as this local time: file times are read with the offset in force now.
std::time_t localTime(int y, int mo, int d, int h, int mi, int s) {
    const std::time_t current = std::time(nullptr);
    std::tm local{};
    localtime_r(&current, &local);
    // With an offset of +2 hours (7200 seconds), a wanted 10:00 becomes 08:00 UTC and reads back
    // as 10:00. mktime would use the offset of the given date instead, an hour off for dates on
    // the other side of a summer time change.
    return utcTime(y, mo, d, h, mi, s) - local.tm_gmtoff;
}

// utimensat takes the access time first, then the write time. The no-follow flag stamps a link
// itself instead of its target. A failed ASSERT here leaves only this helper; the calling test
// runs on, marked as failed.
void setTimes(const std::string& path, timespec access, timespec modify) {
    const timespec times[2] = {access, modify};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

plat::DateTime at(int y, int mo, int d, int h, int mi, int s) {
    return plat::encodeDateTime({y, mo, d, h, mi, s, 0}).value();
}

// statx can succeed on a file system that keeps no birth time; it then leaves the bit out of
// stx_mask. Both checks are therefore needed before a test may rely on a creation time.
bool hasBirthTime(const std::string& path) {
    struct statx sx {};
    return statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 &&
           (sx.stx_mask & STATX_BTIME) != 0;
}

class DelOldFilesTest : public ::testing::Test {
protected:
    // Must stay the first member: log is built from it, and members are initialised in the order
    // of their declaration.
    test::TempDir tmp;
    std::string log = tmp.file("log");
    // Every file made here is fresh: a cut-off a day ahead makes it old, one a day back new.
    const plat::DateTime kOld = plat::now() + 1;
    const plat::DateTime kNew = plat::now() - 1;

    // The walked folder lies one level below the temporary one, so a test can put link targets
    // next to it, out of reach of the walk.
    void SetUp() override { fs::create_directory(log); }

    std::string in(const std::string& name) const { return log + "/" + name; }
    void make(const std::string& name) { test::writeFile(in(name), "x"); }
};

// The call that keeps the files has to come first, as the second one deletes them. The folder
// itself must outlive its contents.
TEST_F(DelOldFilesTest, DeleteModeRemovesOldFilesOnly) {
    make("a.txt");
    make("b.log");

    EXPECT_EQ(DelOldFiles(nullptr, log, 1, kNew), 0);
    EXPECT_TRUE(fs::exists(in("a.txt")));
    EXPECT_TRUE(fs::exists(in("b.log")));

    EXPECT_EQ(DelOldFiles(nullptr, log, 1, kOld), 2);
    EXPECT_FALSE(fs::exists(in("a.txt")));
    EXPECT_FALSE(fs::exists(in("b.log")));
    EXPECT_TRUE(fs::is_directory(log));
}

TEST_F(DelOldFilesTest, StartupCallKeepsFreshFiles) {
    make("today.log");
    fs::create_directory(in("sub"));
    test::writeFile(in("sub/inner.log"), "x");

    // The cut-off lies fifteen days back, so files made a moment ago are too new at both levels
    // and the count is 0.
    EXPECT_EQ(DelOldFiles(nullptr, log, 1, plat::now() - 15), 0);
    EXPECT_TRUE(fs::exists(in("today.log")));
    EXPECT_TRUE(fs::exists(in("sub/inner.log")));
}

TEST_F(DelOldFilesTest, PlainSubfolderIsListedButNeitherDeletedNorCounted) {
    make("top.log");
    fs::create_directory(in("sub"));
    test::writeFile(in("sub/inner.log"), "x");
    TLineRecorder window;

    // inner.log is as old as top.log for this cut-off. A count of 1 and its survival show that a
    // subfolder's files are listed but add nothing to the result and are not deleted.
    EXPECT_EQ(DelOldFiles(&window, log, 1, kOld), 1);

    EXPECT_FALSE(fs::exists(in("top.log")));
    EXPECT_TRUE(fs::exists(in("sub/inner.log")));
    // The subfolder's walk reports its own file on top of this folder's one.
    EXPECT_EQ(window.lines.size(), 1 + 1);
    EXPECT_EQ(window.lines.filter("<inner.log>-Create[").size(), 1);
    EXPECT_EQ(window.lines.filter("<top.log>-Create[").size(), 1);
}

TEST_F(DelOldFilesTest, ListingLinesAreNumberedInWalkOrder) {
    make("a.txt");
    make("b.txt");
    make("c.txt");
    // Only a.txt gets known times. Its access falls on midnight to bring out the short form of the
    // date.
    setTimes(in("a.txt"), {localTime(2002, 3, 4, 0, 0, 0), 0}, {localTime(2001, 2, 3, 4, 5, 6), 0});
    TLineRecorder window;

    EXPECT_EQ(DelOldFiles(&window, log, 0, kOld), 3);

    ASSERT_EQ(window.lines.size(), 3);
    const QString stamp = R"(\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?)";
    // arg replaces each %1 in the pattern, so one stamp expression serves the three brackets. The
    // time part is optional because a midnight stamp is printed without it.
    const QRegularExpression shape(
        QString(R"(^\d{4}<[^<>]+>-Create\[%1\]Edit\[%1\]Access\[%1\]$)").arg(stamp));
    for (qsizetype i = 0; i < window.lines.size(); ++i) {
        const QString& line = window.lines[i];
        EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
        // The number is the position in the walk, padded to four digits: i = 0 gives "0001<". It
        // is not tied to a name, since a folder's entries come in no fixed order.
        EXPECT_TRUE(line.startsWith(QString("%1<").arg(i + 1, 4, 10, QChar('0'))))
            << line.toStdString();
    }
    EXPECT_TRUE(window.lines[2].startsWith("0003<"));

    // Edit and access in that order; an access at midnight shows the date alone.
    const QString create =
        QString::fromStdString(plat::formatLocaleDateTime(GetFileDateTime(in("a.txt"), 0)));
    const QStringList forA = window.lines.filter("<a.txt>");
    ASSERT_EQ(forA.size(), 1);
    // mid(4) cuts off the number, because the place of a.txt in the walk is not known. The
    // creation text is read back through GetFileDateTime, as that time cannot be chosen.
    EXPECT_EQ(forA[0].mid(4),
              "<a.txt>-Create[" + create + "]Edit[2001-02-03 04:05:06]Access[2002-03-04]");

    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_TRUE(fs::exists(in(name))) << name;
    }
}

// A refused mode gives -1, unlike the 0 of a walk that finds nothing. The file is old enough to be
// picked, so only the mode can have kept it. The loop variable is an int so that a failure prints
// a number, not a character.
TEST_F(DelOldFilesTest, RejectedModesTouchNothing) {
    make("a.txt");
    for (const int mode : {254, 255}) {
        TLineRecorder window;
        EXPECT_EQ(DelOldFiles(&window, log, static_cast<std::uint8_t>(mode), kOld), -1) << mode;
        EXPECT_TRUE(window.lines.isEmpty()) << mode;
        EXPECT_TRUE(fs::exists(in("a.txt"))) << mode;
    }
}

// 253 is the last value before the refused ones. The old file is still counted and still posts one
// line, but with empty text, and it stays for the next round.
TEST_F(DelOldFilesTest, OtherModesCountAndReportWithoutText) {
    make("a.txt");
    for (const int mode : {2, 253}) {
        TLineRecorder window;
        EXPECT_EQ(DelOldFiles(&window, log, static_cast<std::uint8_t>(mode), kOld), 1) << mode;
        ASSERT_EQ(window.lines.size(), 1) << mode;
        for (const QString& line : window.lines) {
            EXPECT_TRUE(line.isEmpty()) << mode;
        }
        EXPECT_TRUE(fs::exists(in("a.txt"))) << mode;
    }
}

TEST_F(DelOldFilesTest, MissingFolderYieldsZero) {
    TLineRecorder window;
    // A folder that does not exist counts as an empty one, not as an error: the result is 0, not
    // -1.
    EXPECT_EQ(DelOldFiles(&window, in("absent"), 1, kOld), 0);
    EXPECT_TRUE(window.lines.isEmpty());
}

TEST_F(DelOldFilesTest, LinksAreRemovedAndTheirTargetsKept) {
    const std::string target = tmp.file("target");
    fs::create_directory(target);
    test::writeFile(target + "/keep.log", "x");
    test::writeFile(tmp.file("keep.txt"), "x");
    fs::create_directory_symlink(target, in("folderlink"));
    fs::create_symlink(tmp.file("keep.txt"), in("filelink"));
    TLineRecorder window;

    // The two links are the only entries, and each counts as one, the link to a folder included.
    EXPECT_EQ(DelOldFiles(&window, log, 1, kOld), 2);

    // symlink_status looks at the link itself. A plain exists would follow it and report a link
    // left behind with a deleted target as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(in("folderlink"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(in("filelink"))));
    EXPECT_TRUE(fs::exists(target + "/keep.log"));
    EXPECT_TRUE(fs::exists(tmp.file("keep.txt")));
    // A folder link is not walked.
    EXPECT_TRUE(window.lines.filter("<keep.log>").isEmpty());
}

// Restores the owner write bit so the temporary folder can be removed by a non-root user.
class WritableAgain final {
public:
    explicit WritableAgain(std::string path) : path_(std::move(path)) {}
    // Runs at the end of the enclosing block, also when a failed assertion leaves the test early.
    ~WritableAgain() { chmod(path_.c_str(), 0755); }
    WritableAgain(const WritableAgain&) = delete;
    WritableAgain& operator=(const WritableAgain&) = delete;

private:
    std::string path_;
};

// A leading dot marks a folder as hidden, and missing write bits mark it as read-only. Such a
// folder gets a line under its own name and is counted, but it is neither walked nor removed.
TEST_F(DelOldFilesTest, MarkedSubfolderIsCountedLikeAFileAndStays) {
    struct Case {
        const char* what;
        const char* name;
        mode_t mode;
    };
    for (const Case& c : {Case{"hidden", ".hidden", 0755}, Case{"read-only", "ro", 0555}}) {
        SCOPED_TRACE(c.what);
        const std::string folder = in(c.name);
        fs::create_directory(folder);
        test::writeFile(folder + "/inner.log", "x");
        {
            // inner.log has to be written before this, since without the write bit an ordinary
            // user can create nothing in the folder.
            ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
            const WritableAgain restore(folder);
            TLineRecorder window;

            EXPECT_EQ(DelOldFiles(&window, log, 1, kOld), 1);

            EXPECT_TRUE(fs::exists(folder + "/inner.log"));
            EXPECT_EQ(window.lines.filter(QString("<%1>").arg(c.name)).size(), 1);
            EXPECT_TRUE(window.lines.filter("<inner.log>").isEmpty());
        }
        // Comes after the inner block, where the guard has given the write bit back. Removing the
        // folder keeps the next case's count at 1.
        fs::remove_all(folder);
    }
}

TEST_F(DelOldFilesTest, ReadOnlyFileIsCountedAndStays) {
    make("locked.log");
    ASSERT_EQ(chmod(in("locked.log").c_str(), 0444), 0);
    // The result counts the old entries met, not the files that are gone: this one is counted and
    // still there.
    EXPECT_EQ(DelOldFiles(nullptr, log, 1, kOld), 1);
    EXPECT_TRUE(fs::exists(in("locked.log")));
}

// Another program writing to a file: `sleep` with the file as its standard output, opened for
// appending before the program starts.
class TWriter final {
public:
    explicit TWriter(const std::string& sPath) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child opens the file itself, as its descriptor 1. This process holds no descriptor
        // for it that could keep it in use after Stop.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, sPath.c_str(),
                                         O_WRONLY | O_APPEND, 0);
        char sleep[] = "sleep";
        char seconds[] = "60";
        char* argv[] = {sleep, seconds, nullptr};
        // Failure is reported by the return value, not by errno. FPid is then reset, so Running
        // gives false and Stop does nothing.
        if (posix_spawnp(&FPid, "sleep", &actions, nullptr, argv, environ) != 0) {
            FPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TWriter() { Stop(); }
    TWriter(const TWriter&) = delete;
    TWriter& operator=(const TWriter&) = delete;

    bool Running() const { return FPid > 0; }
    // waitpid returns once the killed process has ended, so the file is closed when Stop returns.
    // Resetting FPid makes the destructor's second call harmless, and the test for a positive
    // value matters because kill treats 0 and -1 as groups of processes.
    void Stop() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
            FPid = -1;
        }
    }

private:
    pid_t FPid = -1;
};

TEST_F(DelOldFilesTest, FileInUseIsCountedAndStaysUntilItIsClosed) {
    make("open.log");
    make("closed.log");
    TWriter writer(in("open.log"));
    ASSERT_TRUE(writer.Running());

    // A cut-off a day ahead: the fresh files count as created 16 days before a 15-day cut-off.
    EXPECT_EQ(DelOldFiles(nullptr, log, 1, kOld), 2);
    EXPECT_TRUE(fs::exists(in("open.log")));
    EXPECT_FALSE(fs::exists(in("closed.log")));

    writer.Stop();
    EXPECT_EQ(DelOldFiles(nullptr, log, 1, kOld), 1);
    EXPECT_FALSE(fs::exists(in("open.log")));
}

// A plain account in the place of the one that runs the terminal, for faults that root would not
// meet: root opens any file, whatever its mode.
class TAccountFolder final {
public:
    static constexpr uid_t kAccount = 65534;

    // Hands folder, and later each file given to Own, to the account when this process is root.
    explicit TAccountFolder(const test::TempDir& tmp, const std::string& folder) {
        if (Root()) {
            // The account must be able to pass through the temporary folder to reach the one it is
            // given.
            chmod(tmp.path().c_str(), 0755);
            Own(folder);
        }
    }

    static bool Root() { return geteuid() == 0; }
    static void Own(const std::string& path) {
        if (Root()) {
            ASSERT_EQ(chown(path.c_str(), kAccount, kAccount), 0) << path;
        }
    }

    // Runs act in a child process that has given up root, if it had it; returns act's result, or
    // -1 when the child could not become the account or did not end normally.
    static int Run(const std::function<int()>& act) {
        const pid_t child = fork();
        if (child == 0) {
            // The group has to go first: once setuid has given up root, setgid would be refused.
            if (Root() && (setgid(kAccount) != 0 || setuid(kAccount) != 0)) {
                std::_Exit(255);
            }
            // _Exit ends the child without unwinding the stack or running exit handlers, so the
            // parent's temporary folder is not cleaned up from here and the child does not go on
            // with the tests.
            std::_Exit(act());
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) == 255) {
            return -1;
        }
        return WEXITSTATUS(status);
    }
};

TEST_F(DelOldFilesTest, FilesTheOwnerMayNotReadAreDeleted) {
    // Deleting takes write access to the folder only.
    struct Case {
        const char* name;
        mode_t mode;
    };
    // Unlike the 0444 file above, which stays, these two lack the read bit and are expected to go.
    const Case cases[] = {{"no-rights.log", 0000}, {"write-only.log", 0200}};
    const TAccountFolder account(tmp, log);
    for (const Case& c : cases) {
        make(c.name);
        TAccountFolder::Own(in(c.name));
        ASSERT_EQ(chmod(in(c.name).c_str(), c.mode), 0) << c.name;
    }

    EXPECT_EQ(TAccountFolder::Run([&] { return DelOldFiles(nullptr, log, 1, kOld); }), 2);

    for (const Case& c : cases) {
        EXPECT_FALSE(fs::exists(in(c.name))) << c.name;
    }
}

TEST_F(DelOldFilesTest, FileInUseThatTheOwnerMayNotReadStaysAsItWas) {
    const TAccountFolder account(tmp, log);
    make("open.log");
    TAccountFolder::Own(in("open.log"));
    TWriter writer(in("open.log"));
    ASSERT_TRUE(writer.Running());
    // Comes after the writer has started, because an ordinary user could not open the file once
    // its rights are gone.
    ASSERT_EQ(chmod(in("open.log").c_str(), 0), 0);

    EXPECT_EQ(TAccountFolder::Run([&] { return DelOldFiles(nullptr, log, 1, kOld); }), 1);

    struct stat st {};
    ASSERT_EQ(lstat(in("open.log").c_str(), &st), 0);
    // The mode must still be 0 after the call, so a right granted on the way and not taken back
    // would show. The lstat before it proves that the file is still there.
    EXPECT_EQ(st.st_mode & 07777, 0u);
}

TEST_F(DelOldFilesTest, DotEntriesAreNeverCounted) {
    // The walked folder, its parent and a subfolder are all old, and their "." and ".." carry the
    // hidden bit: none of them is an entry.
    fs::create_directory(in("sub"));
    for (const int mode : {0, 1, 2}) {
        TLineRecorder window;
        EXPECT_EQ(DelOldFiles(&window, log, static_cast<std::uint8_t>(mode), kOld), 0) << mode;
        EXPECT_TRUE(window.lines.isEmpty()) << mode << ": " << window.lines.join(' ').toStdString();
    }
    EXPECT_TRUE(fs::is_directory(in("sub")));
}

TEST_F(DelOldFilesTest, OnlyTheCreationTimeDecides) {
    make("renamed.log");
    if (!hasBirthTime(in("renamed.log"))) {
        GTEST_SKIP() << "no birth time on this file system: creation reads as the last write";
    }
    // utimensat cannot touch the birth time, so the file was written in 2000 yet created today.
    // With a cut-off of yesterday it has to stay; judged by its last write it would be deleted.
    const timespec longAgo{localTime(2000, 1, 1, 12, 0, 0), 0};
    setTimes(in("renamed.log"), longAgo, longAgo);

    EXPECT_EQ(DelOldFiles(nullptr, log, 1, kNew), 0);
    EXPECT_TRUE(fs::exists(in("renamed.log")));
}

class GetFileDateTimeTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    std::string file = tmp.file("f.log");

    void SetUp() override { test::writeFile(file, "x"); }
};

TEST_F(GetFileDateTimeTest, KindsPickTheirOwnTimeStamp) {
    // The seconds are even because times are read in steps of two seconds; odd ones would not come
    // back equal.
    setTimes(file, {localTime(2002, 3, 4, 5, 6, 8), 0}, {localTime(2001, 2, 3, 4, 5, 6), 0});

    EXPECT_EQ(GetFileDateTime(file, 1), at(2001, 2, 3, 4, 5, 6));
    EXPECT_EQ(GetFileDateTime(file, 2), at(2002, 3, 4, 5, 6, 8));
    const plat::DateTime created = GetFileDateTime(file, 0);
    if (hasBirthTime(file)) {
        // Dates count in days, so 1.0 / 24 allows an hour. Without a birth time the write time
        // stands in for it.
        EXPECT_NEAR(created, plat::now(), 1.0 / 24);
    } else {
        EXPECT_EQ(created, at(2001, 2, 3, 4, 5, 6));
    }
}

// Seconds are rounded down to an even number: 1 gives 0, 2.999 gives 2 and 59.5 gives 58, so a
// time does not run into the next minute.
TEST_F(GetFileDateTimeTest, SecondsAreReadAtTwoSecondResolution) {
    struct Case {
        const char* what;
        int second;
        long nanos;
        int expected;
    };
    for (const Case& c :
         {Case{"odd second dropped", 1, 0, 0}, Case{"fraction dropped", 2, 999'000'000, 2},
          Case{"both dropped", 59, 500'000'000, 58}}) {
        SCOPED_TRACE(c.what);
        const timespec t{localTime(2020, 6, 15, 10, 0, c.second), c.nanos};
        setTimes(file, t, t);
        EXPECT_EQ(GetFileDateTime(file, 1), at(2020, 6, 15, 10, 0, c.expected));
        EXPECT_EQ(GetFileDateTime(file, 2), at(2020, 6, 15, 10, 0, c.expected));
    }
}

// Sets TZ for one test and puts back what was there.
class TZone final {
public:
    explicit TZone(const char* tz) {
        if (const char* was = std::getenv("TZ")) {
            // Copied at once, because the setenv that follows may invalidate the pointer from
            // getenv.
            FSaved = was;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TZone() {
        if (FSaved) {
            ::setenv("TZ", FSaved->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TZone(const TZone&) = delete;
    TZone& operator=(const TZone&) = delete;

private:
    // Empty when TZ was not set, which differs from being set to an empty text; the destructor
    // unsets it in the first case only.
    std::optional<std::string> FSaved;
};

TEST_F(GetFileDateTimeTest, LocalTimeTakesTheOffsetInForceNow) {
    // Berlin's rules written out, so that no zone database is needed: +1, +2 from the last
    // Sunday of March to the last Sunday of October.
    const TZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::time_t current = std::time(nullptr);
    std::tm local{};
    ASSERT_NE(localtime_r(&current, &local), nullptr);
    const bool summerNow = local.tm_isdst > 0;
    // Noon UTC in the other half of the year, read with today's offset.
    const timespec t{utcTime(2021, summerNow ? 1 : 7, 15, 12, 0, 0), 0};
    // In summer the offset is +2, so noon UTC in January reads 14:00, although January itself had
    // +1. In winter the July noon reads 13:00 instead of 14:00.
    const std::string expected = summerNow ? "2021-01-15 14:00:00" : "2021-07-15 13:00:00";
    setTimes(file, t, t);

    EXPECT_EQ(plat::formatDateTime(GetFileDateTime(file, 1)), expected);
    EXPECT_EQ(plat::formatDateTime(GetFileDateTime(file, 2)), expected);
}

TEST_F(GetFileDateTimeTest, UnreadableTimesAreZero) {
    // A missing file gives the same 0 as a time too early to be held, so the result alone does not
    // tell them apart.
    EXPECT_EQ(GetFileDateTime(tmp.file("absent.log"), 1), 0);
    EXPECT_EQ(GetFileDateTime(tmp.file("absent.log"), 0), 0);

    // Before the packed words' first day.
    const timespec early{localTime(1979, 12, 31, 12, 0, 0), 0};
    setTimes(file, early, early);
    EXPECT_EQ(GetFileDateTime(file, 1), 0);
}

TEST_F(GetFileDateTimeTest, LinkIsReadForItselfNotItsTarget) {
    const std::string link = tmp.file("link");
    fs::create_symlink(file, link);
    setTimes(file, {localTime(2001, 1, 1, 0, 0, 0), 0}, {localTime(2001, 1, 1, 0, 0, 0), 0});
    // Only the link gets 2003, as setTimes does not follow it; a result in 2001 would mean that
    // the target was read.
    setTimes(link, {localTime(2003, 1, 1, 0, 0, 0), 0}, {localTime(2003, 1, 1, 0, 0, 0), 0});

    EXPECT_EQ(GetFileDateTime(link, 1), at(2003, 1, 1, 0, 0, 0));
}

}  // namespace
