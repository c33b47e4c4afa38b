#include "app/uFirstPaint.h"

#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "ui/uMain.h"

namespace {

// Sees every event until the main screen's first frame, then stands aside.
class TFirstPaintWatch final : public QObject {
public:
    explicit TFirstPaintWatch(int fd) : QObject(qApp), FFd(fd) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The screen itself paints nothing of its own, so Qt sends it no paint event: the frame
        // begins with the first of its widgets to paint.
        if (event->type() == QEvent::Paint && FmMain != nullptr && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == FmMain) {
            qApp->removeEventFilter(this);
            // The other widgets paint in the same pass; the line goes once that pass, and with it
            // the whole frame, is done.
            QTimer::singleShot(0, this, [this] { Report(); });
        }
        return false;
    }

private:
    void Report() {
        static const char kLine[] = "painted\n";
        // The watcher may be gone already; the terminal goes on regardless.
        static_cast<void>(::write(FFd, kLine, sizeof kLine - 1));
        ::close(FFd);
        deleteLater();
    }

    int FFd;
};

}  // namespace

void WatchFirstPaint() {
    const char* text = std::getenv("DOVREL_FIRST_PAINT_FD");
    if (text == nullptr) {
        return;
    }
    const char* end = text + std::strlen(text);
    int fd = -1;
    const auto [stop, error] = std::from_chars(text, end, fd);
    if (error != std::errc() || stop != end || fd < 0) {
        return;
    }
    new TFirstPaintWatch(fd);
}
