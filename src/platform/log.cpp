#include "platform/log.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/datetime.h"

namespace plat {

namespace {

// Called under its lock, a sink sees one line at a time. Never destroyed: a thread may still log
// while the process exits.
Replaceable<void(const std::string&)>& currentSink() {
    static auto* const sink = new Replaceable<void(const std::string&)>(stderrSink);
    return *sink;
}

}  // namespace

std::string oneLogLine(std::string_view text, std::size_t maxBytes) {
    std::string out;
    out.reserve(std::min(text.size(), maxBytes));
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        out += c < 0x20 || c == 0x7F ? ' ' : ch;
    }
    if (out.size() > maxBytes) {
        std::size_t cut = maxBytes >= 3 ? maxBytes - 3 : 0;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out.resize(cut);
        out += "...";
    }
    return out;
}

void writeLogLine(std::string_view text) {
    std::string line = formatDateTime(now());
    line += ' ';
    line += text;
    line += '\n';
    currentSink()(line);
}

void stderrSink(const std::string& line) {
    std::fputs(line.c_str(), stderr);
}

LogSinkOverride::LogSinkOverride(LogSink sink) : replaced_(currentSink(), std::move(sink)) {}

}  // namespace plat
