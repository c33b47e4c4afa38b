#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

// The Mandarin readings of the CJK ideographs, made by the build from Unicode's Unihan database
// (tools/pinyin-table).
namespace plat::pinyin {

// The syllables cp is read as, each an id for syllable(); empty for a code point with no reading.
std::span<const std::uint16_t> readingsOf(char32_t cp);
// A syllable without its tone, in lower-case ASCII letters (ü as v; a reading with ü also has its
// spelling with u).
std::string_view syllable(std::uint16_t id);
std::size_t syllableCount();
// How many code points have a reading.
std::size_t readCodePoints();

}  // namespace plat::pinyin
