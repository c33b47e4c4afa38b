#pragma once

#include <string>
#include <string_view>

namespace plat {

// Letter case of ASCII only: names in settings files, HTTP headers and date markers are ASCII,
// and folding other bytes would corrupt UTF-8.
inline char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiToLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = asciiLower(c);
    }
    return out;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// Space and tab: the blanks inside one line of text.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A blank or a line break: the white space of JSON and of HTTP header lines.
inline bool isBlankOrBreak(char c) {
    // Each of them is at most ' ': one comparison settles the usual case of none.
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}

template <typename Drop>
std::string_view trimIf(std::string_view s, Drop drop) {
    while (!s.empty() && drop(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && drop(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// s without blanks and line breaks at either end.
inline std::string_view trim(std::string_view s) {
    return trimIf(s, isBlankOrBreak);
}

// s without blanks at either end; a line break there stays.
inline std::string_view trimBlanks(std::string_view s) {
    return trimIf(s, isBlank);
}

}  // namespace plat
