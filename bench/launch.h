#pragma once

// What bench-startup and bench-memory share: a folder of their own, the reference kitchen server
// on loopback provisioning the terminal in it, and programs started there that report their first
// painted frame on a pipe (DOVREL_FIRST_PAINT_FD).

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

    // Replaces every device with `devices` new ones, spread evenly over the five stations, each
    // with a dish of the catalogue.
    void setDevices(int devices);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// A program started in the folder that has painted its first frame; stopped (SIGTERM, then
// SIGKILL after 5 s) when it goes.
class Painted final {
public:
    Painted(pid_t pid, double seconds) : pid_(pid), seconds_(seconds) {}
    ~Painted();
    Painted(const Painted&) = delete;
    Painted& operator=(const Painted&) = delete;

    pid_t pid() const { return pid_; }
    // From just before the process was spawned to the "painted" line.
    double seconds() const { return seconds_; }
    // VmRSS from /proc/<pid>/status, in KiB; nullopt when it cannot be read.
    std::optional<long> rssKiB() const;

private:
    pid_t pid_;
    double seconds_;
};

// Starts program (from the folder, offscreen on the 1280 x 800 screen, its single-instance lock
// and message log in the folder) and waits up to 30 s for its first frame. nullptr when it ended
// or stayed silent; the reason is printed.
std::unique_ptr<Painted> StartUntilPainted(const WorkFolder& folder, const std::string& program,
                                           const std::vector<std::string>& args = {});

// Copies the terminal beside the folder's SYSTEM.INI, where it reads its settings, and returns
// the copy's path.
std::string InstallTerminal(const WorkFolder& folder);

// A "Vm..." line of /proc/<pid>/status (VmRSS, VmHWM), in KiB; nullopt once the process has gone.
std::optional<long> StatusKiB(pid_t pid, const std::string& field);

// The console output as usual; each case's fastest wall-clock time per iteration (manual time)
// is kept, as Recorder keeps CPU time.
class WallRecorder final : public benchmark::ConsoleReporter {
public:
    WallRecorder();
    void ReportRuns(const std::vector<Run>& runs) override;
    std::optional<double> seconds(const std::string& name) const;

private:
    std::map<std::string, double> fastest_;
};

}  // namespace bench
