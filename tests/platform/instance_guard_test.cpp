#include "platform/instance_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "support/temp_dir.h"

namespace {

using State = plat::InstanceGuard::State;

TEST(InstanceGuard, SecondHolderIsRefusedUntilTheFirstReleases) {
    test::TempDir dir;
    const std::string path = dir.file("WIBQARNMutex");
    auto first = plat::InstanceGuard::atPath(path);
    ASSERT_EQ(first.state(), State::Owned);
    auto second = plat::InstanceGuard::atPath(path);
    EXPECT_EQ(second.state(), State::AlreadyRunning);
    second.release();  // not the owner: no effect
    EXPECT_EQ(plat::InstanceGuard::atPath(path).state(), State::AlreadyRunning);

    first.release();
    EXPECT_EQ(plat::InstanceGuard::atPath(path).state(), State::Owned);
}

TEST(InstanceGuard, AKilledHolderFreesTheGuard) {
    test::TempDir dir;
    const std::string path = dir.file("WIBQARNMutex");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto guard = plat::InstanceGuard::atPath(path);
        const char ok = guard.state() == State::Owned ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        std::_Exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(plat::InstanceGuard::atPath(path).state(), State::AlreadyRunning);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(plat::InstanceGuard::atPath(path).state(), State::Owned);
}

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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InstanceGuard, DefaultPathLivesInTheRuntimeFolder) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(plat::InstanceGuard::defaultPath("WIBQARNMutex"), "/run/user/1000/WIBQARNMutex");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(plat::InstanceGuard::defaultPath("WIBQARNMutex"),
              "/tmp/WIBQARNMutex-" + std::to_string(::getuid()));
    if (old) {
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    }
}

}  // namespace
