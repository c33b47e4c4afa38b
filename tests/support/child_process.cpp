/*
 * Starts a program with posix_spawn, gathers its stdout and stderr through a pipe or appends them
 * to a file, and ends it within a time limit. The constructor leaves the process id and the pipe's
 * read end in the object. Reading moves text from pending_ to output_ line by line, and waiting
 * stores the exit code in exit_ once the child is reaped. The destructor stops a child that is
 * still running.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test {

namespace {

using Clock = std::chrono::steady_clock;

// posix_spawn's file actions as an owned resource.
class FileActions final {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The result points into the given strings, so they must outlive it unchanged. The null at the end
// is how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Death by signal is mapped as shells do it: SIGKILL, number 9, gives 137.
int decodeStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ChildProcess::ChildProcess(Spawn spawn) {
    if (spawn.argv.empty()) {
        throw std::invalid_argument("ChildProcess: no program");
    }
    FileActions actions;
    int pipeFds[2] = {-1, -1};
    if (spawn.outputFile.empty()) {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            throw std::runtime_error("ChildProcess: pipe failed");
        }
        // The copies made by dup2 don't inherit close-on-exec, so the child keeps its stdout and
        // stderr while both original pipe ends close.
        posix_spawn_file_actions_adddup2(actions.get(), pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions.get(), pipeFds[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, spawn.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Copying the descriptor rather than opening the file twice lets both streams share one
        // open file.
        posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    int fd3 = -1;
    if (spawn.fd3 >= 0) {
        // dup2 onto itself would keep close-on-exec set, so the descriptor is moved out of the way.
        fd3 = ::fcntl(spawn.fd3, F_DUPFD_CLOEXEC, 10);
        posix_spawn_file_actions_adddup2(actions.get(), fd3, 3);
    }

    std::vector<std::string> argv = spawn.argv;
    std::vector<char*> argp = pointers(argv);
    std::vector<std::string> env = spawn.env.value_or(std::vector<std::string>());
    std::vector<char*> envp = pointers(env);
    // Without env the child inherits this process's environment. An env that is set but empty
    // gives it an empty one.
    char** environment = spawn.env ? envp.data() : environ;
    const bool searchPath = argv[0].find('/') == std::string::npos;
    const int rc = searchPath ? ::posix_spawnp(&pid_, argv[0].c_str(), actions.get(), nullptr,
                                               argp.data(), environment)
                              : ::posix_spawn(&pid_, argv[0].c_str(), actions.get(), nullptr,
                                              argp.data(), environment);
    if (fd3 >= 0) {
        ::close(fd3);
    }
    // The parent must give up its write end, or reading would not report the end of output after
    // the child exits.
    if (pipeFds[1] >= 0) {
        ::close(pipeFds[1]);
    }
    out_ = pipeFds[0];
    // posix_spawn returns the error number itself, so rc is used here and not errno.
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    stop();
    if (out_ >= 0) {
        ::close(out_);
    }
}

// Returns the next complete line with this prefix. Lines passed over, and the match itself, move
// to output_ and are not searched again; what follows stays in pending_ for the next call. Both a
// timeout and the end of output give no value.
std::optional<std::string> ChildProcess::lineStartingWith(std::string_view prefix,
                                                          std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (true) {
        for (std::size_t eol; (eol = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, eol);
            pending_.erase(0, eol + 1);
            output_ += line + "\n";
            if (line.starts_with(prefix)) {
                return line;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // Tested after the buffered lines, so a limit of 0 still finds a line that has already
        // been read.
        if (out_ < 0 || left.count() <= 0) {
            return std::nullopt;
        }
        pollfd p{out_, POLLIN, 0};
        // Waits at most 200 ms at a time: with 500 ms left it waits 200, 200 and 100.
        if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 200))) > 0) {
            char buf[512];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) {
                return std::nullopt;
            }
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!exit_ && pid_ > 0) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exit_ = decodeStatus(status);
            break;
        }
        // The child can't be waited for, so -1 is stored as its code and the loop ends.
        if (r < 0 && errno != EINTR) {
            exit_ = -1;
            break;
        }
        // Tested after waitpid, so a limit of 0 still checks the child once.
        if (Clock::now() >= end) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_;
}

// Also reaps a child that has ended, since waitExit stores its code.
bool ChildProcess::running() {
    return !waitExit(std::chrono::milliseconds(0));
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    // A child already reaped gets no signal, because its process id may belong to another process
    // by then.
    if (pid_ > 0 && running()) {
        ::kill(pid_, SIGTERM);
        if (!waitExit(grace)) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            // Waits without a limit, as SIGKILL can't be caught or ignored.
            exit_ = ::waitpid(pid_, &status, 0) == pid_ ? decodeStatus(status) : -1;
        }
    }
    return exit_.value_or(-1);
}

// The condition is tested before the clock, so it runs at least once even with a limit of 0. With
// a limit of 100 ms and a step of 30, an instant check runs at about 0, 30, 60, 90 and 120 ms.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace test
