// The bare-window reference of bench-startup and bench-memory: the least a Qt Widgets program
// does to put a full-screen window up, a QApplication and one QWidget shown with
// showFullScreen(). It reports its first frame the way the terminal does: with
// DOVREL_FIRST_PAINT_FD=<fd> set, the line "painted" goes to that descriptor once the first paint
// pass is done. It then ends, or with --stay keeps running until it is stopped, like the
// terminal, for a look at its memory or a count of its instructions.

#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

int FirstPaintFd() {
    const char* text = std::getenv("DOVREL_FIRST_PAINT_FD");
    if (text == nullptr) {
        return -1;
    }
    const char* end = text + std::strlen(text);
    int fd = -1;
    const auto [stop, error] = std::from_chars(text, end, fd);
    return error == std::errc() && stop == end ? fd : -1;
}

class Window final : public QWidget {
public:
    explicit Window(bool stay) : stay_(stay) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (painted_) {
            return;
        }
        painted_ = true;
        QTimer::singleShot(0, this, [this] { report(); });
    }

private:
    void report() {
        if (const int fd = FirstPaintFd(); fd >= 0) {
            static const char kLine[] = "painted\n";
            static_cast<void>(::write(fd, kLine, sizeof kLine - 1));
            ::close(fd);
        }
        if (!stay_) {
            QCoreApplication::quit();
        }
    }

    bool stay_;
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
    Window window(stay);
    window.showFullScreen();
    return app.exec();
}
