#pragma once

#include <string>
#include <string_view>

namespace plat {

// SHA-1 of the bytes of data as 40 lower-case hexadecimal digits.
std::string sha1Hex(std::string_view data);

}  // namespace plat
