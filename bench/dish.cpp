// The dish catalogue's filters on catalogues of 1,000 and 10,000 dishes: a keystroke in the keyword
// box and a tap on a class, each measured with the list's own re-layout that follows it. The
// catalogue loads its dishes through the real request from a loopback server.
// Peer: the same operation on the 1,000-dish catalogue; linear growth is a ratio of 10.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoreApplication>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "platform/widgets/application.h"
#include "server/uVar.h"
#include "summary.h"
#include "ui/uDish.h"

namespace {

constexpr std::array<int, 2> kSizes{1000, 10000};
constexpr int kClasses = 6;
constexpr int kSubClassesPerClass = 3;
// Names repeat with a number, so a keyword like "鱼" matches about one dish in four.
constexpr std::array<const char*, 8> kNames{"清蒸鲈鱼", "宫保鸡丁", "麻婆豆腐", "酸菜鱼",
                                            "回锅肉",   "水煮牛肉", "红烧鱼块", "地三鲜"};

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

// A loopback server that answers every request with the dish list of the current size.
class DishServer final {
public:
    DishServer() {
        server_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(reply_, "application/json; charset=utf-8");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~DishServer() {
        server_.stop();
        thread_.join();
    }
    void setReply(std::string reply) { reply_ = std::move(reply); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    httplib::Server server_;
    std::string reply_;
    int port_ = 0;
    std::thread thread_;
};

DishServer* gServer = nullptr;

// A catalogue shown full screen with the given number of dishes loaded.
std::unique_ptr<TFormDish> OpenCatalogue(int dishes) {
    gServer->setReply(DishReply(dishes));
    auto form = std::make_unique<TFormDish>();
    form->devicecode = QStringLiteral("101");
    form->DeviceName = QStringLiteral("保温台101");
    form->show();
    form->tmr2->stop();
    form->showList();
    QCoreApplication::processEvents();
    return form;
}

std::string CaseName(const char* what, int dishes) {
    return std::string(what) + "/dishes:" + std::to_string(dishes);
}

const char* const kKeystroke = "Keystroke";
const char* const kClassTap = "ClassTap";

void Keystroke(benchmark::State& state, int dishes) {
    const auto form = OpenCatalogue(dishes);
    const std::array<QString, 2> keywords{QStringLiteral("鱼"), QStringLiteral("鸡")};
    int i = 0;
    for (auto _ : state) {
        form->edt_Serch->setText(keywords[static_cast<std::size_t>(i++ % 2)]);
        QCoreApplication::processEvents();
    }
}

void ClassTap(benchmark::State& state, int dishes) {
    const auto form = OpenCatalogue(dishes);
    int i = 0;
    for (auto _ : state) {
        form->lst1ClickItem(1 + i++ % 2);
        QCoreApplication::processEvents();
    }
}

void PrintSummary(const bench::Recorder& r) {
    std::printf(
        "\nDish catalogue filters, fastest CPU time of %d runs; peer: the 1,000-dish case\n",
        bench::kRepetitions);
    for (const char* what : {kKeystroke, kClassTap}) {
        for (const int n : kSizes) {
            bench::PrintPer(r, CaseName(what, n), 1, "operation");
        }
    }
    for (const char* what : {kKeystroke, kClassTap}) {
        bench::PrintRatio(std::string(what) + ": 10,000 / 1,000 dishes",
                          r.seconds(CaseName(what, kSizes[1])),
                          r.seconds(CaseName(what, kSizes[0])), 12);
    }
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" DOVREL_BENCH_SCREEN_CONFIG, 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    plat::widgets::Application app(argc, argv);
    DishServer server;
    gServer = &server;
    TAppRunClass run("/nonexistent/SYSTEM.INI");
    run.SetRunPara({"", "token", "", "app", "key", server.url()});
    AppRunClass = &run;
    for (const int n : kSizes) {
        bench::Fastest(benchmark::RegisterBenchmark(CaseName(kKeystroke, n).c_str(), Keystroke, n));
        bench::Fastest(benchmark::RegisterBenchmark(CaseName(kClassTap, n).c_str(), ClassTap, n));
    }
    bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    PrintSummary(recorder);
    AppRunClass = nullptr;
    benchmark::Shutdown();
    return 0;
}
