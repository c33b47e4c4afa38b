// The real screens against the reference kitchen server, in one process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "app/uAppFactory.h"
#include "kitchen-server/faults.h"
#include "kitchen-server/kitchen_server.h"
#include "kitchen-server/provisioning.h"
#include "kitchen-server/store.h"
#include "platform/widgets/application.h"
#include "server/uVar.h"
#include "support/events.h"
#include "support/modal.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "ui/uDish.h"
#include "ui/uGroup.h"
#include "ui/uMain.h"
#include "ui/uSys.h"

namespace {

using test::Settle;
using test::WaitFor;
using ::testing::HasSubstr;

// Starts the real application against a KitchenServer working on a store in a temporary folder,
// and compares what the screen shows with what that store holds. A test first calls provision(),
// which writes SYSTEM.INI with the running server's address, and then startUp(), which reads it
// through the factory and shows the main form in the global FmMain. Steps inside a modal dialog
// are registered with whenModalShows() beforehand, because the call that opens the dialog does not
// return until it closes. Members are declared in dependency order: dir before home and store,
// store and faults before server.
class Kitchen : public ::testing::Test {
protected:
    Kitchen() : home(dir.path().string() + "/"), store(dir.file("kitchen.db")) {
        server = std::make_unique<kitchen::KitchenServer>(store, faults);
        // The port is kept so that a test can bring a new server up at the address SYSTEM.INI
        // already names.
        port = server->start(0);
    }
    ~Kitchen() override {
        delete FmMain;
        delete factory;
        plat::widgets::Application::instance()->destroyForms();
        Settle();
    }

    void provision(bool withToken) {
        kitchen::Provisioning p =
            kitchen::demoProvisioning(store, server->url(), std::time(nullptr));
        // Code and token are both cleared: with either left in the file, the start-up would have
        // something to work with besides the dialog.
        if (!withToken) {
            p.sToken.clear();
            p.sCode.clear();
        }
        kitchen::writeProvisioning(home + "SYSTEM.INI", p);
    }

    // The start-up, then the main screen as the application loop would create it.
    bool startUp() {
        factory = new TAppFactory(home);
        if (!factory->Factory()) {
            return false;
        }
        FmMain = new TFmMain();
        // The refresh timer is stopped so that a periodic refresh does not fire between a test's
        // action and its checks.
        FmMain->tmr2->stop();
        FmMain->show();
        Settle();
        return true;
    }

    test::TempDir dir;
    std::string home;
    kitchen::Store store;
    kitchen::FaultSwitches faults;
    std::unique_ptr<kitchen::KitchenServer> server;
    int port = 0;
    TAppFactory* factory = nullptr;
};

TEST_F(Kitchen, ValidTokenGoesStraightToTheBoard) {
    provision(true);
    ASSERT_TRUE(startUp());
    // img4 is the offline mark, so hidden means the board got its data.
    EXPECT_TRUE(FmMain->img4->isHidden());
    const std::vector<kitchen::StationRecord> stations = store.stations();
    ASSERT_EQ(FmMain->Fchildlist.size(), stations.size());
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const TFraGroup& panel = *FmMain->Fchildlist[i];
        EXPECT_EQ(panel.groupcpde.toStdString(), stations[i].code);
        EXPECT_EQ(panel.groupName.toStdString(), stations[i].name);
        EXPECT_EQ(panel.Tiles()->count(), static_cast<int>(stations[i].devices.size()));
    }
    test::saveScreenshot(*FmMain, QStringLiteral("e2e_board"));
}

TEST_F(Kitchen, NoTokenGoesThroughTheSettingsDialog) {
    provision(false);
    const std::string code = store.demoCredentials().authCode;
    bool dialogSeen = false;
    // Registered before startUp(), since the dialog opens inside Factory() and blocks there.
    test::whenModalShows<TFmSys>([&](TFmSys& d) {
        dialogSeen = true;
        d.edt_token->setText(QString::fromStdString(code));
        d.btn_OK->click();
    });
    ASSERT_TRUE(startUp());
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(AppRunClass->RunPara().sCode, code);
    EXPECT_FALSE(AppRunClass->RunPara().sToken.empty());
    // The new token must reach the file as well as memory, or the next start would ask for a code
    // again.
    EXPECT_THAT(test::readFile(home + "SYSTEM.INI"),
                HasSubstr("sToken=" + AppRunClass->RunPara().sToken));
    EXPECT_FALSE(FmMain->Fchildlist.empty());
}

TEST_F(Kitchen, AssigningADishShowsItOnTheBoard) {
    provision(true);
    ASSERT_TRUE(startUp());
    TFraGroup* panel = FmMain->Fchildlist[0].get();
    // The device is remembered by its caption, as a refresh may rebuild the tiles.
    const QString device = panel->Tiles()->entry(0).caption;
    QString chosen;
    test::whenModalShows<TFormDish>([&](TFormDish& dish) {
        ASSERT_TRUE(WaitFor([&] { return dish.lst3->entries()->count() > 0; }));
        dish.lst1ClickItem(1);  // the first dish class
        const plat::widgets::ListEntryModel* dishes = dish.lst3->entries();
        int row = 0;
        // Choosing a class hides the other dishes but leaves them in the model, so the first
        // visible row has to be searched for.
        while (row < dishes->count() && !dishes->entry(row).visible) {
            ++row;
        }
        ASSERT_LT(row, dishes->count());
        EXPECT_EQ(dishes->entry(row).detail[3], dish.lst1->entries()->entry(1).detail[0]);
        chosen = dishes->entry(row).caption;
        test::saveScreenshot(dish, QStringLiteral("e2e_catalogue"));
        dish.lst3ClickItem(row);
    });
    panel->lst1ClickItem(0);
    // An ASSERT inside the lambda leaves just the lambda; an empty name here stops the test
    // itself.
    ASSERT_FALSE(chosen.isEmpty());
    ASSERT_TRUE(WaitFor([&] {
        const plat::widgets::ListEntryModel* tiles = FmMain->Fchildlist[0]->Tiles();
        const int row = tiles->findCaption(device);
        return row >= 0 && tiles->entry(row).detail[3] == chosen;
    }));
}

TEST_F(Kitchen, ServerGoneAndBackWhileTheBoardRuns) {
    provision(true);
    ASSERT_TRUE(startUp());
    const std::size_t panels = FmMain->Fchildlist.size();
    const int tiles = FmMain->Fchildlist[0]->Tiles()->count();

    server->stop();
    server.reset();
    FmMain->UdateShow();
    EXPECT_FALSE(FmMain->img4->isHidden());
    EXPECT_EQ(FmMain->Fchildlist.size(), panels);
    EXPECT_EQ(FmMain->Fchildlist[0]->Tiles()->count(), tiles);

    server = std::make_unique<kitchen::KitchenServer>(store, faults);
    // The same port is needed because the running terminal still uses the address it read at
    // start-up.
    ASSERT_EQ(server->start(port), port);
    FmMain->UdateShow();
    Settle();
    EXPECT_TRUE(FmMain->img4->isHidden());
    EXPECT_EQ(FmMain->Fchildlist.size(), panels);
}

}  // namespace
