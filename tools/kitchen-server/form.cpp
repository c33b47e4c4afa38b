/*
 * Decodes the fields of a form body, checks its content type, and computes and compares the
 * signature over name and value lines. decodeForm splits the raw text at the separators before
 * decodeComponent turns escapes into bytes, so an escaped "&" or "=" stays part of its name or
 * value. signatureOf takes its lines in the caller's order and neither sorts nor decodes them.
 */
#include "kitchen-server/form.h"

#include <openssl/crypto.h>

#include "platform/ascii.h"
#include "platform/digest.h"

namespace kitchen {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::string> decodeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            // Both digits must lie inside text: for "%4", i + 2 is 2, equal to the size, so it is
            // refused.
            const bool complete = i + 2 < text.size();
            const int high = complete ? hexValue(text[i + 1]) : -1;
            const int low = complete ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            // "%2B" gives 2 << 4 | 11, which is 43, a plus sign; it goes straight to out, so it is
            // not turned into a space.
            out += static_cast<char>(high << 4 | low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::optional<FormFields> decodeForm(std::string_view body) {
    FormFields fields;
    while (!body.empty()) {
        const std::size_t amp = body.find('&');
        const std::string_view part = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        // Skips the empty parts that "&&" or a closing "&" leave, so they add no field.
        if (part.empty()) {
            continue;
        }
        const std::size_t eq = part.find('=');
        std::optional<std::string> name = decodeComponent(part.substr(0, eq));
        std::optional<std::string> value = decodeComponent(
            eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
        if (!name || !value) {
            return std::nullopt;
        }
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

bool isFormContentType(std::string_view contentType) {
    std::string_view media = contentType.substr(0, contentType.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) {
        media.remove_suffix(1);
    }
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) {
        media.remove_prefix(1);
    }
    return plat::equalsNoCase(media, "application/x-www-form-urlencoded");
}

std::string signatureOf(const std::vector<std::pair<std::string_view, std::string_view>>& lines,
                        std::string_view signKey) {
    std::string joined;
    for (const auto& [name, value] : lines) {
        joined.append(name).append("=").append(value).append("\r\n");
    }
    std::string text;
    text.reserve(joined.size() + signKey.size());
    // The output is not searched again, so a pair that forms by removal stays: "\r\r\n\n" becomes
    // "\r\n".
    for (std::size_t i = 0; i < joined.size(); ++i) {
        if (joined[i] == '\r' && i + 1 < joined.size() && joined[i + 1] == '\n') {
            ++i;
            continue;
        }
        text += joined[i];
    }
    text.append(signKey);
    return plat::sha1Hex(text);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // The size test comes first because CRYPTO_memcmp reads a.size() bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kitchen
