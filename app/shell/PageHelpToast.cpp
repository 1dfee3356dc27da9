/*
 * Fills a panel with a list of disks, each row holding a nested list of its partitions, and turns
 * clicks in it into tab changes or a scan request. A place listing reaches the page first, which
 * keeps its own copy, then the disk adapter, which groups the places by disk number and gives each
 * row a partition adapter. Those partition adapters only borrow vectors inside the disk adapter's
 * entries, so they must let go before the entries change. Opening the panel asks for a new listing
 * while the old rows stay, and a click on a row's search button sends that row's disk to the host
 * window.
 */
#include "PageHelpToast.h"

#include <map>

#include "AccountAccess.h"
#include "HomeTiles.h"
#include "ShellTrace.h"
#include "Startup.h"
#include "app/ui/controls/SListViewExHor.h"
#include "app/ui/dialogs/MainDlgMessage.h"
#include "format/DisplayFormat.h"
#include "location/PlaceEnumeration.h"
#include "names/VolumeNames.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/SListView.h"
#include "soui/controls/SRangeControls.h"
#include "soui/controls/STabCtrl.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

// The scan mode of a whole-disk scan asked from the panel.
constexpr win::LPARAM kWholeDiskScanMode = static_cast<win::LPARAM>(ScanTargetKind::Deep);

// The support page, opened by the account component.
void OpenSupportPage() {
    OpenAccountPage(kMainWindowTitle, L"pc_button", GetAccountProductSite());
}

// Climbs the parent chain from w. The root counts as inside itself, and a null w gives false.
bool IsInside(const SWindow* w, const SWindow* root) {
    for (; w; w = w->GetParent())
        if (w == root) return true;
    return false;
}

}  // namespace

// The order of the tests decides: an unallocated area or a partition on an external disk gets the
// deleted-partition icon, not the USB one, and an external volume gets the USB icon even when its
// letter is C.
const wchar_t* GetLocationIconSkin(const ScanLocation& location) {
    if (location.m_nKind == kLocationDisk)
        return location.m_bExternal ? L"home_ic_home_disk_usb" : L"home_ic_home_disk_normal";
    if (location.m_nKind == kLocationUnallocated || location.m_nKind == kLocationPartition)
        return L"home_ic_home_part_delete";
    if (location.m_bExternal) return L"home_ic_home_part_usb";
    return location.m_chDrive == L'C' ? L"home_ic_home_part_system" : L"home_ic_home_part_other";
}

// ---- HelpToastPartAdapter

void HelpToastPartAdapter::SetPartitions(const std::vector<ScanLocation>* parts) {
    m_pParts = parts;
    notifyDataSetChanged();
}

int HelpToastPartAdapter::getCount() {
    // With no vector set the count is 0, so the range check in getView also keeps it from
    // dereferencing a null pointer.
    return m_pParts ? static_cast<int>(m_pParts->size()) : 0;
}

void HelpToastPartAdapter::getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) {
    if (!item || position < 0 || position >= getCount()) return;
    // The list reuses item panels, so the template is built only into an empty one; a reused panel
    // just gets new values.
    if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
    const ScanLocation& location = (*m_pParts)[position];
    // The home page's tile of the same location: name, usage and "used / size". A volume that reports
    // more free bytes than its size tells nothing trustworthy of its use: the panel shows none used.
    ScanLocation shown = location;
    if (shown.m_nFreeBytes > shown.m_nSize) shown.m_nFreeBytes = shown.m_nSize;
    const SPartTileItem tile = MakeLocationTile(shown, kTileInternalPartition);
    if (SWindow* name = item->FindChildByName(L"home_disk_name")) name->SetWindowText(tile.m_strName);
    if (auto* progress = item->FindChildByName2<SProgress>(L"home_disk_progress")) {
        progress->SetRange(0, 100);
        progress->SetValue(tile.m_nPercent);
    }
    if (SWindow* size = item->FindChildByName(L"home_disk_percent")) size->SetWindowText(tile.m_strSizeText);
    if (SWindow* icon = item->FindChildByName(L"home_img_disktype"))
        icon->SetAttribute(L"skin", GetLocationIconSkin(location));
}

// ---- HelpToastDiskAdapter

HelpToastDiskAdapter::HelpToastDiskAdapter(SListView* list) : m_pList(list) {}

HelpToastDiskAdapter::~HelpToastDiskAdapter() {
    for (HelpToastPartAdapter* adapter : m_vecPartAdapters)
        if (adapter) adapter->Release();
}

HelpToastPartAdapter* HelpToastDiskAdapter::PartAdapter(size_t position) {
    // The slots grow to the number of entries before the reference below is taken, since a later
    // resize could move them. With 3 entries and no slots yet, position 1 makes three slots and
    // fills only the middle one. The position must be below the entry count, and the caller gets a
    // borrowed pointer.
    if (m_vecPartAdapters.size() < m_vecEntries.size())
        m_vecPartAdapters.resize(m_vecEntries.size(), nullptr);
    HelpToastPartAdapter*& adapter = m_vecPartAdapters[position];
    if (!adapter) adapter = new HelpToastPartAdapter();
    return adapter;
}

void HelpToastDiskAdapter::SetPlaces(const PlaceListing& places) {
    const std::vector<ScanLocation>&disks = places.disks, &volumes = places.volumes,
          &partitions = places.partitions;

    // The partition lists point into the entries: they let go before the entries change, and a row's
    // list that still holds its adapter until the row is drawn again shows nothing meanwhile.
    for (HelpToastPartAdapter* adapter : m_vecPartAdapters) {
        if (!adapter) continue;
        adapter->SetPartitions(nullptr);
        adapter->Release();
    }
    m_vecPartAdapters.clear();
    m_vecEntries.clear();

    // Maps a disk number to its row, which differ once a disk is skipped. If disks 0, 1 and 2 are
    // listed and disk 1 has size 0, disk 2 gets row 1; a volume on disk 2 joins that row, and one
    // on disk 1 is dropped.
    std::map<uint64_t, size_t> rowOfDisk;
    for (const ScanLocation& disk : disks) {
        if (disk.m_nKind != kLocationDisk || disk.m_nSize == 0) continue;
        // The row index is read before the push, so it names the entry about to be added. For a
        // repeated disk number emplace keeps the first row.
        rowOfDisk.emplace(disk.m_nDiskNumber, m_vecEntries.size());
        m_vecEntries.push_back({disk, {}});
    }
    // Volumes go first, which puts them ahead of the other partitions in each row.
    for (const auto* list : {&volumes, &partitions}) {
        for (const ScanLocation& place : *list) {
            auto row = rowOfDisk.find(place.m_nDiskNumber);
            if (place.m_nSize == 0 || row == rowOfDisk.end()) continue;
            m_vecEntries[row->second].m_vecParts.push_back(place);
        }
    }
    // Addresses are handed out only now that no more entries are added: growth of the entry vector
    // would move the entries and leave the adapters with dangling pointers.
    for (size_t i = 0; i < m_vecEntries.size(); ++i)
        PartAdapter(i)->SetPartitions(&m_vecEntries[i].m_vecParts);
    ShellTrace("help panel disks " + std::to_string(m_vecEntries.size()));
    notifyDataSetChanged();
}

int HelpToastDiskAdapter::getCount() {
    return static_cast<int>(m_vecEntries.size());
}

void HelpToastDiskAdapter::getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) {
    if (!item || position < 0 || position >= getCount()) return;
    // Noted before the template is built, because afterwards the panel has children and a new one
    // can't be told from a reused one.
    const bool fresh = item->GetChildrenCount() == 0;
    if (fresh) item->InitFromXml(xmlTemplate);
    const HelpToastDiskEntry& entry = m_vecEntries[position];
    HelpToastPartAdapter* parts = PartAdapter(position);
    parts->SetPartitions(&entry.m_vecParts);
    if (SWindow* name = item->FindChildByName(L"toast_disk_name"))
        name->SetWindowText(TranslateDiskName(entry.m_disk.m_strName));
    // A disk that did not answer is marked as its tile on the home page is.
    if (SWindow* size = item->FindChildByName(L"toast_disk_size"))
        size->SetWindowText(entry.m_disk.m_bNotAnswering
                                ? MakeLocationTile(entry.m_disk, kTileDisk).m_strSizeText
                                : FormatByteSize(entry.m_disk.m_nSize));
    // A reused panel may still hold another disk's adapter, so the grid is switched when it
    // differs and left alone when it already matches.
    if (auto* grid = item->FindChildByName2<SListViewExHor>(L"toast_part_grid");
        grid && grid->GetAdapter() != parts)
        grid->SetAdapter(parts);
    // Subscribed once per panel; doing it on each redraw would make one click start several scans.
    if (SWindow* search = item->FindChildByName(L"btn_toast_search"); search && fresh)
        search->SubscribeEvent(EVT_CMD, Subscriber(&HelpToastDiskAdapter::OnSearchDiskClick, this));
}

bool HelpToastDiskAdapter::OnSearchDiskClick(EventArgs* e) {
    SWindow* w = e->sender;
    while (w && !w->IsClass(SItemPanel::GetClassName())) w = w->GetParent();
    if (!w || !m_pList) return false;
    // The index is read from the panel at click time, so a panel reused for another row names the
    // disk it shows now. The range check covers a panel whose row has gone since.
    const auto index = static_cast<SItemPanel*>(w)->GetItemIndex();
    if (index < 0 || index >= getCount()) return false;
    e->handled = 1;
    e->bubbleUp = false;
    // Sent, not posted: the main window copies the disk while the entry still exists.
    if (ISwndContainer* container = m_pList->GetContainer())
        win::SendMessageW(container->GetHostHwnd(), StartScanFromHome,
                          reinterpret_cast<win::WPARAM>(&m_vecEntries[index].m_disk), kWholeDiskScanMode);
    return true;
}

// ---- PageHelpToast

PageHelpToast::~PageHelpToast() {
    if (m_pDiskAdapter) m_pDiskAdapter->Release();
}

// May be called before Init: the listing is kept and Init passes it to the adapter it creates.
void PageHelpToast::SetPlaces(PlaceListing places) {
    m_places = std::move(places);
    if (m_pDiskAdapter) m_pDiskAdapter->SetPlaces(m_places);
}

void PageHelpToast::Init(SWindow* root) {
    CPageHandlerBase::Init(root);
    m_pToast = FindChild(L"wnd_toast");
    m_pToastTab = dynamic_cast<STabCtrl*>(FindChild(L"toast_tab"));
    m_pDiskList = dynamic_cast<SListView*>(FindChild(L"toast_disk_grid"));
    if (SWindow* pathTab = FindChild(L"toast_path_tab")) pathTab->SetCheck(true);
    // The check keeps a repeated Init from making a second adapter. The page owns the reference
    // from new and gives it up in Uninit or the destructor.
    if (m_pDiskList && !m_pDiskAdapter) {
        m_pDiskAdapter = new HelpToastDiskAdapter(m_pDiskList);
        m_pDiskList->SetAdapter(m_pDiskAdapter);
    }
    if (m_pToast) m_pToast->SetVisible(false, true);
    if (m_pDiskAdapter) m_pDiskAdapter->SetPlaces(m_places);
}

void PageHelpToast::Uninit() {
    // The list lets go of the adapter before the page drops its own reference; the pointer is then
    // cleared so that the destructor doesn't release it again.
    if (m_pDiskList) m_pDiskList->SetAdapter(nullptr);
    if (m_pDiskAdapter) m_pDiskAdapter->Release();
    m_pDiskAdapter = nullptr;
    m_pToast = nullptr;
    m_pToastTab = nullptr;
    m_pDiskList = nullptr;
    CPageHandlerBase::Uninit();
}

void PageHelpToast::Show() {
    // Runs even when the layout has no panel window, since the new listing is kept by the page
    // either way.
    if (m_relist) m_relist();
    if (!m_pToast) return;
    m_pToast->SetVisible(true, true);
    m_pToast->RequestRelayout();
}

void PageHelpToast::Hide() {
    if (m_pToast) m_pToast->SetVisible(false, true);
}

void PageHelpToast::SelectTab(int page) {
    // Both tab buttons are set here, so they agree with the page shown: 0 checks the path tab, 1
    // the device tab.
    if (SWindow* path = FindChild(L"toast_path_tab")) path->SetCheck(page == 0);
    if (SWindow* device = FindChild(L"toast_device_tab")) device->SetCheck(page == 1);
    if (m_pToastTab) m_pToastTab->SetCurSel(page);
}

bool PageHelpToast::OnEvent(EventArgs* e) {
    if (!m_pRoot || e->id != EVT_CMD) return false;
    // Events from windows outside this page's root are left to others. An event without a sender
    // can't be checked this way and is judged by its name alone.
    if (e->sender && !IsInside(e->sender, m_pRoot)) return false;
    const SStringW name = e->sender ? e->sender->GetName() : e->nameFrom;
    if (name == L"home_help" || name == L"btn_tip_nodisk") {
        Show();
    } else if (name == L"btn_toast_ok" || name == L"home_toast_close") {
        Hide();
    } else if (name == L"toast_path_tab") {
        SelectTab(0);
    } else if (name == L"toast_device_tab") {
        SelectTab(1);
    } else if (name == L"btn_toast_contact") {
        OpenSupportPage();
    } else {
        // An unknown name leaves the event's flags untouched, so other handlers can still take it.
        return false;
    }
    e->bubbleUp = false;
    e->handled = 1;
    return true;
}
