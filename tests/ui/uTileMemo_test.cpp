// The tile memo must be invisible: a panel refreshed through it and one whose memo is dropped
// before every refresh must show the same tiles after every refresh of the same replies.

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/widgets/list_entries.h"
#include "ui/uGroup.h"

namespace {

using plat::widgets::ListEntryModel;

// Draws from a seeded engine by modulo, so a seed gives the same replies with every standard
// library.
class TDraw {
public:
    explicit TDraw(std::uint32_t seed) : engine_(seed) {}
    std::size_t below(std::size_t n) { return engine_() % n; }
    bool chance(std::size_t percent) { return below(100) < percent; }
    template <typename T, std::size_t N>
    const T& of(const T (&items)[N]) {
        return items[below(N)];
    }

private:
    std::mt19937 engine_;
};

// A device as its members: name and JSON fragment, in the order the reply gives them.
using TDevice = std::vector<std::pair<std::string, std::string>>;

const char* const kMembers[] = {"devicecode", "devicename", "devicestate", "dishcode",
                                "dishname",   "dishprice",  "makecount",   "inventorycount"};

// Few values a member, so that refreshes often repeat a text and duplicate a code. Codes mix valid
// ones with texts and numbers below 1; every member takes null, numbers and other kinds.
const char* const kCodes[] = {
    R"("1")",  R"("2")",  R"("3")", R"("4")",   R"("5")",
    R"("01")", R"("+3")", "6",      "7.0",      R"("0")",
    R"("-2")", R"("")",   "null",   R"("abc")", R"("99999999999999999999")"};
const char* const kNames[] = {R"("一号保温柜")", R"("二号机")", R"("")", "null", "12", R"("A")"};
const char* const kStates[] = {R"("1")", R"("0")", "1", "0", R"("")", R"("x")", "null", "true"};
const char* const kDishCodes[] = {R"("C01")", R"("D9")", "3001", "null", R"("")"};
const char* const kDishNames[] = {R"("宫保鸡丁")", R"("水煮鱼")", "null", R"("")", "[1,2]"};
const char* const kPrices[] = {R"("18.00")", "12.5", "0",   "null", R"("null")", R"("")",
                               "3.25",       "18",   "1e2", "-0.0", "0.1"};
const char* const kCounts[] = {R"("3")", "4", "null", R"("0")", "0", "2.5", R"("null")"};
const char* const kInventories[] = {R"("7")", R"("8")", "11",    "12",
                                    "null",   R"("")",  "false", "{\"a\":1}"};

const char* const* const kValues[] = {kCodes,     kNames,  kStates, kDishCodes,
                                      kDishNames, kPrices, kCounts, kInventories};
const std::size_t kValueCounts[] = {
    std::size(kCodes),     std::size(kNames),  std::size(kStates), std::size(kDishCodes),
    std::size(kDishNames), std::size(kPrices), std::size(kCounts), std::size(kInventories)};

std::string DrawValue(TDraw& draw, std::size_t member) {
    return kValues[member][draw.below(kValueCounts[member])];
}

TDevice DrawDevice(TDraw& draw) {
    TDevice device;
    for (std::size_t m = 0; m < std::size(kMembers); ++m) {
        device.emplace_back(kMembers[m], DrawValue(draw, m));
    }
    if (draw.chance(15)) {
        std::swap(device[draw.below(device.size())], device[draw.below(device.size())]);
    }
    if (draw.chance(5)) {
        device.emplace_back("extra", R"("x")");
    }
    return device;
}

// Changes a device's member or drops it; a device without one of its members raises.
void Mutate(TDraw& draw, TDevice& device) {
    const std::size_t at = draw.below(device.size());
    if (draw.chance(4)) {
        device.erase(device.begin() + static_cast<std::ptrdiff_t>(at));
        return;
    }
    if (draw.chance(4)) {
        // The first of a name counts: a later duplicate changes nothing.
        device.emplace_back(device[at].first, R"("later")");
        return;
    }
    for (std::size_t m = 0; m < std::size(kMembers); ++m) {
        if (device[at].first == kMembers[m]) {
            device[at].second = DrawValue(draw, m);
        }
    }
}

std::string Json(const std::vector<TDevice>& devices) {
    std::string out = "[";
    for (const TDevice& device : devices) {
        out += out.size() > 1 ? ",{" : "{";
        for (std::size_t i = 0; i < device.size(); ++i) {
            out += (i > 0 ? ",\"" : "\"") + device[i].first + "\":" + device[i].second;
        }
        out += "}";
    }
    return out + "]";
}

// The next reply: mostly the last one again or with a few changes, now and then one that is no
// list or no JSON at all.
std::string NextReply(TDraw& draw, std::vector<TDevice>& devices) {
    const std::size_t what = draw.below(100);
    if (what < 25) {
        return Json(devices);
    }
    if (what < 29) {
        const char* const odd[] = {
            "[]", "null", "42", R"({"a":1})", R"([{"devicecode":"1")", "[{]", "[null]", R"(["7"])"};
        return draw.of(odd);
    }
    if (what < 33 || devices.empty()) {
        devices.clear();
        for (std::size_t n = draw.below(8); n > 0; --n) {
            devices.push_back(DrawDevice(draw));
        }
        return Json(devices);
    }
    for (std::size_t n = 1 + draw.below(3); n > 0; --n) {
        const std::size_t op = draw.below(100);
        const std::size_t at = draw.below(devices.size());
        if (op < 50) {
            Mutate(draw, devices[at]);
        } else if (op < 65) {
            devices.insert(
                devices.begin() + static_cast<std::ptrdiff_t>(draw.below(devices.size() + 1)),
                DrawDevice(draw));
        } else if (op < 75 && devices.size() > 1) {
            devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (op < 85) {
            std::swap(devices[at], devices[draw.below(devices.size())]);
        } else {
            // Another device with the same code.
            TDevice twin = DrawDevice(draw);
            twin[0] = devices[at][0];
            devices.push_back(twin);
        }
    }
    return Json(devices);
}

// Between refreshes something else may write to the tiles; both panels get the same edit.
void EditTiles(std::size_t op, std::size_t at, ListEntryModel& tiles) {
    const int row = tiles.count() == 0 ? 0 : static_cast<int>(at % tiles.count());
    switch (op) {
        case 0:
            tiles.setDetail(row, static_cast<int>(at % 7), QStringLiteral("edited"));
            break;
        case 1:
            tiles.remove(row);
            break;
        case 2: {
            plat::widgets::ListEntry entry;
            entry.caption = QStringLiteral("3");
            tiles.insert(row, entry);
            break;
        }
        case 3:
            tiles.setCaption(row, QStringLiteral("2"));
            break;
        case 4:
            tiles.setItemType(row, plat::widgets::ItemType::Item2);
            break;
        default:
            tiles.clear();
            break;
    }
}

// Every entry in order, each field by name, for comparing and for showing a difference.
std::string Tiles(const TFraGroup& panel) {
    const ListEntryModel& tiles = *panel.lst1->entries();
    std::string out;
    for (int row = 0; row < tiles.count(); ++row) {
        const plat::widgets::ListEntry& e = tiles.entry(row);
        out += "[" + std::to_string(row) + "] caption=" + e.caption.toStdString();
        for (std::size_t d = 0; d < e.detail.size(); ++d) {
            out += (d == 0 ? " Detail=" : " Detail" + std::to_string(d) + "=") +
                   e.detail[d].toStdString();
        }
        out += " type=" + std::to_string(static_cast<int>(e.itemType)) +
               " visible=" + std::to_string(e.visible) + " size=" + std::to_string(e.size) + "\n";
    }
    return out;
}

// Refreshes the panel; what it raised, if it did.
std::optional<std::string> Refresh(TFraGroup& panel, const std::string& reply) {
    try {
        panel.updateGroup(QStringLiteral("G1"), QStringLiteral("热菜区"), reply);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

TEST(TileMemo, RefreshesGiveTheSameTilesAsWithoutIt) {
    constexpr std::uint32_t kSeeds = 300;
    constexpr int kSteps = 14;
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
        TDraw draw(seed);
        TFraGroup remembering;
        TFraGroup forgetting;
        std::vector<TDevice> devices;
        for (int step = 0; step < kSteps; ++step) {
            const std::string reply = NextReply(draw, devices);
            if (draw.chance(10)) {
                const std::size_t op = draw.below(6);
                const std::size_t at = draw.below(16);
                EditTiles(op, at, *remembering.lst1->entries());
                EditTiles(op, at, *forgetting.lst1->entries());
            }
            const std::optional<std::string> raisedWith = Refresh(remembering, reply);
            forgetting.DropTileMemo();
            const std::optional<std::string> raisedWithout = Refresh(forgetting, reply);
            const std::string with = Tiles(remembering);
            const std::string without = Tiles(forgetting);
            if (with != without || raisedWith.has_value() != raisedWithout.has_value()) {
                ADD_FAILURE() << "seed " << seed << ", step " << step << "\nreply: " << reply
                              << "\nraised with the memo: " << raisedWith.value_or("no")
                              << ", without: " << raisedWithout.value_or("no")
                              << "\nwith the memo:\n"
                              << with << "without:\n"
                              << without;
                break;
            }
        }
    }
}

}  // namespace
