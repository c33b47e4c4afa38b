#include "launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "kitchen-server/faults.h"
#include "kitchen-server/kitchen_server.h"
#include "kitchen-server/provisioning.h"
#include "kitchen-server/sqlite.h"
#include "kitchen-server/store.h"
#include "summary.h"

extern char** environ;

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPaintWait = std::chrono::seconds(30);
constexpr auto kStopWait = std::chrono::seconds(5);

// Waits for pid to end, up to `wait`; true once it has been reaped.
bool Reap(pid_t pid, std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            return true;
        }
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    if (!Reap(pid, kStopWait)) {
        kill(pid, SIGKILL);
        Reap(pid, kStopWait);
    }
}

}  // namespace

WorkFolder::WorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dovrel-bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no temporary folder");
    }
    path_ = pattern;
}

WorkFolder::~WorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

struct Kitchen::Parts {
    explicit Parts(const WorkFolder& folder)
        : dbPath(folder.file("kitchen.db")), store(dbPath), server(store, faults) {}

    std::string dbPath;
    kitchen::Store store;
    kitchen::FaultSwitches faults;
    kitchen::KitchenServer server;
};

Kitchen::Kitchen(const WorkFolder& folder) : parts_(std::make_unique<Parts>(folder)) {
    parts_->server.start(0);
    kitchen::writeProvisioning(
        folder.file("SYSTEM.INI"),
        kitchen::demoProvisioning(parts_->store, parts_->server.url(), std::time(nullptr)));
}

Kitchen::~Kitchen() {
    parts_->server.stop();
}

void Kitchen::setDevices(int devices) {
    kitchen::Database db(parts_->dbPath);
    kitchen::Transaction transaction(db);
    db.exec("DELETE FROM devices");
    // Codes from 10001 up, stations (coded 1 to 5) and dishes taken in turn, every seventh
    // device offline.
    kitchen::Statement insert(
        db,
        "WITH RECURSIVE n(i) AS (SELECT 1 WHERE ?1 > 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1)"
        " INSERT INTO devices (code, station_code, name, position, online, dish_code, dish_name,"
        " dish_price, make_count, inventory_count)"
        " SELECT 10000 + i, (i - 1) % (SELECT count(*) FROM stations) + 1,"
        " '保温台' || (10000 + i), i, i % 7 <> 0, d.code, d.name, d.price, i % 20, i % 30"
        " FROM n JOIN dishes d ON d.rowid = (i - 1) % (SELECT count(*) FROM dishes) + 1");
    insert.bindInteger(1, devices);
    insert.run();
    transaction.commit();
}

Painted::~Painted() {
    Stop(pid_);
}

std::optional<long> Painted::rssKiB() const {
    return StatusKiB(pid_, "VmRSS");
}

std::optional<long> StatusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = field + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return std::nullopt;
}

std::unique_ptr<Painted> StartUntilPainted(const WorkFolder& folder, const std::string& program,
                                           const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        return nullptr;
    }
    // The child's end is descriptor 3; dup2 leaves it open across exec, which it would not do
    // for a descriptor that is 3 already.
    constexpr int kChildFd = 3;
    if (pipeFds[1] <= kChildFd) {
        const int high = fcntl(pipeFds[1], F_DUPFD_CLOEXEC, kChildFd + 1);
        close(pipeFds[1]);
        pipeFds[1] = high;
    }
    const std::string log =
        folder.file(std::filesystem::path(program).filename().string() + ".log");

    std::vector<std::string> env = {
        std::string("QT_QPA_PLATFORM=offscreen:configfile=") + DOVREL_BENCH_SCREEN_CONFIG,
        "XDG_RUNTIME_DIR=" + folder.path(),
        "DOVREL_MESSAGE_LOG=" + folder.file("messages.log"),
        "DOVREL_FIRST_PAINT_FD=" + std::to_string(kChildFd),
    };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name != "QT_QPA_PLATFORM" && name != "XDG_RUNTIME_DIR" &&
            name != "DOVREL_MESSAGE_LOG" && name != "DOVREL_FIRST_PAINT_FD") {
            env.emplace_back(entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kChildFd);
    posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());

    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
        return nullptr;
    }

    std::string got;
    const auto until = start + kPaintWait;
    while (got.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{pipeFds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char buf[64];
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(pipeFds[0]);
    auto child = std::make_unique<Painted>(pid, seconds);
    if (got != "painted\n") {
        std::fprintf(stderr, "%s painted no frame within %lld s (see %s)\n", program.c_str(),
                     static_cast<long long>(kPaintWait.count()), log.c_str());
        return nullptr;
    }
    return child;
}

std::string InstallTerminal(const WorkFolder& folder) {
    const std::string copy = folder.file("dovrel-terminal");
    std::filesystem::copy_file(DOVREL_TERMINAL_PATH, copy,
                               std::filesystem::copy_options::overwrite_existing);
    return copy;
}

WallRecorder::WallRecorder()
    : ConsoleReporter(
          static_cast<OutputOptions>(OO_Tabular | (isatty(STDOUT_FILENO) ? OO_Color : OO_None))) {}

void WallRecorder::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name == kFastest &&
            !run.error_occurred && run.iterations > 0) {
            fastest_[run.run_name.function_name] =
                run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

std::optional<double> WallRecorder::seconds(const std::string& name) const {
    const auto it = fastest_.find(name);
    return it == fastest_.end() ? std::nullopt : std::optional<double>(it->second);
}

}  // namespace bench
