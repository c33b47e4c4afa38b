#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/datetime.h"
#include "platform/log.h"

namespace test {

// The time a LogLines heads every line with.
inline const std::string kLogTime = "2026-12-21 03:14:07";

// The log's lines, taken from its sink instead of the process's stderr for as long as it lives,
// with the clock standing at kLogTime so that each line is known to the letter.
class LogLines final {
public:
    LogLines()
        : clock_([at = *plat::encodeDateTime({2026, 12, 21, 3, 14, 7, 0})] { return at; }),
          sink_([this](const std::string& line) {
              const std::lock_guard<std::mutex> lock(lock_);
              text_ += line;
          }) {}

    // What was written since the last take, line ends included.
    std::string take() {
        const std::lock_guard<std::mutex> lock(lock_);
        return std::exchange(text_, {});
    }
    // The same as lines without their line ends; a last line without one is kept as it is.
    std::vector<std::string> takeLines() {
        const std::string text = take();
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t eol; (eol = text.find('\n', start)) != std::string::npos;
             start = eol + 1) {
            lines.push_back(text.substr(start, eol - start));
        }
        if (start < text.size()) {
            lines.push_back(text.substr(start));
        }
        return lines;
    }

private:
    std::mutex lock_;
    std::string text_;
    plat::ClockOverride clock_;
    plat::LogSinkOverride sink_;
};

}  // namespace test
