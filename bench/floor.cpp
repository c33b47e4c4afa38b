// The floor of bench-startup and bench-memory: the least a program linked like the terminal does
// to show what the terminal's start-up shows, and nothing of the terminal's own logic. It puts up
// the status screen's full-screen background picture with one line of Chinese text in the
// terminal's font and paints that frame; then makes the two calls the start-up must make, signed
// form POSTs through libcurl, inline, with the settings of the SYSTEM.INI in its folder: the
// server time, then the device list; reads the device list with the terminal's JSON reader and
// builds the board from it, and paints the board's frame. Both frames show what the terminal's
// show, each painted the plainest way: the status screen's pictures (background, logo, the state
// line's two ends) and text; the board's header (logo, title, clock, the two buttons' pictures)
// and, for each station in view, its card and the tiles that fit on it, all drawn by one widget
// in one pass. It reports that frame the way the terminal does: with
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
#include <QSvgRenderer>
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
    QString device;
    QString dish;
    QString price;
    QString count;
    bool online = false;
};

// One station and its tiles.
struct Station {
    QString name;
    std::vector<Tile> tiles;
};

// The board's stations from the device-list reply; nullopt when it is no device list.
std::optional<std::vector<Station>> Stations(const std::string& reply) {
    const std::optional<plat::json::Document> doc = plat::json::read(reply);
    if (!doc) {
        return std::nullopt;
    }
    const plat::json::Node groups = plat::json::Node(&*doc)["private_response"]["group_list"];
    if (!groups.exists()) {
        return std::nullopt;
    }
    std::vector<Station> stations;
    for (const plat::json::Node& group : groups.entries()) {
        Station& station = stations.emplace_back();
        station.name = QString::fromStdString(group["groupname"].text());
        for (const plat::json::Node& device : group["devices_list"].entries()) {
            station.tiles.push_back({QString::fromStdString(device["devicename"].text()),
                                     QString::fromStdString(device["dishname"].text()),
                                     QString::fromStdString("¥ : " + device["dishprice"].text()),
                                     QString::fromStdString(device["makecount"].text()),
                                     device["devicestate"].text() == "1"});
        }
    }
    return stations;
}

// The board's frame: the header and the stations in view with their tiles, in one pass.
class Board final : public QWidget {
public:
    explicit Board(std::vector<Station> stations)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
          stations_(std::move(stations)),
          logo_(QStringLiteral(":/pictures/main_logo.svg")),
          gear_(QStringLiteral(":/pictures/gear.svg")),
          power_(QStringLiteral(":/pictures/power.svg")),
          card_(QStringLiteral(":/pictures/group_card.svg")),
          dots_(QStringLiteral(":/pictures/three_dots.svg")),
          small_(plat::widgets::appFont(12)),
          title_(plat::widgets::appFont(15)),
          count_(plat::widgets::appFont(32)) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, QColor(0xF2, 0xF2, 0xF2));
        setPalette(palette);
        setAutoFillBackground(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        constexpr int kHeader = 80;
        constexpr int kColumn = 310;
        constexpr int kCard = 250;
        constexpr int kTile = 180;
        const QColor blue(0x1E, 0x6F, 0xCF);
        QPainter painter(this);
        painter.fillRect(0, 0, width(), kHeader, blue);
        logo_.render(&painter, QRectF(20, 24, 142, 34));
        painter.setPen(Qt::white);
        painter.setFont(title_);
        painter.drawText(QRect(0, 0, width(), kHeader), Qt::AlignCenter, QStringLiteral("终端"));
        painter.setFont(small_);
        painter.drawText(QRect(width() - 380, 0, 200, kHeader), Qt::AlignCenter,
                         QStringLiteral("2027-01-02 17:05:28"));
        gear_.render(&painter, QRectF(width() - 152, 20, 40, 40));
        power_.render(&painter, QRectF(width() - 64, 20, 40, 40));
        for (std::size_t c = 0; c < stations_.size(); ++c) {
            const int x = 50 + static_cast<int>(c) * kColumn;
            if (x >= width()) {
                break;
            }
            const Station& station = stations_[c];
            card_.render(&painter, QRectF(x, 100, kCard, height() - 120));
            painter.setPen(Qt::white);
            painter.setFont(title_);
            painter.drawText(QRect(x, 100, kCard, 30), Qt::AlignCenter, station.name);
            for (std::size_t t = 0; t < station.tiles.size(); ++t) {
                const int y = 180 + static_cast<int>(t) * kTile;
                if (y >= height()) {
                    break;
                }
                const Tile& tile = station.tiles[t];
                const QColor state = tile.online ? QColor(0x7A, 0xAA, 0xDF) : QColor(Qt::red);
                painter.fillRect(x + 10, y, kCard - 20, 40, state);
                painter.fillRect(x + 10, y + 40, kCard - 20, 100, Qt::white);
                painter.fillRect(x + 10, y + 140, kCard - 20, 30,
                                 tile.online ? QColor(0xEE, 0xEE, 0xEE) : QColor(Qt::red));
                dots_.render(&painter, QRectF(x + kCard - 50, y + 14, 30, 12));
                painter.setFont(small_);
                painter.setPen(Qt::white);
                painter.drawText(QRect(x + 18, y, 160, 40), Qt::AlignVCenter, tile.device);
                painter.setPen(Qt::black);
                painter.drawText(QRect(x + 20, y + 60, 140, 40), Qt::AlignVCenter, tile.dish);
                painter.drawText(QRect(x + 20, y + 95, 140, 40), Qt::AlignVCenter, tile.price);
                painter.drawText(QRect(x + 18, y + 140, kCard - 44, 30),
                                 Qt::AlignRight | Qt::AlignVCenter,
                                 tile.online ? QStringLiteral("联机") : QStringLiteral("脱机"));
                painter.setFont(count_);
                painter.drawText(QRect(x + 140, y + 40, 80, 100), Qt::AlignCenter, tile.count);
            }
        }
        if (!painted_) {
            painted_ = true;
            // The line goes once the pass is done.
            QTimer::singleShot(0, this, [] {
                plat::start_report::step("board painted");
                plat::start_report::firstPaint();
            });
        }
    }

private:
    std::vector<Station> stations_;
    QSvgRenderer logo_;
    QSvgRenderer gear_;
    QSvgRenderer power_;
    QSvgRenderer card_;
    QSvgRenderer dots_;
    QFont small_;
    QFont title_;
    QFont count_;
    bool painted_ = false;
};

// The status screen: its background, logo, and the state line with its two end pictures.
class Screen final : public QWidget {
public:
    Screen() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
        using plat::widgets::Picture;
        background_ = new Picture(QStringLiteral(":/pictures/login_background.svg"),
                                  Picture::Fit::Stretch, this);
        background_->installEventFilter(this);
        logo_ =
            new Picture(QStringLiteral(":/pictures/logo.svg"), Picture::Fit::Stretch, background_);
        left_ = new Picture(QStringLiteral(":/pictures/state_left.svg"), Picture::Fit::Center,
                            background_);
        right_ = new Picture(QStringLiteral(":/pictures/state_right.svg"), Picture::Fit::Center,
                             background_);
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
        const int middle = width() / 2;
        logo_->setGeometry(middle - 125, 200, 250, 250);
        text_->setGeometry(middle - 50, 495, 100, 20);
        left_->setGeometry(middle - 50 - 241, 495, 241, 20);
        right_->setGeometry(middle + 50, 495, 241, 20);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == background_ && event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            plat::start_report::step("status first paint");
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
    plat::widgets::Picture* logo_;
    plat::widgets::Picture* left_;
    plat::widgets::Picture* right_;
    QLabel* text_;
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    plat::start_report::step("main entered");
    QApplication app(argc, argv);
    // As the terminal does: full-screen fills drawn by one worker, not one a core.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    plat::start_report::step("application made");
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
        plat::start_report::step("server time answered");
        std::string devices;
        std::optional<std::vector<Station>> stations;
        if (!Post(url, settings, "korvanthel.devices.list", devices) ||
            !(stations = Stations(devices))) {
            std::fprintf(stderr, "no device list from %s\n", url.c_str());
            QCoreApplication::exit(1);
            return;
        }
        plat::start_report::step("device list answered");
        board = std::make_unique<Board>(std::move(*stations));
        plat::start_report::step("board built");
        board->showFullScreen();
        screen->deleteLater();
        screen.release();
    };
    screen->showFullScreen();
    return app.exec();
}
