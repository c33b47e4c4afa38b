// Both packages taken apart into a folder of the test's own, as dpkg would lay them out, and run
// from there: the packaged kitchen server through its PATH link, the packaged terminal beside its
// SYSTEM.INI, on an X server of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "support/child_process.h"
#include "support/kitchen_process.h"
#include "support/temp_dir.h"
#include "support/xclient.h"
#include "support/xvfb.h"
#include "ui/uSkin.h"
#include "ui/uSys.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kHeaderHeight = 80;
constexpr int kDialogTitle = 60;
constexpr std::string_view kBoardTitle = "Dovrel终端";
constexpr std::string_view kSettingsTitle = "Form1";
const test::Rgb kBrandBlue = test::Rgb::fromHex(0x1C72C9);

// The one file in the package folder whose name starts with prefix.
std::string debFile(const std::string& prefix) {
    std::vector<std::string> found;
    for (const fs::directory_entry& e : fs::directory_iterator(DOVREL_PACKAGE_DIR)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".deb")) {
            found.push_back(e.path().string());
        }
    }
    if (found.size() != 1) {
        throw std::runtime_error("no single " + prefix + "*.deb in " DOVREL_PACKAGE_DIR);
    }
    return found.front();
}

class Extracted : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* package : {"dovrel-terminal_", "dovrel-kitchen-server_"}) {
            test::ChildProcess unpack(
                test::Spawn{{"dpkg-deb", "-x", debFile(package), root}, {}, dir.file("dpkg.log")});
            ASSERT_EQ(unpack.waitExit(60s), 0) << test::readFile(dir.file("dpkg.log"));
        }
        xvfb = std::make_unique<test::Xvfb>(kWidth, kHeight, dir.file("xvfb.log"));
        x = std::make_unique<test::XClient>(xvfb->display());
    }

    void TearDown() override {
        if (!HasFailure()) {
            return;
        }
        for (const char* log : {"terminal.log", "xvfb.log"}) {
            std::cerr << "--- " << log << "\n" << test::readFile(dir.file(log)) << "\n";
        }
    }

    // The packaged server, started as the README says: through the link in /usr/bin.
    void startServer(const std::string& provision) {
        server = std::make_unique<test::KitchenServerProcess>(
            root + "/usr/bin/dovrel-kitchen-server",
            std::vector<std::string>{"--db", dir.file("kitchen.db"), "--provision", provision});
    }

    void startTerminal() {
        const std::string runtime = dir.file("run");
        const std::string home = dir.file("home");
        fs::create_directory(runtime);
        fs::create_directory(home);
        ::chmod(runtime.c_str(), 0700);
        terminal = std::make_unique<test::ChildProcess>(test::Spawn{
            {root + "/opt/dovrel/dovrel-terminal"},
            std::vector<std::string>{"DISPLAY=" + xvfb->display(), "QT_QPA_PLATFORM=xcb",
                                     "XDG_RUNTIME_DIR=" + runtime, "HOME=" + home,
                                     "DOVREL_MESSAGE_LOG=" + dir.file("messages.log")},
            dir.file("terminal.log")});
    }

    // The board mapped and its header painted to the screen's right edge.
    bool waitBoard(std::chrono::milliseconds limit) {
        return x->waitMapped(kBoardTitle, limit) &&
               test::pollUntil(
                   [&] { return x->pixel(kWidth - 1, kHeaderHeight / 2).near(kBrandBlue, 3); },
                   10s);
    }

    std::string settings() const { return root + "/opt/dovrel/SYSTEM.INI"; }

    test::TempDir dir;
    const std::string root = dir.file("root");
    std::unique_ptr<test::Xvfb> xvfb;
    std::unique_ptr<test::XClient> x;
    std::unique_ptr<test::KitchenServerProcess> server;
    std::unique_ptr<test::ChildProcess> terminal;
};

TEST_F(Extracted, ProvisionedTerminalPaintsTheBoard) {
    ASSERT_NO_FATAL_FAILURE(startServer(settings()));
    ASSERT_NO_FATAL_FAILURE(startTerminal());
    EXPECT_TRUE(waitBoard(30s)) << "no board";
}

// The first start the README describes: the template filled in with url, appId and signKey, the
// code typed into the settings dialog, then the board.
TEST_F(Extracted, FilledInTemplateAsksForTheCodeThenShowsTheBoard) {
    const std::string issued = dir.file("issued.ini");
    ASSERT_NO_FATAL_FAILURE(startServer(issued));
    const plat::Profile from(issued);
    std::string text = test::readFile(root + "/usr/share/dovrel-terminal/SYSTEM.INI.template");
    for (const char* key : {"url", "appId", "signKey"}) {
        const std::string empty = std::string("\n") + key + "=\n";
        const std::size_t at = text.find(empty);
        ASSERT_NE(at, std::string::npos) << key << " is not in the template";
        text.replace(at, empty.size(),
                     std::string("\n") + key + "=" + from.readString("SYSTEM", key) + "\n");
    }
    test::writeFile(settings(), text);
    ::chmod(settings().c_str(), 0600);

    ASSERT_NO_FATAL_FAILURE(startTerminal());
    ASSERT_TRUE(x->waitMapped(kSettingsTitle, 30s)) << "no settings dialog without a code";
    std::this_thread::sleep_for(1s);
    x->type(server->authCode());
    const TSysLayout l = SysLayout(kWidth, kHeight);
    const QRect ok = Snapped(l.btn_OK).translated(l.dialog.x(), l.dialog.y() + kDialogTitle);
    x->tap(ok.center().x(), ok.center().y());
    ASSERT_TRUE(waitBoard(30s)) << "no board after the code";
    EXPECT_EQ(plat::Profile(settings()).readString("SYSTEM", "sCode"), server->authCode());
}

}  // namespace
