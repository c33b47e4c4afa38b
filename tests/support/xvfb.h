#pragma once

#include <memory>
#include <string>

#include "support/child_process.h"

namespace test {

// An X server of our own (Xvfb) with one screen of the given size and depth 24, reachable only
// through its local socket. Xvfb picks a free display itself and names it through -displayfd, so
// tests running side by side never meet. Ended when the object goes.
class Xvfb final {
public:
    // Raises std::runtime_error when Xvfb is missing or does not come up; its output goes to log.
    Xvfb(int width, int height, const std::string& log);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_;
    int height_;
    std::string display_;
    std::unique_ptr<ChildProcess> server_;
};

}  // namespace test
