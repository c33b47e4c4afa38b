#include "platform/links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace plat {

namespace {

// Far more than an installer's link to the real file needs; a loop ends here.
constexpr int kMaxLinks = 8;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

std::optional<std::string> followInstalledLinks(const std::string& path, std::string* refusal) {
    std::filesystem::path current = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat link {};
        if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            return current.string();
        }
        if (hop == kMaxLinks) {
            break;
        }
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec) {
            break;
        }
        const std::filesystem::path folder = folderOf(current);
        const std::filesystem::path next = target.is_absolute() ? target : folder / target;
        const std::filesystem::path name = next.filename();

        struct stat here {};
        struct stat there {};
        const bool folderKnown = ::stat(folder.c_str(), &here) == 0;
        const bool inItsFolder =
            folderKnown && ::stat(folderOf(next).c_str(), &there) == 0 && sameFile(here, there);
        const bool installed = folderKnown && link.st_uid == 0 && here.st_uid == 0 &&
                               (here.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        if (name.empty() || name == "." || name == ".." || !(inItsFolder || installed)) {
            if (refusal != nullptr) {
                *refusal = current.string() + " is a link to " + target.string() +
                           " that was not installed with the terminal";
            }
            return std::nullopt;
        }
        current = next;
    }
    if (refusal != nullptr) {
        *refusal = path + " leads through more than " + std::to_string(kMaxLinks) + " links";
    }
    return std::nullopt;
}

}  // namespace plat
