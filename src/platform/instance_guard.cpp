#include "platform/instance_guard.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace plat {

namespace {

// Makes the folder when missing; true when it is a real folder of ours closed to everyone else.
bool privateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // O_NOFOLLOW: a link planted under the name is refused, not followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                    ((st.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ok;
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/') {
        return home;
    }
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

}  // namespace

std::string InstanceGuard::defaultPath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/') {
        return std::string(runtime) + "/" + name;
    }
    return privatePath(name, "/tmp", homeFolder());
}

std::string InstanceGuard::privatePath(const std::string& name, const std::string& tmpRoot,
                                       const std::string& home) {
    const std::string inTmp = tmpRoot + "/dovrel-" + std::to_string(::geteuid());
    if (privateFolder(inTmp)) {
        return inTmp + "/" + name;
    }
    // Another account got the name in the shared folder first; the home is the account's own.
    if (home.empty() || home.front() != '/') {
        return {};
    }
    const std::string cache = home + "/.cache";
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    const std::string inHome = cache + "/dovrel";
    return privateFolder(inHome) ? inHome + "/" + name : std::string();
}

InstanceGuard::InstanceGuard(const std::string& name)
    : InstanceGuard(AtPath{}, defaultPath(name)) {}

InstanceGuard InstanceGuard::atPath(const std::string& path) {
    return InstanceGuard(AtPath{}, path);
}

InstanceGuard::InstanceGuard(AtPath, std::string path) : path_(std::move(path)) {
    if (path_.empty()) {
        return;
    }
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        state_ = State::OtherObject;
        return;
    }
    // O_NONBLOCK: a FIFO put in its place between the check and the open must not block us.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd_ < 0) {
        state_ = errno == ELOOP ? State::OtherObject : State::Unavailable;
        return;
    }
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        state_ = State::OtherObject;
        return;
    }
    // A file someone else owns (a shared /tmp) is not ours to lock: it could be held against us.
    if (st.st_uid != ::geteuid()) {
        state_ = State::Unavailable;
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        state_ = State::Owned;
    } else {
        state_ = errno == EWOULDBLOCK ? State::AlreadyRunning : State::Unavailable;
    }
}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      state_(std::exchange(other.state_, State::Unavailable)) {}

InstanceGuard::~InstanceGuard() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void InstanceGuard::release() {
    if (state_ == State::Owned) {
        ::flock(fd_, LOCK_UN);
        state_ = State::Unavailable;
    }
}

}  // namespace plat
