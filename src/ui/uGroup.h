#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "platform/json/value.h"
#include "platform/widgets/picture.h"
#include "platform/widgets/skin_list_view.h"

struct TDeviceFields;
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
    explicit TFraGroup(QWidget* parent = nullptr);
    ~TFraGroup() override;

    // Brings the panel in line with one station: its code, its name and its devices as the JSON
    // text of the reply's devices_list. Reading errors are raised to the caller.
    void updateGroup(const QString& sGroupCode, const QString& sGroupName,
                     const std::string& jsDevice);
    // The same for devices already read: what reading the JSON text of devices would give.
    void updateGroup(const QString& sGroupCode, const QString& sGroupName,
                     const plat::json::Node& devices);
    // Lays out the inside from the panel's current size and makes the panel visible.
    void show();
    // A tap on the tile at row: the dish catalogue for that device.
    void lst1ClickItem(int row);
    // Forgets what the last refresh wrote: the next reads every device. The tiles come out the
    // same either way.
    void dropTileMemo();

    QString groupcpde;
    QString groupName;

    plat::widgets::Picture* img1;
    plat::widgets::SkinListView* lst1;

private:
    void PlaceInside();
    void UpdateTiles(const plat::json::Node& devices);
    // The steps of UpdateTiles. UpdateTile brings one device's tile in line and gives its row,
    // or -1 where the device has no tile: from the memo where the device is unchanged, else
    // through TileOf (find the tile by its code, or append one) and WriteTile (field by field).
    int UpdateTile(const TDeviceFields& f);
    // Hands the device's texts to the memo; false, with none handed, when a member is missing.
    // nullPrice tells whether the price reads "null".
    bool KeepTexts(const TDeviceFields& f, bool& nullPrice);
    int TileOf(const TDeviceFields& f);
    void WriteTile(int row, const TDeviceFields& f);
    // Removes the tiles of devices that are gone; named marks the rows this refresh updated.
    void RemoveGoneTiles(const std::vector<char>& named);

    // The top band and the caption sit on img1 at a fixed height, so stretching the card
    // lengthens only its white body.
    QWidget* FBand;
    QLabel* FCaption;
    TTileLayout* FOnline;
    TTileLayout* FOffline;
    // What the last refresh wrote to the tiles, so that the next can tell an unchanged device.
    std::unique_ptr<TTileMemo> FMemo;
};
