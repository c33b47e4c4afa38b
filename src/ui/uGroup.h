#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "platform/widgets/picture.h"
#include "platform/widgets/skin_list_view.h"

class TDeviceReader;
class TTileLayout;
class TTileMemo;

// How a tile's body divides the list width between the dish texts and the make count.
struct TGroupSplit {
    double textBlock = 0;
    double makeCount = 0;
};
TGroupSplit GroupSplit(double listWidth);

// One station's column on the board: a card with the station's name and its device tiles.
class TFraGroup final : public QWidget {
    Q_OBJECT

public:
    // When the card and its list are made: at once, or when the panel is shown. A board of
    // thousands of stations shows a few of them at a time; the others keep only their tiles.
    enum class Inside { Now, WhenShown };

    explicit TFraGroup(QWidget* parent = nullptr, Inside inside = Inside::Now);
    ~TFraGroup() override;

    // Brings the panel in line with one station: its code, its name and its devices as the JSON
    // text of the reply's devices_list. Reading errors are raised to the caller.
    void updateGroup(const QString& sGroupCode, const QString& sGroupName,
                     const std::string& jsDevice);
    // The same for devices read elsewhere: what reading their JSON text would give.
    void updateGroup(const QString& sGroupCode, const QString& sGroupName, TDeviceReader& devices);
    // Hides the panel and frees its card and its list until it is shown again; the tiles stay.
    // Not while a handler of the list runs.
    void HideInside();
    // The device tiles, which lst1 shows while it is made.
    plat::widgets::ListEntryModel* Tiles() const { return FTiles; }
    // A tap on the tile at row: the dish catalogue for that device.
    void lst1ClickItem(int row);
    // Takes the code, name and tiles of other, in storage of its own; for a panel just made.
    void CopyOf(const TFraGroup& other);
    // Forgets what the last refresh wrote: the next reads every device. The tiles come out the
    // same either way.
    void DropTileMemo();

    QString groupcpde;
    QString groupName;

    // The card and the list on it; nullptr while they are not made.
    plat::widgets::Picture* img1 = nullptr;
    plat::widgets::SkinListView* lst1 = nullptr;

protected:
    // Showing makes the card and its list where they are not made; they follow the panel's size.
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void MakeInside();
    void PlaceInside();
    void SetName(const QString& sGroupName);
    void UpdateTiles(TDeviceReader& devices);
    // The steps of UpdateTiles. UpdateTile brings one device's tile in line and gives its row,
    // or -1 where the device has no tile: from the memo where the device is unchanged, else
    // through TileOf (find the tile by its code, or append one) and WriteTile (field by field).
    int UpdateTile(TDeviceReader& device);
    // Hands the device's texts to the memo; false, with none handed, when a member is missing.
    bool KeepTexts(TDeviceReader& device);
    int TileOf(TDeviceReader& device);
    void WriteTile(int row, TDeviceReader& device);
    // Removes the tiles of devices that are gone; named marks the rows this refresh updated.
    void RemoveGoneTiles(const std::vector<char>& named);

    // The top band and the caption sit on img1 at a fixed height, so stretching the card
    // lengthens only its white body.
    QWidget* FBand = nullptr;
    QLabel* FCaption = nullptr;
    TTileLayout* FOnline = nullptr;
    TTileLayout* FOffline = nullptr;
    // What the caption shows, also while it is not made.
    QString FCaptionText;
    plat::widgets::ListEntryModel* FTiles;
    // What the last refresh wrote to the tiles, so that the next can tell an unchanged device.
    std::unique_ptr<TTileMemo> FMemo;
};
