#include "ui/uMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QScroller>
#include <QSet>
#include <QShowEvent>

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/datetime.h"
#include "platform/memory.h"
#include "platform/widgets/fonts.h"
#include "platform/widgets/full_screen.h"
#include "platform/widgets/input_gate.h"
#include "platform/widgets/scale.h"
#include "platform/widgets/worker_call_wait.h"
#include "server/uDevices.h"
#include "server/uMethods.h"
#include "server/uReplies.h"
#include "server/uVar.h"
#include "ui/uCut.h"
#include "ui/uGroup.h"
#include "ui/uScrollHint.h"
#include "ui/uSkin.h"
#include "ui/uSys.h"

TFmMain* FmMain = nullptr;

namespace {

constexpr double kHeaderHeight = 80;
constexpr double kLogoWidth = 193;
constexpr double kOfflineWidth = 104;
constexpr double kButtonWidth = 88;
constexpr double kClockWidth = 232;
// From the offline indicator to where the title's text may start on the narrowest board.
constexpr double kStaleWidth = 270;
constexpr double kCutWidth = 60;
constexpr double kMargin = 50;
constexpr double kPanelTop = 20;
constexpr double kHintHeight = 7;
constexpr double kHintInset = 2;
// How long a refresh works on before it lets the screen paint.
constexpr qint64 kPumpMs = 16;
// A refresh that removes this many panels makes the ones that stay again.
constexpr std::size_t kRemakeAfterRemoving = 256;

}  // namespace

TPanelReaper::TPanelReaper(QObject* parent) : QObject(parent) {
    FTimer.setSingleShot(true);
    FTimer.setInterval(0);
    connect(&FTimer, &QTimer::timeout, this, &TPanelReaper::Reap);
}

TPanelReaper::~TPanelReaper() {
    for (const QPointer<QWidget>& w : FQueue) {
        // The queue holds guarded pointers: a widget already destroyed with its parent reads as
        // null, and deleting null does nothing.
        delete w.data();
    }
}

void TPanelReaper::Add(QWidget* w) {
    FQueue.emplace_back(w);
    FTimer.start();
}

void TPanelReaper::DeleteNow(const std::function<void()>& between) {
    while (!FQueue.empty()) {
        delete FQueue.front().data();
        FQueue.pop_front();
        between();
    }
}

void TPanelReaper::ReleaseWhenDone() {
    FRelease = true;
    FTimer.start();
}

void TPanelReaper::Reap() {
    QElapsedTimer spent;
    spent.start();
    while (!FQueue.empty() && spent.elapsed() < kPumpMs / 2) {
        delete FQueue.front().data();
        FQueue.pop_front();
    }
    if (!FQueue.empty()) {
        FTimer.start();
    } else if (FRelease) {
        FRelease = false;
        plat::releaseFreedMemory();
    }
}

void TDeferredDelete::operator()(QWidget* w) const {
    w->hide();
    reaper->Add(w);
}

// The panel width is chosen so that four panels, three cuts and both margins fill the view
// exactly. At width 1920 that is (1920 - 180 - 100) / 4 = 410. Five panels with four cuts then
// need 2050 + 240 + 100 = 2390, and the row scrolls.
TBoardLayout BoardLayout(double width, double height, int panels, int cuts) {
    TBoardLayout l;
    l.panelWidth = (width - 3 * kCutWidth - 2 * kMargin) / 4;
    l.contentWidth = panels * l.panelWidth + cuts * kCutWidth + 2 * kMargin;
    for (int i = 0; i < panels; ++i) {
        const QRectF panel(l.panelWidth * i + kMargin + i * kCutWidth, kPanelTop, l.panelWidth,
                           height - 2 * kPanelTop);
        l.panels.push_back(panel);
        if (i < cuts) {
            // Cut i fills the gap right of panel i. At width 1920 the first spans 460 to 520,
            // where the second panel starts.
            l.cuts.emplace_back(panel.left() + panel.width(), kPanelTop, kCutWidth, panel.height());
        }
    }
    return l;
}

TFmMain::TFmMain(QWidget* parent) : QWidget(parent), FReaper(new TPanelReaper(this)) {
    setObjectName(QStringLiteral("FmMain"));
    setWindowTitle(QStringLiteral("Dovrel终端"));
    setWindowFlag(Qt::FramelessWindowHint, true);
    plat::widgets::keepFullScreen(this);

    MakeHeader();
    MakeBoard();

    tmr1 = MakeTimer(this, "tmr1", 1000);
    tmr2 = MakeTimer(this, "tmr2", 10000);

    connect(tmr1, &QTimer::timeout, this, &TFmMain::tmr1Timer);
    connect(tmr2, &QTimer::timeout, this, &TFmMain::tmr2Timer);
    connect(img2, &plat::widgets::Picture::clicked, this, &TFmMain::img2Click);
    connect(img3, &plat::widgets::Picture::clicked, this, &TFmMain::img3Click);
    connect(&plat::widgets::WorkerCallWait::instance(), &plat::widgets::WorkerCallWait::ended, this,
            &TFmMain::RunPendingRefresh);

    PlaceParts();
    plat::widgets::InputGate::watch(this);
    FormCreate();
    tmr1->start();
    tmr2->start();
}

void TFmMain::MakeHeader() {
    pnl1 = NamedLabel(this, "pnl1", QStringLiteral("Dovrel终端"), 25, Qt::AlignCenter, Qt::white);
    Fill(pnl1, kBlue);

    using plat::widgets::Picture;
    img1 = new Picture(QStringLiteral(":/pictures/main_logo.svg"), Picture::Fit::Center, pnl1);
    img1->setObjectName(QStringLiteral("img1"));
    img4 = new Picture(QStringLiteral(":/pictures/offline.svg"), Picture::Fit::Center, pnl1);
    img4->setObjectName(QStringLiteral("img4"));

    lbl_stale =
        NamedLabel(pnl1, "lbl_stale", QString(), 22, Qt::AlignLeft | Qt::AlignVCenter, Qt::white);
    lbl_stale->hide();

    pnl_time = NamedLabel(pnl1, "pnl_time", QStringLiteral("2018-07-03 11:46:00"), 20,
                          Qt::AlignRight | Qt::AlignVCenter, Qt::white);
    pnl_time->setContentsMargins(0, scaledPixels(20), scaledPixels(5), 0);

    img2 = new Picture(QStringLiteral(":/pictures/gear.svg"), Picture::Fit::Center, pnl1);
    img2->setObjectName(QStringLiteral("img2"));
    img2->setCursor(Qt::PointingHandCursor);
    img3 = new Picture(QStringLiteral(":/pictures/power.svg"), Picture::Fit::FitWidth, pnl1);
    img3->setObjectName(QStringLiteral("img3"));
    img3->setFitWidth(scaled(36));
    img3->setCursor(Qt::PointingHandCursor);
}

void TFmMain::MakeBoard() {
    pnl2 = new QWidget(this);
    pnl2->setObjectName(QStringLiteral("pnl2"));

    sbClient = new QScrollArea(pnl2);
    sbClient->setObjectName(QStringLiteral("sbClient"));
    sbClient->setFrameShape(QFrame::NoFrame);
    sbClient->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbClient->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbClient->setWidgetResizable(false);
    Fill(sbClient->viewport(), kBoardBackground);

    sbcClient = new QWidget();
    sbcClient->setObjectName(QStringLiteral("sbcClient"));
    Fill(sbcClient, kBoardBackground);
    sbClient->setWidget(sbcClient);

    // A gesture of its own: the board's scroll area lives as long as the screen, so its
    // recognizer is registered once, unlike the lists', which come and go.
    QScroller::grabGesture(sbClient->viewport(), QScroller::LeftMouseButtonGesture);
    plat::widgets::stopAtEnds(QScroller::scroller(sbClient->viewport()));
    connect(sbClient->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &TFmMain::ShowPanelsInView);
    FScrollHint = new TScrollHint(sbClient, Qt::Horizontal, scaledPixels(kHintHeight),
                                  scaledPixels(kHintInset));
}

TFmMain::~TFmMain() {
    FormDestroy();
    // Another board's pointer is left alone when this one is destroyed.
    if (FmMain == this) {
        FmMain = nullptr;
    }
}

void TFmMain::FormCreate() {
    Fchildlist.clear();
    Fchildlist_Cut.clear();
}

void TFmMain::FormDestroy() {
    // The loop has ended by now, so deferred deletion would never run: free them at once.
    for (auto& panel : Fchildlist) {
        // release() bypasses TDeferredDelete. Deleting the panel also takes it out of sbcClient's
        // children, so the parent does not delete it a second time.
        delete panel.release();
    }
    for (auto& cut : Fchildlist_Cut) {
        delete cut.release();
    }
    Fchildlist.clear();
    Fchildlist_Cut.clear();
}

void TFmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceParts();
    // A screen that changes size under a shown board (another mode, a rotated panel) gets the
    // panels laid out for it once the resize is over; the pass pumps events.
    if (isVisible() && !FRelayoutPending) {
        // Several resizes before the timer fires share one layout pass.
        FRelayoutPending = true;
        QTimer::singleShot(0, this, [this] {
            FRelayoutPending = false;
            RangGroup();
        });
    }
}

// The docked parts follow the window's size; a hidden window gets no resize events, so the
// constructor places them too.
void TFmMain::PlaceParts() {
    const double w = unscaled(width());
    const double h = unscaled(height());
    pnl1->setGeometry(scaled(QRectF(0, 0, w, kHeaderHeight)));
    img1->setGeometry(scaled(QRectF(0, 0, kLogoWidth, kHeaderHeight)));
    img4->setGeometry(scaled(QRectF(kLogoWidth, 0, kOfflineWidth, kHeaderHeight)));
    lbl_stale->setGeometry(
        scaled(QRectF(kLogoWidth + kOfflineWidth, 0, kStaleWidth, kHeaderHeight)));
    img3->setGeometry(scaled(QRectF(w - kButtonWidth, 0, kButtonWidth, kHeaderHeight)));
    img2->setGeometry(scaled(QRectF(w - 2 * kButtonWidth, 0, kButtonWidth, kHeaderHeight)));
    pnl_time->setGeometry(
        scaled(QRectF(w - 2 * kButtonWidth - kClockWidth, 0, kClockWidth, kHeaderHeight)));
    pnl2->setGeometry(scaled(QRectF(0, kHeaderHeight, w, std::max(0.0, h - kHeaderHeight))));
    sbClient->setGeometry(pnl2->rect());
    sbcClient->resize(sbcClient->width(), sbClient->height());
    FScrollHint->Place();
}

void TFmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TFmMain::FormShow() {
    ShowClock(pnl_time);
    // The first load is a refresh too: the next comes 10 s after it ended.
    tmr2->stop();
    const auto restart = qScopeGuard([this] { RestartRefreshTimer(); });
    sbcClient->resize(0, sbClient->height());
    GetDeviceFromHttp();
    RangGroup();
    plat::widgets::InputGate::settledOnceShown(this);
}

bool TFmMain::GetDeviceFromHttp() {
    std::string sOut;
    try {
        const TRunPara para = AppRunClass->RunPara();
        AppRunClass->Info_POSt(sOut, para.url, kDevicesMethod, para.sToken, "");
    } catch (const std::exception&) {
        ShowOffline();
        return false;
    }
    return ShowDeviceList(sOut);
}

bool TFmMain::ShowDeviceList(const std::string& sReply) {
    // Panels freed here go once the loop deletes them; what a large reply or a shrunk board
    // freed is handed back after that.
    bool release = sReply.size() > plat::kLargeReplyBytes;
    const auto releaseLater = qScopeGuard([this, &release] {
        if (release) {
            FReaper->ReleaseWhenDone();
        }
    });
    // A large board takes a while to bring in line: the screen keeps painting and the window
    // system gets its answers meanwhile, while taps wait and refreshes wait for the end.
    const TRefreshHold hold(this);
    QElapsedTimer sincePump;
    sincePump.start();
    const auto pump = [&sincePump] {
        if (sincePump.elapsed() >= kPumpMs) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            sincePump.restart();
        }
    };
    const TDeviceListReply reply = ReadDeviceList(sReply);
    if (!reply.accepted) {
        ShowOffline();
        return false;
    }
    IndexPanels();
    // Panels the removal below frees must not stay reachable through the index.
    const auto forget = qScopeGuard([this] { FPanelsByCode.clear(); });
    // The station being taken in, for the log.
    const TStationReply* current = nullptr;
    try {
        const QSet<QString> seen = TakeInStations(reply, current, pump);
        // A station that could not be read leaves the board as far as it got, with the rest
        // of its panels in place.
        if (!reply.complete) {
            ShowOffline();
            return true;
        }
        const std::size_t removed = RemoveGonePanels(seen, pump);
        release = release || removed > 0;
        if (removed >= kRemakeAfterRemoving) {
            RemakePanels(pump);
        }
        ShowOnline();
        CallLog().Succeeded(kDevicesMethod);
    } catch (const std::exception& e) {
        ShowOffline();
        CallLog().Unreadable(kDevicesMethod,
                             (current != nullptr ? "station " + current->groupcode + ": " : "") +
                                 "a device without one of its members, or with one of another "
                                 "kind (" +
                                 e.what() + ")");
    }
    return true;
}

void TFmMain::IndexPanels() {
    FPanelsByCode.reserve(static_cast<qsizetype>(Fchildlist.size()));
    for (const auto& panel : Fchildlist) {
        if (!FPanelsByCode.contains(panel->groupcpde)) {
            FPanelsByCode.insert(panel->groupcpde, panel.get());
        }
    }
}

QSet<QString> TFmMain::TakeInStations(const TDeviceListReply& reply, const TStationReply*& current,
                                      const std::function<void()>& pump) {
    // Codes as seen, folded so that the removal after ignores letter case.
    QSet<QString> seen;
    for (const TStationReply& station : reply.stations) {
        current = &station;
        const QString code = FromUtf8(station.groupcode);
        seen.insert(code.toCaseFolded());
        addGroup(code, FromUtf8(station.groupname), station);
        pump();
    }
    return seen;
}

std::size_t TFmMain::RemoveGonePanels(const QSet<QString>& seen,
                                      const std::function<void()>& pump) {
    std::size_t removed = 0;
    for (std::size_t i = Fchildlist.size(); i-- > 0;) {
        if (!seen.contains(Fchildlist[i]->groupcpde.toCaseFolded())) {
            FBoardMoved = true;
            ++removed;
            if (i < FLaidOut) {
                --FLaidOut;
            }
            Fchildlist.erase(Fchildlist.begin() + static_cast<std::ptrdiff_t>(i));
            if (!Fchildlist_Cut.empty()) {
                Fchildlist_Cut.erase(Fchildlist_Cut.begin());
                FCutsLaidOut -= FCutsLaidOut > 0 ? 1 : 0;
            }
            pump();
        }
    }
    return removed;
}

void TFmMain::RemakePanels(const std::function<void()>& pump) {
    FPanelsByCode.clear();
    FReaper->DeleteNow(pump);
    plat::releaseFreedMemory();
    // Copied one after another into the memory the large board left, they take a few pages.
    std::vector<std::unique_ptr<TFraGroup, TDeferredDelete>> kept = std::exchange(Fchildlist, {});
    std::vector<std::unique_ptr<TFraCUT, TDeferredDelete>> keptCuts =
        std::exchange(Fchildlist_Cut, {});
    FLaidOut = 0;
    FCutsLaidOut = 0;
    for (const auto& panel : kept) {
        AddPanel()->CopyOf(*panel);
        pump();
    }
    kept.clear();
    keptCuts.clear();
    FReaper->DeleteNow(pump);
}

TFraGroup* TFmMain::AddPanel() {
    FBoardMoved = true;
    // Made inside the scroll box, hidden until RangGroup places them: a window of its own
    // would cost each of them a window's data as well.
    Fchildlist.emplace_back(new TFraGroup(sbcClient, TFraGroup::Inside::WhenShown),
                            TDeferredDelete{FReaper});
    Fchildlist.back()->hide();
    if (Fchildlist.size() > 1) {
        Fchildlist_Cut.emplace_back(new TFraCUT(sbcClient), TDeferredDelete{FReaper});
        Fchildlist_Cut.back()->hide();
    }
    TFraGroup* panel = Fchildlist.back().get();
    // A tile added or removed moves the tiles after it, or puts one where there was none.
    const auto moved = [this] { FBoardMoved = true; };
    const plat::widgets::ListEntryModel* tiles = panel->Tiles();
    connect(tiles, &QAbstractItemModel::rowsInserted, this, moved);
    connect(tiles, &QAbstractItemModel::rowsRemoved, this, moved);
    connect(tiles, &QAbstractItemModel::modelReset, this, moved);
    return panel;
}

void TFmMain::addGroup(const QString& sGroupCode, const QString& sGroupName,
                       const TStationReply& station) {
    TFraGroup*& panel = FPanelsByCode[sGroupCode];
    if (panel == nullptr) {
        panel = AddPanel();
    }
    TDeviceReader devices(station);
    panel->updateGroup(sGroupCode, sGroupName, devices);
}

void TFmMain::RangGroup() {
    const TRefreshHold hold(this);
    const int n = static_cast<int>(Fchildlist.size());
    const TBoardLayout l = BoardLayout(unscaled(sbClient->width()), unscaled(sbClient->height()), n,
                                       static_cast<int>(Fchildlist_Cut.size()));
    sbcClient->resize(scaledPixels(l.contentWidth), sbClient->height());
    for (int i = 0; i < n && i < static_cast<int>(Fchildlist.size()); ++i) {
        TFraGroup* panel = Fchildlist[static_cast<std::size_t>(i)].get();
        panel->setGeometry(scaled(l.panels[static_cast<std::size_t>(i)]));
        if (i < static_cast<int>(Fchildlist_Cut.size()) && i < static_cast<int>(l.cuts.size())) {
            TFraCUT* cut = Fchildlist_Cut[static_cast<std::size_t>(i)].get();
            cut->setGeometry(scaled(l.cuts[static_cast<std::size_t>(i)]));
            FCutsLaidOut = std::max(FCutsLaidOut, static_cast<std::size_t>(i) + 1);
        }
        FLaidOut = std::max(FLaidOut, static_cast<std::size_t>(i) + 1);
        ShowIfInView(static_cast<std::size_t>(i));
        // Taps wait until the refresh has ended: one acting here would run inside it.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

void TFmMain::ShowPanelsInView() {
    for (std::size_t i = 0; i < FLaidOut && i < Fchildlist.size(); ++i) {
        ShowIfInView(i);
    }
}

void TFmMain::ShowIfInView(std::size_t i) {
    TFraGroup* panel = Fchildlist[i].get();
    TFraCUT* cut = i < Fchildlist_Cut.size() ? Fchildlist_Cut[i].get() : nullptr;
    // A screen's width either side of the view, so a short drag shows panels already made.
    const int span = sbClient->viewport()->width();
    const int from = sbClient->horizontalScrollBar()->value() - span;
    const int to = from + 3 * span;
    const QRect at = panel->geometry();
    if (at.right() >= from && at.left() <= to) {
        if (panel->isHidden()) {
            panel->show();
        }
        if (cut != nullptr && i < FCutsLaidOut) {
            cut->show();
        }
        return;
    }
    // A tile's tap handler may be running in a panel's list: its card goes once it has returned.
    if (FHoldDepth == 0) {
        panel->HideInside();
    } else if (!panel->isHidden()) {
        panel->hide();
    }
    if (cut != nullptr && !cut->isHidden()) {
        cut->hide();
    }
}

void TFmMain::UdateShow() {
    // Not inside a layout pass or a tile's handler, nor inside another server call: it runs once
    // they have ended, through the refresh timer like every other refresh.
    if (RefreshHeld()) {
        FRefreshPending = true;
        tmr2->stop();
        return;
    }
    // Delivering the taps below runs events too; a refresh asked for then comes after this one.
    const TRefreshHold hold(this);
    FBoardMoved = false;
    if (GetDeviceFromHttp()) {
        RangGroup();
    }
    // Taps made meanwhile were aimed at tiles that may now be elsewhere or gone.
    if (FBoardMoved) {
        plat::widgets::InputGate::changed(this);
    }
}

void TFmMain::ShowOffline() {
    img4->show();
    // Offline through a whole refresh: staff see how old what the board shows is.
    if (++FFailedRefreshes >= 2 && FLastGood > 0) {
        const std::string when = plat::formatDateTime(FLastGood);
        const bool today = when.compare(0, 10, plat::formatDateTime(plat::now()), 0, 10) == 0;
        lbl_stale->setText(QStringLiteral("最后更新 ") +
                           FromUtf8(today ? when.substr(11) : when.substr(5, 11)));
        lbl_stale->show();
    }
}

void TFmMain::ShowOnline() {
    img4->hide();
    lbl_stale->hide();
    FFailedRefreshes = 0;
    FLastGood = plat::now();
}

bool TFmMain::RefreshHeld() const {
    return FHoldDepth > 0 || plat::widgets::WorkerCallWait::waiting();
}

// Holds nest, and a null board is accepted and makes the hold do nothing.
TRefreshHold::TRefreshHold(TFmMain* board) : FBoard(board) {
    if (FBoard) {
        ++FBoard->FHoldDepth;
    }
}

TRefreshHold::~TRefreshHold() {
    if (FBoard) {
        if (--FBoard->FHoldDepth == 0) {
            FBoard->ShowPanelsInView();
        }
        FBoard->RunPendingRefresh();
    }
}

void TFmMain::RunPendingRefresh() {
    if (FRefreshPending && !RefreshHeld()) {
        // Taps held while it waited go first: a refresh started before them would hold them
        // through its own call as well.
        plat::widgets::InputGate::afterQueuedInput(this, [this] {
            if (FRefreshPending && !RefreshHeld()) {
                FRefreshPending = false;
                tmr2Timer();
            }
        });
    }
}

// The caller owns the overlay and ends the dimming by destroying it, which also removes it from
// the board's children.
std::unique_ptr<QWidget> TFmMain::createPanel() {
    auto overlay = std::make_unique<QWidget>(this);
    overlay->setObjectName(QStringLiteral("SkinPanelDefaultMaterial1"));
    Fill(overlay.get(), kDim);
    overlay->setGeometry(0, 0, width(), height());
    overlay->show();
    overlay->raise();
    // Painted now, not at the window system's next frame: the dialog that follows would
    // otherwise appear over a board that is dimmed only later.
    overlay->repaint();
    QCoreApplication::processEvents();
    return overlay;
}

void TFmMain::tmr1Timer() {
    tmr1->stop();
    const auto restart = qScopeGuard([this] { tmr1->start(); });
    ShowClock(pnl_time);
}

void TFmMain::tmr2Timer() {
    tmr2->stop();
    const auto restart = qScopeGuard([this] { RestartRefreshTimer(); });
    UdateShow();
}

void TFmMain::RestartRefreshTimer() {
    // A postponed refresh starts the timer again once it has run.
    if (!FRefreshPending) {
        tmr2->start();
    }
}

void TFmMain::img2Click() {
    std::unique_ptr<QWidget> overlay = createPanel();
    auto dialog = std::make_unique<TFmSys>();
    dialog->showModal();
    // The dialog goes before the overlay, so the board stays dimmed for as long as the dialog
    // exists.
    dialog.reset();
    overlay.reset();
    plat::widgets::InputGate::settled(this);
}

void TFmMain::img3Click() {
    close();
}
