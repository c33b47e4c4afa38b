// Kills a process in the middle of saving SYSTEM.INI, hundreds of times, and checks that the file
// is always one whole version or the other.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "safety/param_sets.h"
#include "server/uVar.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The second sToken in [DISPLAY], the comments and the [LOG] section surround the section that a
// save changes; the kill test looks for them unchanged afterwards.
const std::string kBase =
    "; Dovrel terminal settings, provisioned at installation\n"
    "[DISPLAY]\n"
    "sToken=not-this-one\n"
    "brightness=80\n"
    "\n"
    "[SYSTEM]\n"
    "; renewed by the terminal itself\n"
    "sCode=old\n"
    "appId=app-7\n"
    "signKey=key-7\n"
    "sToken=old\n"
    "url=http://old/\n"
    "\n"
    "[LOG]\n"
    "keepDays=15\n"
    "# end\n";

// Zero stands for a missing file or one that is not regular, so a comparison with 0600 checks
// existence, type and permissions at once.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 07777 : 0;
}

std::vector<std::string> OtherEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "SYSTEM.INI") {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

std::string Save(const std::string& ini, const TRunPara& para) {
    TAppRunClass run(ini);
    EXPECT_TRUE(run.ReadPara());
    run.SetRunPara(para);
    EXPECT_TRUE(run.WritePara());
    return test::readFile(ini);
}

// An unset or empty variable gives a fresh random seed; text that does not start with a number
// gives 0.
unsigned SeedFromEnvironment() {
    if (const char* s = std::getenv("DOVREL_SAFETY_SEED"); s != nullptr && *s != '\0') {
        return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    }
    return std::random_device()();
}

// The save loop as a child process whose stdout comes back through a pipe.
class SaveLoop final {
public:
    // If the pipe or the spawn fails, pid_ ends up as -1 and ready() returns false, as a
    // constructor has no result. Both pipe ends close on exec, but the copy made by dup2 does not
    // inherit that flag, so the child keeps the pipe only as its stdout.
    explicit SaveLoop(const std::string& ini) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        read_ = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::string exe = DOVREL_WRITEPARA_LOOP_PATH;
        std::string file = ini;
        std::string limit = "1000000";
        char* argv[] = {exe.data(), file.data(), limit.data(), nullptr};
        if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        // The parent's write end is closed too; left open, it would keep the read loop in kill()
        // from ever seeing end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
    }
    // Also covers a test that gave up early: the child is killed and reaped here, while after an
    // explicit kill() the call does nothing.
    ~SaveLoop() {
        kill();
        if (read_ >= 0) {
            ::close(read_);
        }
    }
    SaveLoop(const SaveLoop&) = delete;
    SaveLoop& operator=(const SaveLoop&) = delete;

    // True once the child has loaded the file and is about to save; waits at most five seconds.
    bool ready() {
        // If the child dies early, its end of the pipe closes: poll() reports that, read() returns
        // 0 and the answer is false.
        pollfd p{read_, POLLIN, 0};
        char c = 0;
        return pid_ > 0 && ::poll(&p, 1, 5000) == 1 && ::read(read_, &c, 1) == 1 && c == 'r';
    }

    // SIGKILL, then the number of saves the child reported complete.
    int kill() {
        // Guards more than a repeated call: passing -1 to ::kill would signal every process this
        // one may signal.
        if (pid_ <= 0) {
            return 0;
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        int saves = 0;
        char buf[4096];
        // Reading waits until after waitpid(): the child's end is closed by then, so the loop
        // drains what the pipe still holds and stops at end of file instead of blocking. Each '+'
        // counts as one save.
        for (ssize_t n; (n = ::read(read_, buf, sizeof buf)) > 0;) {
            saves += static_cast<int>(std::count(buf, buf + n, '+'));
        }
        return saves;
    }

private:
    pid_t pid_ = -1;
    int read_ = -1;
};

TEST(CrashSafety, KilledSaveLeavesTheOldOrTheNewFileWhole) {
    const unsigned seed = SeedFromEnvironment();
    std::cout << "seed " << seed << " (set DOVREL_SAFETY_SEED to repeat)" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delayUs(0, 5000);

    test::TempDir dir;
    const std::string ini = dir.file("SYSTEM.INI");
    test::writeFile(ini, kBase);
    ASSERT_EQ(::chmod(ini.c_str(), 0644), 0);
    // The two valid contents are taken from uninterrupted saves. Saving the first set again must
    // give the same bytes even after the second, or the exact comparison following each kill would
    // reject whole files.
    const std::string first = Save(ini, safety::kFirstSet);
    const std::string second = Save(ini, safety::kSecondSet);
    ASSERT_EQ(Save(ini, safety::kFirstSet), first);
    ASSERT_NE(first.size(), second.size());
    for (const std::string& kept : {std::string("[DISPLAY]\nsToken=not-this-one\nbrightness=80\n"),
                                    std::string("; renewed by the terminal itself\n"),
                                    std::string("[LOG]\nkeepDays=15\n# end\n")}) {
        ASSERT_THAT(first, HasSubstr(kept));
        ASSERT_THAT(second, HasSubstr(kept));
    }

    constexpr int kKills = 300;
    int saves = 0;
    int killsLeavingATempFile = 0;
    int firstSeen = 0;
    std::size_t mostStrays = 0;
    std::set<std::string> strayNames;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill) + ", seed " + std::to_string(seed));
        {
            SaveLoop loop(ini);
            ASSERT_TRUE(loop.ready());
            // A delay of 0 to 5 ms, drawn anew each round, spreads the kills over different points
            // of the save loop.
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
            saves += loop.kill();
        }
        ASSERT_EQ(ModeOf(ini), 0600u) << "SYSTEM.INI missing or with the wrong mode";
        const std::string now = test::readFile(ini);
        ASSERT_TRUE(now == first || now == second)
            << "a partial file of " << now.size() << " bytes:\n"
            << now;
        firstSeen += now == first ? 1 : 0;
        const std::vector<std::string> strays = OtherEntries(dir.path());
        killsLeavingATempFile += strays.empty() ? 0 : 1;
        mostStrays = std::max(mostStrays, strays.size());
        strayNames.insert(strays.begin(), strays.end());
    }
    std::cout << kKills << " kills, " << saves << " saves completed, " << firstSeen
              << " left the first set and " << kKills - firstSeen << " the second, "
              << killsLeavingATempFile << " left a temporary file, " << strayNames.size()
              << " distinct temporary names, at most " << mostStrays << " at once" << std::endl;
    // These guard against an empty success: if every kill had landed outside a save, the loop
    // above would pass without testing an interrupted one.
    EXPECT_GT(saves, 0);
    EXPECT_GT(killsLeavingATempFile, 0) << "no kill landed inside a save";
    EXPECT_TRUE(firstSeen > 0 && firstSeen < kKills) << "the kills caught only one version";
    // A save cleans up after the one killed before it, so strays never pile up.
    EXPECT_LE(mostStrays, 1u);

    Save(ini, safety::kSecondSet);
    EXPECT_EQ(test::readFile(ini), second);
    EXPECT_EQ(ModeOf(ini), 0600u);
    EXPECT_THAT(OtherEntries(dir.path()), ::testing::IsEmpty());
}

TEST(CrashSafety, NextSaveRemovesOnlyOrphanedTemporaryFiles) {
    test::TempDir dir;
    const std::string ini = dir.file("SYSTEM.INI");
    test::writeFile(ini, kBase);
    test::writeFile(ini + ".tmp-0rphan", "[SYSTEM]\nsCode=half");
    // A save in progress in another process holds a lock on its file.
    test::writeFile(ini + ".tmp-InUse1", "[SYSTEM]\nsCode=busy");
    // A flock() lock belongs to the open file description, so this one conflicts with a descriptor
    // opened separately, even in the same process, and can play the part of another process's
    // save.
    const int busy = ::open((ini + ".tmp-InUse1").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    // Near misses that must survive: a longer suffix, another base name, a directory and a
    // symbolic link. The last two have a six-character suffix just as the orphan does, so the name
    // alone cannot decide.
    const std::vector<std::string> unrelated{"SYSTEM.INI.backup",     "SYSTEM.INI.tmp-notes.txt",
                                             "OTHER.INI.tmp-abcdef",  "SYSTEM.INI.tmp-Folder",
                                             "SYSTEM.INI.tmp-Link01", "elsewhere"};
    test::writeFile(dir.file("SYSTEM.INI.backup"), "kept");
    test::writeFile(dir.file("SYSTEM.INI.tmp-notes.txt"), "kept");
    test::writeFile(dir.file("OTHER.INI.tmp-abcdef"), "kept");
    fs::create_directory(dir.file("SYSTEM.INI.tmp-Folder"));
    test::writeFile(dir.file("elsewhere"), "kept");
    fs::create_symlink("elsewhere", dir.file("SYSTEM.INI.tmp-Link01"));

    Save(ini, safety::kFirstSet);
    std::vector<std::string> expected = unrelated;
    expected.push_back("SYSTEM.INI.tmp-InUse1");
    EXPECT_THAT(OtherEntries(dir.path()), ::testing::UnorderedElementsAreArray(expected));
    EXPECT_EQ(test::readFile(dir.file("elsewhere")), "kept");

    ::close(busy);
    // Closing the only descriptor released the lock, so the same file now counts as orphaned and
    // must go, which leaves just the unrelated entries.
    Save(ini, safety::kSecondSet);
    EXPECT_THAT(OtherEntries(dir.path()), ::testing::UnorderedElementsAreArray(unrelated));
}

}  // namespace
