#include "platform/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace plat {

std::string InstanceGuard::defaultPath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/') {
        return std::string(runtime) + "/" + name;
    }
    return "/tmp/" + name + "-" + std::to_string(::getuid());
}

InstanceGuard::InstanceGuard(const std::string& name)
    : InstanceGuard(AtPath{}, defaultPath(name)) {}

InstanceGuard InstanceGuard::atPath(const std::string& path) {
    return InstanceGuard(AtPath{}, path);
}

InstanceGuard::InstanceGuard(AtPath, std::string path) : path_(std::move(path)) {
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
