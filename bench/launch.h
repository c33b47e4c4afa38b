#pragma once

// What bench-startup and bench-memory share: a folder of their own, the reference kitchen server
// on loopback provisioning the terminal in it, and programs started there that report their first
// painted frame on a pipe (DOVREL_FIRST_PAINT_FD) and the steps of their start-up on another
// (DOVREL_PHASE_FD).

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "summary.h"

namespace bench {

// A fresh folder under the temporary directory, removed with everything in it at the end.
class WorkFolder final {
public:
    WorkFolder();
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The reference kitchen server on 127.0.0.1 with its store in the folder; the folder's
// SYSTEM.INI is provisioned for it. It starts with the demo kitchen.
class Kitchen final {
public:
    explicit Kitchen(const WorkFolder& folder);
    ~Kitchen();
    Kitchen(const Kitchen&) = delete;
    Kitchen& operator=(const Kitchen&) = delete;

    // "http://127.0.0.1:<port>/"
    std::string url() const;

    // Replaces every device with `devices` new ones, spread evenly over the five stations, each
    // with a dish of the catalogue.
    void setDevices(int devices);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// One step of a start-up as the program reported it: its name and when it passed, in seconds from
// the spawn.
struct Phase {
    std::string step;
    double seconds = 0;
};

// A program started in the folder that has painted its first frame; stopped (SIGTERM, then
// SIGKILL after 5 s) when it goes.
class Painted final {
public:
    Painted(pid_t pid, double seconds, std::optional<double> instructions,
            std::vector<Phase> phases)
        : pid_(pid), seconds_(seconds), instructions_(instructions), phases_(std::move(phases)) {}
    ~Painted();
    Painted(const Painted&) = delete;
    Painted& operator=(const Painted&) = delete;

    pid_t pid() const { return pid_; }
    // From the spawn to the "painted" line.
    double seconds() const { return seconds_; }
    // The user-space instructions its threads retired from its exec to the "painted" line, those
    // of threads still running at that moment left out (the counter adds a thread's count when it
    // ends); nullopt where not counted or the machine gives no counter.
    std::optional<double> instructions() const { return instructions_; }
    // The steps it reported up to its first frame, in the order they passed.
    const std::vector<Phase>& phases() const { return phases_; }
    // VmRSS from /proc/<pid>/status, in KiB; nullopt when it cannot be read.
    std::optional<long> rssKiB() const;

private:
    pid_t pid_;
    double seconds_;
    std::optional<double> instructions_;
    std::vector<Phase> phases_;
};

// Starts program (from the folder, offscreen on the 1280 x 800 screen, its single-instance lock
// and message log in the folder) and waits up to 30 s for its first frame. The spawn is the
// moment the forked child is let go to exec. With countInstructions, a counter is attached to
// the child before that; it slows what it counts (every switch between the program's threads
// reloads it, dear on a virtual machine), so a start that is timed is better not counted.
// nullptr when it ended or stayed silent; the reason is printed.
std::unique_ptr<Painted> StartUntilPainted(const WorkFolder& folder, const std::string& program,
                                           const std::vector<std::string>& args = {},
                                           bool countInstructions = false);

// Copies the terminal beside the folder's SYSTEM.INI, where it reads its settings, and returns
// the copy's path.
std::string InstallTerminal(const WorkFolder& folder);

// The programs started are this build's, unless DOVREL_BENCH_SUBJECTS names the bin folder of a
// build for another machine (bench/run --arm64): its dovrel-terminal, floor-terminal and
// minimal-qt then run through DOVREL_BENCH_EMULATOR, a program's path and its arguments separated
// by blanks. Returns the path of the program called name: that folder's, or built.
std::string SubjectProgram(const std::string& name, const std::string& built);
// The emulator's words; empty when the programs run as they are.
const std::vector<std::string>& Emulator();
// An emulator's figures tell the emulator's speed more than the programs': each is named with
// the emulator and reported, not judged.
Figure ForSubjects(Figure figure);

// A "Vm..." line of /proc/<pid>/status (VmRSS, VmHWM), in KiB; nullopt once the process has gone.
std::optional<long> StatusKiB(pid_t pid, const std::string& field);

}  // namespace bench
