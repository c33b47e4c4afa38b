/*
 * Checks a lock that one process at a time can hold at a file path: who gets it, how it comes
 * free, and which folder the path falls back to. Most cases take guards on paths inside a fresh
 * temporary folder and compare their state, keeping the holder in a named variable while a second
 * guard is tried. The later cases go through Roots, which calls privatePath with its own shared
 * folder and home, then pass the path it gives to atPath. Several of them chown files to another
 * account, so they need a process that may do that.
 */
#include "platform/instance_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using State = plat::InstanceGuard::State;

TEST(InstanceGuard, SecondHolderIsRefusedUntilTheFirstReleases) {
    test::TempDir dir;
    const std::string path = dir.file("WIBQARNMutex");
    auto first = plat::InstanceGuard::atPath(path);
    ASSERT_EQ(first.state(), State::Owned);
    auto second = plat::InstanceGuard::atPath(path);
    EXPECT_EQ(second.state(), State::AlreadyRunning);
    second.release();  // not the owner: no effect
    // A third try on the same path shows that first still holds it after the refused guard was
    // released.
    EXPECT_EQ(plat::InstanceGuard::atPath(path).state(), State::AlreadyRunning);

    // The release itself must end the hold, as first stays in scope until the end of the test.
    first.release();
    EXPECT_EQ(plat::InstanceGuard::atPath(path).state(), State::Owned);
}

// SIGKILL lets the child run no destructor and no release, so the guard can come free only through
// the end of the process.
TEST(InstanceGuard, AKilledHolderFreesTheGuard) {
    test::TempDir dir;
    const std::string path = dir.file("WIBQARNMutex");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto guard = plat::InstanceGuard::atPath(path);
        // The child tells its result as one byte, since a failed assertion in the forked copy
        // would not reach the parent's test run.
        const char ok = guard.state() == State::Owned ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        // Leaves the forked copy without running the rest of the test or the exit handlers.
        std::_Exit(0);
    }
    char ok = 0;
    // Blocks until the child has written, so the next try on the path comes after the child has
    // taken the guard.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(plat::InstanceGuard::atPath(path).state(), State::AlreadyRunning);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Relies on the waitpid above: once it returns the child is gone, so this try can't race with
    // the kill.
    EXPECT_EQ(plat::InstanceGuard::atPath(path).state(), State::Owned);
}

// A link must not be followed: it is refused for being a link, whatever it points to.
TEST(InstanceGuard, ANameTakenByAnotherKindOfObject) {
    test::TempDir dir;
    const struct {
        const char* name;
        void (*make)(const std::string&);
    } cases[] = {
        {"folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }},
        {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
        {"symlink", [](const std::string& p) { (void)!::symlink("/etc/hostname", p.c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string("guard-") + c.name);
        c.make(path);
        EXPECT_EQ(plat::InstanceGuard::atPath(path).state(), State::OtherObject);
    }
}

TEST(InstanceGuard, FileIsPrivateToItsUser) {
    test::TempDir dir;
    const std::string path = dir.file("WIBQARNMutex");
    auto guard = plat::InstanceGuard::atPath(path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file was made by atPath, which must allow reading and writing to the owner and nothing
    // to others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InstanceGuard, DefaultPathLivesInTheRuntimeFolder) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, which may make the pointer from getenv stale.
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(plat::InstanceGuard::defaultPath("WIBQARNMutex"), "/run/user/1000/WIBQARNMutex");
    if (old) {
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

// Stand-ins for the shared temporary folder and the account's home.
struct Roots {
    Roots() {
        fs::create_directory(tmpRoot);
        fs::create_directory(home);
    }

    std::string path() const {
        return plat::InstanceGuard::privatePath("WIBQARNMutex", tmpRoot, home);
    }

    // Declared first because members initialise in this order, and the paths below are built from
    // it.
    test::TempDir dir;
    const std::string tmpRoot = dir.file("tmp");
    const std::string home = dir.file("home");
    // First choice of folder, named after the effective user: for user 1000 it ends in
    // /dovrel-1000. inHome is the second.
    const std::string inTmp = tmpRoot + "/dovrel-" + std::to_string(::geteuid());
    const std::string inHome = home + "/.cache/dovrel";
};

// Root in CI: a chown stands in for another account's planting.
constexpr uid_t kOtherAccount = 65534;

// Looks at the name itself, not at a link's target, and gives 0 when nothing is there, which
// matches no expected mode.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void expectWorkingGuard(const std::string& path) {
    auto first = plat::InstanceGuard::atPath(path);
    EXPECT_EQ(first.state(), State::Owned);
    EXPECT_EQ(plat::InstanceGuard::atPath(path).state(), State::AlreadyRunning);
}

TEST(GuardFallback, LivesInAPrivateFolderOfOurs) {
    const Roots r;
    ASSERT_EQ(r.path(), r.inTmp + "/WIBQARNMutex");
    struct stat st {};
    ASSERT_EQ(::lstat(r.inTmp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Calls path() again, so the folder made by the first call must be accepted the second time.
    expectWorkingGuard(r.path());
    EXPECT_FALSE(fs::exists(r.home + "/.cache"));
}

TEST(GuardFallback, OurFolderWithALooserModeIsClosedAgain) {
    const Roots r;
    ASSERT_EQ(::mkdir(r.inTmp.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, so chmod sets the loose mode exactly.
    ASSERT_EQ(::chmod(r.inTmp.c_str(), 0777), 0);
    EXPECT_EQ(r.path(), r.inTmp + "/WIBQARNMutex");
    EXPECT_EQ(modeOf(r.inTmp), 0700u);
}

TEST(GuardFallback, APlantedNameIsNotUsedAndTheGuardStillWorks) {
    const struct {
        const char* name;
        void (*plant)(const Roots& r);
    } cases[] = {
        {"folder of another account",
         [](const Roots& r) {
             ASSERT_EQ(::mkdir(r.inTmp.c_str(), 0777), 0);
             ASSERT_EQ(::chown(r.inTmp.c_str(), kOtherAccount, kOtherAccount), 0);
         }},
        {"link to a folder of ours",
         [](const Roots& r) {
             const std::string target = r.tmpRoot + "/target";
             ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
             ASSERT_EQ(::symlink(target.c_str(), r.inTmp.c_str()), 0);
         }},
        {"file", [](const Roots& r) { test::writeFile(r.inTmp, ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New roots for each row, because the plant and the folders made by privatePath stay on
        // disk.
        const Roots r;
        c.plant(r);
        ASSERT_EQ(r.path(), r.inHome + "/WIBQARNMutex");
        EXPECT_EQ(modeOf(r.inHome), 0700u);
        expectWorkingGuard(r.path());
        // For the link this looks inside its target, showing that no lock file was made through
        // it.
        EXPECT_FALSE(fs::exists(r.inTmp + "/WIBQARNMutex"));
    }
}

TEST(GuardFallback, WithoutAPrivateFolderTheGuardIsUnavailable) {
    const Roots r;
    ASSERT_EQ(::mkdir(r.inTmp.c_str(), 0700), 0);
    ASSERT_EQ(::chown(r.inTmp.c_str(), kOtherAccount, kOtherAccount), 0);
    // An empty home leaves no second choice, so the result is an empty path.
    EXPECT_EQ(plat::InstanceGuard::privatePath("WIBQARNMutex", r.tmpRoot, ""), "");

    fs::create_directories(r.inHome);
    ASSERT_EQ(::chown(r.inHome.c_str(), kOtherAccount, kOtherAccount), 0);
    EXPECT_EQ(r.path(), "");
    // An empty path gives a state of its own, apart from AlreadyRunning, so a caller can tell the
    // two apart.
    EXPECT_EQ(plat::InstanceGuard::atPath(r.path()).state(), State::Unavailable);
}

TEST(GuardFallback, AFileAtTheOldSharedNameHasNoEffect) {
    // Another account's file at the name the guard once had in the shared folder.
    const Roots r;
    const std::string old = r.tmpRoot + "/WIBQARNMutex-" + std::to_string(::geteuid());
    test::writeFile(old, "");
    ASSERT_EQ(::chown(old.c_str(), kOtherAccount, kOtherAccount), 0);
    expectWorkingGuard(r.path());
}

}  // namespace
