#pragma once

#include <string>
#include <string_view>

namespace plat {

// application/x-www-form-urlencoded serialisation of one name or value: A-Z a-z 0-9 * - . _ kept,
// space as "+", every other byte as %XX (upper-case hex).
std::string formEncode(std::string_view text);
void formEncodeTo(std::string& out, std::string_view text);

// The byte as "%XX" with upper-case hex digits, as forms and request targets escape it.
inline void percentEscapeTo(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
    out.append(escaped, sizeof escaped);
}

}  // namespace plat
