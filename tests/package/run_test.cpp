// Both packages taken apart into a folder of the test's own, as dpkg would lay them out, and run
// from there: the packaged kitchen server through its PATH link, the packaged terminal in place
// beside its SYSTEM.INI, on an X server of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kiosk/kiosk.h"
#include "platform/profile.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

class Extracted : public kiosk::Kiosk {
protected:
    void SetUp() override {
        for (const char* package : {"dovrel-terminal_", "dovrel-kitchen-server_"}) {
            test::ChildProcess unpack(
                test::Spawn{{"dpkg-deb", "-x", debFile(package), root}, {}, dir.file("dpkg.log")});
            ASSERT_EQ(unpack.waitExit(60s), 0) << test::readFile(dir.file("dpkg.log"));
        }
        // The packaged server as the README starts it, through the link in /usr/bin.
        serverProgram = root + "/usr/bin/dovrel-kitchen-server";
        terminalFolder = root + "/opt/dovrel";
        ASSERT_NO_FATAL_FAILURE(startScreen(1280, 800));
    }

    const std::string root = dir.file("root");
};

TEST_F(Extracted, ProvisionedTerminalPaintsTheBoard) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(startTerminal());
    EXPECT_TRUE(waitBoard(30s)) << "no board";
}

// The first start the README describes: the template filled in with url, appId and signKey, the
// code typed into the settings dialog, then the board.
TEST_F(Extracted, FilledInTemplateAsksForTheCodeThenShowsTheBoard) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const plat::Profile issued(settingsFile());
    std::string text = test::readFile(root + "/usr/share/dovrel-terminal/SYSTEM.INI.template");
    for (const char* key : {"url", "appId", "signKey"}) {
        const std::string empty = std::string("\n") + key + "=\n";
        const std::size_t at = text.find(empty);
        ASSERT_NE(at, std::string::npos) << key << " is not in the template";
        text.replace(at, empty.size(),
                     std::string("\n") + key + "=" + issued.readString("SYSTEM", key) + "\n");
    }
    test::writeFile(settingsFile(), text);
    ::chmod(settingsFile().c_str(), 0600);

    ASSERT_NO_FATAL_FAILURE(startTerminal());
    ASSERT_TRUE(waitSettings(30s)) << "no settings dialog without a code";
    std::this_thread::sleep_for(1s);
    x->type(server->authCode());
    tapOn(layout.okButton());
    ASSERT_TRUE(waitBoard(30s)) << "no board after the code";
    EXPECT_EQ(plat::Profile(settingsFile()).readString("SYSTEM", "sCode"), server->authCode());
}

}  // namespace
