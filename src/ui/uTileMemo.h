#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/widgets/list_entries.h"

// What one refresh of a panel's tiles wrote, so that the next can leave an unchanged device alone.
//
// It remembers, device by device in the order of the reply: the texts of the device's members,
// the row of the tile the device was written to and that row's revision once written; and the
// tiles' captions revision when the refresh ended.
//
// A device recalls its row only while all of these hold: the last refresh ended (an exception
// leaves the memo as the refresh before it left it); no caption has changed since, but by this
// refresh's own appends and captions, which come last and take codes no row had, so that every
// other code is found where it was; the device stands at the same place in the reply with the same
// texts; and the row's revision is the one it left. Reading such a device again would compare every
// text equal and write nothing but the fixed zero price.
//
// Revisions tell entries apart only within one model: drop the memo when the tiles it was written
// to are replaced by another model, or when the way a device's texts are written to its tile
// changes.
//
// A refresh through the memo must leave tiles identical, entry for entry and field for field, to a
// refresh after Drop(), and raise where that one raises.
class TTileMemo final {
public:
    // Starts a refresh of tiles.
    void Begin(const plat::widgets::ListEntryModel& tiles);
    // Starts the next device of the reply. Its members' texts follow through Text(), all of them
    // in a fixed order, or none where the device cannot be recalled.
    void Device() {
        TDevice& d = FNext.devices.emplace_back();
        d.offset = FNext.texts.size();
    }
    void Text(std::string_view sText) {
        const auto size = static_cast<std::uint32_t>(sText.size());
        FNext.texts.append(reinterpret_cast<const char*>(&size), sizeof size);
        FNext.texts.append(sText);
    }
    // The row where the current device, given all its texts, left a tile that nothing changed
    // since; -1 when it must be read again.
    int Recall(const plat::widgets::ListEntryModel& tiles);
    // The refresh appended a row or changed a caption.
    void CaptionWritten() { ++FCaptions; }
    // The current device's tile is row, as it stands now.
    void Written(const plat::widgets::ListEntryModel& tiles, int row);
    // Ends the refresh: what it kept is what the next one recalls.
    void Finish(const plat::widgets::ListEntryModel& tiles);
    // Forgets every refresh: the next reads every device.
    void Drop();

private:
    struct TDevice {
        int row = -1;  // -1: nothing kept (no valid code, or a member missing)
        std::uint64_t revision = 0;
        std::size_t offset = 0;
        std::size_t size = 0;  // kept with the row: a device without one is never compared
    };
    struct TPass {
        std::vector<TDevice> devices;
        std::string texts;  // each member's text after its length
        std::uint64_t captions = 0;
    };

    TPass FLast;
    // Written into the buffers of the pass before last, which are large enough by now.
    TPass FNext;
    bool FValid = false;
    // While recalling, the captions revision the tiles have when only this refresh changed them.
    bool FRecalling = false;
    std::uint64_t FCaptions = 0;
};
