#include "launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <sstream>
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

// The child's ends of the two report pipes.
constexpr int kPaintFd = 3;
constexpr int kPhaseFd = 4;
// Where the parent keeps its descriptors, above the child's fixed ones.
constexpr int kFirstFreeFd = 10;

// One descriptor, closed when it goes.
class Descriptor final {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// fd moved above the child's fixed descriptors, so that no dup2 in the child overwrites one it
// has still to copy.
int High(int fd) {
    if (fd < 0) {
        return fd;
    }
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeFd);
    close(fd);
    return high;
}

// A close-on-exec pipe with both ends above the child's fixed descriptors.
class Pipe final {
public:
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        reader_.reset(High(fds[0]));
        writer_.reset(High(fds[1]));
    }

    explicit operator bool() const { return reader_ && writer_; }
    int reader() const { return reader_.get(); }
    int writer() const { return writer_.get(); }
    // The parent lets go of the child's end, so that the reader sees the end once the child goes.
    void closeWriter() { writer_.reset(); }

private:
    Descriptor reader_;
    Descriptor writer_;
};

// The lines "<step> <CLOCK_MONOTONIC ns>" the child has written so far, timed from start; the
// clock is the one steady_clock reads.
std::vector<Phase> ReadPhases(int fd, Clock::time_point start) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    const long long origin =
        std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    std::vector<Phase> phases;
    std::size_t from = 0;
    for (std::size_t eol; (eol = text.find('\n', from)) != std::string::npos; from = eol + 1) {
        const std::string line = text.substr(from, eol - from);
        const std::size_t space = line.rfind(' ');
        if (space == std::string::npos || space == 0) {
            continue;
        }
        const long long ns = std::strtoll(line.c_str() + space + 1, nullptr, 10);
        phases.push_back(Phase{line.substr(0, space), static_cast<double>(ns - origin) / 1e9});
    }
    return phases;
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

std::string Kitchen::url() const {
    return parts_->server.url();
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
                                           const std::vector<std::string>& args,
                                           bool countInstructions) {
    const std::string log =
        folder.file(std::filesystem::path(program).filename().string() + ".log");
    // Everything the child uses between fork and exec is made here: only async-signal-safe calls
    // may follow a fork in a process with threads (the kitchen server's).
    Pipe paint;
    Pipe phases;
    const Pipe go;
    const Descriptor null(High(open("/dev/null", O_RDONLY | O_CLOEXEC)));
    const Descriptor out(High(open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)));
    if (!paint || !phases || !go || !null || !out) {
        std::perror("cannot set up the start");
        return nullptr;
    }

    std::vector<std::string> env = {
        std::string("QT_QPA_PLATFORM=offscreen:configfile=") + DOVREL_BENCH_SCREEN_CONFIG,
        "XDG_RUNTIME_DIR=" + folder.path(),
        "DOVREL_MESSAGE_LOG=" + folder.file("messages.log"),
        "DOVREL_FIRST_PAINT_FD=" + std::to_string(kPaintFd),
        "DOVREL_PHASE_FD=" + std::to_string(kPhaseFd),
    };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name != "QT_QPA_PLATFORM" && name != "XDG_RUNTIME_DIR" &&
            name != "DOVREL_MESSAGE_LOG" && name != "DOVREL_FIRST_PAINT_FD" &&
            name != "DOVREL_PHASE_FD") {
            env.emplace_back(entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = Emulator();
    argStrings.push_back(program);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string& dir = folder.path();

    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return nullptr;
    }
    if (pid == 0) {
        char byte = 0;
        // Without its own copy of the writing end, the child sees the end of the pipe, and ends,
        // should the parent go before letting it go. dup2 clears close-on-exec on the copies only.
        close(go.writer());
        if (read(go.reader(), &byte, 1) == 1 && dup2(null.get(), STDIN_FILENO) >= 0 &&
            dup2(out.get(), STDOUT_FILENO) >= 0 && dup2(out.get(), STDERR_FILENO) >= 0 &&
            dup2(paint.writer(), kPaintFd) >= 0 && dup2(phases.writer(), kPhaseFd) >= 0 &&
            chdir(dir.c_str()) == 0) {
            execve(argv[0], argv.data(), envp.data());
        }
        _exit(127);
    }

    // Counting starts at the exec, so the fork's own work is not the program's.
    std::optional<InstructionCounter> counter;
    if (countInstructions) {
        counter.emplace(pid);
    }
    const auto start = Clock::now();
    const char byte = 1;
    if (write(go.writer(), &byte, 1) != 1) {
        std::perror("cannot let the child go");
        Stop(pid);
        return nullptr;
    }
    paint.closeWriter();
    phases.closeWriter();

    std::string got;
    const auto until = start + kPaintWait;
    while (got.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{paint.reader(), POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char buf[64];
        const ssize_t n = read(paint.reader(), buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    const auto painted = Clock::now();
    const std::optional<double> instructions = counter ? counter->read() : std::nullopt;
    if (got != "painted\n") {
        std::fprintf(stderr, "%s painted no frame within %lld s (see %s)\n", program.c_str(),
                     static_cast<long long>(kPaintWait.count()), log.c_str());
        Stop(pid);
        return nullptr;
    }
    return std::make_unique<Painted>(pid, std::chrono::duration<double>(painted - start).count(),
                                     instructions, ReadPhases(phases.reader(), start));
}

// Copied through descriptors that close on exec: a process another thread starts meanwhile
// would otherwise keep the copy open for writing, and the copy could never be started ("Text file
// busy").
std::string InstallTerminal(const WorkFolder& folder) {
    const std::string copy = folder.file("dovrel-terminal");
    const std::string terminal = SubjectProgram("dovrel-terminal", DOVREL_TERMINAL_PATH);
    const int in = ::open(terminal.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    bool ok = in >= 0 && out >= 0;
    char buffer[1 << 16];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buffer, static_cast<std::size_t>(n)) == n;
    }
    if (in >= 0) {
        ::close(in);
    }
    if (out >= 0 && ::close(out) != 0) {
        ok = false;
    }
    if (!ok) {
        throw std::runtime_error("cannot copy the terminal to " + copy);
    }
    return copy;
}

std::string SubjectProgram(const std::string& name, const std::string& built) {
    const char* folder = std::getenv("DOVREL_BENCH_SUBJECTS");
    return folder != nullptr && *folder != '\0' ? std::string(folder) + "/" + name : built;
}

const std::vector<std::string>& Emulator() {
    static const std::vector<std::string> words = [] {
        const char* emulator = std::getenv("DOVREL_BENCH_EMULATOR");
        std::istringstream in(emulator != nullptr ? emulator : "");
        std::vector<std::string> read;
        for (std::string word; in >> word;) {
            read.push_back(word);
        }
        return read;
    }();
    return words;
}

Figure ForSubjects(Figure figure) {
    if (!Emulator().empty()) {
        figure.name += " (under " + std::filesystem::path(Emulator()[0]).filename().string() + ")";
        figure.reported = true;
    }
    return figure;
}

}  // namespace bench
