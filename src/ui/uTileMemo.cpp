#include "ui/uTileMemo.h"

#include <bit>
#include <utility>

#include "platform/json/value.h"

const std::string& TDecimalTexts::text(double d) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    Slot& slot = slots_[(bits * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits)];
    if (!slot.used || slot.bits != bits) {
        slot.text = plat::json::decimalText(d);
        slot.bits = bits;
        slot.used = true;
    }
    return slot.text;
}

void TTileMemo::begin(const plat::widgets::ListEntryModel& tiles) {
    next_.devices.clear();
    next_.texts.clear();
    captions_ = tiles.captionsRevision();
    recalling_ = valid_ && last_.captions == captions_;
}

int TTileMemo::recall(const plat::widgets::ListEntryModel& tiles) {
    recalling_ = recalling_ && captions_ == tiles.captionsRevision();
    const std::size_t index = next_.devices.size() - 1;
    if (!recalling_ || index >= last_.devices.size()) {
        return -1;
    }
    const Device& was = last_.devices[index];
    if (was.row < 0 || tiles.revision(was.row) != was.revision ||
        std::string_view(last_.texts).substr(was.offset, was.size) !=
            std::string_view(next_.texts).substr(next_.devices.back().offset)) {
        return -1;
    }
    return was.row;
}

void TTileMemo::written(const plat::widgets::ListEntryModel& tiles, int row) {
    Device& d = next_.devices.back();
    d.row = row;
    d.revision = tiles.revision(row);
    d.size = next_.texts.size() - d.offset;
}

void TTileMemo::finish(const plat::widgets::ListEntryModel& tiles) {
    next_.captions = tiles.captionsRevision();
    std::swap(last_, next_);
    valid_ = true;
}

void TTileMemo::drop() {
    valid_ = false;
}
