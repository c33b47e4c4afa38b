#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/ascii.h"
#include "platform/links.h"
#include "platform/utf8.h"

namespace plat {

namespace detail {
ssize_t (*profileRead)(int fd, void* data, std::size_t size) = ::read;
ssize_t (*profileWrite)(int fd, const void* data, std::size_t size) = ::write;
int (*profileMakeTemp)(char* pattern, int flags) = ::mkostemp;
}  // namespace detail

namespace {

constexpr std::size_t kMaxValueUnits = 2047;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
// A save writes "<file>.tmp-XXXXXX" beside the file and renames it into place.
constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempUniqueLength = 6;

class Fd final {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Closing can report a deferred write error, so the caller checks it.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

// Removes the temporary file unless it has been renamed into place.
class TempFileGuard final {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!released_) {
            ::unlink(path_.c_str());
        }
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

    void release() { released_ = true; }

private:
    std::string path_;
    bool released_ = false;
};

bool holdsLineBreak(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

// The line without its terminator ("\r\n" or "\n").
std::string_view body(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
    }
    return line;
}

bool isBlankLine(std::string_view line) {
    return trim(body(line)).empty();
}

struct LineInfo {
    enum class Kind { other, section, key } kind = Kind::other;
    std::string_view name;
    std::size_t equals = 0;  // offset of the "=" on a key line
};

LineInfo classify(std::string_view line) {
    const std::string_view text = body(line);
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first])) {
        ++first;
    }
    if (first == text.size() || text[first] == ';' || text[first] == '#') {
        return {};
    }
    if (text[first] == '[') {
        // A header missing its "]" still ends the section before it.
        const std::string_view rest = text.substr(first + 1);
        return {LineInfo::Kind::section, trim(rest.substr(0, rest.find(']'))), 0};
    }
    const std::size_t equals = text.find('=');
    if (equals == text.npos) {
        return {};
    }
    return {LineInfo::Kind::key, trim(text.substr(0, equals)), equals};
}

std::optional<std::size_t> findSection(const std::vector<std::string>& lines,
                                       std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineInfo info = classify(lines[i]);
        if (info.kind == LineInfo::Kind::section && equalsNoCase(info.name, section)) {
            return i;
        }
    }
    return std::nullopt;
}

std::size_t sectionEnd(const std::vector<std::string>& lines, std::size_t header) {
    std::size_t i = header + 1;
    while (i < lines.size() && classify(lines[i]).kind != LineInfo::Kind::section) {
        ++i;
    }
    return i;
}

std::optional<std::size_t> findKey(const std::vector<std::string>& lines, std::size_t header,
                                   std::string_view key) {
    const std::size_t end = sectionEnd(lines, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const LineInfo info = classify(lines[i]);
        if (info.kind == LineInfo::Kind::key && equalsNoCase(info.name, key)) {
            return i;
        }
    }
    return std::nullopt;
}

std::string_view unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// Cuts at maxUnits UTF-16 code units, never inside a code point.
std::string_view cutUtf16(std::string_view s, std::size_t maxUnits) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        // An invalid sequence becomes one U+FFFD.
        const std::size_t n = utf8::sequenceAt(s, i, utf8::Surrogates::kept).length;
        const std::size_t u = n == 4 ? 2 : 1;
        if (units + u > maxUnits) {
            break;
        }
        units += u;
        i += n;
    }
    return s.substr(0, i);
}

void appendUtf8(std::string& out, char32_t cp) {
    const auto byte = [&out](char32_t b) { out += static_cast<char>(b); };
    if (cp < 0x80) {
        byte(cp);
    } else if (cp < 0x800) {
        byte(0xC0 | cp >> 6);
        byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        byte(0xE0 | cp >> 12);
        byte(0x80 | (cp >> 6 & 0x3F));
        byte(0x80 | (cp & 0x3F));
    } else {
        byte(0xF0 | cp >> 18);
        byte(0x80 | (cp >> 12 & 0x3F));
        byte(0x80 | (cp >> 6 & 0x3F));
        byte(0x80 | (cp & 0x3F));
    }
}

// A surrogate without its partner becomes the three bytes UTF-8 would give its value, so that
// encoding the text again gives back every unit as it was.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    const auto unit = [bytes, bigEndian](std::size_t i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        return static_cast<char32_t>(bigEndian ? first << 8 | second : second << 8 | first);
    };
    const std::size_t units = bytes.size() / 2;
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < units; ++i) {
        char32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units) {
            const char32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        appendUtf8(out, cp);
    }
    return out;
}

// Each invalid sequence becomes one U+FFFD; a lone surrogate read from the file goes back as
// itself.
std::string utf8ToUtf16(std::string_view s, bool bigEndian) {
    std::string out;
    out.reserve(s.size() * 2);
    const auto append = [&out, bigEndian](char32_t u) {
        const auto high = static_cast<char>(u >> 8);
        const auto low = static_cast<char>(u & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    };
    for (std::size_t i = 0; i < s.size();) {
        const utf8::Sequence seq = utf8::sequenceAt(s, i, utf8::Surrogates::kept);
        const char32_t cp = seq.valid ? seq.codePoint : 0xFFFD;
        if (cp >= 0x10000) {
            append(0xD800 + ((cp - 0x10000) >> 10));
            append(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            append(cp);
        }
        i += seq.length;
    }
    return out;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = detail::profileWrite(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> readWhole(const std::string& path) {
    // A link put there after the path was looked at is not followed either.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return std::nullopt;
    }
    std::string content;
    char buf[65536];
    for (;;) {
        const ssize_t n = detail::profileRead(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            return content;
        }
        content.append(buf, static_cast<std::size_t>(n));
    }
}

// Rewrites the file through its own inode, for a folder that takes no new file. Room for a longer
// text is taken first, so that a full disk fails before any old byte is overwritten.
bool rewriteInPlace(const std::string& target, std::string_view content) {
    Fd fd(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const auto size = static_cast<off_t>(content.size());
    // File systems without fallocate go on unreserved.
    if (size > st.st_size && ::fallocate(fd.get(), 0, st.st_size, size - st.st_size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
        return false;
    }
    return writeAll(fd.get(), content) && ::ftruncate(fd.get(), size) == 0 &&
           ::fsync(fd.get()) == 0 && fd.close();
}

// Removes the temporary files of saves that were killed before their rename. A save in progress
// holds a lock on its own file, so only orphans are taken.
void removeOrphanedTempFiles(const std::string& target) {
    const std::filesystem::path file(target);
    const std::string prefix = file.filename().string() + std::string(kTempInfix);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + kTempUniqueLength || !name.starts_with(prefix)) {
            continue;
        }
        const Fd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlink(it->path().c_str());
        }
    }
}

}  // namespace

Profile::Profile(std::string path) : path_(std::move(path)) {
    const std::optional<std::string> target = followInstalledLinks(path_, &refusal_);
    if (!target) {
        return;
    }
    std::optional<std::string> content = readWhole(*target);
    if (!content) {
        return;
    }
    loaded_ = true;
    std::string_view rest = *content;
    std::string decoded;
    if (rest.starts_with(kUtf8Bom)) {
        bom_ = kUtf8Bom;
        rest.remove_prefix(kUtf8Bom.size());
    } else if (rest.starts_with(kUtf16LeBom) || rest.starts_with(kUtf16BeBom)) {
        encoding_ = rest.starts_with(kUtf16LeBom) ? Encoding::utf16le : Encoding::utf16be;
        bom_ = rest.substr(0, 2);
        rest.remove_prefix(2);
        if (rest.size() % 2 != 0) {
            tail_ = rest.substr(rest.size() - 1);
            rest.remove_suffix(1);
        }
        decoded = utf16ToUtf8(rest, encoding_ == Encoding::utf16be);
        rest = decoded;
    }
    bool eolFound = false;
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        const std::size_t len = lf == rest.npos ? rest.size() : lf + 1;
        lines_.emplace_back(rest.substr(0, len));
        if (!eolFound && lf != rest.npos) {
            eolFound = true;
            eol_ = lf > 0 && rest[lf - 1] == '\r' ? "\r\n" : "\n";
        }
        rest.remove_prefix(len);
    }
}

std::string Profile::readString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    const std::optional<std::size_t> header = findSection(lines_, section);
    if (!header) {
        return std::string(def);
    }
    const std::optional<std::size_t> line = findKey(lines_, *header, key);
    if (!line) {
        return std::string(def);
    }
    const std::string_view text = body(lines_[*line]);
    // trim takes a stray CR as well: a CRLF file edited with LF-only tools leaves them.
    const std::string_view value = trim(text.substr(classify(text).equals + 1));
    return std::string(cutUtf16(unquote(value), kMaxValueUnits));
}

void Profile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    if (holdsLineBreak(section) || holdsLineBreak(key) || holdsLineBreak(value)) {
        failWrite();
    }
    const auto terminate = [this](std::string& line) {
        if (!line.ends_with('\n')) {
            line += eol_;
        }
    };
    std::string keyLine = std::string(key) + "=" + std::string(value) + eol_;

    const std::optional<std::size_t> header = findSection(lines_, section);
    if (!header) {
        if (!lines_.empty()) {
            terminate(lines_.back());
        }
        lines_.push_back("[" + std::string(section) + "]" + eol_);
        lines_.push_back(std::move(keyLine));
        return;
    }
    if (const std::optional<std::size_t> at = findKey(lines_, *header, key)) {
        std::string& line = lines_[*at];
        const std::size_t equals = classify(line).equals;
        const std::size_t bodyLength = body(line).size();
        line.replace(equals + 1, bodyLength - equals - 1, value);
        return;
    }
    std::size_t last = sectionEnd(lines_, *header) - 1;
    while (last > *header && isBlankLine(lines_[last])) {
        --last;
    }
    terminate(lines_[last]);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last + 1), std::move(keyLine));
}

void Profile::save() {
    if (!loaded_) {
        failWrite();
    }
    // A linked file is replaced at its target so that the link survives.
    const std::optional<std::string> resolved = followInstalledLinks(path_);
    if (!resolved) {
        failWrite();
    }
    const std::string& target = *resolved;
    struct stat st {};
    // The mode bits are checked as well because access() grants root everything.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0 ||
        ::access(target.c_str(), W_OK) != 0) {
        failWrite();
    }

    const std::string content = encoded();
    removeOrphanedTempFiles(target);
    std::string temp = target + std::string(kTempInfix) + std::string(kTempUniqueLength, 'X');
    Fd fd(detail::profileMakeTemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) {
        // A kiosk folder owned by root takes no new file, yet the account may own the file itself.
        if ((errno != EACCES && errno != EPERM) || !rewriteInPlace(target, content)) {
            failWrite();
        }
        return;
    }
    TempFileGuard guard(temp);
    // Marks the file as in use until it is closed. Without locks (some network file systems) a
    // concurrent save may take it, which makes this save fail, not the file break.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), content) || ::fsync(fd.get()) != 0 ||
        !fd.close() || ::rename(temp.c_str(), target.c_str()) != 0) {
        failWrite();
    }
    guard.release();

    // A bare file name is in the working folder.
    std::string folder = std::filesystem::path(target).parent_path().string();
    if (folder.empty()) {
        folder = ".";
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || ::fsync(dir.get()) != 0) {
        failWrite();
    }
}

std::string Profile::encoded() const {
    std::string text;
    for (const std::string& line : lines_) {
        text += line;
    }
    if (encoding_ == Encoding::utf8) {
        return bom_ + text;
    }
    return bom_ + utf8ToUtf16(text, encoding_ == Encoding::utf16be) + tail_;
}

void Profile::failWrite() const {
    throw ProfileError("Unable to write to " + path_);
}

}  // namespace plat
