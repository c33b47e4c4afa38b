// The floor of bench-startup and bench-memory: the least a program linked like the terminal does
// to show what the terminal's start-up shows, and nothing of the terminal's own logic. It puts up
// the status screen's full-screen background picture with one line of Chinese text in the
// terminal's font and paints that frame; then makes the two calls the start-up must make, signed
// form POSTs through libcurl, inline, with the settings of the SYSTEM.INI in its folder: the
// server time, then the device list; reads the device list with the terminal's JSON reader and
// builds the board from it (one tile a device, painted in one widget: station, device, dish and
// counts), and paints the board's frame. It reports that frame the way the terminal does: with
// DOVREL_FIRST_PAINT_FD=<fd> set, the line "painted" goes to that descriptor once the board's
// first paint pass is done; with DOVREL_PHASE_FD=<fd> set, its steps go there as the terminal's
// do. It then keeps running until it is stopped.
// Usage: floor-terminal URL (the URL the SYSTEM.INI names, which it must match)

#include <curl/curl.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/digest.h"
#include "platform/form.h"
#include "platform/json/reader.h"
#include "platform/profile.h"
#include "platform/start_report.h"
#include "platform/widgets/fonts.h"
#include "platform/widgets/picture.h"

namespace {

std::size_t Append(char* data, std::size_t size, std::size_t count, void* reply) {
    static_cast<std::string*>(reply)->append(data, size * count);
    return size * count;
}

// What the SYSTEM.INI gives for signing.
struct Settings {
    std::string appId;
    std::string signKey;
    std::string token;
};

// One signed form POST of method: the fields the server reads, signed with SHA-1 over them and
// the key, as the server checks.
bool Post(const std::string& url, const Settings& settings, const std::string& method,
          std::string& reply) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::array<std::pair<std::string, std::string>, 9> fields{{
        {"app_id", settings.appId},
        {"method", method},
        {"format", "JSON"},
        {"charset", "utf-8"},
        {"sign_type", "sha1"},
        {"timestamp", stamp},
        {"version", "1.0"},
        {"app_auth_token", settings.token},
        {"biz_content", ""},
    }};
    std::string signed_;
    std::string body;
    for (const auto& [name, value] : fields) {
        signed_ += name + "=" + value;
        plat::formEncodeTo(body, name);
        body += '=';
        plat::formEncodeTo(body, value);
        body += '&';
    }
    body += "sign=" + plat::sha1Hex(signed_ + settings.signKey);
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

// One device of the board as its tile shows it.
struct Tile {
    QString station;
    QString device;
    QString dish;
    QString counts;
};

// The board's tiles from the device-list reply; nullopt when it is no device list.
std::optional<std::vector<Tile>> Tiles(const std::string& reply) {
    const std::optional<plat::json::Document> doc = plat::json::read(reply);
    if (!doc) {
        return std::nullopt;
    }
    const plat::json::Node groups = plat::json::Node(&*doc)["private_response"]["group_list"];
    if (!groups.exists()) {
        return std::nullopt;
    }
    std::vector<Tile> tiles;
    for (const plat::json::Node& group : groups.entries()) {
        const QString station = QString::fromStdString(group["groupname"].text());
        for (const plat::json::Node& device : group["devices_list"].entries()) {
            tiles.push_back({station, QString::fromStdString(device["devicename"].text()),
                             QString::fromStdString(device["dishname"].text()),
                             QString::fromStdString(device["makecount"].text() + " / " +
                                                    device["inventorycount"].text())});
        }
    }
    return tiles;
}

// The board: every device's tile in a grid, painted in one pass.
class Board final : public QWidget {
public:
    explicit Board(std::vector<Tile> tiles)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), tiles_(std::move(tiles)) {
        setFont(plat::widgets::appFont(12));
        setAutoFillBackground(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        constexpr int kColumns = 6;
        const int w = width() / kColumns;
        constexpr int h = 110;
        for (std::size_t i = 0; i < tiles_.size(); ++i) {
            const QRect r(static_cast<int>(i % kColumns) * w, static_cast<int>(i / kColumns) * h,
                          w - 4, h - 4);
            painter.drawRect(r);
            const Tile& t = tiles_[i];
            painter.drawText(r.adjusted(6, 4, -6, 0), Qt::AlignLeft | Qt::AlignTop,
                             t.station + "\n" + t.device + "\n" + t.dish + "\n" + t.counts);
        }
        if (!painted_) {
            painted_ = true;
            // The line goes once the pass is done.
            QTimer::singleShot(0, this, [] {
                plat::startreport::step("board painted");
                plat::startreport::firstPaint();
            });
        }
    }

private:
    std::vector<Tile> tiles_;
    bool painted_ = false;
};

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
            plat::startreport::step("status first paint");
            // The text paints in the same pass; the calls start once the frame is done.
            QTimer::singleShot(0, this, [this] { framed_(); });
        }
        return QWidget::eventFilter(watched, event);
    }

public:
    // Runs once the status screen's first frame is done.
    std::function<void()> framed_;

private:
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
    const std::string url = argv[1];
    const plat::Profile ini("SYSTEM.INI");
    const Settings settings{ini.readString("SYSTEM", "appId"), ini.readString("SYSTEM", "signKey"),
                            ini.readString("SYSTEM", "sToken")};
    std::unique_ptr<Board> board;
    auto screen = std::make_unique<Screen>();
    screen->framed_ = [&] {
        std::string time;
        if (!Post(url, settings, "korvanthel.auth.getservertime", time) || time.empty()) {
            std::fprintf(stderr, "no server time from %s\n", url.c_str());
            QCoreApplication::exit(1);
            return;
        }
        plat::startreport::step("server time answered");
        std::string devices;
        std::optional<std::vector<Tile>> tiles;
        if (!Post(url, settings, "korvanthel.devices.list", devices) || !(tiles = Tiles(devices)) ||
            tiles->empty()) {
            std::fprintf(stderr, "no device list from %s\n", url.c_str());
            QCoreApplication::exit(1);
            return;
        }
        plat::startreport::step("device list answered");
        board = std::make_unique<Board>(std::move(*tiles));
        plat::startreport::step("board built");
        board->showFullScreen();
        screen->deleteLater();
        screen.release();
    };
    screen->showFullScreen();
    return app.exec();
}
