// Reading the server's replies as the terminal does: the body's UTF-8 check (plat::decodeReply on a
// reply labelled UTF-8, which hands a valid body back without a copy), then plat::json::read into
// a document that is then freed, on device-list replies of 100, 1,000 and 10,000 devices and
// dish-list replies of 1,000 and 10,000 dishes, as the board and the dish catalogue do with every
// reply.
// Peers: RapidJSON's DOM Document::Parse (kParseDefaultFlags), nlohmann::json::parse and simdjson's
// DOM parser on the same texts; ours is judged by its throughput against each. All of them check
// UTF-8 as they read but RapidJSON, which takes any bytes by default. simdjson is given its best
// case: one parser reused for every read (its buffers are kept) and a text whose buffer has the
// padding it needs, so that it never copies the text.
//
// `bench-json --profile READER REPLY TIMES` reads one reply TIMES times and does nothing else, for
// callgrind: READER is ours, rapidjson, nlohmann or simdjson; REPLY is devices:N or dishes:N of the
// sizes above. Collect with --toggle-collect='*ProfiledReads*' to leave out building the text.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dishes.h"
#include "main.h"
#include "platform/charset.h"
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

// With room for simdjson's padding after the text, which it then reads in place.
std::string ReplyText(const Reply& r) {
    std::string text = r.subject == Subject::Devices ? DeviceReply(r.count) : DishReply(r.count);
    text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    return text;
}

enum class Reader { Ours, RapidJson, Nlohmann, Simdjson };
constexpr std::array<Reader, 4> kReaders{Reader::Ours, Reader::RapidJson, Reader::Nlohmann,
                                         Reader::Simdjson};

const char* ReaderName(Reader reader) {
    switch (reader) {
        case Reader::Ours:
            return "plat_json_read";
        case Reader::RapidJson:
            return "RapidJSON_Parse";
        case Reader::Nlohmann:
            return "nlohmann_parse";
        case Reader::Simdjson:
            return "simdjson_dom_parse";
    }
    return "";
}

// The Content-Type the kitchen server labels its replies with.
constexpr std::string_view kReplyType = "application/json; charset=utf-8";

// One read of text into a document, which is freed again; false when the reader refused it.
// Inlined into each loop, so that the loop is nothing but the read. Ours takes the text as the
// terminal takes a reply body: moved through the UTF-8 check and back, then read.
inline bool ReadOnce(Reader reader, std::string& text) {
    switch (reader) {
        case Reader::Ours: {
            const std::size_t size = text.size();
            text = plat::decodeReply(std::move(text), kReplyType);
            const std::optional<plat::json::Document> doc = plat::json::read(text);
            benchmark::DoNotOptimize(&doc);
            // A body that was not valid UTF-8 would have come back changed.
            return doc.has_value() && text.size() == size;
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
        case Reader::Simdjson: {
            static simdjson::dom::parser parser;
            simdjson::dom::element doc;
            const bool ok = parser.parse(text).get(doc) == simdjson::SUCCESS;
            benchmark::DoNotOptimize(&doc);
            return ok;
        }
    }
    return false;
}

void Read(benchmark::State& state, Reader reader, Reply reply) {
    std::string text = ReplyText(reply);
    if (!ReadOnce(reader, text)) {
        state.SkipWithError("the reader refused the reply");
        return;
    }
    bench::CountInstructions counter(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadOnce(reader, text));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

std::string CaseName(Reader reader, const Reply& reply) {
    return std::string(ReaderName(reader)) + "/" + ReplyName(reply);
}

// Run by run, MB/s of one reader on one reply.
std::vector<double> Throughputs(const bench::Recorder& r, Reader reader, const Reply& reply,
                                std::size_t bytes) {
    std::vector<double> mbs = r.cpu(CaseName(reader, reply));
    for (double& s : mbs) {
        s = static_cast<double>(bytes) / 1e6 / s;
    }
    return mbs;
}

struct Peer {
    Reader reader;
    const char* name;
    double target;  // ours / peer in MB/s, at least
};
constexpr std::array<Peer, 3> kPeers{{{Reader::RapidJson, "RapidJSON", 0.7},
                                      {Reader::Nlohmann, "nlohmann", 3},
                                      {Reader::Simdjson, "simdjson", 0.7}}};

void PrintSummary(const bench::Recorder& r) {
    std::printf("\nReading replies, %d runs each, CPU time; ours against each peer run by run\n",
                bench::kRuns);
    for (const Reply& reply : kReplies) {
        const std::size_t bytes = ReplyText(reply).size();
        const std::vector<double> ours = Throughputs(r, Reader::Ours, reply, bytes);
        const std::string oursCase = CaseName(Reader::Ours, reply);
        for (const Peer& peer : kPeers) {
            const std::string peerCase = CaseName(peer.reader, reply);
            bench::Judge({.name = "JSON read " + ReplyName(reply) + " (" + std::to_string(bytes) +
                                  " bytes): ours / " + peer.name + " MB/s",
                          .ours = ours,
                          .peer = Throughputs(r, peer.reader, reply, bytes),
                          .format = bench::MegabytesPerSecond,
                          .bound = bench::Bound::AtLeast,
                          .target = peer.target,
                          .oursInstructions = r.instructions(oursCase),
                          .peerInstructions = r.instructions(peerCase)});
        }
    }
}

// Kept out of line so that callgrind can collect this function alone.
[[gnu::noinline]] bool ProfiledReads(Reader reader, std::string& text, int times) {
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
                                           : reader == Reader::Nlohmann  ? "nlohmann"
                                                                         : "simdjson";
        if (shortName != readerName) {
            continue;
        }
        for (const Reply& reply : kReplies) {
            if (ReplyName(reply) == replyName) {
                std::string text = ReplyText(reply);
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
                 "usage: bench-json --profile ours|rapidjson|nlohmann|simdjson devices:N|dishes:N "
                 "TIMES\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--profile") {
        return Profile(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (!bench::ReadFlags(argc, argv)) {
        return 1;
    }
    // Round by round, and within a round grouped by reply, so that the readers of one text run
    // side by side.
    for (int run = 0; run < bench::kRuns; ++run) {
        for (const Reply& reply : kReplies) {
            for (const Reader reader : kReaders) {
                bench::Register(CaseName(reader, reply), run, Read, reader, reply);
            }
        }
    }
    bench::RunCases(PrintSummary);
    return 0;
}
