#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/replaceable.h"

namespace plat {

// text as one line of at most maxBytes bytes: control characters become spaces, and a cut falls
// between UTF-8 sequences and is marked with "...". For text a peer chose that goes into a log.
std::string oneLogLine(std::string_view text, std::size_t maxBytes = 200);

// Writes one line to the terminal's log (its standard error, the journal under the kiosk
// service), headed by now(): "<yyyy-mm-dd hh:mm:ss> <text>". One whole line in one call to the
// sink, so that lines written from two threads never mix.
void writeLogLine(std::string_view text);

// Takes one whole line of the log, its line end included.
using LogSink = std::function<void(const std::string& line)>;
// The sink writeLogLine writes to unless a LogSinkOverride is in force.
void stderrSink(const std::string& line);

// Makes writeLogLine write to sink for as long as it lives, then to the sink it found again. For
// tests, which read the lines without redirecting the process's standard error.
class LogSinkOverride final {
public:
    explicit LogSinkOverride(LogSink sink);

private:
    ScopedReplacement<void(const std::string&)> replaced_;
};

}  // namespace plat
