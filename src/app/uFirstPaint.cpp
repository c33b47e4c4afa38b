#include "app/uFirstPaint.h"

#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "platform/widgets/call_wait.h"
#include "ui/uLogin.h"
#include "ui/uMain.h"

namespace {

int FdFromEnvironment(const char* sName) {
    const char* text = std::getenv(sName);
    if (text == nullptr) {
        return -1;
    }
    const char* end = text + std::strlen(text);
    int fd = -1;
    const auto [stop, error] = std::from_chars(text, end, fd);
    return error == std::errc() && stop == end && fd >= 0 ? fd : -1;
}

int PhaseFd() {
    static const int fd = FdFromEnvironment("DOVREL_PHASE_FD");
    return fd;
}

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
            ReportPhase("board built");
            deleteLater();
        }
        return false;
    }
};

}  // namespace

void WatchFirstPaint() {
    const int fd = FdFromEnvironment("DOVREL_FIRST_PAINT_FD");
    if (fd < 0) {
        return;
    }
    new TFirstFrameWatch(
        [](const QWidget* window) { return FmMain != nullptr && window == FmMain; }, true,
        [fd] {
            ReportPhase("board painted");
            static const char kLine[] = "painted\n";
            // The watcher may be gone already; the terminal goes on regardless.
            static_cast<void>(::write(fd, kLine, sizeof kLine - 1));
            ::close(fd);
        });
}

void WatchStartPhases() {
    if (PhaseFd() < 0) {
        return;
    }
    // The status screen's steps block right after its first paint (a pause, a server call), so
    // its frame is timed from where it begins.
    new TFirstFrameWatch(
        [](const QWidget* window) { return qobject_cast<const TfrmLogin*>(window) != nullptr; },
        false, [] { ReportPhase("status first paint"); });
    new TBoardShownWatch();
    // The board's first server call is its device list; the calls before it are the start-up's.
    auto* wait = &plat::widgets::CallWait::instance();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(wait, &plat::widgets::CallWait::ended, qApp, [connection] {
        if (FmMain != nullptr) {
            ReportPhase("device list answered");
            QObject::disconnect(*connection);
        }
    });
}

void ReportPhase(const char* sStep) {
    const int fd = PhaseFd();
    if (fd < 0) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s %lld\n", sStep,
                                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof line) {
        static_cast<void>(::write(fd, line, static_cast<std::size_t>(n)));
    }
}
