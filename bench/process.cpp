/*
 * Starts a child program with posix_spawnp, its output appended to a log, and keeps its pid until
 * it has been reaped. running() both asks and reaps: it collects the exit status with a
 * non-blocking waitpid and remembers that, so a finished pid is not waited for or signalled again.
 * The destructor builds on it, polling running() through PollUntil after each signal. statusKiB
 * and ReadText read files in one go and give an empty result when there is nothing to read.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStopWait = std::chrono::seconds(5);

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace

Process::Process(const ProcessStart& start) {
    // The child's descriptor 3 comes from dup2, which would leave a descriptor that is 3
    // already marked close-on-exec.
    constexpr int kChildFd = 3;
    int fd3 = start.fd3;
    int moved = -1;
    // Descriptors 0 to 2 move as well, because the opens below would replace them in the child
    // before the dup2 runs. The copy lands on 4 or higher and is close-on-exec, so the child keeps
    // only its descriptor 3.
    if (fd3 >= 0 && fd3 <= kChildFd) {
        moved = fcntl(fd3, F_DUPFD_CLOEXEC, kChildFd + 1);
        fd3 = moved;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, start.log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (fd3 >= 0) {
        posix_spawn_file_actions_adddup2(&actions, fd3, kChildFd);
    }
    // The actions run in the order added, so a relative log path is resolved in this process's
    // folder, before the change to start.folder.
    if (!start.folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, start.folder.c_str());
    }
    std::vector<std::string> args = start.argv;
    std::vector<std::string> env;
    if (start.env) {
        env = *start.env;
    }
    // These arrays point into args and env, which must stay alive and unchanged until the spawn
    // returns.
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    const int failed = posix_spawnp(&pid_, start.argv.at(0).c_str(), &actions, nullptr, argv.data(),
                                    start.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (moved >= 0) {
        close(moved);
    }
    // posix_spawnp returns the error number instead of setting errno. Throwing here means the
    // destructor never runs, so no signal goes to pid -1.
    if (failed != 0) {
        throw std::runtime_error("cannot start " + start.argv[0] + ": " + std::strerror(failed));
    }
}

Process::~Process() {
    if (!running()) {
        return;
    }
    kill(pid_, SIGTERM);
    if (!PollUntil([this] { return !running(); }, kStopWait, std::chrono::milliseconds(10))) {
        kill(pid_, SIGKILL);
        PollUntil([this] { return !running(); }, kStopWait, std::chrono::milliseconds(10));
    }
}

bool Process::running() {
    if (reaped_) {
        return false;
    }
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    // waitpid gives 0 while the child runs. ECHILD means there is no such child left to wait for,
    // which counts as ended.
    reaped_ = r == pid_ || (r < 0 && errno == ECHILD);
    return !reaped_;
}

std::optional<long> Process::statusKiB(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    // With the colon, a field matches only its full name. From "VmRSS:   1234 kB" strtol skips the
    // blanks and stops at " kB", giving 1234.
    const std::string prefix = field + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return std::nullopt;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) {
            // A last check after the limit catches a condition that came true during the final
            // sleep. done() is called at least once, even with a limit of 0, and the wait can
            // overrun by about one step.
            return done();
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace bench
