#include "app/uFirstPaint.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

#include "platform/start_report.h"
#include "platform/widgets/worker_call_wait.h"
#include "ui/uLogin.h"
#include "ui/uMain.h"

namespace {

// Sees every event until the first paint of a window it is given, runs the action then or, with
// bWholeFrame, once the frame is done, then goes.
class TFirstFrameWatch final : public QObject {
public:
    TFirstFrameWatch(std::function<bool(const QWidget*)> isWatched, bool bWholeFrame,
                     std::function<void()> done)
        : QObject(qApp),
          FIsWatched(std::move(isWatched)),
          FWholeFrame(bWholeFrame),
          FDone(std::move(done)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A screen that paints nothing of its own gets no paint event: its frame begins with the
        // first of its widgets to paint.
        if (event->type() != QEvent::Paint || !watched->isWidgetType() ||
            !FIsWatched(static_cast<QWidget*>(watched)->window())) {
            return false;
        }
        qApp->removeEventFilter(this);
        if (!FWholeFrame) {
            FDone();
            deleteLater();
            return false;
        }
        // The other widgets paint in the same pass; the action runs once that pass, and with it
        // the whole frame, is done.
        QTimer::singleShot(0, this, [this] {
            FDone();
            deleteLater();
        });
        return false;
    }

private:
    std::function<bool(const QWidget*)> FIsWatched;
    bool FWholeFrame;
    std::function<void()> FDone;
};

// The main screen is built inside its show handler; the window system shows it right after.
class TBoardShownWatch final : public QObject {
public:
    TBoardShownWatch() : QObject(qApp) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShowToParent && FmMain != nullptr && watched == FmMain) {
            qApp->removeEventFilter(this);
            plat::start_report::step("board built");
            deleteLater();
        }
        return false;
    }
};

}  // namespace

void WatchFirstPaint() {
    if (!plat::start_report::firstPaintWatched()) {
        return;
    }
    new TFirstFrameWatch(
        [](const QWidget* window) { return FmMain != nullptr && window == FmMain; }, true,
        [] {
            plat::start_report::step("board painted");
            plat::start_report::firstPaint();
        });
}

void WatchStartPhases() {
    if (!plat::start_report::stepsWatched()) {
        return;
    }
    // The status screen's steps block right after its first paint (a pause, a server call), so
    // its frame is timed from where it begins.
    new TFirstFrameWatch(
        [](const QWidget* window) { return qobject_cast<const TfrmLogin*>(window) != nullptr; },
        false, [] { plat::start_report::step("status first paint"); });
    new TBoardShownWatch();
    // The board's first server call is its device list; the calls before it are the start-up's.
    auto* wait = &plat::widgets::WorkerCallWait::instance();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(wait, &plat::widgets::WorkerCallWait::ended, qApp, [connection] {
        if (FmMain != nullptr) {
            plat::start_report::step("device list answered");
            QObject::disconnect(*connection);
        }
    });
}
