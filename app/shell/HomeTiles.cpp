/*
 * Turns the listed disks, volumes and partitions into tile records and feeds them to the home
 * page's tile views. New places or a changed mode lead to BuildTileLists, which refills four
 * vectors; each adapter picks one by its list number and reads it through shared data, so adapters
 * given the same data object see the same tiles. A rebuild notifies no view: that takes
 * NotifyChanged on the adapter. A double-click travels the other way, from the tile's panel to a
 * selection in the view and then a message to the host window.
 */
#include "HomeTiles.h"

#include "app/ui/dialogs/MainDlgMessage.h"
#include "format/DisplayFormat.h"
#include "location/PlaceEnumeration.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/SRangeControls.h"
#include "soui/controls/STileView.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

struct PlaceInfo {
    const wchar_t* name;
    const wchar_t* icon;
};
// Indexed by the TilePlace values, so rows and enumerators must stay in the same order:
// kPlaceRecycleBin is 1 and takes the second row. The names are the source texts handed to
// TranslateText, not finished labels.
constexpr PlaceInfo kPlaces[] = {
    {L"桌面", L"home_ic_home_desktop"},
    {L"回收站", L"home_ic_home_trash"},
    {L"选择文件夹", L"home_ic_home_folder"},
    {L"磁盘镜像", L"home_ic_home_diskimage"},
};

// The lists a mode fills: internal and external partitions, the partitions of mode 3 and the disks.
struct ModeLists {
    // unlettered counts only for a side, internal or external, that is itself switched on, and
    // externalDisksOnly only when disks is set.
    bool internal, external, unlettered, disks, externalDisksOnly;
};
// The rows are filled by position, so reordering the fields of ModeLists changes every mode. Card,
// for example, reads as external volumes and external disks, with nothing internal and no
// unlettered partitions.
ModeLists ListsOfMode(HomeMode mode) {
    switch (mode) {
        case HomeMode::Card:
        case HomeMode::Video:
            return {false, true, false, true, true};
        case HomeMode::Deep:
            return {true, true, true, true, false};
        default:  // deleted files, formatted, any other value
            return {true, true, false, false, false};
    }
}

}  // namespace

// Leaves the icon empty, because only the callers know which kind of list the tile goes into.
SPartTileItem MakeLocationTile(const ScanLocation& location, int32_t tileKind) {
    SPartTileItem tile;
    tile.m_nTileKind = tileKind;
    tile.m_location = location;
    tile.m_bShowUsage = 1;
    tile.m_strName = TranslateDiskName(location.m_strName);
    // Free bytes above the size do not make the used bytes wrap around: they count as the size, and the
    // percentage and the size text show the same used bytes.
    const uint64_t size = location.m_nSize;
    const uint64_t used = location.m_nFreeBytes > size ? size : size - location.m_nFreeBytes;
    // A size of 0 skips the division and keeps the default of 0 percent.
    if (size != 0) {
        // Adding half the size rounds to the nearest percent: 2 used of 3 gives (200 + 1) / 3 =
        // 67, where plain division would give 66. The 128-bit type keeps used * 100 from
        // overflowing on huge sizes.
        const unsigned __int128 percent = (static_cast<unsigned __int128>(used) * 100 + size / 2) / size;
        tile.m_nPercent = static_cast<int32_t>(percent > 100 ? 100 : percent);
    }
    tile.m_strSizeText = FormatByteSize(used) + L" / " + FormatByteSize(size);
    // What the device did not answer is not shown as known: its usage stays empty.
    if (location.m_bNotAnswering) {
        tile.m_nPercent = 0;
        tile.m_strSizeText = FormatByteSize(size) + L" · " + TranslateText(L"无响应");
    }
    return tile;
}

// A number outside the table still gives a tile that carries it, but with no name or icon. The
// usage flag stays 0, which makes getView hide the bar and the size text.
SPartTileItem MakePlaceTile(int32_t place) {
    SPartTileItem tile;
    tile.m_nTileKind = kTilePlace;
    tile.m_nPlace = place;
    if (place >= 0 && place < static_cast<int32_t>(std::size(kPlaces))) {
        tile.m_strName = TranslateText(kPlaces[place].name);
        tile.m_strIcon = kPlaces[place].icon;
    }
    return tile;
}

std::shared_ptr<const storage::StorageFacts> SPartTileSharedData::SharedStorageFacts() const {
    // One default object serves every instance that was given no facts. It lives until the program
    // ends, so the plain reference from GetStorageFacts does not dangle in that case.
    static const auto system = std::make_shared<const storage::StorageFacts>();
    return m_pFacts ? m_pFacts : system;
}

// Replaces all three place vectors, never merges them. References to tiles obtained from List()
// earlier are invalid afterwards.
void SPartTileSharedData::SetPlaces(PlaceListing places) {
    m_vecDisks = std::move(places.disks);
    m_vecVolumes = std::move(places.volumes);
    m_vecPartitions = std::move(places.partitions);
    BuildTileLists();
}

void SPartTileSharedData::AddVolumeTiles(bool external, std::vector<SPartTileItem>& out) const {
    const int32_t kind = external ? kTileExternalPartition : kTileInternalPartition;
    for (const ScanLocation& volume : m_vecVolumes) {
        // The conversion to bool makes any non-zero flag equal to true before the comparison.
        // Volumes of size 0 get no tile.
        if (volume.m_nKind != kLocationVolume || bool(volume.m_bExternal) != external || volume.m_nSize == 0)
            continue;
        SPartTileItem tile = MakeLocationTile(volume, kind);
        // External is tested first, so an external volume with the letter C still gets the USB
        // icon; the system icon is for an internal C only.
        tile.m_strIcon = external                   ? L"home_ic_home_part_usb"
                         : volume.m_chDrive == L'C' ? L"home_ic_home_part_system"
                                                    : L"home_ic_home_part_other";
        out.push_back(std::move(tile));
    }
}

void SPartTileSharedData::BuildTileLists() {
    // All four lists are emptied before the mode is looked at, so a list the mode leaves out ends
    // up empty instead of keeping the tiles of the previous mode.
    m_vecLocalTiles.clear();
    m_vecExternalTiles.clear();
    m_vecDiskTiles.clear();
    m_vecPlaceTiles.clear();
    const ModeLists lists = ListsOfMode(m_nHomeMode);
    for (const bool external : {false, true}) {
        if (!(external ? lists.external : lists.internal)) continue;
        std::vector<SPartTileItem>& out = external ? m_vecExternalTiles : m_vecLocalTiles;
        // Lettered volumes go in first, so in Deep mode the unlettered partitions and unallocated
        // areas follow them in the same list.
        AddVolumeTiles(external, out);
        if (!lists.unlettered) continue;
        for (const ScanLocation& place : m_vecPartitions) {
            if ((place.m_nKind != kLocationUnallocated && place.m_nKind != kLocationPartition) ||
                bool(place.m_bExternal) != external || place.m_nSize == 0)
                continue;
            SPartTileItem tile =
                MakeLocationTile(place, external ? kTileExternalPartition : kTileInternalPartition);
            tile.m_strIcon = L"home_ic_home_part_delete";
            out.push_back(std::move(tile));
        }
    }
    // The fixed places come before the early return below, because every mode shows them. Adding
    // them in enum order makes a tile's position in list 3 equal its place number.
    for (int32_t place = kPlaceDesktop; place <= kPlaceDiskImage; ++place)
        m_vecPlaceTiles.push_back(MakePlaceTile(place));
    if (!lists.disks) return;
    for (const ScanLocation& disk : m_vecDisks) {
        if (disk.m_nKind != kLocationDisk || disk.m_nSize == 0 ||
            (lists.externalDisksOnly && !disk.m_bExternal))
            continue;
        SPartTileItem tile = MakeLocationTile(disk, kTileDisk);
        // An answering disk shows its capacity alone in place of the used and total pair. One that
        // does not answer keeps the text from MakeLocationTile, which says so.
        if (!disk.m_bNotAnswering) tile.m_strSizeText = FormatByteSize(disk.m_nSize);
        tile.m_strIcon = disk.m_bExternal ? L"home_ic_home_disk_usb" : L"home_ic_home_disk_normal";
        m_vecDiskTiles.push_back(std::move(tile));
    }
}

void SPartTileSharedData::SetHomeMode(HomeMode mode) {
    // Deleted is also the initial mode, so choosing it on a new object builds nothing: the lists,
    // fixed places included, stay empty until SetPlaces or BuildTileLists runs.
    if (mode == m_nHomeMode) return;
    // Must be stored before the rebuild, which reads the mode from this member.
    m_nHomeMode = mode;
    BuildTileLists();
}

// Any number other than 0, 1 or 2 yields the fixed places. The reference stays valid as long as
// the object, but its contents change with each rebuild.
const std::vector<SPartTileItem>& SPartTileSharedData::List(int listNumber) const {
    switch (listNumber) {
        case 0:
            return m_vecLocalTiles;
        case 1:
            return m_vecExternalTiles;
        case 2:
            return m_vecDiskTiles;
        default:
            return m_vecPlaceTiles;
    }
}

// The view is held as a plain pointer and is not owned; with a null view a double-click does
// nothing.
SPartTileAdapter::SPartTileAdapter(int listNumber, std::shared_ptr<SPartTileSharedData> data, STileView* view)
    : m_nList(listNumber),
      m_pData(data ? std::move(data) : std::make_shared<SPartTileSharedData>()),
      m_pView(view) {}

int SPartTileAdapter::getCount() {
    return static_cast<int>(m_pData->List(m_nList).size());
}

void SPartTileAdapter::getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) {
    // The range check also protects the unchecked index into the list further down.
    if (!item || position < 0 || position >= getCount()) return;
    SWindow* face = nullptr;
    // Only a panel without children is built and subscribed. A reused one keeps its subscriptions
    // and just gets the content of its new position.
    if (item->GetChildrenCount() == 0) {
        item->InitFromXml(xmlTemplate);
        // The tile's face and labels let the mouse through to the panel: a double-click anywhere on the
        // tile, or Enter or Space on the selected one, is the panel's.
        item->SubscribeEvent(EVT_ITEMPANEL_DBCLICK, Subscriber(&SPartTileAdapter::OnTileDblClick, this));
        face = item->FindChildByName(L"wnd_tile_disk");
        if (face) {
            // The tile's face covers its panel and draws the selected look from its own state.
            item->SubscribeEvent(EVT_STATECHANGED, Subscriber([item, face](EventArgs*) {
                                     face->SetCheck(item->IsChecked());
                                     return false;
                                 }));
        }
    } else {
        face = item->FindChildByName(L"wnd_tile_disk");
    }
    // The state event reports later changes only, so the present state is copied to the face on
    // every fill, also for a reused panel.
    if (face) face->SetCheck(item->IsChecked());
    const SPartTileItem& tile = m_pData->List(m_nList)[position];
    if (SWindow* name = item->FindChildByName(L"home_disk_name")) name->SetWindowText(tile.m_strName);
    if (auto* progress = item->FindChildByName2<SProgress>(L"home_disk_progress")) {
        progress->SetRange(0, 100);
        progress->SetValue(tile.m_nPercent);
        progress->SetVisible(tile.m_bShowUsage != 0, false);
    }
    if (SWindow* icon = item->FindChildByName(L"home_img_disktype"); icon && !tile.m_strIcon.empty())
        icon->SetAttribute(L"skin", tile.m_strIcon);
    if (SWindow* size = item->FindChildByName(L"home_disk_percent")) {
        size->SetVisible(tile.m_bShowUsage != 0, false);
        size->SetWindowText(tile.m_strSizeText);
    }
}

// The sender may be a window inside the tile, so the parents are climbed until the item panel,
// which knows its index, is found.
bool SPartTileAdapter::OnTileDblClick(EventArgs* e) {
    SWindow* w = e->sender;
    while (w && !w->IsClass(SItemPanel::GetClassName())) w = w->GetParent();
    if (!w || !m_pView) return false;
    // The selection has to be made before the message goes out: with a first parameter of 0 the
    // main window scans whichever tile is selected.
    m_pView->SetSel(static_cast<int>(static_cast<SItemPanel*>(w)->GetItemIndex()), false);
    if (ISwndContainer* container = m_pView->GetContainer())
        win::SendMessageW(container->GetHostHwnd(), StartScanFromHome, 0, 0);
    return false;
}
