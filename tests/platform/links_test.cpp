/*
 * Checks which symbolic links plat::followInstalledLinks follows from an installed file's path,
 * and which it refuses. Each case builds a small tree in a temporary folder, asks for
 * opt/SYSTEM.INI, and expects either the path reached or no value plus a refusal text. The outcome
 * turns on who owns the link, who may write its folder and whether the target leaves that folder.
 * Ownership can only be staged as root, so some cases take a different route, or expect a
 * different result, under another account.
 */
#include "platform/links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
// Only root may give a file away. Under any other account the links made here already belong to
// someone other than root, so ownedByAnother() has nothing to do.
bool asRoot() {
    return ::geteuid() == 0;
}

// A program folder opt/ (0755) beside a data folder var/, both under a fresh folder.
class Links : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directory(dir.path() / "opt");
        fs::create_directory(dir.path() / "var");
        // Set outright because the mode of a new folder depends on the umask, and write access for
        // others decides whether a link is followed.
        fs::permissions(dir.path() / "opt", fs::perms(0755));
        test::writeFile(file("var/SYSTEM.INI"), "[SYSTEM]\n");
        test::writeFile(file("opt/SYSTEM.INI.real"), "[SYSTEM]\n");
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    void link(const std::string& target, const std::string& name) const {
        // The target is stored as written, so a relative one is resolved from the link's folder,
        // not from the temporary folder.
        fs::create_symlink(target, file(name));
    }
    // The link as an account other than root would have made it.
    void ownedByAnother(const std::string& name) const {
        if (asRoot()) {
            // lchown changes the link itself, where chown would change the file it points to.
            ASSERT_EQ(::lchown(file(name).c_str(), kNobody, kNobody), 0);
        }
    }

    test::TempDir dir;
};

TEST_F(Links, FollowedOnlyInItsFolderOrWhereOnlyRootCouldHavePutIt) {
    const struct {
        const char* what;
        std::function<void(Links&)> make;
        const char* followedTo;  // null: refused
    } cases[] = {
        {"no link", [](Links&) {}, "opt/SYSTEM.INI"},
        {"a link into its own folder",
         [](Links& t) { t.link("SYSTEM.INI.real", "opt/SYSTEM.INI"); }, "opt/SYSTEM.INI.real"},
        {"a link through ./ into its own folder, by another account",
         [](Links& t) {
             // The expected path keeps the "./", as targets are joined to the folder without being
             // normalised.
             t.link("./SYSTEM.INI.real", "opt/SYSTEM.INI");
             t.ownedByAnother("opt/SYSTEM.INI");
         },
         "opt/./SYSTEM.INI.real"},
        {"a dangling link into its own folder",
         [](Links& t) { t.link("missing", "opt/SYSTEM.INI"); }, "opt/missing"},
        {"another account's link out of its folder",
         [](Links& t) {
             t.link("../var/SYSTEM.INI", "opt/SYSTEM.INI");
             t.ownedByAnother("opt/SYSTEM.INI");
         },
         nullptr},
        {"an absolute link out of a folder that others may write",
         [](Links& t) {
             t.link(t.file("var/SYSTEM.INI"), "opt/SYSTEM.INI");
             // As root the link has a good owner, so the folder's mode alone must cause the
             // refusal.
             fs::permissions(t.file("opt"), fs::perms(0777));
         },
         nullptr},
        {"a link to the folder above",
         [](Links& t) {
             fs::create_directory(t.file("opt/sub"));
             // The target starts out below opt but ends at opt itself, so it names no file inside
             // the folder.
             t.link("sub/..", "opt/SYSTEM.INI");
         },
         nullptr},
        {"a loop in its own folder",
         [](Links& t) {
             t.link("b", "opt/SYSTEM.INI");
             t.link("SYSTEM.INI", "opt/b");
         },
         nullptr},
        {"root's link to another account's link out of its folder",
         [](Links& t) {
             fs::create_directory(t.file("elsewhere"));
             // When run as root, the first link passes and this second one must be judged by its
             // own owner.
             t.link("../elsewhere/x", "var/LINKED.INI");
             t.ownedByAnother("var/LINKED.INI");
             t.link("../var/LINKED.INI", "opt/SYSTEM.INI");
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the links and modes of the case before. var stays, so a link made there outlasts
        // its case, and making it again would throw.
        fs::remove_all(file("opt"));
        SetUp();
        c.make(*this);
        std::string refusal;
        const std::optional<std::string> got =
            plat::followInstalledLinks(file("opt/SYSTEM.INI"), &refusal);
        if (c.followedTo != nullptr) {
            EXPECT_EQ(got, file(c.followedTo));
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_EQ(got, std::nullopt);
            EXPECT_NE(refusal.find("opt/"), std::string::npos) << refusal;
        }
    }
}

// What the package installs: root's link, in root's folder, to the account's file elsewhere.
TEST_F(Links, RootsLinkInRootsFolderIsFollowedOutOfIt) {
    link("../var/SYSTEM.INI", "opt/SYSTEM.INI");
    const std::optional<std::string> got = plat::followInstalledLinks(file("opt/SYSTEM.INI"));
    if (asRoot()) {
        EXPECT_EQ(got, file("opt/../var/SYSTEM.INI"));
    } else {
        EXPECT_EQ(got, std::nullopt) << "an account's own link is never followed out";
    }
}

}  // namespace
