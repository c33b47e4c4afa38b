#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// How to start a program for a test.
struct Spawn {
    // argv[0] is the program: a path, or a name looked up in PATH when it has no slash.
    std::vector<std::string> argv;
    // The whole environment of the child; nullopt passes this process's environment on.
    std::optional<std::vector<std::string>> env;
    // File that takes the child's stdout and stderr; empty: a pipe read through lineStartingWith.
    std::string outputFile;
    // A descriptor of ours that the child gets as its descriptor 3; -1 for none.
    int fd3 = -1;
};

// A program started for a test. It is ended when the object goes: SIGTERM, and SIGKILL if it is
// still there shortly after, so no test leaves a process behind.
class ChildProcess final {
public:
    // Raises std::runtime_error with the reason when the program cannot be started.
    explicit ChildProcess(Spawn spawn);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of output that starts with prefix; nullopt once limit passes or the output
    // ends first. Only for a child whose output goes to the pipe.
    std::optional<std::string> lineStartingWith(std::string_view prefix,
                                                std::chrono::milliseconds limit);
    // Every line read so far.
    const std::string& output() const { return output_; }

    // The exit code (128 + signal number for a child killed by a signal), or nullopt when it
    // still runs after limit.
    std::optional<int> waitExit(std::chrono::milliseconds limit);
    bool running();

    // Asks the child to end (SIGTERM) and waits up to grace before killing it; returns how it
    // ended as waitExit does.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    pid_t pid_ = -1;
    std::optional<int> exit_;
    int out_ = -1;
    std::string pending_;
    std::string output_;
};

// Polls done every step until it holds or limit passes; returns done().
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

}  // namespace test
