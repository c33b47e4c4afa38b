#include "server/uReplies.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/charset.h"
#include "platform/http.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/log.h"
#include "server/uMethods.h"

namespace {

using plat::json::Document;
using plat::json::Kind;
using plat::json::Node;
using plat::json::Value;

// The registry's re-decoding through the ANSI code page. With UTF-8 as that code page, the
// round trip only replaces byte sequences that are no valid UTF-8.
std::string ThroughAnsiCodePage(const std::string& s) {
    return plat::decodeUtf8(s);
}

// Strings are taken from the parsed value directly, without the copy that text() makes.
std::string Text(const Node& member) {
    const Value& v = member.value();
    return v.kind() == Kind::String ? std::string(v.string()) : member.text();
}

// A count as the server sends it: a decimal integer with an optional sign, anything else 0.
int Count(const Node& member) {
    const std::string text = member.text();
    std::string_view digits = text;
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') {
        digits.remove_prefix(1);
    }
    int value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    return error == std::errc() && stop == end ? value : 0;
}

// Reads as many entries of the list at listKey as the member at countKey says, in order; an entry
// that cannot be read raises, after the ones before it have been added.
template <typename TItem, typename TRead>
void ReadCounted(const Node& reply, std::string_view countKey, std::string_view listKey,
                 std::vector<TItem>& out, TRead read) {
    const int count = Count(reply[countKey]);
    for (int i = 0; i < count; ++i) {
        try {
            out.push_back(read(reply[listKey].at(static_cast<std::size_t>(i))));
        } catch (const std::exception& e) {
            // The log names the entry.
            throw plat::JsonError(std::string(listKey) + " entry " + std::to_string(i + 1) +
                                  " of " + std::to_string(count) + ": " + e.what());
        }
    }
}

void ReadDeviceRecords(const Node& root, std::vector<TgroupItem>& groups,
                       std::vector<TdeviceItem>& devices);

// Only the low 32 bits are kept.
std::int32_t Low32(const Node& member) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(member.integer()));
}

}  // namespace

bool ReadDevices(const std::string& sReply, std::vector<TgroupItem>& groups,
                 std::vector<TdeviceItem>& devices) {
    const std::optional<Document> doc = plat::json::read(ThroughAnsiCodePage(sReply));
    if (!ReplyAccepted(kDevicesMethod, sReply, doc)) {
        return false;
    }
    try {
        ReadDeviceRecords(Node(&*doc), groups, devices);
    } catch (const std::exception& e) {
        CallLog().Unreadable(kDevicesMethod, e.what());
        throw;
    }
    CallLog().Succeeded(kDevicesMethod);
    return true;
}

namespace {

void ReadDeviceRecords(const Node& root, std::vector<TgroupItem>& groups,
                       std::vector<TdeviceItem>& devices) {
    for (const Node& group : root["private_response"]["group_list"].entries()) {
        TgroupItem g;
        g.groupcode = group["groupcode"].text();
        g.groupname = group["groupname"].text();
        groups.push_back(g);
        for (const Node& device : group["devices_list"].entries()) {
            TdeviceItem d;
            d.devicecode = device["devicecode"].text();
            d.devicename = device["devicename"].text();
            d.devicestate = device["devicestate"].text();
            d.dishcode = device["dishcode"].text();
            d.dishname = device["dishname"].text();
            d.dishprice = device["dishprice"].text();
            d.makecount = Low32(device["makecount"]);
            d.inventorycount = Low32(device["inventorycount"]);
            d.groupname = g.groupname;
            d.groupcode = g.groupcode;
            devices.push_back(std::move(d));
        }
    }
}

}  // namespace

TDeviceListReply ReadDeviceList(const std::string& sReply) {
    TDeviceListReply out;
    try {
        std::optional<Document> doc = plat::json::read(sReply);
        if (!ReplyAccepted(kDevicesMethod, sReply, doc)) {
            return out;
        }
        out.accepted = true;
        out.document = std::move(doc);
        const Node root(&*out.document);
        for (const Node& group : root["private_response"]["group_list"].entries()) {
            // What a failure names: the station, by its place in the list.
            out.failure = "station " + std::to_string(out.stations.size() + 1);
            TStationReply station;
            station.groupcode = group["groupcode"].text();
            station.groupname = group["groupname"].text();
            // The panel gets the devices as read: writing them as text and reading that text
            // again would give back the same value. A string's text is its characters, which
            // the panel reads as JSON. An absent list fails here as its text would.
            station.devices = group["devices_list"];
            if (const Value& list = station.devices.value(); list.kind() == Kind::String) {
                station.devicesText = list.string();
            }
            out.stations.push_back(std::move(station));
        }
        out.complete = true;
        out.failure.clear();
    } catch (const std::exception& e) {
        if (out.accepted) {
            out.failure = out.failure.empty() ? e.what() : out.failure + ": " + e.what();
            CallLog().Unreadable(kDevicesMethod, out.failure);
        }
    }
    return out;
}

bool ReadDishes(const std::string& sReply, TDishListReply& dishes) {
    try {
        const std::optional<Document> doc = plat::json::read(sReply);
        if (!ReplyAccepted(kDishesMethod, sReply, doc)) {
            return false;
        }
        const Node reply = Node(&*doc)["private_response"];
        ReadCounted(reply, "dishclasscount", "dishclasslist", dishes.classes, [](const Node& item) {
            return TDishClassItem{.dishclasscode = Text(item["dishclasscode"]),
                                  .dishclassname = Text(item["dishclassname"])};
        });
        ReadCounted(reply, "dishsubclasscount", "dishsubclasslist", dishes.subClasses,
                    [](const Node& item) {
                        return TDishSubClassItem{.dishsubclasscode = Text(item["dishsubclasscode"]),
                                                 .dishsubclassname = Text(item["dishsubclassname"]),
                                                 .dishclasscode = Text(item["dishclasscode"])};
                    });
        ReadCounted(reply, "dishcount", "dishlist", dishes.dishes, [](const Node& item) {
            return TDishItem{.dishcode = Text(item["dishcode"]),
                             .dishname = Text(item["dishname"]),
                             .dishprice = Text(item["dishprice"]),
                             .dishclasscode = Text(item["dishclasscode"]),
                             .dishsubclasscode = Text(item["dishsubclasscode"])};
        });
        CallLog().Succeeded(kDishesMethod);
        return true;
    } catch (const std::exception& e) {
        CallLog().Unreadable(kDishesMethod, e.what());
        return false;
    }
}

std::string AssignRequest(const std::string& sDeviceCode, const std::string& sDishCode) {
    Value item = Value::object();
    item.set("devicecode", Value(sDeviceCode));
    item.set("dishcode", Value(sDishCode));
    Value list = Value::array();
    list.push(std::move(item));
    Value request = Value::object();
    request.set("devicedish", std::move(list));
    return plat::json::write(request);
}

TAssignReply ReadAssignment(const std::string& sReply) {
    using TResult = TAssignReply::TResult;
    TAssignReply out;
    try {
        const std::optional<Document> doc = plat::json::read(sReply);
        const bool accepted = ReplyAccepted(kAssignMethod, sReply, doc);
        if (!doc) {
            out.result = TResult::SystemError;
            return out;
        }
        const Node root(&*doc);
        if (!accepted) {
            out.sMsg = Text(root["public_response"]["msg"]);
            out.result = TResult::Refused;
            return out;
        }
        const Node results = root["private_response"]["devicedish"];
        if (results.length() == 0) {
            CallLog().Unreadable(kAssignMethod, "no devicedish entry");
            out.result = TResult::SystemError;
            return out;
        }
        if (const std::string result = results.at(0)["result"].text(); !IsSuccessCode(result)) {
            out.sMsg = Text(results.at(0)["resultmsg"]);
            CallLog().Failed(kAssignMethod, "server refused the dish with result " +
                                                plat::oneLogLine(result, 40) + ": " +
                                                plat::oneLogLine(out.sMsg));
            out.result = TResult::Refused;
            return out;
        }
        CallLog().Succeeded(kAssignMethod);
        out.result = TResult::Assigned;
    } catch (const std::exception& e) {
        CallLog().Unreadable(kAssignMethod, e.what());
        out.result = TResult::Unreadable;
        out.sMsg.clear();
    }
    return out;
}
