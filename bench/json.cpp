// Reading the server's replies: plat::json::read on device-list replies of 100, 1,000 and 10,000
// devices and dish-list replies of 1,000 and 10,000 dishes, each read into a document that is then
// freed, as the board and the dish catalogue do with every reply.
// Peers: RapidJSON's DOM Document::Parse (kParseDefaultFlags) and nlohmann::json::parse on the same
// texts; ours is judged by its throughput against each.
//
// `bench-json --profile READER REPLY TIMES` reads one reply TIMES times and does nothing else, for
// callgrind: READER is ours, rapidjson or nlohmann; REPLY is devices:N or dishes:N of the sizes
// above. Collect with --toggle-collect='*ProfiledReads*' to leave out building the text.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dishes.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "summary.h"

namespace {

using plat::json::Value;

enum class Subject { Devices, Dishes };

struct Reply {
    Subject subject;
    int count;
};
constexpr std::array<Reply, 5> kReplies{{{Subject::Devices, 100},
                                         {Subject::Devices, 1000},
                                         {Subject::Devices, 10000},
                                         {Subject::Dishes, 1000},
                                         {Subject::Dishes, 10000}}};

std::string ReplyName(const Reply& r) {
    return std::string(r.subject == Subject::Devices ? "devices:" : "dishes:") +
           std::to_string(r.count);
}

using bench::Dish;
using bench::kDishes;

Value Text(std::string s) {
    return Value(std::move(s));
}

// A price as the till prints it, "28.00".
Value PriceText(double price) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", price);
    return Value(std::string(buf));
}

std::string Envelope(Value privateResponse) {
    return plat::json::write(
        Value::object()
            .set("public_response", Value::object().set("code", Text("9000")).set("msg", Text("")))
            .set("private_response", std::move(privateResponse)));
}

// The device list as the kitchen server writes it: stations of 50 devices (5 on the smallest
// board); a device without a dish has empty dish fields and a null price, and one that has not
// reported its make count a null one.
std::string DeviceReply(int devices) {
    const int perStation = devices >= 1000 ? 50 : 5;
    Value groups = Value::array();
    for (int g = 0; g * perStation < devices; ++g) {
        Value list = Value::array();
        for (int d = 0; d < perStation && g * perStation + d < devices; ++d) {
            const int i = g * perStation + d;
            const std::string code = std::to_string(101 + i);
            const bool dish = i % 9 != 0;
            const Dish& shown = kDishes[static_cast<std::size_t>(i) % kDishes.size()];
            list.push(Value::object()
                          .set("devicecode", Text(code))
                          .set("devicename", Text("保温台" + code))
                          .set("devicestate", Text(i % 3 != 0 ? "1" : "0"))
                          .set("dishcode", Text(dish ? std::to_string(3001 + i % 13) : ""))
                          .set("dishname", Text(dish ? shown.name : ""))
                          .set("dishprice", dish ? PriceText(shown.price) : Value())
                          .set("makecount", i % 17 == 0 ? Value() : Value(i % 7 + 1))
                          .set("inventorycount", Value(i % 11 + 2)));
        }
        const std::string station = std::to_string(g + 1);
        groups.push(Value::object()
                        .set("groupcode", Text("G" + station))
                        .set("groupname", Text("热菜档" + station))
                        .set("devices_list", std::move(list)));
    }
    return Envelope(Value::object().set("group_list", std::move(groups)));
}

// The dish catalogue: six classes of three subclasses each; prices as price texts, every fourth
// as a number (as some servers send them), and "时价" for a dish sold at the market price.
std::string DishReply(int dishes) {
    constexpr int kClasses = 6;
    constexpr int kSubClassesPerClass = 3;
    Value classes = Value::array();
    Value subClasses = Value::array();
    for (int c = 0; c < kClasses; ++c) {
        classes.push(Value::object()
                         .set("dishclassname", Text("类别" + std::to_string(c)))
                         .set("dishclasscode", Text(std::to_string(c))));
        for (int s = 0; s < kSubClassesPerClass; ++s) {
            subClasses.push(Value::object()
                                .set("dishsubclassname", Text("小类" + std::to_string(c * 10 + s)))
                                .set("dishclasscode", Text(std::to_string(c)))
                                .set("dishsubclasscode", Text(std::to_string(c * 10 + s))));
        }
    }
    Value list = Value::array();
    for (int d = 0; d < dishes; ++d) {
        const int c = d % kClasses;
        const int s = c * 10 + (d / kClasses) % kSubClassesPerClass;
        const Dish& dish = kDishes[static_cast<std::size_t>(d) % kDishes.size()];
        Value price = d % 4 == 3    ? Value(dish.price + d % 40)
                      : d % 50 == 7 ? Text("时价")
                                    : PriceText(dish.price + d % 40);
        list.push(Value::object()
                      .set("dishname", Text(dish.name + std::to_string(d)))
                      .set("dishcode", Text(std::to_string(3000 + d)))
                      .set("dishsubclasscode", Text(std::to_string(s)))
                      .set("dishclasscode", Text(std::to_string(c)))
                      .set("dishprice", std::move(price)));
    }
    return Envelope(Value::object()
                        .set("dishclasscount", Value(kClasses))
                        .set("dishclasslist", std::move(classes))
                        .set("dishsubclasscount", Value(kClasses * kSubClassesPerClass))
                        .set("dishsubclasslist", std::move(subClasses))
                        .set("dishcount", Value(dishes))
                        .set("dishlist", std::move(list)));
}

std::string ReplyText(const Reply& r) {
    return r.subject == Subject::Devices ? DeviceReply(r.count) : DishReply(r.count);
}

enum class Reader { Ours, RapidJson, Nlohmann };
constexpr std::array<Reader, 3> kReaders{Reader::Ours, Reader::RapidJson, Reader::Nlohmann};

const char* ReaderName(Reader reader) {
    switch (reader) {
        case Reader::Ours:
            return "plat_json_read";
        case Reader::RapidJson:
            return "RapidJSON_Parse";
        case Reader::Nlohmann:
            return "nlohmann_parse";
    }
    return "";
}

// One read of text into a document, which is freed again; false when the reader refused it.
// Inlined into each loop, so that the loop is nothing but the read.
inline bool ReadOnce(Reader reader, const std::string& text) {
    switch (reader) {
        case Reader::Ours: {
            const std::optional<Value> doc = plat::json::read(text);
            benchmark::DoNotOptimize(&doc);
            return doc.has_value();
        }
        case Reader::RapidJson: {
            rapidjson::Document doc;
            doc.Parse<rapidjson::kParseDefaultFlags>(text.data(), text.size());
            benchmark::DoNotOptimize(&doc);
            return !doc.HasParseError();
        }
        case Reader::Nlohmann: {
            const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
            benchmark::DoNotOptimize(&doc);
            return !doc.is_discarded();
        }
    }
    return false;
}

void Read(benchmark::State& state, Reader reader, Reply reply) {
    const std::string text = ReplyText(reply);
    if (!ReadOnce(reader, text)) {
        state.SkipWithError("the reader refused the reply");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadOnce(reader, text));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

std::string CaseName(Reader reader, const Reply& reply) {
    return std::string(ReaderName(reader)) + "/" + ReplyName(reply);
}

std::optional<double> MegabytesPerSecond(const bench::Recorder& r, Reader reader,
                                         const Reply& reply, std::size_t bytes) {
    const std::optional<double> s = r.seconds(CaseName(reader, reply));
    return s && *s > 0 ? std::optional<double>(static_cast<double>(bytes) / 1e6 / *s)
                       : std::nullopt;
}

std::string Throughput(std::optional<double> mbs) {
    if (!mbs) {
        return "n/a";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f MB/s", *mbs);
    return buf;
}

// PrintRatio for a lower bound on throughput: ours / peer in MB/s, at least target.
void PrintThroughputRatio(const std::string& label, std::optional<double> ours,
                          std::optional<double> peer, double target) {
    const std::optional<double> ratio =
        ours && peer && *peer > 0 ? std::optional<double>(*ours / *peer) : std::nullopt;
    bench::Judge(label, Throughput(ours), Throughput(peer), ratio, bench::Bound::AtLeast, target);
}

void PrintSummary(const bench::Recorder& r) {
    std::printf(
        "\nReading replies, fastest CPU time of %d runs; peers: RapidJSON Document::Parse and "
        "nlohmann::json::parse\n",
        bench::kRepetitions);
    std::printf("  %-18s %10s %14s %14s %14s\n", "reply", "bytes", ReaderName(Reader::Ours),
                ReaderName(Reader::RapidJson), ReaderName(Reader::Nlohmann));
    for (const Reply& reply : kReplies) {
        const std::size_t bytes = ReplyText(reply).size();
        std::printf("  %-18s %10zu", ReplyName(reply).c_str(), bytes);
        for (const Reader reader : kReaders) {
            std::printf(" %14s", Throughput(MegabytesPerSecond(r, reader, reply, bytes)).c_str());
        }
        std::printf("\n");
    }
    for (const Reply& reply : kReplies) {
        const std::size_t bytes = ReplyText(reply).size();
        const std::optional<double> ours = MegabytesPerSecond(r, Reader::Ours, reply, bytes);
        PrintThroughputRatio("JSON read " + ReplyName(reply) + ": ours / RapidJSON MB/s", ours,
                             MegabytesPerSecond(r, Reader::RapidJson, reply, bytes), 0.7);
        PrintThroughputRatio("JSON read " + ReplyName(reply) + ": ours / nlohmann MB/s", ours,
                             MegabytesPerSecond(r, Reader::Nlohmann, reply, bytes), 3);
    }
}

// Kept out of line so that callgrind can collect this function alone.
[[gnu::noinline]] bool ProfiledReads(Reader reader, const std::string& text, int times) {
    bool ok = true;
    for (int i = 0; i < times; ++i) {
        ok = ReadOnce(reader, text) && ok;
    }
    return ok;
}

int Profile(std::string_view readerName, std::string_view replyName, int times) {
    for (const Reader reader : kReaders) {
        const std::string_view shortName = reader == Reader::Ours        ? "ours"
                                           : reader == Reader::RapidJson ? "rapidjson"
                                                                         : "nlohmann";
        if (shortName != readerName) {
            continue;
        }
        for (const Reply& reply : kReplies) {
            if (ReplyName(reply) == replyName) {
                const std::string text = ReplyText(reply);
                if (!ProfiledReads(reader, text, times)) {
                    std::fprintf(stderr, "the reader refused the reply\n");
                    return 1;
                }
                std::printf("%d reads of %zu bytes\n", times, text.size());
                return 0;
            }
        }
    }
    std::fprintf(stderr,
                 "usage: bench-json --profile ours|rapidjson|nlohmann devices:N|dishes:N "
                 "TIMES\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--profile") {
        return Profile(argv[2], argv[3], std::atoi(argv[4]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Grouped by reply, so that the three readers of one text run side by side.
    for (const Reply& reply : kReplies) {
        for (const Reader reader : kReaders) {
            bench::Fastest(
                benchmark::RegisterBenchmark(CaseName(reader, reply).c_str(), Read, reader, reply));
        }
    }
    bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    PrintSummary(recorder);
    benchmark::Shutdown();
    return 0;
}
