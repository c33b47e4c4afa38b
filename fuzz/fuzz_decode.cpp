// A reply as it arrives: the first line of the input is the Content-Type header's value, the
// rest the body. Whatever the charset named, the decoded text must be valid UTF-8, and decoding
// valid UTF-8 as UTF-8 must leave it as it is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "platform/charset.h"

namespace {

using fuzz::require;

// Well-formed UTF-8 as the Unicode standard's table 3-7 has it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c == 0xE0) {
            len = 3;
            lo = 0xA0;
        } else if (c == 0xED) {
            len = 3;
            hi = 0x9F;
        } else if (c >= 0xE1 && c <= 0xEF) {
            len = 3;
        } else if (c == 0xF0) {
            len = 4;
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            len = 4;
        } else if (c == 0xF4) {
            len = 4;
            hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) {
                return false;
            }
        }
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lf = input.find('\n');
    const std::string_view contentType = input.substr(0, lf);
    const std::string_view body =
        lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);

    const std::string text = plat::decodeBody(body, contentType);
    require(isUtf8(text), "decoded body is valid UTF-8");
    require(plat::decodeReply(std::string(body), contentType) == text,
            "a body given up decodes as a body lent");

    const std::string utf8 = plat::decodeUtf8(body);
    require(isUtf8(utf8), "body read as UTF-8 is valid UTF-8");
    require(!isUtf8(body) || utf8 == body, "valid UTF-8 passes unchanged");
    require(plat::decodeUtf8(text) == text, "decoded text reads as UTF-8 unchanged");
    return 0;
}
