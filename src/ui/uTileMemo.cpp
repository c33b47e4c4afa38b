#include "ui/uTileMemo.h"

#include <bit>
#include <utility>

#include "platform/json/value.h"

const std::string& TDecimalTexts::Text(double d) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    TSlot& slot = FSlots[(bits * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits)];
    if (!slot.used || slot.bits != bits) {
        slot.text = plat::json::decimalText(d);
        slot.bits = bits;
        slot.used = true;
    }
    return slot.text;
}

void TTileMemo::Begin(const plat::widgets::ListEntryModel& tiles) {
    FNext.devices.clear();
    FNext.texts.clear();
    FCaptions = tiles.captionsRevision();
    FRecalling = FValid && FLast.captions == FCaptions;
}

int TTileMemo::Recall(const plat::widgets::ListEntryModel& tiles) {
    FRecalling = FRecalling && FCaptions == tiles.captionsRevision();
    const std::size_t index = FNext.devices.size() - 1;
    if (!FRecalling || index >= FLast.devices.size()) {
        return -1;
    }
    const TDevice& was = FLast.devices[index];
    if (was.row < 0 || tiles.revision(was.row) != was.revision ||
        std::string_view(FLast.texts).substr(was.offset, was.size) !=
            std::string_view(FNext.texts).substr(FNext.devices.back().offset)) {
        return -1;
    }
    return was.row;
}

void TTileMemo::Written(const plat::widgets::ListEntryModel& tiles, int row) {
    TDevice& d = FNext.devices.back();
    d.row = row;
    d.revision = tiles.revision(row);
    d.size = FNext.texts.size() - d.offset;
}

void TTileMemo::Finish(const plat::widgets::ListEntryModel& tiles) {
    FNext.captions = tiles.captionsRevision();
    std::swap(FLast, FNext);
    FValid = true;
}

void TTileMemo::Drop() {
    FValid = false;
}
