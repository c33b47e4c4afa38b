// Any bytes as a form value. The encoding may hold only the kept characters, "+" and %XX with
// upper-case hex digits, and decoding it ("+" as a space, %XX as that byte) gives the bytes back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "platform/form.h"

namespace {

using fuzz::require;

bool isKept(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

int upperHexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes what a form encoder may write; anything else breaks the property.
std::string formDecode(std::string_view encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (isKept(c)) {
            out += c;
        } else if (c == '+') {
            out += ' ';
        } else {
            require(c == '%' && i + 2 < encoded.size(), "only kept characters, + and %XX");
            const int hi = upperHexDigit(encoded[i + 1]);
            const int lo = upperHexDigit(encoded[i + 2]);
            require(hi >= 0 && lo >= 0, "% is followed by two upper-case hex digits");
            const char byte = static_cast<char>(hi << 4 | lo);
            require(!isKept(byte) && byte != ' ', "kept characters and spaces are not escaped");
            out += byte;
            i += 2;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string encoded = plat::formEncode(input);
    require(formDecode(encoded) == input, "decoding the encoding gives the bytes back");

    std::string appended = "sign=";
    plat::formEncodeTo(appended, input);
    require(appended == "sign=" + encoded, "formEncodeTo appends what formEncode gives");
    return 0;
}
