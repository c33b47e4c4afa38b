#include "util/uDelFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

constexpr std::uint16_t kAttrReadOnly = 1;
constexpr std::uint16_t kAttrHidden = 2;
constexpr std::uint16_t kAttrFolder = 16;
constexpr std::uint16_t kAttrLink = 1024;

struct TDirCloser final {
    void operator()(DIR* d) const { closedir(d); }
};
using TDirHandle = std::unique_ptr<DIR, TDirCloser>;

// An entry that vanished before it could be looked at gets no bits and is handled like a file.
std::uint16_t AttributeWord(const std::string& sPath, const std::string& sName) {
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
    // Read-only is a file its owner may read but not change. One the owner may not even read is
    // no such mark, and deleting it takes only the folder's write access.
    if ((st.st_mode & (S_IRUSR | S_IWUSR)) == S_IRUSR) {
        word |= kAttrReadOnly;
    }
    return word;
}

// The entry's own times, never its link target's, so that a folder link is judged by when the
// link was made.
std::optional<struct statx> EntryTimes(const std::string& sPath) {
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

// Closes the descriptor it holds.
class TFd final {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) {
            close(FFd);
        }
    }
    TFd(TFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd& operator=(TFd&&) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }

private:
    int FFd;
};

// The lease below needs the file open. One the account owns but may not read is opened through
// an owner read bit granted for the moment and taken back afterwards; acting through descriptors
// keeps both changes on the one file looked at.
TFd OpenForLease(const std::string& sPath, std::optional<mode_t>& restoreMode) {
    TFd fd(open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Valid() || errno != EACCES) {
        return fd;
    }
    const TFd pathFd(open(sPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!pathFd.Valid() || fstat(pathFd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid()) {
        return TFd();
    }
    const std::string sSelf = "/proc/self/fd/" + std::to_string(pathFd.Get());
    const mode_t mode = st.st_mode & 07777;
    if (chmod(sSelf.c_str(), mode | S_IRUSR) != 0) {
        return TFd();
    }
    TFd granted(open(sSelf.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (granted.Valid()) {
        restoreMode = mode;
    } else {
        chmod(sSelf.c_str(), mode);
    }
    return granted;
}

// A file still open elsewhere stays: on Linux unlink would take it from a writer that holds it,
// and whatever that writer wrote next would be lost. A write lease is granted only while no other
// open file refers to the file, and anyone opening it meanwhile waits until the lease is given up.
void RemoveUnused(const std::string& sPath) {
    std::optional<mode_t> restoreMode;
    const TFd fd = OpenForLease(sPath, restoreMode);
    if (!fd.Valid()) {
        return;
    }
    // Such an opener makes the kernel signal the lease holder: SIGIO would end the process,
    // SIGURG is ignored unless a handler is installed.
    if (fcntl(fd.Get(), F_SETSIG, SIGURG) == 0 && fcntl(fd.Get(), F_SETLEASE, F_WRLCK) == 0) {
        // The name may have been given to another file since it was opened; only the leased
        // one goes.
        struct stat opened {};
        struct stat named {};
        if (fstat(fd.Get(), &opened) == 0 && lstat(sPath.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            unlink(sPath.c_str());
        }
        fcntl(fd.Get(), F_SETLEASE, F_UNLCK);
    }
    // Also after the unlink: another hard link may keep the file.
    if (restoreMode) {
        fchmod(fd.Get(), *restoreMode);
    }
}

// Links go as links; a folder stays.
void RemoveEntry(const std::string& sPath) {
    struct stat st {};
    if (lstat(sPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return;
    }
    if (S_ISREG(st.st_mode)) {
        RemoveUnused(sPath);
    } else {
        unlink(sPath.c_str());
    }
}

QString TimeText(plat::DateTime t) {
    return QString::fromStdString(plat::formatLocaleDateTime(t));
}

}  // namespace

std::int32_t DelOldFiles(QObject* window, const std::string& sFolder, std::uint8_t mode,
                         plat::DateTime dCutOff) {
    if (mode > 253) {
        return -1;
    }
    std::int32_t count = 0;
    const TDirHandle dir(opendir(sFolder.c_str()));
    if (!dir) {
        return 0;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string sName = entry->d_name;
        // The folder itself and its parent, not entries of it.
        if (sName == "." || sName == "..") {
            continue;
        }
        const std::string sPath = sFolder + "/" + sName;
        const std::uint16_t word = AttributeWord(sPath, sName);
        if (word == kAttrFolder) {
            DelOldFiles(window, sPath, 0, dCutOff);
        } else {
            const plat::DateTime dCreate = GetFileDateTime(sPath, 0);
            const plat::DateTime dEdit = GetFileDateTime(sPath, 1);
            const plat::DateTime dAccess = GetFileDateTime(sPath, 2);
            const QString sCreate = TimeText(dCreate);
            const QString sEdit = TimeText(dEdit);
            const QString sAccess = TimeText(dAccess);
            if (dCreate < dCutOff) {
                QString sLine;
                if (mode <= 1) {
                    sLine = QString::asprintf("%.4d<%s>-Create[%s]Edit[%s]Access[%s]", count + 1,
                                              sName.c_str(), qUtf8Printable(sCreate),
                                              qUtf8Printable(sEdit), qUtf8Printable(sAccess));
                }
                // A read-only file, a folder, a file in use or a vanished entry simply stays; it
                // still counts.
                if (mode == 1 && (word & kAttrReadOnly) == 0) {
                    RemoveEntry(sPath);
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
    const std::optional<struct statx> sx = EntryTimes(sPath);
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
    // The offset in force now, as for the cut-off: whether a file is older than 15 days then
    // does not move by an hour when summer time began or ended since it was made.
    const std::optional<plat::DosDateTime> words =
        plat::toDosDateTime(plat::fromTimeTAtOffsetNow(seconds));
    if (!words) {
        return 0;
    }
    return plat::fromDosDateTime(*words).value_or(0);
}
