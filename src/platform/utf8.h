#pragma once

#include <cstddef>
#include <string_view>

namespace plat::utf8 {

// One sequence of a UTF-8 text, read from its lead byte.
struct Sequence {
    // A valid sequence's bytes; for an invalid one, its maximal invalid subpart (at least one
    // byte), which a decoder replaces by one U+FFFD.
    std::size_t length = 1;
    char32_t codePoint = 0;  // valid sequences only
    bool valid = false;
};

// Whether a sequence may encode a surrogate. Unicode's UTF-8 has none; a text decoded from
// UTF-16 that held a lone surrogate keeps it as the three bytes of its value, so that encoding it
// again gives back every unit.
enum class Surrogates { invalid, kept };

// The sequence at s[i] as Unicode reads UTF-8: no overlong form, nothing above U+10FFFF, and no
// surrogate unless kept.
inline Sequence sequenceAt(std::string_view s, std::size_t i,
                           Surrogates surrogates = Surrogates::invalid) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
        return {1, lead, true};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        lo = lead == 0xE0 ? 0xA0 : 0x80;
        hi = lead == 0xED && surrogates == Surrogates::invalid ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        lo = lead == 0xF0 ? 0x90 : 0x80;
        hi = lead == 0xF4 ? 0x8F : 0xBF;
    }
    std::size_t j = 1;
    for (; j < length && i + j < s.size(); ++j) {
        const auto next = static_cast<unsigned char>(s[i + j]);
        if (next < (j == 1 ? lo : 0x80) || next > (j == 1 ? hi : 0xBF)) {
            break;
        }
        cp = cp << 6 | (next & 0x3F);
    }
    if (length == 0 || j < length) {
        return {j, 0, false};
    }
    return {length, cp, true};
}

}  // namespace plat::utf8
