/*
 * Compares each device's texts, stored with their lengths, with those at the same index in the
 * previous pass, and swaps the two passes when a refresh ends. The code needs Begin first, then
 * Device and its texts before Recall or Written, and Finish last.
 */
#include "ui/uTileMemo.h"

#include <utility>

void TTileMemo::Begin(const plat::widgets::ListEntryModel& tiles) {
    FNext.devices.clear();
    FNext.texts.clear();
    FCaptions = tiles.captionsRevision();
    FRecalling = FValid && FLast.captions == FCaptions;
}

int TTileMemo::Recall(const plat::widgets::ListEntryModel& tiles) {
    // Once switched off here, recalling stays off until the next Begin.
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

// A recalled device needs this call too, or its row stays -1 and the next refresh reads it again.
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
