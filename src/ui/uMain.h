#pragma once

#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/widgets/picture.h"

class TFraGroup;
class TFraCUT;
class TScrollHint;
struct TDeviceListReply;
struct TStationReply;

// Where RangGroup puts the panels and separators inside the scroll box's content, from the scroll
// box's width and height, in fractional design pixels.
struct TBoardLayout {
    double panelWidth = 0;
    double contentWidth = 0;
    std::vector<QRectF> panels;
    std::vector<QRectF> cuts;
};
TBoardLayout BoardLayout(double width, double height, int panels, int cuts);

// Frees the panels and separators a refresh removed, a few at a time once control is back in an
// event loop, so a board that loses thousands of them goes on painting meanwhile. No refresh
// removes a panel while a handler of its own runs (they hold refreshes back), so none of those
// queued here is still in use. Once the queue is empty, it can hand the freed memory back.
class TPanelReaper final : public QObject {
public:
    explicit TPanelReaper(QObject* parent);
    ~TPanelReaper() override;

    void Add(QWidget* w);
    // Deletes everything queued at once, running between after each.
    void DeleteNow(const std::function<void()>& between);
    // Hands freed memory back to the system once everything queued has gone.
    void ReleaseWhenDone();

private:
    void Reap();

    std::deque<QPointer<QWidget>> FQueue;
    QTimer FTimer;
    bool FRelease = false;
};

// The lists' deleter: hides the panel or separator and queues it for the reaper.
struct TDeferredDelete {
    TPanelReaper* reaper = nullptr;
    void operator()(QWidget* w) const;
};

// The main screen: the device board of every station.
class TFmMain final : public QWidget {
    Q_OBJECT

public:
    explicit TFmMain(QWidget* parent = nullptr);
    ~TFmMain() override;

    // Loads the device list and brings the panels in line; true when the server answered "9000".
    bool GetDeviceFromHttp();
    // The part of GetDeviceFromHttp after the request: reads the reply text and brings the panels
    // in line with it.
    bool ShowDeviceList(const std::string& sReply);
    void RangGroup();
    void UdateShow();
    // The header's state after a refresh: offline (img4, and lbl_stale after a second failure in
    // a row) or not.
    void ShowOffline();
    void ShowOnline();
    // The dimming overlay over the whole window.
    std::unique_ptr<QWidget> createPanel();

    std::vector<std::unique_ptr<TFraGroup, TDeferredDelete>> Fchildlist;
    std::vector<std::unique_ptr<TFraCUT, TDeferredDelete>> Fchildlist_Cut;

    QWidget* pnl1;
    plat::widgets::Picture* img1;
    plat::widgets::Picture* img4;
    // Beside img4 once the board has been offline through a whole refresh: when its data was
    // last good.
    QLabel* lbl_stale;
    QLabel* pnl_time;
    plat::widgets::Picture* img2;
    plat::widgets::Picture* img3;
    QWidget* pnl2;
    QScrollArea* sbClient;
    QWidget* sbcClient;
    QTimer* tmr1;
    QTimer* tmr2;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The constructor's parts: the header band with its pictures and texts, and the scroll box
    // that holds the panels.
    void MakeHeader();
    void MakeBoard();
    void FormCreate();
    friend class TRefreshHold;
    void PlaceParts();
    // Brings the station's panel in line with it: the first panel with its code, or a new one.
    // Only inside ShowDeviceList, which indexes the panels by code first. Reading errors of the
    // station's devices are raised to the caller.
    void addGroup(const QString& sGroupCode, const QString& sGroupName,
                  const TStationReply& station);
    TFraGroup* AddPanel();
    // After a refresh removed many panels: frees them, then replaces the panels that stay with
    // copies. Made and written while the large board stood, among the holes its temporaries
    // left, those would keep one of its pages each for good. pump lets the screen paint.
    void RemakePanels(const std::function<void()>& pump);
    // The steps of ShowDeviceList. IndexPanels fills FPanelsByCode; TakeInStations brings a
    // panel in line with each station, noting in current the one it is at, and gives the
    // stations' codes, case-folded; RemoveGonePanels removes the panels of the others and says
    // how many went. pump runs the pending events but user input between steps.
    void IndexPanels();
    QSet<QString> TakeInStations(const TDeviceListReply& reply, const TStationReply*& current,
                                 const std::function<void()>& pump);
    std::size_t RemoveGonePanels(const QSet<QString>& seen, const std::function<void()>& pump);
    // Shows the panels and separators in or near the view, with their cards, and hides the
    // others; a hidden panel's card goes unless a tile's handler may be running.
    void ShowPanelsInView();
    // The same for the panel at i and the separator after it.
    void ShowIfInView(std::size_t i);
    bool RefreshHeld() const;
    // Runs a postponed refresh, through the refresh timer, once nothing holds it back.
    void RunPendingRefresh();
    // The next refresh 10 s from now, unless one is postponed.
    void RestartRefreshTimer();
    void FormDestroy();
    void FormShow();
    void tmr1Timer();
    void tmr2Timer();
    void img2Click();
    void img3Click();

    TPanelReaper* FReaper;
    // Each code's first panel while a refresh runs, so that addGroup finds a station's panel
    // without a search; empty between refreshes.
    QHash<QString, TFraGroup*> FPanelsByCode;
    TScrollHint* FScrollHint = nullptr;
    // How many of the first panels and separators RangGroup has placed; those after them are
    // new, and stay hidden until it places them.
    std::size_t FLaidOut = 0;
    std::size_t FCutsLaidOut = 0;
    int FHoldDepth = 0;
    bool FRefreshPending = false;
    // Set when a refresh adds or removes a panel or a tile.
    bool FBoardMoved = false;
    // Refreshes failed since the last good one, and when that was (0: none yet).
    int FFailedRefreshes = 0;
    double FLastGood = 0;
    bool FRelayoutPending = false;
};

// Holds the board's refreshes back while it lives; a refresh asked for meanwhile runs once it
// ends. Code that pumps events while it still uses panels or tiles (a layout pass, a tile's tap
// handler waiting on the dish catalogue) holds one, so no refresh removes them under it.
class TRefreshHold final {
public:
    explicit TRefreshHold(TFmMain* board);
    ~TRefreshHold();
    TRefreshHold(const TRefreshHold&) = delete;
    TRefreshHold& operator=(const TRefreshHold&) = delete;

private:
    QPointer<TFmMain> FBoard;
};

// The main screen once the application loop has created it.
extern TFmMain* FmMain;
