/*
 * Reports start-up progress over descriptors inherited through the environment. Each variable is
 * parsed once, on first use, and the result stays in a function-local static. Step lines can
 * repeat, whereas the paint line closes its descriptor.
 */
#include "platform/start_report.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat::startreport {

namespace {

int FdFromEnvironment(const char* sName) {
    const char* text = std::getenv(sName);
    if (text == nullptr) {
        return -1;
    }
    const char* end = text + std::strlen(text);
    int fd = -1;
    const auto [stop, error] = std::from_chars(text, end, fd);
    // The whole text must be a non-negative number: "7" gives 7, but "7x", "-3" and an empty text
    // give -1.
    return error == std::errc() && stop == end && fd >= 0 ? fd : -1;
}

int StepFd() {
    static const int fd = FdFromEnvironment("DOVREL_PHASE_FD");
    return fd;
}

// Returns a reference so that firstPaint() can mark the descriptor as spent.
int& FirstPaintFd() {
    static int fd = FdFromEnvironment("DOVREL_FIRST_PAINT_FD");
    return fd;
}

}  // namespace

bool stepsWatched() {
    return StepFd() >= 0;
}

void step(const char* sStep) {
    const int fd = StepFd();
    if (fd < 0) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s %lld\n", sStep,
                                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    // snprintf returns the length it needed, so an overlong line is dropped, not sent cut.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof line) {
        static_cast<void>(::write(fd, line, static_cast<std::size_t>(n)));
    }
}

bool firstPaintWatched() {
    return FirstPaintFd() >= 0;
}

void firstPaint() {
    int& fd = FirstPaintFd();
    if (fd < 0) {
        return;
    }
    static const char kLine[] = "painted\n";
    // The watcher may be gone already; the program goes on regardless.
    static_cast<void>(::write(fd, kLine, sizeof kLine - 1));
    ::close(fd);
    // The system may reuse the closed number, and a later call would then write into an unrelated
    // file.
    fd = -1;
}

}  // namespace plat::startreport
