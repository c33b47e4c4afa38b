#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kitchen {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Decodes an application/x-www-form-urlencoded body: fields split at "&", name and value at the
// first "=", "+" read as a space and %XX as that byte. nullopt when a "%" is not followed by two
// hexadecimal digits: the terminal always escapes "%" itself, so a bare one means a broken form.
std::optional<FormFields> decodeForm(std::string_view body);

// True when the media type, parameters aside, is application/x-www-form-urlencoded.
bool isFormContentType(std::string_view contentType);

// The terminal's signature: each "name=value" line followed by CR LF, every CR LF pair then
// removed in one pass from the left (pairs inside values too), the key appended, and the SHA-1
// of those bytes in lower-case hex.
std::string signatureOf(const std::vector<std::pair<std::string_view, std::string_view>>& lines,
                        std::string_view signKey);

// Compares in time that depends only on the lengths, so a forger learns nothing from timing.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace kitchen
