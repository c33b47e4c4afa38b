#include "util/uDelFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>

namespace {

constexpr std::uint16_t kAttrReadOnly = 1;
constexpr std::uint16_t kAttrHidden = 2;
constexpr std::uint16_t kAttrFolder = 16;
constexpr std::uint16_t kAttrLink = 1024;

struct DirCloser final {
    void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// An entry that vanished before it could be looked at gets no bits and is handled like a file.
std::uint16_t attributeWord(const std::string& sPath, const std::string& sName) {
    std::uint16_t word = 0;
    if (!sName.empty() && sName.front() == '.') {
        word |= kAttrHidden;
    }
    struct stat st {};
    if (lstat(sPath.c_str(), &st) != 0) {
        return word;
    }
    if (S_ISLNK(st.st_mode)) {
        word |= kAttrLink;
        struct stat target {};
        if (stat(sPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
            word |= kAttrFolder;
        }
        return word;
    }
    if (S_ISDIR(st.st_mode)) {
        word |= kAttrFolder;
    }
    if ((st.st_mode & S_IWUSR) == 0) {
        word |= kAttrReadOnly;
    }
    return word;
}

// The entry's own times, never its link target's, so that a folder link is judged by when the
// link was made.
std::optional<struct statx> entryTimes(const std::string& sPath) {
    struct statx sx {};
    if (statx(AT_FDCWD, sPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME | STATX_ATIME,
              &sx) == 0) {
        return sx;
    }
    if (errno != ENOSYS) {
        return std::nullopt;
    }
    // A kernel without statx: the same times from lstat, and no birth time.
    struct stat st {};
    if (lstat(sPath.c_str(), &st) != 0) {
        return std::nullopt;
    }
    sx.stx_mask = STATX_MTIME | STATX_ATIME;
    sx.stx_mtime.tv_sec = st.st_mtim.tv_sec;
    sx.stx_atime.tv_sec = st.st_atim.tv_sec;
    return sx;
}

QString timeText(plat::DateTime t) {
    return QString::fromStdString(plat::formatLocaleDateTime(t));
}

}  // namespace

std::int32_t DelOldFiles(QObject* window, const std::string& sFolder, std::uint8_t mode,
                         plat::DateTime dCutOff) {
    if (mode > 253) {
        return -1;
    }
    std::int32_t count = 0;
    const DirHandle dir(opendir(sFolder.c_str()));
    if (!dir) {
        return 0;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string sName = entry->d_name;
        const std::string sPath = sFolder + "/" + sName;
        const std::uint16_t word = attributeWord(sPath, sName);
        if (word == kAttrFolder) {
            if (sName != "." && sName != "..") {
                DelOldFiles(window, sPath, 0, dCutOff);
            }
        } else {
            const plat::DateTime dCreate = GetFileDateTime(sPath, 0);
            const plat::DateTime dEdit = GetFileDateTime(sPath, 1);
            const plat::DateTime dAccess = GetFileDateTime(sPath, 2);
            const QString sCreate = timeText(dCreate);
            const QString sEdit = timeText(dEdit);
            const QString sAccess = timeText(dAccess);
            if (dCreate < dCutOff) {
                QString sLine;
                if (mode <= 1) {
                    sLine = QString::asprintf("%.4d<%s>-Create[%s]Edit[%s]Access[%s]", count + 1,
                                              sName.c_str(), qUtf8Printable(sCreate),
                                              qUtf8Printable(sEdit), qUtf8Printable(sAccess));
                }
                // A read-only file, a folder or a vanished entry simply stays; it still counts.
                if (mode == 1 && (word & kAttrReadOnly) == 0) {
                    unlink(sPath.c_str());
                }
                if (window != nullptr) {
                    QCoreApplication::postEvent(window, new TDelFilesEvent(sLine));
                }
                ++count;
            }
        }
        // Keeps the start-up screen painted and delivers each line while the walk goes on.
        QCoreApplication::processEvents();
    }
    return count;
}

plat::DateTime GetFileDateTime(const std::string& sPath, int kind) {
    const std::optional<struct statx> sx = entryTimes(sPath);
    if (!sx) {
        return 0;
    }
    std::time_t seconds = 0;
    switch (kind) {
        case 0:
            seconds =
                (sx->stx_mask & STATX_BTIME) != 0 ? sx->stx_btime.tv_sec : sx->stx_mtime.tv_sec;
            break;
        case 1:
            seconds = sx->stx_mtime.tv_sec;
            break;
        case 2:
            seconds = sx->stx_atime.tv_sec;
            break;
        default:
            return 0;
    }
    const std::optional<plat::DosDateTime> words = plat::toDosDateTime(plat::fromTimeT(seconds));
    if (!words) {
        return 0;
    }
    return plat::fromDosDateTime(*words).value_or(0);
}
