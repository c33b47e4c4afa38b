/*
 * Finds a socket by walking the process's open descriptors in /proc/self/fd and comparing the
 * ports at both ends with the pair asked for. The descriptor returned still belongs to whoever
 * opened it, so the caller must not close it.
 */
#include "kitchen-server/connection.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

namespace kitchen {

namespace {

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        return ntohs(in.sin_port);
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        return ntohs(in6.sin6_port);
    }
    return -1;
}

}  // namespace

int connectionSocket(int localPort, int remotePort) {
    const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir("/proc/self/fd"), ::closedir);
    if (!fds) {
        return -1;
    }
    // Another thread may close or open descriptors meanwhile; only the pair of ports identifies
    // the connection, and its own handler holds it open while it looks.
    while (const dirent* entry = ::readdir(fds.get())) {
        const std::string_view name = entry->d_name;
        int fd = -1;
        // Skips "." and "..", the entries that are not numbers.
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) {
            continue;
        }
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        // Fails for files, pipes and other descriptors that are not sockets, which are passed
        // over.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            portOf(address) != localPort) {
            continue;
        }
        // getsockname overwrote size with the length of the address it stored, so the full room is
        // stated again.
        size = sizeof address;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
            portOf(address) == remotePort) {
            return fd;
        }
    }
    return -1;
}

}  // namespace kitchen
