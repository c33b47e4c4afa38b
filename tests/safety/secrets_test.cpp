// The signing key and the token live in SYSTEM.INI and nowhere else: not on stdout or stderr, not
// in the message log, not in any other file the terminal leaves behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/uAppFactory.h"
#include "kitchen-server/faults.h"
#include "kitchen-server/kitchen_server.h"
#include "kitchen-server/provisioning.h"
#include "kitchen-server/store.h"
#include "platform/widgets/application.h"
#include "server/uVar.h"
#include "support/events.h"
#include "support/modal.h"
#include "support/temp_dir.h"
#include "ui/uDish.h"
#include "ui/uGroup.h"
#include "ui/uMain.h"
#include "ui/uSys.h"

namespace {

using test::Settle;
using test::WaitFor;

namespace fs = std::filesystem;

// Gives 0 when stat fails, so a missing file fails the later 0600 comparison. The mask drops the
// file type: a regular file with st_mode 0100600 comes back as 0600.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// For its lifetime: file descriptors 1 and 2 go to files, the working folder and HOME are the
// given folder.
class Confined final {
public:
    // Both output paths are opened before the working folder changes, so relative ones would
    // resolve against the old folder.
    Confined(const fs::path& folder, const std::string& out, const std::string& err)
        : cwd_(fs::current_path()) {
        if (const char* home = std::getenv("HOME")) {
            home_ = home;
        }
        // Text still sitting in the stream buffers belongs to the old descriptors. Unflushed, it
        // would come out later in the capture files.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        // The duplicates keep the original outputs open while dup2 replaces descriptors 1 and 2;
        // the destructor puts them back from here.
        savedOut_ = ::dup(STDOUT_FILENO);
        savedErr_ = ::dup(STDERR_FILENO);
        redirect(out, STDOUT_FILENO);
        redirect(err, STDERR_FILENO);
        fs::current_path(folder);
        ::setenv("HOME", folder.c_str(), 1);
    }
    ~Confined() {
        // Flushed while 1 and 2 still lead to the files, so that buffered output is part of what
        // gets scanned.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::dup2(savedOut_, STDOUT_FILENO);
        ::dup2(savedErr_, STDERR_FILENO);
        ::close(savedOut_);
        ::close(savedErr_);
        fs::current_path(cwd_);
        // An unset HOME is removed again, not left as an empty variable; that is why home_ is
        // optional.
        if (home_) {
            ::setenv("HOME", home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    // A copy would restore the outputs and close the saved descriptors a second time.
    Confined(const Confined&) = delete;
    Confined& operator=(const Confined&) = delete;

private:
    static void redirect(const std::string& path, int target) {
        // O_CLOEXEC covers this temporary descriptor alone: dup2 does not pass the flag on, so the
        // target stays open across an exec. Closing fd afterwards leaves the target's own
        // reference intact.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, target);
        ::close(fd);
    }

    fs::path cwd_;
    std::optional<std::string> home_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

// Each write path of SYSTEM.INI, with the file's mode right after it.
struct Write {
    // A label for the code path that did the saving, not a file name; it becomes the message of a
    // failed mode check.
    std::string path;
    unsigned mode = 0;
};

// Runs the terminal through provisioning, the settings dialog, an accepted and a refused
// assignment and a token renewal, collecting each secret as it comes into being. Afterwards it
// searches every regular file under dir, apart from SYSTEM.INI, for each of those values.
TEST(Secrets, StayInTheSettingsFile) {
    test::TempDir serverDir;  // the server's store holds the same secrets by nature
    kitchen::Store store(serverDir.file("kitchen.db"));
    kitchen::FaultSwitches faults;
    kitchen::KitchenServer server(store, faults);
    server.start(0);

    test::TempDir dir;
    const fs::path work = dir.path() / "work";
    const std::string terminal = (dir.path() / "terminal").string() + "/";
    fs::create_directories(work);
    fs::create_directories(terminal);
    const std::string ini = terminal + "SYSTEM.INI";
    const std::string out = (work / "stdout.txt").string();
    const std::string err = (work / "stderr.txt").string();
    const std::string messages = (work / "messages.log").string();
    ::setenv("DOVREL_MESSAGE_LOG", messages.c_str(), 1);

    kitchen::Provisioning p = kitchen::demoProvisioning(store, server.url(), std::time(nullptr));
    // Copied before the two clears below, so the provisioned token is still searched for although
    // the settings file is written without it.
    std::map<std::string, std::string> secrets{{"signing key", p.signKey},
                                               {"provisioned token", p.sToken}};
    // With token and code emptied, startup is expected to show the settings dialog, which is where
    // the second token comes from.
    p.sToken.clear();
    p.sCode.clear();
    std::vector<Write> writes;
    bool startedUp = false;
    bool dialogSeen = false;
    bool assigned = false;
    bool refusalTold = false;
    bool renewed = false;
    {
        // Startup, use and teardown all happen within this scope, so output from destructors is
        // captured as well.
        const Confined confined(work, out, err);
        kitchen::writeProvisioning(ini, p);
        writes.push_back({"provisioning creating the file", ModeOf(ini)});

        // Every later write must bring a loosened mode back to owner-only.
        ::chmod(ini.c_str(), 0644);
        const std::string code = store.demoCredentials().authCode;
        // Armed before Factory() runs, because the dialog shows during that call and the test gets
        // no other chance to fill it in.
        test::whenModalShows<TFmSys>([&](TFmSys& d) {
            dialogSeen = true;
            d.edt_token->setText(QString::fromStdString(code));
            d.btn_OK->click();
        });
        auto* factory = new TAppFactory(terminal);
        startedUp = factory->Factory();
        writes.push_back({"settings dialog's save", ModeOf(ini)});
        if (startedUp) {
            secrets["token from the dialog"] = AppRunClass->RunPara().sToken;
            FmMain = new TFmMain();
            // With the timer stopped, refreshes happen where the test calls UdateShow itself.
            FmMain->tmr2->stop();
            FmMain->show();
            Settle();
            FmMain->UdateShow();
            Settle();

            // Clicks the first item of the first child and then the first dish. done turns true
            // when that click closes the dish dialog, and the result says whether this matches
            // expectOk.
            const auto assign = [&](bool expectOk) {
                bool done = false;
                test::whenModalShows<TFormDish>([&](TFormDish& dish) {
                    if (WaitFor([&] { return dish.lst3->entries()->count() > 0; })) {
                        dish.lst3ClickItem(0);
                        done = !dish.isVisible();
                    }
                    // A refused assignment leaves the dialog up; it has to be dismissed before the
                    // outer click can finish.
                    if (dish.isVisible()) {
                        dish.pnl2Click();
                    }
                });
                if (!FmMain->Fchildlist.empty()) {
                    FmMain->Fchildlist[0]->lst1ClickItem(0);
                }
                return done == expectOk;
            };
            assigned = assign(true);
            // Set after the first assignment has gone through, so the same clicks succeed once and
            // are then refused.
            faults.apply(
                {kitchen::FaultChange::Kind::Fail, "korvanthel.dishs.setdevicedish", 0, "4001"});
            refusalTold = assign(false);
            FmMain->UdateShow();

            ::chmod(ini.c_str(), 0644);
            renewed = AppRunClass->GetToken(code, server.url());
            writes.push_back({"GetToken's WritePara", ModeOf(ini)});
            secrets["renewed token"] = AppRunClass->RunPara().sToken;
        }
        delete FmMain;
        delete factory;
        plat::widgets::Application::instance()->destroyForms();
        Settle();
    }
    ::unsetenv("DOVREL_MESSAGE_LOG");
    std::cout << "captured stdout:\n"
              << test::readFile(out) << "captured stderr:\n"
              << test::readFile(err) << "message log:\n"
              << test::readFile(messages) << std::flush;

    // Fatal assertions return from the test at once, so they wait until the forms are deleted and
    // the outputs restored.
    ASSERT_TRUE(startedUp);
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(assigned);
    EXPECT_TRUE(refusalTold);
    EXPECT_TRUE(renewed);
    for (const Write& w : writes) {
        EXPECT_EQ(w.mode, 0600u) << w.path;
    }
    ASSERT_TRUE(fs::exists(messages)) << "the refused assignment should have told the operator";

    const std::string settings = test::readFile(ini);
    std::vector<std::string> scanned;
    for (const auto& [what, value] : secrets) {
        // A very short value could turn up in a file by chance, and an empty one would be found in
        // any content.
        ASSERT_GE(value.size(), 16u) << what;
    }
    // Shows that the searched values are the real ones: the signing key and the latest token must
    // be in the settings file.
    EXPECT_NE(settings.find(secrets["signing key"]), std::string::npos);
    EXPECT_NE(settings.find(secrets["renewed token"]), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file() || entry.path() == fs::path(ini)) {
            continue;
        }
        scanned.push_back(fs::relative(entry.path(), dir.path()).string());
        const std::string content = test::readFile(entry.path().string());
        for (const auto& [what, value] : secrets) {
            EXPECT_EQ(content.find(value), std::string::npos)
                << "the " << what << " is in " << entry.path();
        }
    }
    // Guards against an empty pass: the search below dir must have reached the three capture
    // files.
    EXPECT_THAT(scanned, ::testing::IsSupersetOf(
                             {"work/stdout.txt", "work/stderr.txt", "work/messages.log"}));
    std::cout << "scanned:";
    for (const std::string& name : scanned) {
        std::cout << ' ' << name;
    }
    std::cout << std::endl;
}

}  // namespace
