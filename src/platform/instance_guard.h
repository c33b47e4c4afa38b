#pragma once

#include <string>

namespace plat {

// The single-instance guard: an exclusive flock on a file named after the guard in the user's
// runtime folder. The lock is held until release() or the process ends, so a crash frees it.
class InstanceGuard final {
public:
    enum class State {
        Owned,           // this process holds the guard
        AlreadyRunning,  // another process holds it
        OtherObject,     // the name is taken by something that is no regular file
        Unavailable,     // the guard could not be made; the start goes on without one
    };

    explicit InstanceGuard(const std::string& name);
    // Guards the exact path; for tests. An empty path is Unavailable.
    static InstanceGuard atPath(const std::string& path);
    InstanceGuard(InstanceGuard&& other) noexcept;
    InstanceGuard& operator=(InstanceGuard&&) = delete;
    InstanceGuard(const InstanceGuard&) = delete;
    ~InstanceGuard();

    State state() const { return state_; }
    const std::string& path() const { return path_; }

    // Gives up ownership; without ownership it does nothing.
    void release();

    // $XDG_RUNTIME_DIR/<name>; without a runtime folder privatePath(name, "/tmp", home), home
    // taken from $HOME or else the account's entry. Makes the private folder it names.
    static std::string defaultPath(const std::string& name);

    // <tmpRoot>/dovrel-<euid>/<name>, or <home>/.cache/dovrel/<name> when the first folder is not
    // ours; empty when neither is. Each folder is made 0700 when missing and taken only as a real
    // folder of the effective user that nobody else may enter (a looser mode of ours is set back
    // to 0700), so no other account can plant or hold the guard.
    static std::string privatePath(const std::string& name, const std::string& tmpRoot,
                                   const std::string& home);

private:
    struct AtPath {};
    InstanceGuard(AtPath, std::string path);

    std::string path_;
    int fd_ = -1;
    State state_ = State::Unavailable;
};

}  // namespace plat
