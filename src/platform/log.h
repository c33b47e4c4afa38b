#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// text as one line of at most maxBytes bytes: control characters become spaces, and a cut falls
// between UTF-8 sequences and is marked with "...". For text a peer chose that goes into a log.
std::string oneLogLine(std::string_view text, std::size_t maxBytes = 200);

// Writes one line to the terminal's log (its standard error, the journal under the kiosk
// service), headed by the local time: "<yyyy-mm-dd hh:mm:ss> <text>". One whole line in one
// call, so that lines written from two threads never mix.
void writeLogLine(std::string_view text);

}  // namespace plat
