// Saves that the system refuses: the error reaches the caller and nothing already on disk is lost.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "platform/profile.h"
#include "safety/param_sets.h"
#include "server/uVar.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test::Reply;

const std::string kSettings =
    "; provisioned\n[OTHER]\nx=1\n\n[SYSTEM]\nsCode=code-old\nsToken=token-old\n"
    "appId=app-7\nsignKey=key-7\nurl=http://127.0.0.1:1/\n";

// A mount namespace of the process's own, so that test mounts are seen by nobody else and go
// away with the process. Empty when it has one, else why not.
std::string PrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        return std::string("unshare: ") + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making mounts private: ") + std::strerror(errno);
    }
    return {};
}

// A small tmpfs on a fresh folder, unmounted at the end.
class Tmpfs final {
public:
    Tmpfs(const fs::path& at, const std::string& options) : at_(at) {
        fs::create_directory(at_);
        if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    options.c_str()) != 0) {
            error_ = std::string("mount: ") + std::strerror(errno);
        }
    }
    ~Tmpfs() {
        if (error_.empty()) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    const std::string& error() const { return error_; }
    bool remountReadOnly() const {
        return ::mount(nullptr, at_.c_str(), nullptr,
                       MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
    }

private:
    fs::path at_;
    std::string error_;
};

// Writes into one file until the file system has no block left; the errno that stopped it.
int FillBlocks(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    const std::string chunk(4096, 'x');
    int error = 0;
    for (std::size_t size : {chunk.size(), std::size_t{1}}) {
        for (int i = 0; i < 100000; ++i) {
            if (::write(fd, chunk.data(), size) < 0) {
                error = errno;
                break;
            }
        }
    }
    ::close(fd);
    return error;
}

// Creates empty files until the file system has no inode left; the errno that stopped it.
int FillInodes(const fs::path& folder) {
    for (int i = 0; i < 10000; ++i) {
        const std::string name = (folder / ("filler-" + std::to_string(i))).string();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return errno;
        }
        ::close(fd);
    }
    return 0;
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The settings of ini loaded, the second set put in their place, and its save refused with the
// one message.
void ExpectSecondSetRefused(TAppRunClass& run, const std::string& ini) {
    ASSERT_TRUE(run.ReadPara());
    run.SetRunPara(safety::kSecondSet);
    try {
        run.WritePara();
        ADD_FAILURE() << "WritePara succeeded";
    } catch (const plat::ProfileError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini);
    }
}

ssize_t NoSpace(int, const void*, std::size_t) {
    errno = ENOSPC;
    return -1;
}

// A folder that takes no new file, as a kiosk folder owned by root does for its account; root
// itself would make the file all the same.
int FolderTakesNoFile(char*, int) {
    errno = EACCES;
    return -1;
}

enum class Refusal { ReadOnlyFile, FullDisk, NoFreeInode, ReadOnlyMount };

struct RefusalCase {
    const char* name;
    Refusal refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// SYSTEM.INI on a tmpfs of its own where one can be mounted.
class SettingsOnTmpfs : public ::testing::Test {
protected:
    // Before any test starts a thread: a namespace change needs a single-threaded process.
    static void SetUpTestSuite() {
        if (!mountsTried_) {
            mountsTried_ = true;
            mountError_ = PrivateMounts();
        }
    }

    void SetUp() override {
        savedWrite_ = plat::detail::profileWrite;
        savedMakeTemp_ = plat::detail::profileMakeTemp;
    }
    void TearDown() override {
        plat::detail::profileWrite = savedWrite_;
        plat::detail::profileMakeTemp = savedMakeTemp_;
    }

    // The folder that SYSTEM.INI lives in: a tmpfs of its own when one can be mounted.
    fs::path folder(const std::string& options) {
        if (!mountError_.empty()) {
            whyNoMount_ = mountError_;
            return dir_.path();
        }
        tmpfs_.emplace(dir_.path() / "fs", options);
        if (!tmpfs_->error().empty()) {
            whyNoMount_ = tmpfs_->error();
            tmpfs_.reset();
            return dir_.path();
        }
        return dir_.path() / "fs";
    }
    bool mounted() const { return tmpfs_.has_value(); }

    test::TempDir dir_;
    std::optional<Tmpfs> tmpfs_;
    std::string whyNoMount_;

private:
    static inline bool mountsTried_ = false;
    static inline std::string mountError_;
    ssize_t (*savedWrite_)(int, const void*, std::size_t) = nullptr;
    int (*savedMakeTemp_)(char*, int) = nullptr;
};

class RefusedSave : public SettingsOnTmpfs, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedSave, RaisesAndLosesNothing) {
    const Refusal refusal = GetParam().refusal;
    const fs::path home = folder(refusal == Refusal::NoFreeInode ? "size=64k,nr_inodes=8,mode=0700"
                                                                 : "size=64k,mode=0700");
    const std::string ini = (home / "SYSTEM.INI").string();
    test::writeFile(ini, kSettings);
    ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);

    switch (refusal) {
        case Refusal::ReadOnlyFile:
            // Root may write anything; the save still refuses a file without its write bit.
            ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
            break;
        case Refusal::FullDisk:
            if (mounted()) {
                ASSERT_EQ(FillBlocks((home / "filler").string()), ENOSPC);
                struct statvfs vfs {};
                ASSERT_EQ(::statvfs(home.c_str(), &vfs), 0);
                ASSERT_EQ(vfs.f_bavail, 0u);
            } else {
                std::cout << "no tmpfs to fill (" << whyNoMount_
                          << "): the full disk is simulated by writes failing with ENOSPC"
                          << std::endl;
                plat::detail::profileWrite = &NoSpace;
            }
            break;
        case Refusal::NoFreeInode:
            if (!mounted()) {
                GTEST_SKIP() << "no tmpfs with few inodes: " << whyNoMount_;
            }
            ASSERT_EQ(FillInodes(home), ENOSPC);
            break;
        case Refusal::ReadOnlyMount:
            if (!mounted()) {
                GTEST_SKIP() << "no tmpfs to mount read-only: " << whyNoMount_;
            }
            ASSERT_TRUE(tmpfs_->remountReadOnly()) << std::strerror(errno);
            break;
    }
    const std::set<std::string> entries = Entries(home);

    TAppRunClass run(ini);
    ASSERT_NO_FATAL_FAILURE(ExpectSecondSetRefused(run, ini));
    EXPECT_EQ(test::readFile(ini), kSettings);
    EXPECT_EQ(Entries(home), entries) << "a temporary file was left behind";

    test::ScriptedServer server;
    server.script({Reply::json(
        R"({"public_response":{"code":"9000"},"private_response":{"app_auth_token":"T-new"}})")});
    EXPECT_FALSE(run.GetToken("code-new", server.url("/api")));
    const TRunPara kept = run.RunPara();
    EXPECT_EQ(kept.sToken, "T-new");
    EXPECT_EQ(kept.sCode, "code-new");
    EXPECT_EQ(kept.url, server.url("/api"));
    EXPECT_EQ(kept.signKey, safety::kSecondSet.signKey);
    EXPECT_EQ(test::readFile(ini), kSettings);
    EXPECT_EQ(Entries(home), entries);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedSave,
                         ::testing::Values(RefusalCase{"ReadOnlyFile", Refusal::ReadOnlyFile},
                                           RefusalCase{"FullDisk", Refusal::FullDisk},
                                           RefusalCase{"NoFreeInode", Refusal::NoFreeInode},
                                           RefusalCase{"ReadOnlyMount", Refusal::ReadOnlyMount}),
                         [](const auto& info) { return std::string(info.param.name); });

// In a folder that takes no new file the save rewrites the file in place. On a full disk a longer
// file must then fail before the old text is overwritten.
TEST_F(SettingsOnTmpfs, InPlaceSaveOnAFullDiskLosesNothing) {
    const fs::path home = folder("size=64k,mode=0700");
    if (!mounted()) {
        GTEST_SKIP() << "no tmpfs to fill: " << whyNoMount_;
    }
    const std::string ini = (home / "SYSTEM.INI").string();
    test::writeFile(ini, kSettings);
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    // The file fills its last block to the end, so that the longer one needs another block.
    const std::size_t block = static_cast<std::size_t>(st.st_blksize);
    const std::string comment = "; ";
    const std::string settings = kSettings + comment +
                                 std::string(block - kSettings.size() - comment.size() - 1, '-') +
                                 "\n";
    ASSERT_EQ(settings.size(), block);
    test::writeFile(ini, settings);
    ASSERT_EQ(FillBlocks((home / "filler").string()), ENOSPC);
    const std::set<std::string> entries = Entries(home);
    plat::detail::profileMakeTemp = &FolderTakesNoFile;

    TAppRunClass run(ini);
    ASSERT_NO_FATAL_FAILURE(ExpectSecondSetRefused(run, ini));
    EXPECT_EQ(test::readFile(ini), settings);
    EXPECT_EQ(Entries(home), entries);
}

}  // namespace
