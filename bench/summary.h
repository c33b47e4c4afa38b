#pragma once

// What every bench program shares: every figure is measured in kRuns runs and given as the median
// with its min-max spread; a target is met only when the whole spread is on its side, not met
// when the whole spread is on the other side, and undecided otherwise. CPU-bound cases also count
// the instructions they retire (hardware counters), which repeat from run to run where seconds on
// a shared machine do not.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

constexpr int kRuns = 9;

// The median and the extremes of one figure's runs.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

inline std::optional<Spread> SpreadOf(std::vector<double> v) {
    if (v.empty()) {
        return std::nullopt;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return Spread{median, v.front(), v.back()};
}

enum class Bound { AtMost, AtLeast };
// Reported: a reference figure printed beside the judged ones, with no target of its own.
enum class Verdict { Met, NotMet, Undecided, Reported };

// An absent figure is not met: a bench that could not measure has not shown anything.
inline Verdict Decide(const std::optional<Spread>& s, Bound bound, double target) {
    if (!s) {
        return Verdict::NotMet;
    }
    const bool allGood = bound == Bound::AtMost ? s->max <= target : s->min >= target;
    const bool allBad = bound == Bound::AtMost ? s->min > target : s->max < target;
    return allGood ? Verdict::Met : allBad ? Verdict::NotMet : Verdict::Undecided;
}

inline const char* VerdictText(Verdict v) {
    switch (v) {
        case Verdict::Met:
            return "met";
        case Verdict::NotMet:
            return "not met";
        case Verdict::Undecided:
            return "undecided";
        case Verdict::Reported:
            return "reported";
    }
    return "";
}

// How a figure's values read: each takes the value in the unit the figure is kept in.
using Format = std::string (*)(double);

// A value in the unit of thousands that suits it: v below 1,000 with units[0], else in
// thousands with units[1], and so on up to units[3].
inline std::string InThousands(double v, const char* const (&units)[4]) {
    static constexpr const char* kFormats[] = {"%.0f%s", "%.1f%s", "%.2f%s", "%.2f%s"};
    std::size_t i = 0;
    for (; i < 3 && v >= 1e3; ++i) {
        v /= 1e3;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, kFormats[i], v, units[i]);
    return buf;
}

// A time in seconds, in the unit that suits it: "850 ns", "12.3 us", "4.56 ms", "1.23 s".
inline std::string Duration(double seconds) {
    return InThousands(seconds * 1e9, {" ns", " us", " ms", " s"});
}

inline std::string MegabytesPerSecond(double mbs) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f MB/s", mbs);
    return buf;
}

inline std::string MiB(double kib) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MiB", kib / 1024);
    return buf;
}

inline std::string KiB(double kib) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f KiB", kib);
    return buf;
}

inline std::string Plain(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return buf;
}

// An instruction count: "850", "12.3 k", "4.56 M", "1.23 G".
inline std::string Count(double n) {
    return InThousands(n, {"", " k", " M", " G"});
}

// "4.56 ms (4.40 ms - 4.90 ms)": the median, then the whole spread.
inline std::string SpreadText(const std::optional<Spread>& s, Format format) {
    if (!s) {
        return "n/a";
    }
    return format(s->median) + " (" + format(s->min) + " - " + format(s->max) + ")";
}

// Appends a note to the run's table (DOVREL_BENCH_TABLE): a line "#note<TAB>text", which
// bench/table prints once in the table's heading.
inline void AppendNote(const std::string& text) {
    if (const char* table = std::getenv("DOVREL_BENCH_TABLE"); table && *table) {
        if (std::FILE* f = std::fopen(table, "a")) {
            std::fprintf(f, "#note\t%s\n", text.c_str());
            std::fclose(f);
        }
    }
}

// Says once per program, on its standard error and in the table's heading, why the machine gives
// no instruction counter: the errno of perf_event_open and the kernel's perf_event_paranoid.
inline void NoteNoCounter(int error) {
    static bool noted = false;
    if (noted) {
        return;
    }
    noted = true;
    std::string paranoid = "unreadable";
    if (std::FILE* f = std::fopen("/proc/sys/kernel/perf_event_paranoid", "r")) {
        char buf[16] = {};
        if (std::fgets(buf, sizeof buf, f) != nullptr) {
            paranoid = buf;
            paranoid.erase(paranoid.find_last_not_of(" \n") + 1);
        }
        std::fclose(f);
    }
    const std::string text =
        std::string("instruction counts not available: perf_event_open ") + "failed with " +
        (error == EACCES   ? "EACCES"
         : error == EPERM  ? "EPERM"
         : error == ENOENT ? "ENOENT"
         : error == ENODEV ? "ENODEV"
         : error == ENOSYS ? "ENOSYS"
                           : "errno " + std::to_string(error)) +
        " (" + std::strerror(error) + "), kernel.perf_event_paranoid is " + paranoid;
    std::fprintf(stderr, "%s\n", text.c_str());
    AppendNote(text);
}

// The instructions one case retires in user space, from the CPU's counter: nothing where the
// machine gives no counter (a virtual machine without one, perf_event_paranoid too high), which
// is noted once (NoteNoCounter).
class InstructionCounter final {
public:
    // pid 0 counts this thread; a child's pid counts it (and the threads it starts) from its
    // next exec, for a child forked but stopped before exec. With inherit, the threads tid starts
    // from now on are counted as well (each one's count is added when it ends).
    explicit InstructionCounter(pid_t pid = 0, bool inherit = false) {
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        attr.inherit = pid != 0 || inherit ? 1 : 0;
        attr.enable_on_exec = pid != 0 && !inherit ? 1 : 0;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, pid, -1, -1, 0));
        if (fd_ < 0) {
            NoteNoCounter(errno);
        }
    }
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;
    ~InstructionCounter() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }

    void start() {
        if (fd_ >= 0) {
            ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
            ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
        }
    }
    void stop() {
        if (fd_ >= 0) {
            ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        }
    }
    std::optional<double> read() const {
        std::uint64_t n = 0;
        if (fd_ < 0 || ::read(fd_, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) {
            return std::nullopt;
        }
        return static_cast<double>(n);
    }

private:
    int fd_ = -1;
};

// Which threads a case's instructions are counted on: the benchmark's own, or every thread of
// the process (those running when the count starts, and the threads they start meanwhile, once
// these have ended), for a case whose work runs on worker threads.
enum class Threads { Own, All };

// One counter per thread the count covers.
class ThreadCounters final {
public:
    explicit ThreadCounters(Threads threads) {
        if (threads == Threads::Own) {
            counters_.push_back(std::make_unique<InstructionCounter>());
            return;
        }
        if (DIR* tasks = opendir("/proc/self/task")) {
            while (const dirent* entry = readdir(tasks)) {
                if (entry->d_name[0] != '.') {
                    counters_.push_back(std::make_unique<InstructionCounter>(
                        static_cast<pid_t>(std::atoi(entry->d_name)), true));
                }
            }
            closedir(tasks);
        }
    }

    void start() {
        for (const auto& c : counters_) {
            c->start();
        }
    }
    void stop() {
        for (const auto& c : counters_) {
            c->stop();
        }
    }
    // nullopt unless every thread's count could be read.
    std::optional<double> read() const {
        double sum = 0;
        for (const auto& c : counters_) {
            const std::optional<double> n = c->read();
            if (!n) {
                return std::nullopt;
            }
            sum += *n;
        }
        return counters_.empty() ? std::nullopt : std::optional<double>(sum);
    }

private:
    std::vector<std::unique_ptr<InstructionCounter>> counters_;
};

// Counts the instructions of the benchmark loop that follows, reported per iteration as the
// counter "instructions". Made just before the loop; what the loop pauses is still counted, so
// a case that pauses its timer for set-up says so where it is judged.
class CountInstructions final {
public:
    explicit CountInstructions(benchmark::State& state, Threads threads = Threads::Own)
        : state_(state), counters_(threads) {
        counters_.start();
    }
    CountInstructions(const CountInstructions&) = delete;
    CountInstructions& operator=(const CountInstructions&) = delete;
    ~CountInstructions() {
        counters_.stop();
        if (const std::optional<double> n = counters_.read()) {
            state_.counters["instructions"] =
                benchmark::Counter(*n, benchmark::Counter::kAvgIterations);
        }
    }

private:
    benchmark::State& state_;
    ThreadCounters counters_;
};

// A case's name in run k: cases are registered round by round (every case once per round, kRuns
// rounds), so that the figures compared with each other run side by side and share whatever the
// machine's neighbours do in that round.
inline std::string RunName(const std::string& name, int run) {
    return name + "/run:" + std::to_string(run);
}

inline benchmark::internal::Benchmark* Case(benchmark::internal::Benchmark* b) {
    return b->Unit(benchmark::kMicrosecond)->Repetitions(1);
}

// Each case's figures run by run: CPU and wall time per iteration, and instructions per
// iteration where counted. The console output is Google Benchmark's as usual.
class Recorder final : public benchmark::ConsoleReporter {
public:
    struct Runs {
        std::vector<double> cpu;
        std::vector<double> wall;
        std::vector<double> instructions;
    };

    Recorder()
        : ConsoleReporter(static_cast<OutputOptions>(
              OO_Tabular | (isatty(STDOUT_FILENO) ? OO_Color : OO_None))) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0) {
                continue;
            }
            std::string name = run.run_name.function_name;
            if (const std::size_t at = name.rfind("/run:"); at != std::string::npos) {
                name.erase(at);
            }
            Runs& r = runs_[name];
            const auto iterations = static_cast<double>(run.iterations);
            r.cpu.push_back(run.cpu_accumulated_time / iterations);
            r.wall.push_back(run.real_accumulated_time / iterations);
            if (const auto it = run.counters.find("instructions"); it != run.counters.end()) {
                // Reported counters are already per iteration.
                r.instructions.push_back(it->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The runs of one case, each value divided by per (a time per device, say).
    std::vector<double> cpu(const std::string& name, double per = 1) const {
        return scaled(name, &Runs::cpu, per);
    }
    std::vector<double> wall(const std::string& name, double per = 1) const {
        return scaled(name, &Runs::wall, per);
    }
    std::vector<double> instructions(const std::string& name, double per = 1) const {
        return scaled(name, &Runs::instructions, per);
    }

private:
    std::vector<double> scaled(const std::string& name, std::vector<double> Runs::*field,
                               double per) const {
        const auto it = runs_.find(name);
        if (it == runs_.end()) {
            return {};
        }
        std::vector<double> v = it->second.*field;
        for (double& x : v) {
            x /= per;
        }
        return v;
    }

    std::map<std::string, Runs> runs_;
};

// Element by element a / b, for runs measured side by side; empty when the two differ in length
// or a divisor is not positive.
inline std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    if (a.size() != b.size()) {
        return r;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (b[i] <= 0) {
            return {};
        }
        r.push_back(a[i] / b[i]);
    }
    return r;
}

// One judged figure. The target bounds ours / peer, run by run (the two measured side by side in
// each run), or, for an absolute figure, ours itself in ours' unit. A ratio whose peer was not
// measured is not met.
struct Figure {
    std::string name;
    std::vector<double> ours;
    std::vector<double> peer;
    bool absolute = false;
    bool reported = false;  // no target: printed for reference only
    Format format = Duration;
    Bound bound = Bound::AtMost;
    double target = 0;
    std::vector<double> oursInstructions;
    std::vector<double> peerInstructions;
    std::string peerText;  // what the peer column says when there is no peer to divide by
};

inline std::string TargetText(const Figure& f) {
    if (f.reported) {
        return "-";
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s %s", f.bound == Bound::AtMost ? "<=" : ">=",
                  f.absolute ? f.format(f.target).c_str() : Plain(f.target).c_str());
    return buf;
}

// "4.56 M / 2.10 M (2.17x), spread 0.3 %": the medians, and the wider of the two spreads
// relative to its median.
inline std::string InstructionText(const Figure& f) {
    const std::optional<Spread> ours = SpreadOf(f.oursInstructions);
    if (!ours) {
        return "-";
    }
    auto relative = [](const Spread& s) { return s.median > 0 ? (s.max - s.min) / s.median : 0; };
    double spread = relative(*ours);
    std::string text = Count(ours->median);
    if (const std::optional<Spread> peer = SpreadOf(f.peerInstructions); peer && peer->median > 0) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, " (%.2fx)", ours->median / peer->median);
        text += " / " + Count(peer->median) + ratio;
        spread = std::max(spread, relative(*peer));
    }
    char tail[48];
    std::snprintf(tail, sizeof tail, ", spread %.1f %%", spread * 100);
    return text + tail;
}

// Appends one row to the run's one table, the file DOVREL_BENCH_TABLE names (bench/run sets it),
// tab-separated: figure, ours, peer, ratio, instructions, target, verdict.
inline void AppendRow(const std::string& figure, const std::string& ours, const std::string& peer,
                      const std::string& ratio, const std::string& instructions,
                      const std::string& target, Verdict verdict) {
    if (const char* table = std::getenv("DOVREL_BENCH_TABLE"); table && *table) {
        if (std::FILE* f = std::fopen(table, "a")) {
            std::fprintf(f, "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), ours.c_str(),
                         peer.c_str(), ratio.c_str(), instructions.c_str(), target.c_str(),
                         VerdictText(verdict));
            std::fclose(f);
        }
    }
}

// Prints the figure as a line of the program's summary and appends it to the run's table.
inline Verdict Judge(const Figure& f) {
    const std::optional<Spread> ours = SpreadOf(f.ours);
    const std::optional<Spread> judged = f.absolute ? ours : SpreadOf(Ratios(f.ours, f.peer));
    const Verdict verdict = f.reported ? Verdict::Reported : Decide(judged, f.bound, f.target);
    const std::string ratioText = f.absolute ? "-" : SpreadText(judged, Plain);
    const std::string peerText = !f.peer.empty()       ? SpreadText(SpreadOf(f.peer), f.format)
                                 : !f.peerText.empty() ? f.peerText
                                 : f.absolute          ? "-"
                                                       : "n/a";
    const std::string target = TargetText(f);
    const std::string instructions = InstructionText(f);
    std::printf("  %s\n      ours %s, peer %s, ratio %s, instructions %s: target %s, %s\n",
                f.name.c_str(), SpreadText(ours, f.format).c_str(), peerText.c_str(),
                ratioText.c_str(), instructions.c_str(), target.c_str(), VerdictText(verdict));
    AppendRow(f.name, SpreadText(ours, f.format), peerText, ratioText, instructions, target,
              verdict);
    return verdict;
}

}  // namespace bench
