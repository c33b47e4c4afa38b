// The dish catalogue on catalogues of 1,000 and 10,000 dishes, as the person at the kiosk meets it:
// - a tap on a device tile of the board to the catalogue's first frame that shows dishes: the
//   release goes through the window system's path into the board, the catalogue opens, asks the
//   loopback server for its dishes and fills its lists; the end is the end of the frame (the
//   window's paint and the flush of its backing store) after which the screen shows the grid's
//   first tile. The catalogue first paints its empty lists; that frame is reported beside it.
// - a keystroke in the keyword box to the end of the last frame that repaints the grid: the key
//   goes through the window system's path to the focused box. Keywords take turns between Chinese
//   and pinyin, which reads every dish's name as pinyin.
// - the filters alone (the keyword set as text, a tap on a class) with the list's re-layout that
//   follows, whose growth from 1,000 to 10,000 dishes is judged against linear (10).
// Absolute targets: 100 ms to a filled catalogue, 16 ms (one frame at 60 Hz) from a key to its
// grid. Peer of the growth figures: the same operation on the 1,000-dish catalogue.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QAbstractEventDispatcher>
#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "platform/widgets/application.h"
#include "server/uVar.h"
#include "summary.h"
#include "ui/uDish.h"
#include "ui/uGroup.h"
#include "ui/uMain.h"
#include "ui/uSkin.h"

// The window system's entry points for input, which Qt's own test library drives too: the event
// takes the path a real device's does (the window, the shortcut map, the focus or the widget
// under the pointer, the application's filters).
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button,
                                      QEvent::Type type, Qt::KeyboardModifiers mods, int timestamp);
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* w, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString& text, bool autorep, ushort count);

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<int, 2> kSizes{1000, 10000};
constexpr int kClasses = 6;
constexpr int kSubClassesPerClass = 3;
// Names repeat with a number, so a keyword like "鱼" matches about one dish in four.
constexpr std::array<const char*, 8> kNames{"清蒸鲈鱼", "宫保鸡丁", "麻婆豆腐", "酸菜鱼",
                                            "回锅肉",   "水煮牛肉", "红烧鱼块", "地三鲜"};
// Each changes which dishes show from the one before it, the last from the first.
const std::array<QString, 4> kKeywords{QStringLiteral("鱼"), QStringLiteral("ji"),
                                       QStringLiteral("yu"), QStringLiteral("鸡")};
constexpr double kOpenTarget = 0.100;
constexpr double kKeyTarget = 0.016;
constexpr double kGrowthTarget = 12;
// A catalogue that has not filled by then will not: the case fails rather than hang.
constexpr int kOpenDeadlineMs = 10000;

std::string DishReply(int dishes) {
    using plat::json::Value;
    Value classes = Value::array();
    Value subClasses = Value::array();
    Value list = Value::array();
    for (int c = 0; c < kClasses; ++c) {
        classes.push(Value::object()
                         .set("dishclassname", Value("类别" + std::to_string(c)))
                         .set("dishclasscode", Value(std::to_string(c))));
        for (int s = 0; s < kSubClassesPerClass; ++s) {
            subClasses.push(Value::object()
                                .set("dishsubclassname", Value("小类" + std::to_string(c * 10 + s)))
                                .set("dishclasscode", Value(std::to_string(c)))
                                .set("dishsubclasscode", Value(std::to_string(c * 10 + s))));
        }
    }
    for (int d = 0; d < dishes; ++d) {
        const int c = d % kClasses;
        const int s = c * 10 + (d / kClasses) % kSubClassesPerClass;
        list.push(
            Value::object()
                .set("dishname", Value(std::string(kNames[d % kNames.size()]) + std::to_string(d)))
                .set("dishcode", Value(std::to_string(3000 + d)))
                .set("dishsubclasscode", Value(std::to_string(s)))
                .set("dishclasscode", Value(std::to_string(c)))
                .set("dishprice", Value(12.5 + d % 40)));
    }
    Value priv = Value::object()
                     .set("dishclasscount", Value(kClasses))
                     .set("dishclasslist", std::move(classes))
                     .set("dishsubclasscount", Value(kClasses * kSubClassesPerClass))
                     .set("dishsubclasslist", std::move(subClasses))
                     .set("dishcount", Value(dishes))
                     .set("dishlist", std::move(list));
    return plat::json::write(
        Value::object()
            .set("public_response",
                 Value::object().set("code", Value("9000")).set("msg", Value("")))
            .set("private_response", std::move(priv)));
}

// A board of one station with a few devices, enough to tap a tile.
std::string BoardReply() {
    std::string devices;
    for (int d = 0; d < 4; ++d) {
        const std::string code = std::to_string(101 + d);
        devices += (d > 0 ? "," : "") + std::string(R"({"devicecode":")") + code +
                   R"(","devicename":"保温台)" + code +
                   R"(","devicestate":"1","dishcode":"3001","dishname":"宫保鸡丁",)"
                   R"("dishprice":28.5,"makecount":2,"inventorycount":3})";
    }
    return R"({"public_response":{"code":"9000","msg":""},"private_response":{"group_list":[)"
           R"({"groupcode":"G1","groupname":"热菜档1","devices_list":[)" +
           devices + "]}]}}";
}

// A loopback server that answers the device list with the small board and the dish list with the
// catalogue of the current size.
class DishServer final {
public:
    DishServer() : board_(BoardReply()) {
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            const std::lock_guard lock(mutex_);
            const bool board = req.get_param_value("method") == "korvanthel.devices.list";
            res.set_content(board ? board_ : dishes_, "application/json; charset=utf-8");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~DishServer() {
        server_.stop();
        thread_.join();
    }
    void setDishes(int dishes) {
        auto it = replies_.find(dishes);
        if (it == replies_.end()) {
            it = replies_.emplace(dishes, DishReply(dishes)).first;
        }
        const std::lock_guard lock(mutex_);
        dishes_ = it->second;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    httplib::Server server_;
    std::mutex mutex_;
    std::string board_;
    std::string dishes_;
    std::map<int, std::string> replies_;
    int port_ = 0;
    std::thread thread_;
};

DishServer* gServer = nullptr;

// Runs what is queued, timers that are due included, until nothing is left, as the outer loop
// would before it sleeps; bounded, so a screen that kept posting work could not hang the bench.
void Settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int i = 0; i < 1000 && dispatcher->processEvents(QEventLoop::AllEvents); ++i) {
    }
}

// Whether the catalogue's backing store, as last flushed, shows the grid's first tile: its left
// border, half-way down, in the line colour where the empty grid is white.
bool ShowsFirstTile(TFormDish& form) {
    QBackingStore* store = form.backingStore();
    const auto* image = store != nullptr ? dynamic_cast<QImage*>(store->paintDevice()) : nullptr;
    if (image == nullptr) {
        return false;
    }
    const int half = static_cast<int>(form.lst3->entrySize().height() / 2);
    const QPoint at =
        form.lst3->viewport()->mapTo(&form, QPoint(0, half)) * image->devicePixelRatio();
    return image->rect().contains(at) && image->pixelColor(at) == kLine;
}

// The frames the catalogue paints. Qt paints a window's widgets and flushes its backing store
// within one event to the window (the expose of a newly shown window, the update request that
// repaints what changed since), so a frame ends when the handling of that event returns: the
// watch handles those events itself to see that moment.
class FrameWatch final : public QObject {
public:
    struct Frame {
        Clock::time_point end;
        bool grid = false;    // the grid's viewport painted in it
        bool filled = false;  // once flushed, the screen showed the grid's first tile
    };

    // Watches form, or with none, the next catalogue that is shown.
    explicit FrameWatch(TFormDish* form = nullptr) : form_(form) { qApp->installEventFilter(this); }
    ~FrameWatch() override { qApp->removeEventFilter(this); }

    void clear() { frames_.clear(); }
    const std::vector<Frame>& frames() const { return frames_; }
    TFormDish* form() const { return form_; }
    // Paints of the catalogue outside the events the watch handles; none are expected.
    int strayPaints() const { return stray_; }

    // Called after each frame.
    std::function<void(const Frame&)> onFrame;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show && form_ == nullptr) {
            if (auto* form = qobject_cast<TFormDish*>(watched)) {
                form_ = form;
            }
            return false;
        }
        if (form_ == nullptr) {
            return false;
        }
        if (type == QEvent::Paint) {
            if (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == form_) {
                ++paints_;
                grid_ = grid_ || watched == form_->lst3->viewport();
                stray_ += depth_ == 0 ? 1 : 0;
            }
            return false;
        }
        const bool frameEvent = (type == QEvent::UpdateRequest || type == QEvent::Expose) &&
                                (watched == form_ || watched == form_->windowHandle());
        if (!frameEvent || depth_ > 0) {
            return false;
        }
        const int paintsBefore = paints_;
        grid_ = false;
        ++depth_;
        watched->event(event);
        --depth_;
        if (paints_ > paintsBefore && form_ != nullptr) {
            const Frame frame{Clock::now(), grid_, ShowsFirstTile(*form_)};
            frames_.push_back(frame);
            if (onFrame) {
                onFrame(frame);
            }
        }
        return true;
    }

private:
    QPointer<TFormDish> form_;
    std::vector<Frame> frames_;
    int paints_ = 0;
    int depth_ = 0;
    int stray_ = 0;
    bool grid_ = false;
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The input clock of the events the bench sends, in milliseconds: taps far enough apart that
// none makes a double tap with the one before.
int gInputClock = 0;

void SendMouse(QWindow* window, const QPoint& at, QEvent::Type type) {
    const bool press = type == QEvent::MouseButtonPress;
    gInputClock += press ? 2000 : 80;
    qt_handleMouseEvent(window, at, window->mapToGlobal(at), press ? Qt::LeftButton : Qt::NoButton,
                        Qt::LeftButton, type, Qt::NoModifier, gInputClock);
}

// The board on screen with one station, loaded through its show handler from the server.
class TBoard final {
public:
    TBoard() : form_(std::make_unique<TFmMain>()) {
        FmMain = form_.get();
        form_->show();
        // Its refresh and clock would fire during the cases and reload the board between them.
        form_->tmr1->stop();
        form_->tmr2->stop();
        Settle();
    }
    ~TBoard() { FmMain = nullptr; }

    // The middle of the first device tile in the board window's coordinates; nullopt when the
    // board has no tile.
    std::optional<QPoint> firstTile() const {
        if (form_->Fchildlist.empty() || form_->Fchildlist.front()->lst1->entries()->count() == 0) {
            return std::nullopt;
        }
        const plat::widgets::SkinListView* list = form_->Fchildlist.front()->lst1;
        const QRect tile = list->visualRect(list->model()->index(0, 0));
        return list->viewport()->mapTo(form_.get(), tile.center());
    }
    QWindow* window() const { return form_->windowHandle(); }

private:
    std::unique_ptr<TFmMain> form_;
};

std::unique_ptr<TBoard> gBoard;

// A catalogue shown full screen with the given number of dishes loaded, its keyword box focused.
std::unique_ptr<TFormDish> OpenCatalogue(int dishes) {
    gServer->setDishes(dishes);
    auto form = std::make_unique<TFormDish>();
    form->devicecode = QStringLiteral("101");
    form->DeviceName = QStringLiteral("保温台101");
    form->show();
    form->tmr2->stop();
    form->showList();
    form->activateWindow();
    form->edt_Serch->setFocus();
    Settle();
    return form;
}

std::string CaseName(const char* what, int dishes) {
    return std::string(what) + "/dishes:" + std::to_string(dishes);
}

const char* const kKeystroke = "Keystroke";
const char* const kClassTap = "ClassTap";
const char* const kKeyToGrid = "KeyToGrid";
const char* const kTapToCatalogue = "TapToCatalogue";

// What the manual-time cases measure besides their figure, per case and run: the last call of a
// case's function is the one the library reports, so each call overwrites its entry.
std::map<std::string, std::map<int, double>> gFirstFrame;
std::map<std::string, std::map<int, double>> gGridFrames;

std::vector<double> RunsOf(const std::map<std::string, std::map<int, double>>& side,
                           const std::string& name) {
    std::vector<double> v;
    if (const auto it = side.find(name); it != side.end()) {
        for (const auto& [run, value] : it->second) {
            v.push_back(value);
        }
    }
    return v;
}

void Keystroke(benchmark::State& state, int dishes) {
    const auto form = OpenCatalogue(dishes);
    std::size_t i = 0;
    bench::CountInstructions counter(state);
    for (auto _ : state) {
        form->edt_Serch->setText(kKeywords[i++ % kKeywords.size()]);
        QCoreApplication::processEvents();
    }
}

void ClassTap(benchmark::State& state, int dishes) {
    const auto form = OpenCatalogue(dishes);
    int i = 0;
    bench::CountInstructions counter(state);
    for (auto _ : state) {
        form->lst1ClickItem(1 + i++ % 2);
        QCoreApplication::processEvents();
    }
}

// Each keystroke replaces the selected keyword with the next one, as typing over a selection
// does, so every key changes the filter.
void KeyToGrid(benchmark::State& state, int dishes, int run) {
    const auto form = OpenCatalogue(dishes);
    QWindow* window = form->windowHandle();
    if (window == nullptr || form->focusWidget() != form->edt_Serch) {
        state.SkipWithError("the keyword box has no focus");
        return;
    }
    FrameWatch watch(form.get());
    std::size_t i = 0;
    double gridFrames = 0;
    bool ok = true;
    bench::CountInstructions counter(state);
    for (auto _ : state) {
        const QString& key = kKeywords[i++ % kKeywords.size()];
        form->edt_Serch->selectAll();
        Settle();
        watch.clear();
        const Clock::time_point pressed = Clock::now();
        qt_handleKeyEvent(window, QEvent::KeyPress, 0, Qt::NoModifier, key, false, 1);
        Settle();
        std::optional<Clock::time_point> repainted;
        for (const FrameWatch::Frame& f : watch.frames()) {
            if (f.grid) {
                repainted = f.end;
                ++gridFrames;
            }
        }
        qt_handleKeyEvent(window, QEvent::KeyRelease, 0, Qt::NoModifier, key, false, 1);
        Settle();
        ok = ok && repainted && form->edt_Serch->text() == key;
        state.SetIterationTime(repainted ? Seconds(*repainted - pressed) : 0);
    }
    if (!ok) {
        state.SkipWithError("a key did not reach the box or the grid did not repaint");
        return;
    }
    gGridFrames[CaseName(kKeyToGrid, dishes)][run] =
        gridFrames / static_cast<double>(state.iterations());
}

void TapToCatalogue(benchmark::State& state, int dishes, int run) {
    gServer->setDishes(dishes);
    const std::optional<QPoint> tile = gBoard->firstTile();
    if (!tile) {
        state.SkipWithError("the board shows no tile");
        return;
    }
    QWindow* window = gBoard->window();
    double firstFrames = 0;
    bool ok = true;
    bench::CountInstructions counter(state);
    for (auto _ : state) {
        FrameWatch watch;
        std::optional<Clock::time_point> filled;
        watch.onFrame = [&](const FrameWatch::Frame& f) {
            if (f.filled && !filled) {
                filled = f.end;
                QMetaObject::invokeMethod(watch.form(), &QWidget::close, Qt::QueuedConnection);
            }
        };
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&watch] {
            if (watch.form() != nullptr) {
                watch.form()->close();
            }
        });
        deadline.start(kOpenDeadlineMs);
        SendMouse(window, *tile, QEvent::MouseButtonPress);
        const Clock::time_point released = Clock::now();
        // Returns once the catalogue, opened modally from the tap, has been closed.
        SendMouse(window, *tile, QEvent::MouseButtonRelease);
        deadline.stop();
        Settle();
        ok = ok && filled && !watch.frames().empty() && watch.strayPaints() == 0;
        if (!ok) {
            break;
        }
        firstFrames += Seconds(watch.frames().front().end - released);
        state.SetIterationTime(Seconds(*filled - released));
    }
    if (!ok) {
        state.SkipWithError("the tap opened no catalogue that filled, or it painted unwatched");
        return;
    }
    gFirstFrame[CaseName(kTapToCatalogue, dishes)][run] =
        firstFrames / static_cast<double>(state.iterations());
}

void RegisterAll() {
    for (int run = 0; run < bench::kRuns; ++run) {
        for (const int n : kSizes) {
            bench::Register(CaseName(kKeystroke, n), run, Keystroke, n);
            bench::Register(CaseName(kClassTap, n), run, ClassTap, n);
            bench::Register(CaseName(kKeyToGrid, n), run, KeyToGrid, n, run)->UseManualTime();
            bench::Register(CaseName(kTapToCatalogue, n), run, TapToCatalogue, n, run)
                ->UseManualTime();
        }
    }
}

// A figure printed beside the judged ones for what it explains, with no target of its own.
void Report(const std::string& name, const std::vector<double>& runs, bench::Format format,
            const std::string& note) {
    bench::Judge({.name = name + " (" + note + ")",
                  .ours = runs,
                  .absolute = true,
                  .reported = true,
                  .format = format});
}

std::string Dishes(int n) {
    return n == 1000 ? "1,000 dishes" : "10,000 dishes";
}

void PrintSummary(const bench::Recorder& r) {
    std::printf(
        "\nDish catalogue, %d runs each; the user's figures are wall time from the input "
        "event to the end of the frame\n",
        bench::kRuns);
    for (const int n : kSizes) {
        const std::string tap = CaseName(kTapToCatalogue, n);
        bench::Judge(
            {.name = "catalogue: tap on a board tile to the first frame with dishes, " + Dishes(n),
             .ours = r.wall(tap),
             .absolute = true,
             .bound = bench::Bound::AtMost,
             .target = kOpenTarget,
             .oursInstructions = r.instructions(tap)});
        Report(
            "catalogue: tap on a board tile to its first frame (lists still empty), " + Dishes(n),
            RunsOf(gFirstFrame, tap), bench::Duration, "the frame before the dishes arrive");
    }
    for (const int n : kSizes) {
        const std::string key = CaseName(kKeyToGrid, n);
        bench::Judge(
            {.name = "catalogue: key in the search box to the repainted grid, " + Dishes(n),
             .ours = r.wall(key),
             .absolute = true,
             .bound = bench::Bound::AtMost,
             .target = kKeyTarget,
             .oursInstructions = r.instructions(key)});
        Report("catalogue: frames that repaint the grid per key, " + Dishes(n),
               RunsOf(gGridFrames, key), bench::Plain, "the last one ends the figure above");
    }
    for (const char* what : {kKeystroke, kClassTap}) {
        bench::Judge(bench::CpuRatio(
            r,
            std::string("catalogue: ") + (what == kKeystroke ? "keyword set" : "class tap") +
                ", 10,000 / 1,000 dishes (CPU)",
            CaseName(what, kSizes[1]), CaseName(what, kSizes[0]), kGrowthTarget));
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench::UseKioskScreen();
    if (!bench::ReadFlags(argc, argv)) {
        return 1;
    }
    plat::widgets::Application app(argc, argv);
    DishServer server;
    gServer = &server;
    TAppRunClass run("/nonexistent/SYSTEM.INI");
    run.SetRunPara({"", "token", "", "app", "key", server.url()});
    AppRunClass = &run;
    gBoard = std::make_unique<TBoard>();
    RegisterAll();
    bench::RunCases(PrintSummary);
    gBoard.reset();
    AppRunClass = nullptr;
    return 0;
}
