/*
 * Writes start-up marks as text lines to descriptors numbered in the environment. Each variable is
 * parsed once, on first use, and the result kept in a function-local static.
 */
#include "platform/start_report.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat::start_report {

namespace {

int fdFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return -1;
    }
    const char* end = text + std::strlen(text);
    int fd = -1;
    const auto [stop, error] = std::from_chars(text, end, fd);
    // The whole text must be a number from 0 up: "7" gives 7, while "7x", "-2" or an overflowing
    // value gives -1, meaning not watched.
    return error == std::errc() && stop == end && fd >= 0 ? fd : -1;
}

int stepFd() {
    static const int fd = fdFromEnvironment("DOVREL_PHASE_FD");
    return fd;
}

int& firstPaintFd() {
    static int fd = fdFromEnvironment("DOVREL_FIRST_PAINT_FD");
    return fd;
}

}  // namespace

bool stepsWatched() {
    return stepFd() >= 0;
}

void step(const char* name) {
    const int fd = stepFd();
    if (fd < 0) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s %lld\n", name,
                                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    // snprintf returns the length it needed, so a line of 96 characters or more is skipped, not
    // written cut short.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof line) {
        static_cast<void>(::write(fd, line, static_cast<std::size_t>(n)));
    }
}

bool firstPaintWatched() {
    return firstPaintFd() >= 0;
}

void firstPaint() {
    int& fd = firstPaintFd();
    if (fd < 0) {
        return;
    }
    static const char kLine[] = "painted\n";
    // The watcher may be gone already; the program goes on regardless.
    static_cast<void>(::write(fd, kLine, sizeof kLine - 1));
    ::close(fd);
    // Otherwise a later call would write to, and close, whatever had since been given this number.
    fd = -1;
}

}  // namespace plat::start_report
