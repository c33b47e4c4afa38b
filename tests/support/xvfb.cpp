/*
 * Starts Xvfb as a child process, lets it choose a free display and waits up to 20 seconds to read
 * the display number from a pipe.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace test {

namespace {

// Xvfb writes the display number and a newline once it accepts clients.
std::string readDisplayNumber(int fd, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + limit;
    std::string number;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Polls in steps of 100 ms so that the limit is checked again even when nothing arrives.
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        // End of file or an error before the newline gives an empty result, so a partial number is
        // not used.
        if (::read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return number;
        }
        number += c;
    }
    return {};
}

}  // namespace

Xvfb::Xvfb(int width, int height, const std::string& log) : width_(width), height_(height) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("Xvfb: pipe failed");
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    try {
        server_ = std::make_unique<ChildProcess>(
            Spawn{{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"},
                  std::nullopt,
                  log,
                  fds[1]});
    } catch (const std::runtime_error& e) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error(std::string(e.what()) + " (scripts/setup installs xvfb)");
    }
    ::close(fds[1]);
    // The write end is closed in this process by now, so if Xvfb exits early the read meets end of
    // file instead of waiting out the limit.
    const std::string number = readDisplayNumber(fds[0], std::chrono::seconds(20));
    ::close(fds[0]);
    if (number.empty()) {
        throw std::runtime_error("Xvfb did not report a display; see " + log);
    }
    display_ = ":" + number;
}

// SIGTERM lets Xvfb remove its socket and lock file.
Xvfb::~Xvfb() = default;

}  // namespace test
