// Turns the Mandarin readings of Unicode's Unihan database into the terminal's reading table: every
// ideograph with a reading, each reading without its tone as lower-case ASCII (ü as "v", and as
// "u" too, the way a keyboard without ü types it).
//
//   pinyin-table Unihan_Readings.txt[.bz2] OUT.cpp
//
// Modern readings come from kMandarin (the customary reading), kHanyuPinlu (readings by frequency
// of use), kXHC1983 (the modern standard dictionary) and kTGHZ2013 (the 2013 table of standard
// characters): together they give every reading a character has today, 行 háng beside xíng. An
// ideograph none of them reads takes the readings of kHanyuPinyin, a historical dictionary whose
// archaic readings would otherwise make common dishes match keywords no cook types.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string readAll(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw std::runtime_error("cannot open " + path);
    }
    std::string out;
    const bool compressed = path.size() > 4 && path.compare(path.size() - 4, 4, ".bz2") == 0;
    char buffer[1 << 16];
    if (!compressed) {
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            out.append(buffer, n);
        }
        std::fclose(file);
        return out;
    }
    int error = BZ_OK;
    BZFILE* bz = BZ2_bzReadOpen(&error, file, 0, 0, nullptr, 0);
    while (error == BZ_OK) {
        const int n = BZ2_bzRead(&error, bz, buffer, sizeof buffer);
        if (error == BZ_OK || error == BZ_STREAM_END) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    BZ2_bzReadClose(nullptr, bz);
    std::fclose(file);
    if (error != BZ_STREAM_END) {
        throw std::runtime_error("cannot decompress " + path);
    }
    return out;
}

// The next code point of UTF-8 text at i, or 0xFFFD for a byte that starts none.
char32_t next(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) {
        return b;
    }
    const int length = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t cp = b & (0x3F >> length);
    for (int k = 0; k < length && i < s.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return length == 0 ? 0xFFFD : cp;
}

// The toneless ASCII letter of a pinyin letter, 0 for a combining mark, '?' for anything else.
char base(char32_t c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<char>(c);
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    if (c >= 0x300 && c <= 0x36F) {
        return 0;
    }
    static const std::map<char32_t, char> letters = [] {
        std::map<char32_t, char> m;
        const auto add = [&m](std::u32string_view marked, char plain) {
            for (char32_t c : marked) {
                m[c] = plain;
            }
        };
        add(U"āáǎàÀÁ", 'a');
        add(U"ēéěèêếềÈÉÊ", 'e');
        add(U"īíǐì", 'i');
        add(U"ōóǒò", 'o');
        add(U"ūúǔù", 'u');
        add(U"üǖǘǚǜ", 'v');
        add(U"ḿ", 'm');
        add(U"ńňǹ", 'n');
        return m;
    }();
    const auto it = letters.find(c);
    return it == letters.end() ? '?' : it->second;
}

// A reading as toneless ASCII, or empty when it holds a letter that no pinyin has.
std::string plain(std::string_view marked) {
    std::string out;
    for (std::size_t i = 0; i < marked.size();) {
        const char c = base(next(marked, i));
        if (c == '?') {
            return {};
        }
        if (c != 0) {
            out += c;
        }
    }
    return out;
}

// The readings of one field's value: kXHC1983 and kTGHZ2013 write "page.entry:reading", with
// several readings of one entry after commas; kHanyuPinyin the same; kHanyuPinlu "reading(count)".
std::vector<std::string> readingsOf(std::string_view value) {
    std::vector<std::string> out;
    std::string token;
    std::istringstream words{std::string(value)};
    while (words >> token) {
        if (const std::size_t colon = token.find(':'); colon != std::string::npos) {
            token.erase(0, colon + 1);
        }
        if (const std::size_t paren = token.find('('); paren != std::string::npos) {
            token.erase(paren);
        }
        std::size_t start = 0;
        while (start <= token.size()) {
            const std::size_t comma = std::min(token.find(',', start), token.size());
            if (const std::string p = plain(std::string_view(token).substr(start, comma - start));
                !p.empty()) {
                out.push_back(p);
            }
            start = comma + 1;
        }
    }
    return out;
}

bool isIdeograph(char32_t cp) {
    return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x3FFFF);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pinyin-table Unihan_Readings.txt[.bz2] OUT.cpp\n";
        return 2;
    }
    try {
        const std::string text = readAll(argv[1]);
        std::map<char32_t, std::set<std::string>> modern;
        std::map<char32_t, std::set<std::string>> historical;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("U+", 0) != 0) {
                continue;
            }
            const std::size_t tab1 = line.find('\t');
            const std::size_t tab2 = line.find('\t', tab1 + 1);
            if (tab1 == std::string::npos || tab2 == std::string::npos) {
                continue;
            }
            const auto cp =
                static_cast<char32_t>(std::stoul(line.substr(2, tab1 - 2), nullptr, 16));
            const std::string field = line.substr(tab1 + 1, tab2 - tab1 - 1);
            const std::string_view value = std::string_view(line).substr(tab2 + 1);
            const bool isModern = field == "kMandarin" || field == "kHanyuPinlu" ||
                                  field == "kXHC1983" || field == "kTGHZ2013";
            if (!isIdeograph(cp) || (!isModern && field != "kHanyuPinyin")) {
                continue;
            }
            for (const std::string& r : readingsOf(value)) {
                (isModern ? modern : historical)[cp].insert(r);
            }
        }
        for (const auto& [cp, readings] : historical) {
            modern.try_emplace(cp, readings);
        }
        // A reading with ü is typed with v or with u.
        for (auto& [cp, readings] : modern) {
            std::set<std::string> withU;
            for (const std::string& r : readings) {
                if (r.find('v') != std::string::npos) {
                    std::string u = r;
                    std::replace(u.begin(), u.end(), 'v', 'u');
                    withU.insert(u);
                }
            }
            readings.insert(withU.begin(), withU.end());
        }

        std::set<std::string> all;
        for (const auto& [cp, readings] : modern) {
            all.insert(readings.begin(), readings.end());
        }
        const std::vector<std::string> syllables(all.begin(), all.end());
        const auto idOf = [&syllables](const std::string& s) {
            return std::lower_bound(syllables.begin(), syllables.end(), s) - syllables.begin();
        };

        std::ofstream out(argv[2]);
        out << "// Made by pinyin-table from Unihan_Readings.txt; do not edit.\n"
               "#include \"platform/pinyin_table.h\"\n\n"
               "namespace plat::pinyin {\n\nnamespace {\n\n"
               "const char* const kSyllables[] = {";
        for (std::size_t i = 0; i < syllables.size(); ++i) {
            out << (i % 12 == 0 ? "\n    " : " ") << '"' << syllables[i] << "\",";
        }
        out << "\n};\n\nconst char32_t kCodePoints[] = {";
        std::size_t i = 0;
        for (const auto& [cp, readings] : modern) {
            out << (i++ % 10 == 0 ? "\n    " : " ") << "0x" << std::hex << static_cast<unsigned>(cp)
                << std::dec << ",";
        }
        out << "\n};\n\n// Where each code point's readings start in kReadings, and where the last "
               "one's end.\nconst std::uint32_t kFirst[] = {";
        std::uint32_t first = 0;
        i = 0;
        for (const auto& [cp, readings] : modern) {
            out << (i++ % 12 == 0 ? "\n    " : " ") << first << ",";
            first += static_cast<std::uint32_t>(readings.size());
        }
        out << " " << first << ",\n};\n\nconst std::uint16_t kReadings[] = {";
        i = 0;
        for (const auto& [cp, readings] : modern) {
            for (const std::string& r : readings) {
                out << (i++ % 16 == 0 ? "\n    " : " ") << idOf(r) << ",";
            }
        }
        out << "\n};\n\n}  // namespace\n\n"
               "std::span<const std::uint16_t> readingsOf(char32_t cp) {\n"
               "    const auto* const end = std::end(kCodePoints);\n"
               "    const auto* const at = std::lower_bound(std::begin(kCodePoints), end, cp);\n"
               "    if (at == end || *at != cp) {\n"
               "        return {};\n"
               "    }\n"
               "    const auto row = static_cast<std::size_t>(at - std::begin(kCodePoints));\n"
               "    return {kReadings + kFirst[row], kReadings + kFirst[row + 1]};\n"
               "}\n\n"
               "std::string_view syllable(std::uint16_t id) {\n"
               "    return id < std::size(kSyllables) ? kSyllables[id] : std::string_view();\n"
               "}\n\n"
               "std::size_t syllableCount() {\n"
               "    return std::size(kSyllables);\n"
               "}\n\n"
               "std::size_t readCodePoints() {\n"
               "    return std::size(kCodePoints);\n"
               "}\n\n"
               "}  // namespace plat::pinyin\n";
        if (!out) {
            throw std::runtime_error(std::string("cannot write ") + argv[2]);
        }
        std::cerr << "pinyin-table: " << modern.size() << " ideographs, " << syllables.size()
                  << " syllables\n";
    } catch (const std::exception& e) {
        std::cerr << "pinyin-table: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
