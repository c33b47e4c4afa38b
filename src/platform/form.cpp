/*
 * Escapes text for form bodies by appending to the caller's string, copying unescaped stretches
 * whole and handling the other bytes singly; formEncode wraps this with a fresh string.
 */
#include "platform/form.h"

namespace plat {

void formEncodeTo(std::string& out, std::string_view text) {
    auto kept = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '*' || c == '-' || c == '.' || c == '_';
    };
    size_t i = 0;
    while (i < text.size()) {
        const size_t run = i;
        while (i < text.size() && kept(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        // The run is empty when the current byte needs escaping, and then nothing is appended.
        out.append(text.substr(run, i - run));
        if (i == text.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[i++]);
        if (c == ' ') {
            out += '+';
        } else {
            percentEscapeTo(out, c);
        }
    }
}

std::string formEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    formEncodeTo(out, text);
    return out;
}

}  // namespace plat
