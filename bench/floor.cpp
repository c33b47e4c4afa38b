// The floor of bench-startup and bench-memory: the least a program linked like the terminal does
// to show what the terminal's start-up shows, and nothing of the terminal's own logic. It makes
// one plain form POST through libcurl to the URL it is given and reads the reply, puts up the
// status screen's full-screen background picture with one line of Chinese text in the terminal's
// font, and paints one frame. It reports that frame the way the terminal does: with
// DOVREL_FIRST_PAINT_FD=<fd> set, the line "painted" goes to that descriptor once the first paint
// pass is done; with DOVREL_PHASE_FD=<fd> set, its steps go there as the terminal's do. It then
// keeps running until it is stopped.
// Usage: floor-terminal URL

#include <curl/curl.h>
#include <openssl/evp.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/start_report.h"
#include "platform/widgets/fonts.h"
#include "platform/widgets/picture.h"

namespace {

std::size_t Append(char* data, std::size_t size, std::size_t count, void* reply) {
    static_cast<std::string*>(reply)->append(data, size * count);
    return size * count;
}

// One form POST of the server-time method, unsigned: the server's refusal is a reply as good as
// any for reading one. The body's digest is taken as the terminal signs its forms, with libcrypto.
bool Post(const std::string& url, std::string& reply) {
    const std::string body = "method=korvanthel.auth.getservertime&format=JSON";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(body.data(), body.size(), digest, &digestSize, EVP_sha1(), nullptr) != 1) {
        return false;
    }
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   curl_easy_cleanup);
    if (!curl) {
        return false;
    }
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 15000L);
    return curl_easy_perform(curl.get()) == CURLE_OK;
}

// The status screen's background with one line of text on it.
class Screen final : public QWidget {
public:
    Screen() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
        background_ = new plat::widgets::Picture(QStringLiteral(":/pictures/login_background.svg"),
                                                 plat::widgets::Picture::Fit::Stretch, this);
        background_->installEventFilter(this);
        text_ = new QLabel(QStringLiteral("程序启动中.."), background_);
        text_->setFont(plat::widgets::appFont(15));
        text_->setAlignment(Qt::AlignCenter);
        QPalette palette = text_->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        text_->setPalette(palette);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        background_->setGeometry(rect());
        text_->setGeometry(0, height() / 2, width(), 20);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == background_ && event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            // The text paints in the same pass; the line goes once the pass is done.
            QTimer::singleShot(0, this, [] { Report(); });
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    static void Report() {
        plat::startreport::step("board painted");
        plat::startreport::firstPaint();
    }

    plat::widgets::Picture* background_;
    QLabel* text_;
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    plat::startreport::step("main entered");
    QApplication app(argc, argv);
    // As the terminal does: full-screen fills drawn by one worker, not one a core.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    plat::startreport::step("application made");
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    std::string reply;
    if (!Post(argv[1], reply) || reply.empty()) {
        std::fprintf(stderr, "no reply from %s\n", argv[1]);
        return 1;
    }
    plat::startreport::step("server time answered");
    Screen screen;
    screen.showFullScreen();
    return app.exec();
}
