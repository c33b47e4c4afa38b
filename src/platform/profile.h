#pragma once

#include <sys/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Raised when a profile file cannot be written; the message is "Unable to write to <path>".
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An INI profile file held in memory. Section and key names match without regard to ASCII
// letter case; values are trimmed, lose one enclosing pair of quotes and are cut at 2047
// characters. A file that starts with a UTF-16 byte-order mark (either byte order) is read and
// written in UTF-16, every other file as UTF-8 bytes; a byte-order mark stays. Writing keeps every
// other line of the file byte for byte, and save() replaces the file atomically (temporary file in
// the same folder, fsync, rename), mode 0600, and removes the temporary files that saves killed
// before their rename left behind. Where the folder refuses new files but the file itself is
// writable, save() rewrites the file in place instead and leaves its mode alone. A symbolic link
// is followed only as followInstalledLinks() allows; the file behind it is the one read and
// replaced.
class Profile final {
public:
    // Loads path; a file that is missing or unreadable loads as having no keys.
    explicit Profile(std::string path);

    const std::string& path() const { return path_; }
    // False when the file was missing or could not be read: it then has no keys.
    bool loaded() const { return loaded_; }
    // Why the file was not loaded when a link to it was refused, else empty.
    const std::string& refusedLink() const { return refusal_; }

    // The key's value, or def when the section or key is missing.
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view def = {}) const;

    // Replaces the key's value on its own line, or adds the key (and the section) at the end
    // of the section. Takes effect in the file on save(). Raises ProfileError for a value that
    // holds a line break or NUL, which would otherwise add lines to the file.
    void writeString(std::string_view section, std::string_view key, std::string_view value);

    // Writes the file as a whole; raises ProfileError when the file was unreadable, is
    // read-only, or the write fails. The original stays untouched on failure, except when an
    // in-place rewrite fails after it has begun.
    void save();

private:
    enum class Encoding { utf8, utf16le, utf16be };

    [[noreturn]] void failWrite() const;
    std::string encoded() const;

    std::string path_;
    std::string refusal_;
    bool loaded_ = false;
    Encoding encoding_ = Encoding::utf8;
    std::string bom_;                 // kept apart so that names on the first line still match
    std::string tail_;                // the odd last byte of a UTF-16 file, kept as it was
    std::string eol_ = "\n";          // the file's own line ending, used for added lines
    std::vector<std::string> lines_;  // each line in UTF-8 with its own terminator
};

namespace detail {
// The read(2) that loading goes through; tests swap it to simulate a file that cannot be read,
// which a mode alone cannot do for root.
extern ssize_t (*profileRead)(int fd, void* data, std::size_t size);
// The write(2) that Profile::save() goes through; tests swap it to simulate a full disk.
extern ssize_t (*profileWrite)(int fd, const void* data, std::size_t size);
// The mkostemp(3) that makes the temporary file of an atomic save; tests swap it to simulate a
// folder the account may not write, which root could write all the same.
extern int (*profileMakeTemp)(char* pattern, int flags);
}  // namespace detail

}  // namespace plat
