#pragma once

#include <optional>
#include <string_view>

#include "platform/json/document.h"

namespace plat::json {

// Deepest nesting of arrays and objects the reader accepts; deeper input reads as no value.
inline constexpr int kMaxDepth = 512;

// Reads the first JSON value of text and ignores whatever follows it. A value that starts with
// no JSON starter reads as a bare string (at the top level the rest of the text, trailing blanks
// removed; nested, up to the next delimiter of its container). Returns nullopt ("no value") for
// text that breaks off inside a string, array or object, malformed arrays and objects, and
// nesting deeper than kMaxDepth. Raises std::length_error for a text of 4 GiB or more.
std::optional<Document> read(std::string_view text);

}  // namespace plat::json
