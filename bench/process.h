#pragma once

// A program that bench-responsiveness starts beside itself (Xvfb, kitchen-server, the terminal),
// ended when the object goes, so a bench leaves no process behind.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct ProcessStart {
    // argv[0] is the program: a path, or a name looked up in PATH when it has no slash.
    std::vector<std::string> argv;
    // The whole environment of the child; nullopt passes this process's environment on.
    std::optional<std::vector<std::string>> env;
    // The child's stdout and stderr go to this file.
    std::string log;
    // The child starts in this folder; empty: this process's.
    std::string folder;
    // A descriptor of ours that the child gets as its descriptor 3; -1 for none.
    int fd3 = -1;
};

class Process final {
public:
    // Raises std::runtime_error with the reason when the program cannot be started.
    explicit Process(const ProcessStart& start);
    // SIGTERM, then SIGKILL if it is still there 5 s later.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // A "Vm..." line of /proc/<pid>/status (VmRSS, VmHWM), in KiB; nullopt once it has ended.
    std::optional<long> statusKiB(const std::string& field) const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The text of a file, empty when it cannot be read.
std::string ReadText(const std::string& path);

// Polls done every step until it holds or limit passes; returns done().
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(50));

}  // namespace bench
