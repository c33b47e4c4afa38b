// The board refresh without the network: TFmMain::ShowDeviceList on its own and followed by
// RangGroup, on boards of 100, 1,000 and 10,000 devices, with a reply that changes nothing and
// with two replies that differ in every device field taken in turn.
// Peer: one RapidJSON DOM parse (kParseDefaultFlags) of the same reply text.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dishes.h"
#include "main.h"
#include "platform/widgets/application.h"
#include "summary.h"
#include "ui/uGroup.h"
#include "ui/uMain.h"

namespace {

struct BoardSize {
    int devices;
    int stations;
};
constexpr std::array<BoardSize, 3> kSizes{{{100, 20}, {1000, 100}, {10000, 200}}};

using bench::kDishes;

std::string PriceText(double price) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", price);
    return buf;
}

// The device-list reply of a board; variant 0 or 1. The two variants differ in every device
// field but the code, which is how the board tells a changed device from a new one.
std::string BoardReply(const BoardSize& size, int variant) {
    const int perStation = size.devices / size.stations;
    std::string out =
        R"({"public_response":{"code":"9000","msg":""},"private_response":{"group_list":[)";
    for (int g = 0; g < size.stations; ++g) {
        const std::string group = std::to_string(g + 1);
        out += g > 0 ? "," : "";
        out += R"({"groupcode":"G)" + group + R"(","groupname":"热菜档)" + group +
               R"(","devices_list":[)";
        for (int d = 0; d < perStation; ++d) {
            const int i = g * perStation + d;
            const std::size_t dish = static_cast<std::size_t>(i + 5 * variant) % kDishes.size();
            const std::string code = std::to_string(101 + i);
            const bool online = (i % 3 != 0) != (variant == 1);
            // Never null in both variants, so the price changes too.
            const bool noPrice = i % 9 == (variant == 0 ? 0 : 4);
            out += d > 0 ? "," : "";
            out += R"({"devicecode":")" + code + R"(","devicename":"保温台)" + code +
                   (variant == 0 ? "" : "号") + R"(","devicestate":")" + (online ? "1" : "0") +
                   R"(","dishcode":")" + std::to_string(3001 + dish) + R"(","dishname":")" +
                   kDishes[dish].name + R"(","dishprice":)" +
                   (noPrice ? "null" : PriceText(kDishes[dish].price)) + R"(,"makecount":)" +
                   std::to_string(i % 7 + 1 + variant) + R"(,"inventorycount":)" +
                   std::to_string(i % 11 + 2 + variant) + "}";
        }
        out += "]}";
    }
    out += "]}}";
    return out;
}

// Lets deferred deletions, layouts and paints run, as the outer event loop would.
void Settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Stops the board's show handler: it would ask the server for the list.
class TNoShowHandler final : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Show; }
};

// One board on screen with its two replies. It is shown, not merely created, so that lists lay
// out and paint as on the kiosk.
class TBoard final {
public:
    explicit TBoard(const BoardSize& size)
        : size_(size), replies_{BoardReply(size, 0), BoardReply(size, 1)} {
        form_ = std::make_unique<TFmMain>();
        FmMain = form_.get();
        // The timers would fire during RangGroup's event pumps and skew the figures.
        form_->tmr1->stop();
        form_->tmr2->stop();
        TNoShowHandler filter;
        form_->installEventFilter(&filter);
        form_->show();
        form_->removeEventFilter(&filter);
        Settle();
        // What the show handler does, with the reply in place of the request.
        form_->sbcClient->resize(0, form_->sbClient->height());
        ok_ = load(0) && form_->width() == 1280 && form_->height() == 800 &&
              static_cast<int>(form_->Fchildlist.size()) == size.stations &&
              tiles() == size.devices;
        form_->RangGroup();
        Settle();
    }

    const BoardSize& size() const { return size_; }
    bool ok() const { return ok_; }
    int shown() const { return shown_; }
    TFmMain& form() { return *form_; }

    int tiles() const {
        int n = 0;
        for (const auto& panel : form_->Fchildlist) {
            n += panel->Tiles()->count();
        }
        return n;
    }

    bool load(int variant) {
        shown_ = variant;
        return form_->ShowDeviceList(replies_[static_cast<std::size_t>(variant)]);
    }

private:
    BoardSize size_;
    std::array<std::string, 2> replies_;
    std::unique_ptr<TFmMain> form_;
    int shown_ = -1;
    bool ok_ = false;
};

// Benchmarks run grouped by size, so each size's board is made once.
std::unique_ptr<TBoard> gBoard;

TBoard& BoardOf(const BoardSize& size) {
    if (!gBoard || gBoard->size().devices != size.devices) {
        // The old board goes first: two 10,000-device boards need not live side by side.
        gBoard.reset();
        Settle();
        gBoard = std::make_unique<TBoard>(size);
    }
    return *gBoard;
}

enum class Change { None, Every };

void Refresh(benchmark::State& state, BoardSize size, Change change, bool layout) {
    TBoard& board = BoardOf(size);
    if (!board.ok()) {
        state.SkipWithError("the board did not take the warm-up reply");
        return;
    }
    bool ok = board.load(0);
    if (layout) {
        board.form().RangGroup();
    }
    Settle();
    bench::CountInstructions counter(state);
    for (auto _ : state) {
        ok = board.load(change == Change::None ? 0 : 1 - board.shown()) && ok;
        if (layout) {
            board.form().RangGroup();
        }
    }
    Settle();
    if (!ok) {
        state.SkipWithError("ShowDeviceList refused a reply");
    }
    state.SetItemsProcessed(state.iterations() * size.devices);
}

void Parse(benchmark::State& state, BoardSize size) {
    const std::string text = BoardReply(size, 0);
    if (rapidjson::Document().Parse(text.data(), text.size()).HasParseError()) {
        state.SkipWithError("the reply is no JSON to RapidJSON");
        return;
    }
    bench::CountInstructions counter(state);
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseDefaultFlags>(text.data(), text.size());
        benchmark::DoNotOptimize(doc.HasParseError());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * size.devices);
}

const char* const kParse = "RapidJSON_Parse";
const char* const kShow = "ShowDeviceList";
const char* const kShowRang = "ShowDeviceList+RangGroup";
const char* const kNoChange = "no_change";
const char* const kEveryField = "every_field_changed";

std::string CaseName(const char* what, int devices) {
    return std::string(what) + "/devices:" + std::to_string(devices);
}

std::string CaseName(const char* what, const char* variant, int devices) {
    return CaseName((std::string(what) + "/" + variant).c_str(), devices);
}

// A case as the summary table names it: "board no-change refresh", "board every-field refresh
// + layout".
std::string FigureName(const char* what, const char* variant) {
    return std::string("board ") +
           (std::string_view(variant) == kNoChange ? "no-change" : "every-field") + " refresh" +
           (std::string_view(what) == kShowRang ? " + layout" : "");
}

// Round by round; within a round the cases of one board size run side by side.
void RegisterAll() {
    for (int run = 0; run < bench::kRuns; ++run) {
        for (const BoardSize& size : kSizes) {
            const int n = size.devices;
            bench::Register(CaseName(kParse, n), run, Parse, size);
            for (const bool layout : {false, true}) {
                const char* what = layout ? kShowRang : kShow;
                bench::Register(CaseName(what, kNoChange, n), run, Refresh, size, Change::None,
                                layout);
                bench::Register(CaseName(what, kEveryField, n), run, Refresh, size, Change::Every,
                                layout);
            }
        }
    }
}

// The judged figures, each a row of the run's summary table: how a refresh grows from 1,000 to
// 10,000 devices (10 would be linear), and the no-change refresh against parsing its reply.
void PrintSummary(const bench::Recorder& r) {
    std::printf("\nBoard refresh, %d runs each, CPU time; peer: RapidJSON Document::Parse\n",
                bench::kRuns);
    const int big = kSizes[2].devices;
    const int mid = kSizes[1].devices;
    for (const char* what : {kShow, kShowRang}) {
        for (const char* variant : {kNoChange, kEveryField}) {
            bench::Judge(bench::CpuRatio(r, FigureName(what, variant) + " 10,000 / 1,000 devices",
                                         CaseName(what, variant, big), CaseName(what, variant, mid),
                                         12));
        }
    }
    bench::Judge(bench::CpuRatio(r,
                                 FigureName(kShow, kNoChange) + " 10,000 devices / RapidJSON parse",
                                 CaseName(kShow, kNoChange, big), CaseName(kParse, big), 4));
}

}  // namespace

int main(int argc, char** argv) {
    bench::UseKioskScreen();
    if (!bench::ReadFlags(argc, argv)) {
        return 1;
    }
    plat::widgets::Application app(argc, argv);
    RegisterAll();
    bench::RunCases([](const bench::Recorder& r) {
        gBoard.reset();
        Settle();
        PrintSummary(r);
    });
    return 0;
}
