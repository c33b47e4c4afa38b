// Starts the real terminal as separate processes to show the single-instance guard at work.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance_guard.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

// A copy of the terminal in a folder of its own, with its own runtime folder and message log.
class Terminal : public ::testing::Test {
protected:
    // The members initialise in declaration order, so dir already exists when runtime and exe take
    // their paths from it.
    Terminal() : runtime(dir.file("run")), exe(dir.file("dovrel-terminal")) {
        // The runtime folder must exist before the first start, with access for its owner only, as
        // is required of an XDG_RUNTIME_DIR.
        std::filesystem::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        std::filesystem::copy_file(DOVREL_TERMINAL_PATH, exe);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    }
    // Kills and reaps the processes that waitExit has not collected. This body runs before dir is
    // destroyed, so no terminal still uses the folder when it goes.
    ~Terminal() override {
        for (pid_t pid : started) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // platform: QT_QPA_PLATFORM, or empty to set none. Its standard error goes to log.
    pid_t start(const std::string& messages, const std::string& platform = "offscreen") {
        std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime, "DOVREL_MESSAGE_LOG=" + messages,
                                     "HOME=" + dir.path().string()};
        if (!platform.empty()) {
            env.push_back("QT_QPA_PLATFORM=" + platform);
        }
        // A sanitizer build's options reach the terminal too, so its reports fail the test.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        char* argv[] = {exe.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        started.push_back(pid);
        return pid;
    }

    // Exit code, or -1 when the process is still running after the wait.
    int waitExit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child still runs, and the pid once it has
            // ended and been reaped.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // A reaped pid may be given to another process, so it must leave the list before
                // the destructor sends its signals.
                std::erase(started, pid);
                // Death by a signal is told apart from a normal exit the way shells do it: SIGKILL
                // is 9, which gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // Probes by trying the guard itself on the path the terminal uses. The probe is a temporary
    // and ends with the return statement.
    bool guardHeld() {
        return plat::InstanceGuard::atPath(runtime + "/WIBQARNMutex").state() ==
               plat::InstanceGuard::State::AlreadyRunning;
    }

    test::TempDir dir;
    std::string runtime;
    std::string exe;
    std::string log = dir.file("terminal.log");
    std::vector<pid_t> started;
};

TEST_F(Terminal, SecondStartIsRefusedAndTheFirstRunsOn) {
    // An unreachable server keeps the first instance waiting in the settings dialog.
    test::writeFile(dir.file("SYSTEM.INI"),
                    "[SYSTEM]\nurl=http://127.0.0.1:9/\nappId=a\nsignKey=k\nsCode=c\nsToken=t\n");
    const pid_t first = start(dir.file("first.log"));
    // Polls for about ten seconds at most, 500 rounds of 20 ms. The second start must not come
    // before the first holds the guard.
    for (int i = 0; i < 500 && !guardHeld(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(guardHeld());

    const pid_t second = start(dir.file("second.log"));
    // A refused start also exits with 0, so only the message log shows that it was refused.
    EXPECT_EQ(waitExit(second), 0);
    EXPECT_EQ(test::readFile(dir.file("second.log")),
              "warning|提示|程序运行中，请不要重复启动程序！\n");

    // A result of 0 means the child exists and has not changed state, so it is still running.
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first instance ended";
    EXPECT_TRUE(guardHeld());
    EXPECT_FALSE(std::filesystem::exists(dir.file("first.log")));

    ::kill(first, SIGKILL);
    EXPECT_EQ(waitExit(first), 128 + SIGKILL);
    EXPECT_FALSE(guardHeld()) << "a crashed instance must free the guard";
}

TEST_F(Terminal, NameTakenByAFolderIsRefused) {
    // A folder under the guard's name can be neither taken nor read as another running instance,
    // which leads to a different message.
    std::filesystem::create_directory(runtime + "/WIBQARNMutex");
    const pid_t pid = start(dir.file("messages.log"));
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_EQ(test::readFile(dir.file("messages.log")),
              "information|信息|对象被占用，无法启动程序！\n");
}

// Without any display to draw on, the terminal says so in its log and ends, rather than abort.
TEST_F(Terminal, NoDisplayIsToldAndEndsWithOne) {
    for (const std::string platform : {"", "xcb"}) {
        SCOPED_TRACE("QT_QPA_PLATFORM=" + platform);
        std::filesystem::remove(log);
        const pid_t pid = start(dir.file("messages.log"), platform);
        EXPECT_EQ(waitExit(pid), 1);
        EXPECT_THAT(test::readFile(log),
                    ::testing::HasSubstr(" cannot start: no display to draw on (DISPLAY"));
        EXPECT_FALSE(guardHeld());
    }
}

TEST_F(Terminal, MissingSettingsFileEndsWithZero) {
    const pid_t pid = start(dir.file("messages.log"));
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_EQ(test::readFile(dir.file("messages.log")),
              "none|dovrel-terminal|初始化系统参数异常，系统无法正常启动\n");
    EXPECT_FALSE(guardHeld());
}

}  // namespace
