#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/json/document.h"
#include "platform/json/value.h"
#include "server/uReplies.h"

// Decimal texts as plat::json::decimalText writes them, kept for the values met last: prices repeat
// across a board and from one refresh to the next, and writing a double is the dearest part of
// reading a device. bench-board, refresh of 10,000 devices: no change 3.0 ms with it, 3.3 ms
// without; every field changed 10.3 ms with it, 10.5 to 11.7 ms without.
class TDecimalTexts final {
public:
    const std::string& Text(double d);

private:
    static constexpr int kSlotBits = 5;
    struct TSlot {
        std::uint64_t bits = 0;
        bool bUsed = false;
        std::string text;
    };
    std::array<TSlot, std::size_t{1} << kSlotBits> FSlots;
};

// The members of a device that its tile shows, in the order a tile memo keeps their texts.
enum class TDeviceMember : std::uint8_t {
    Code,
    Name,
    State,
    DishCode,
    DishName,
    Price,
    MakeCount,
    Inventory
};
inline constexpr std::size_t kDeviceMembers = 8;

// A station's devices read one after another, as the board's tiles take them. A member's text is
// what plat::json::Node::text gives: a string's is a view into the document, which must outlive
// the reader; any other value's is written once a device into the reader's own buffers.
class TDeviceReader final {
public:
    // The devices of a station of a device list reply: its list, or the JSON text the server sent
    // as a string instead.
    explicit TDeviceReader(const TStationReply& station);
    // A list given as JSON text, read here and kept while the reader lives.
    explicit TDeviceReader(std::string_view jsDevices);
    TDeviceReader(const TDeviceReader&) = delete;
    TDeviceReader& operator=(const TDeviceReader&) = delete;

    // False for JSON text that does not read: no devices to bring in line, not an empty list.
    bool Readable() const { return FList.exists(); }
    // Moves to the next device; false after the last. A list of another kind than an array or
    // an object has none; an absent one raises.
    bool Next();
    // The device has every member that a tile shows.
    bool Complete() const;
    // The text of a member of the device, valid until Next(). An absent member raises as reading
    // its text does.
    std::string_view Text(TDeviceMember m) {
        const plat::json::Value* field = FFields[static_cast<std::size_t>(m)];
        if (field != nullptr && field->kind() == plat::json::Kind::String) {
            return field->string();
        }
        return WrittenText(m);
    }
    // The price reads null: the device has none.
    bool NoPrice() { return Text(TDeviceMember::Price) == "null"; }
    // The make count reads null: the server does not know it.
    bool NoMakeCount() { return Text(TDeviceMember::MakeCount) == "null"; }
    // The device's code as an integer: the whole text as a signed decimal that fits 64 bits,
    // else 0. A device whose code is below 1 gets no tile.
    std::int64_t CodeValue();

private:
    void Find(const plat::json::Value& device);
    std::string_view WrittenText(TDeviceMember m);

    std::optional<plat::json::Document> FDocument;
    plat::json::Node FList;
    bool FStarted = false;
    // The list's entries: an array's elements or an object's members.
    std::span<const plat::json::Value> FElements;
    std::span<const plat::json::Member> FMembers;
    std::size_t FNext = 0;
    // The current device's members, each the first of its name, nullptr where it has none.
    std::array<const plat::json::Value*, kDeviceMembers> FFields{};
    // The texts of the members that are no strings, and which of them this device has written.
    std::array<std::string, kDeviceMembers> FWritten;
    std::uint8_t FWrittenNow = 0;
};
