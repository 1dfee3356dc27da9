// The data behind the home page's tiles: the places of the machine (disks, lettered volumes, partitions
// without a letter and unallocated areas), the four tile lists built from them for the current home
// mode, and the adapter that shows one list in one tile view and turns a double-click on a tile into a
// scan request. Everything here runs on the UI thread; the places are listed on a thread of their own
// (location/PlaceListing.h) and handed in.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "location/PlaceListing.h"
#include "location/ScanLocation.h"
#include "soui/controls/SAdapter.h"
#include "storage/StorageFacts.h"

namespace SOUI {
class STileView;
struct EventArgs;
}  // namespace SOUI

enum TileKind : int32_t {
    kTileInternalPartition = 0,
    kTileExternalPartition = 1,
    kTileDisk = 2,
    kTilePlace = 3,
};

// The fixed places of list 3, in list order.
enum TilePlace : int32_t {
    kPlaceDesktop = 0,
    kPlaceRecycleBin = 1,
    kPlaceChooseFolder = 2,
    kPlaceDiskImage = 3,
};

// The home page's recovery modes, in the order of their buttons.
enum class HomeMode : int32_t {
    Deleted = 0,    // deleted files
    Card = 1,       // USB drive and memory card
    Formatted = 2,  // formatted volume
    Deep = 3,       // deep recovery
    Video = 4,      // video recovery
};

// The tile lists: 0 internal partitions, 1 external partitions, 2 disks, 3 fixed places.
inline constexpr int kTileListCount = 4;

struct SPartTileItem {
    int32_t m_nTileKind = kTileInternalPartition;
    int32_t m_nPlace = 0;
    ScanLocation m_location;  // empty for a fixed place
    SOUI::SStringW m_strName;
    SOUI::SStringW m_strSizeText;  // used " / " total; the total alone for a disk; empty for a place
    SOUI::SStringW m_strIcon;      // icon skin name
    int32_t m_nPercent = 0;        // used space, 0 to 100
    int32_t m_bShowUsage = 0;      // the usage bar and size text are shown
};

// A tile of a location: its translated name, the used space as a percentage and as "used / total".
SPartTileItem MakeLocationTile(const ScanLocation& location, int32_t tileKind);
// A tile of a fixed place: its translated name and icon, no usage.
SPartTileItem MakePlaceTile(int32_t place);

class SPartTileSharedData {
public:
    std::vector<ScanLocation> m_vecDisks;
    std::vector<ScanLocation> m_vecVolumes;
    std::vector<ScanLocation> m_vecPartitions;  // kinds 3 and 2
    std::vector<SPartTileItem> m_vecLocalTiles;
    std::vector<SPartTileItem> m_vecExternalTiles;
    std::vector<SPartTileItem> m_vecDiskTiles;
    std::vector<SPartTileItem> m_vecPlaceTiles;
    HomeMode m_nHomeMode = HomeMode::Deleted;

    // Where the places are read from: this machine unless a test says otherwise.
    void SetStorageFacts(std::shared_ptr<const storage::StorageFacts> facts) { m_pFacts = std::move(facts); }
    const storage::StorageFacts& GetStorageFacts() const { return *SharedStorageFacts(); }
    std::shared_ptr<const storage::StorageFacts> SharedStorageFacts() const;

    // Takes the places of a listing and rebuilds the tile lists.
    void SetPlaces(PlaceListing places);
    // Rebuilds the four tile lists from the stored places for the current mode.
    void BuildTileLists();
    // A new mode rebuilds the lists; the current one changes nothing.
    void SetHomeMode(HomeMode mode);
    HomeMode GetHomeMode() const { return m_nHomeMode; }
    const std::vector<SPartTileItem>& List(int listNumber) const;

private:
    void AddVolumeTiles(bool external, std::vector<SPartTileItem>& out) const;
    std::shared_ptr<const storage::StorageFacts> m_pFacts;
};

class SPartTileAdapter : public SOUI::SAdapterBase {
public:
    // With no shared data given the adapter makes an empty one of its own.
    SPartTileAdapter(int listNumber, std::shared_ptr<SPartTileSharedData> data, SOUI::STileView* view);

    int getCount() override;
    void getView(int position, SOUI::SItemPanel* item, pugi::xml_node xmlTemplate) override;
    // A double-click on a tile, or Enter or Space on the selected one: selects it without notification
    // and sends the tile view's host window StartScanFromHome with both parameters 0.
    bool OnTileDblClick(SOUI::EventArgs* e);

    int GetListNumber() const { return m_nList; }
    SPartTileSharedData* GetData() const { return m_pData.get(); }
    void NotifyChanged() { notifyDataSetChanged(); }

private:
    int m_nList;
    std::shared_ptr<SPartTileSharedData> m_pData;
    SOUI::STileView* m_pView;
};
