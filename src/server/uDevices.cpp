#include "server/uDevices.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <iterator>

#include "platform/json/reader.h"

namespace {

using plat::json::Kind;
using plat::json::Member;
using plat::json::Value;

// The decimal texts of the values met last, for every station of the board.
TDecimalTexts& Decimals() {
    static TDecimalTexts texts;
    return texts;
}

// The member named n, or none for a member no tile shows.
std::optional<TDeviceMember> MemberNamed(std::string_view n) {
    using enum TDeviceMember;
    switch (n.size()) {
        case 8:
            return n == "dishcode"   ? DishCode
                   : n == "dishname" ? DishName
                                     : std::optional<TDeviceMember>();
        case 9:
            return n == "dishprice"   ? Price
                   : n == "makecount" ? MakeCount
                                      : std::optional<TDeviceMember>();
        case 10:
            return n == "devicecode"   ? Code
                   : n == "devicename" ? Name
                                       : std::optional<TDeviceMember>();
        case 11:
            return n == "devicestate" ? State : std::optional<TDeviceMember>();
        case 14:
            return n == "inventorycount" ? Inventory : std::optional<TDeviceMember>();
        default:
            return std::nullopt;
    }
}

}  // namespace

const std::string& TDecimalTexts::Text(double d) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    TSlot& slot = FSlots[(bits * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits)];
    if (!slot.bUsed || slot.bits != bits) {
        slot.text = plat::json::decimalText(d);
        slot.bits = bits;
        slot.bUsed = true;
    }
    return slot.text;
}

TDeviceReader::TDeviceReader(const TStationReply& station) {
    if (station.devicesText) {
        FDocument = plat::json::read(*station.devicesText);
        FList = FDocument ? plat::json::Node(&*FDocument) : plat::json::Node();
    } else {
        FList = station.devices;
    }
}

TDeviceReader::TDeviceReader(std::string_view jsDevices) : FDocument(plat::json::read(jsDevices)) {
    if (FDocument) {
        FList = plat::json::Node(&*FDocument);
    }
}

bool TDeviceReader::Next() {
    if (!FStarted) {
        FStarted = true;
        if (const Value& list = FList.value(); list.kind() == Kind::Array) {
            FElements = list.elements();
        } else if (list.kind() == Kind::Object) {
            FMembers = list.members();
        }
    }
    const std::size_t count = FElements.size() + FMembers.size();
    if (FNext >= count) {
        return false;
    }
    const std::size_t at = FNext++;
    Find(FElements.empty() ? FMembers[at].value() : FElements[at]);
    return true;
}

void TDeviceReader::Find(const Value& device) {
    FFields.fill(nullptr);
    FWrittenNow = 0;
    if (device.kind() != Kind::Object) {
        return;
    }
    for (const Member& m : device.members()) {
        if (const std::optional<TDeviceMember> which = MemberNamed(m.name())) {
            const Value*& field = FFields[static_cast<std::size_t>(*which)];
            if (field == nullptr) {
                field = &m.value();
            }
        }
    }
}

bool TDeviceReader::Complete() const {
    return std::all_of(FFields.begin(), FFields.end(), [](const Value* v) { return v != nullptr; });
}

std::string_view TDeviceReader::WrittenText(TDeviceMember m) {
    const auto at = static_cast<std::size_t>(m);
    const Value* field = FFields[at];
    const auto bit = static_cast<std::uint8_t>(1u << at);
    if ((FWrittenNow & bit) != 0) {
        return FWritten[at];
    }
    std::string& written = FWritten[at];
    if (field == nullptr) {
        written = plat::json::Node().text();
    } else if (field->kind() == Kind::Integer) {
        char digits[24];
        const char* end =
            std::to_chars(std::begin(digits), std::end(digits), field->integerValue()).ptr;
        written.assign(digits, static_cast<std::size_t>(end - digits));
    } else if (field->kind() == Kind::Decimal) {
        written = Decimals().Text(field->decimal());
    } else {
        written = plat::json::Node(field).text();
    }
    FWrittenNow |= bit;
    return written;
}

std::int64_t TDeviceReader::CodeValue() {
    std::string_view code = Text(TDeviceMember::Code);
    std::string_view digits = code;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    // from_chars takes a minus sign but no plus sign.
    if (code.front() == '+') {
        code.remove_prefix(1);
    }
    std::int64_t value = 0;
    const char* end = code.data() + code.size();
    const auto [stop, error] = std::from_chars(code.data(), end, value);
    return error == std::errc() && stop == end ? value : 0;
}
