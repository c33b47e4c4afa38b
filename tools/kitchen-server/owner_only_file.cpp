/*
 * Creates a file readable and writable by its owner alone, through a single open() whose
 * descriptor is closed at once.
 */
#include "kitchen-server/owner_only_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kitchen {

namespace {

// Closes one file descriptor.
class FileDescriptor final {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

void createOwnerOnlyFile(const std::string& path) {
    // O_EXCL makes an existing path fail with EEXIST, which counts as success below and leaves its
    // contents and mode as they were.
    const FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid() && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "create " + path);
    }
}

}  // namespace kitchen
