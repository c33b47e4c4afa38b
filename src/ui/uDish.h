#pragma once

#include <QLabel>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

#include "platform/widgets/modal_form.h"
#include "platform/widgets/skin_edit.h"
#include "platform/widgets/skin_list_view.h"

namespace plat::pinyin {
class NameIndex;
}

class TDishTile;

// Where FormShow puts the catalogue's parts for a screen of the given size, in fractional units
// relative to each part's parent.
struct TDishLayout {
    QRectF edt_Serch;
    QRectF lbl1;
    QRectF pnl6;
    QRectF lst1;
    QRectF pnl7;
    QRectF lst2;
    QRectF lst3;
    QSizeF dishEntry;       // lst3's entry size
    double nameHeight = 0;  // lbl6 and lbl7 of a dish tile
};
TDishLayout DishLayout(double screenWidth, double screenHeight);

// Entry sizes of the class and sub-class lists: whole pixels from the caption's UTF-16 length.
int ClassEntryHeight(const QString& sCaption);
int SubClassEntryWidth(const QString& sCaption);

// The dish catalogue of one device: classes, sub-classes and dishes with a keyword search; a tap
// on a dish assigns it to the device. bState tells the opener that a dish was assigned.
class TFormDish final : public plat::widgets::ModalForm {
    Q_OBJECT

public:
    explicit TFormDish(QWidget* parent = nullptr);
    ~TFormDish() override;

    // Rows of the selected class and sub-class entries; -1 for none.
    int AItemClass = -1;
    int AItemChildClass = -1;
    QString devicecode;
    QString DeviceName;
    bool bState = false;

    // Empties the three lists and fills them from the server's dish list.
    bool GetDishList();
    // The part of GetDishList after the request: fills the (emptied) lists from the reply text.
    bool ReadDishList(const std::string& sReply);
    bool showList();

    // Tap handlers; a row of -1 stands for no entry.
    void lst1ClickItem(int row);
    void lst2ClickItem(int row);
    void lst3ClickItem(int row);
    void edt_SerchChangeTracking();
    void edt_SerchClick();
    void pnl2Click();

    QLabel* pnl1;
    QLabel* pnl_time;
    QLabel* pnl2;
    QWidget* pnl3;
    plat::widgets::SkinListView* lst1;
    QWidget* pnl4;
    QWidget* pnl5;
    QLabel* lbl1;
    plat::widgets::SkinEdit* edt_Serch;
    QWidget* pnl6;
    QWidget* pnl7;
    plat::widgets::SkinListView* lst2;
    plat::widgets::SkinListView* lst3;
    QTimer* tmr1;
    QTimer* tmr2;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The constructor's parts: the header band, the class list on the left, the keyword search
    // and the sub-class tabs over the dish grid.
    void MakeHeader();
    void MakeClassList();
    void MakeSearch();
    void MakeDishLists();
    void FormShow();
    void FormClose();
    void tmr1Timer();
    void tmr2Timer();

    // Places every part for the form's current size.
    void PlaceParts();
    void FollowKeyboard();
    // The class and sub-class selections; filterDishes false leaves the dishes' visibility to a
    // caller that sets it for every dish anyway.
    void SelectClass(int row, bool filterDishes);
    void SelectSubClass(int row, bool filterDishes);

    TDishTile* FTile = nullptr;
    bool FLargeReply = false;
    // The dishes' names as pinyin, one row for each row of lst3.
    std::unique_ptr<plat::pinyin::NameIndex> FPinyin;
    // While tmr2Timer runs: its message box's loop runs timers too.
    bool FLoading = false;
    // Closed (hidden) since it was last shown: nothing more to load or say.
    bool FGone = false;
    // The grid in the sub-class tabs' place, clear of the on-screen keyboard (FollowKeyboard).
    bool FGridRaised = false;
    // Watching the application's events for the release after which the grid may go down.
    bool FLowerAfterRelease = false;
};
