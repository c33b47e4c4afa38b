// A settings file and one write into it. Input layout: three bytes give the lengths of the
// section, key and value (each byte taken as is, cut to what the input holds), then those three
// in that order, then the file's content.
//
// The file is loaded, the key written and saved, and the file loaded again. The saved file must
// hold every line of the old one byte for byte, except the key's own line (its text up to the
// "=" and its terminator kept) or one added line (or a header and a line added at the end, the
// old last line then getting a terminator). Reading the key gives the value as the profile
// keeps values: trimmed and without one enclosing pair of quotes. A section or key that no line
// can name (blanks around it, "=" in a key, "]" in a section, a key starting a comment or a
// header) is written all the same but not read back.
//
// A file that starts with a UTF-16 byte-order mark is not lines of bytes: for it the saved file
// keeps the mark, and saving it again unchanged gives the same bytes.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "platform/profile.h"

// The file here is scratch: without this every run would wait for the disk to confirm it.
extern "C" int fsync(int) {
    return 0;
}

namespace {

using fuzz::require;

std::string folder;
std::string file;

void removeScratch() {
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
}

// A fresh folder under /tmp for the whole run, removed when the fuzzer ends normally.
void makeScratch() {
    char name[] = "/tmp/fuzz-profile-XXXXXX";
    require(::mkdtemp(name) != nullptr, "scratch folder made");
    folder = name;
    file = folder + "/SYSTEM.INI";
    std::atexit(removeScratch);
}

void writeWhole(const std::string& content) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0, "scratch file opened");
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        require(n > 0, "scratch file written");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string readWhole() {
    std::string content;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    require(f != nullptr, "saved file opened");
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        content.append(buf, n);
    }
    std::fclose(f);
    return content;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Split {
    std::string bom;
    std::vector<std::string> lines;  // each with its own terminator
};

Split split(std::string_view content) {
    Split s;
    if (content.starts_with(kBom)) {
        s.bom = kBom;
        content.remove_prefix(kBom.size());
    }
    while (!content.empty()) {
        const std::size_t lf = content.find('\n');
        const std::size_t len = lf == content.npos ? content.size() : lf + 1;
        s.lines.emplace_back(content.substr(0, len));
        content.remove_prefix(len);
    }
    return s;
}

std::string_view terminator(std::string_view line) {
    if (line.ends_with("\r\n")) {
        return "\r\n";
    }
    return line.ends_with('\n') ? "\n" : "";
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return v;
}

bool holdsLineBreak(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

bool nameable(std::string_view section, std::string_view key) {
    return trim(section) == section && section.find(']') == section.npos && trim(key) == key &&
           key.find('=') == key.npos &&
           (key.empty() || (key[0] != ';' && key[0] != '#' && key[0] != '['));
}

// The saved lines against the old ones, as the header comment describes.
void checkLines(const Split& before, const Split& after, std::string_view section,
                std::string_view key, std::string_view value, std::string_view eol) {
    require(after.bom == before.bom, "byte order mark kept");
    const std::vector<std::string>& b = before.lines;
    const std::vector<std::string>& a = after.lines;
    const std::string keyLine = std::string(key) + "=" + std::string(value) + std::string(eol);

    if (a.size() == b.size()) {
        std::size_t changed = 0;
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (a[i] == b[i]) {
                continue;
            }
            ++changed;
            const std::size_t equals = b[i].find('=');
            require(equals != std::string::npos, "only a key line changes");
            require(a[i] == b[i].substr(0, equals + 1) + std::string(value) +
                                std::string(terminator(b[i])),
                    "the key's line keeps its text up to the = and its terminator");
        }
        require(changed <= 1, "at most one line changes");
        return;
    }

    // The old lines with the last one terminated, as they stand before lines added at the end.
    std::vector<std::string> terminated = b;
    if (!terminated.empty() && terminator(terminated.back()).empty()) {
        terminated.back() += eol;
    }
    if (a.size() == b.size() + 2) {
        require(std::equal(terminated.begin(), terminated.end(), a.begin()), "old lines kept");
        require(a[b.size()] == "[" + std::string(section) + "]" + std::string(eol),
                "section header added at the end");
        require(a[b.size() + 1] == keyLine, "key line added after the new header");
        return;
    }
    require(a.size() == b.size() + 1, "one line added");
    std::vector<std::string> atEnd = terminated;
    atEnd.push_back(keyLine);
    if (a == atEnd) {
        return;
    }
    std::size_t at = 0;
    while (at < b.size() && a[at] == b[at]) {
        ++at;
    }
    require(at > 0 && at < b.size(), "a line is added after a section header");
    require(a[at] == keyLine, "the added line is the key's");
    require(std::equal(b.begin() + static_cast<std::ptrdiff_t>(at), b.end(),
                       a.begin() + static_cast<std::ptrdiff_t>(at) + 1),
            "old lines after the added one kept");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (folder.empty()) {
        makeScratch();
    }
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.size() < 3) {
        return 0;
    }
    std::size_t lengths[3];
    for (std::size_t& length : lengths) {
        length = static_cast<unsigned char>(input.front());
        input.remove_prefix(1);
    }
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        parts[i] = input.substr(0, lengths[i]);
        input.remove_prefix(parts[i].size());
    }
    const std::string_view section = parts[0];
    const std::string_view key = parts[1];
    const std::string_view value = parts[2];
    const std::string before(input);

    writeWhole(before);
    plat::Profile profile(file);
    profile.readString(section, key);

    if (holdsLineBreak(section) || holdsLineBreak(key) || holdsLineBreak(value)) {
        bool raised = false;
        try {
            profile.writeString(section, key, value);
        } catch (const plat::ProfileError&) {
            raised = true;
        }
        require(raised, "a line break or NUL in a name or value is refused");
        profile.save();
        require(readWhole() == before, "a refused write changes nothing");
        return 0;
    }

    profile.writeString(section, key, value);
    const std::string expected(unquote(trim(value)));
    const bool readable = nameable(section, key);
    if (readable) {
        require(profile.readString(section, key) == expected, "written value reads back");
    }
    profile.save();

    const std::string after = readWhole();
    if (before.starts_with("\xFF\xFE") || before.starts_with("\xFE\xFF")) {
        require(after.compare(0, 2, before, 0, 2) == 0, "UTF-16 byte-order mark kept");
        plat::Profile(file).save();
        require(readWhole() == after, "a UTF-16 file saved unchanged keeps its bytes");
        return 0;
    }
    const Split b = split(before);
    std::string_view eol = "\n";
    if (const std::size_t lf = before.find('\n'); lf != std::string::npos) {
        eol = lf > b.bom.size() && before[lf - 1] == '\r' ? "\r\n" : "\n";
    }
    checkLines(b, split(after), section, key, value, eol);

    if (readable) {
        const plat::Profile again(file);
        require(again.readString(section, key) == expected, "saved value reads back");
    }
    return 0;
}
