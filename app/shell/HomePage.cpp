// The home page's logic in the main window: the five mode buttons, the refresh, one selection across
// the four tile grids, the system drive's tile, and the scan of the selected tile with the folder and
// image pickers and the mapping of a folder to its volume.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "MainDlg.h"
#include "ShellTrace.h"
#include "UsageContext.h"
#include "app/scan/ScanInputFill.h"
#include "app/ui/dialogs/MainDlgMessage.h"
#include "dialog/FilePickers.h"
#include "location/PlaceEnumeration.h"
#include "names/TranslateText.h"
#include "path/HostPath.h"
#include "soui/controls/STabCtrl.h"
#include "soui/controls/STileView.h"
#include "storage/DeviceAccess.h"
#include "storage/DriveLetters.h"
#include "storage/Errors.h"
#include "storage/RawDevice.h"
#include "system/KnownFolders.h"
#include "text/TextConvert.h"
#include "win/Window.h"
#include "window/UiThread.h"

using namespace SOUI;
using namespace win;

namespace {

// Why a place could not be read: the open's own error first (a disk that does not answer in the user's
// language), then, when udisks2 was asked for the device, what became of that, each followed by the
// system's words.
std::vector<SStringW> OpenFailureLines(const storage::OpenFailure& failure) {
    const std::wstring why = failure.error == ETIMEDOUT ? TranslateText(L"磁盘无响应")
                                                        : Utf8ToWideString(storage::ErrorText(failure.error));
    std::vector<SStringW> lines{Utf8ToWideString(failure.path.empty() ? "" : failure.path + ": ") + why};
    if (failure.privilegedAsked) {
        using Kind = storage::PrivilegedRefusal::Kind;
        switch (failure.privileged.kind) {
            case Kind::Unavailable:
                lines.push_back(L"无法向 udisks2 申请读取权限（udisks2 或系统总线不可用）。");
                break;
            case Kind::NotStarted:
                lines.push_back(L"udisks2 未能启动，无法申请读取权限。");
                break;
            case Kind::NoAnswer:
                lines.push_back(L"udisks2 在 5 分钟内没有回应读取请求。");
                break;
            default:
                lines.push_back(L"udisks2 拒绝了读取请求。");
                break;
        }
        lines.push_back(Utf8ToWideString(failure.privileged.reason));
    }
    return lines;
}

// How long an open may take before the page shows that it waits (for udisks2 and the user's answer).
constexpr auto kAccessWaitShownAfter = std::chrono::milliseconds(300);

// The grids and their group windows, by list number.
constexpr const wchar_t* kGrids[kTileListCount] = {L"home_part_grid", L"home_part_grid_ext",
                                                   L"home_disk_grid", L"home_local_grid"};
constexpr const wchar_t* kGroups[kTileListCount] = {L"wnd_localdisk", L"wnd_externaldisk", L"wnd_disk",
                                                    L"wnd_local"};

struct HomeModeInfo {
    const wchar_t* usage;     // the usage context's "function_module"
    ScanTargetKind scanMode;  // the scan mode of a tile scan
};
// By home mode.
constexpr HomeModeInfo kModes[] = {
    {L"Mistakenly_deleted", ScanTargetKind::Deleted}, {L"Memory_card", ScanTargetKind::Card},
    {L"Error_format", ScanTargetKind::Formatted},     {L"Deep_recovery", ScanTargetKind::Deep},
    {L"video_recovery", ScanTargetKind::Video},
};

const HomeModeInfo* InfoOf(HomeMode mode) {
    const auto index = static_cast<size_t>(mode);
    return index < std::size(kModes) ? &kModes[index] : nullptr;
}

ScanTargetKind ScanModeOf(HomeMode homeMode) {
    const HomeModeInfo* info = InfoOf(homeMode);
    return info ? info->scanMode : ScanTargetKind::Deep;
}

int ModeButtonOf(HomeMode mode) {
    return CMainDlg::kFirstModeButton + static_cast<int>(mode);
}

// The device the scan will read for a location: its disk, its volume or the image file.
std::wstring DeviceNameOf(const ScanLocation& location) {
    switch (location.m_nKind) {
        case kLocationVolume:
            return std::wstring(L"\\\\.\\") + static_cast<wchar_t>(location.m_chDrive) + L":";
        case kLocationImage:
            return location.m_strDesc;
        default:
            return L"\\\\.\\PhysicalDrive" + std::to_wstring(location.m_nDiskNumber);
    }
}

}  // namespace

bool MapPathToVolume(const std::wstring& path, ScanLocation& location,
                     std::shared_ptr<const storage::StorageFacts> facts) {
    if (path.empty()) return false;
    wchar_t letter = 0;
    if (path.size() >= 2 && path[1] == L':') {
        letter = path[0];
    } else if (const auto drive = storage::DriveLetterOfPath(WideToUtf8(path), facts->Paths())) {
        letter = drive->letter;
    } else {
        return false;
    }
    // Listed as the home page lists them: a disk that does not answer costs a moment at most.
    const PlaceListing places = ListPlaces(std::move(facts), std::chrono::steady_clock::now() + kListingWait);
    for (const ScanLocation& volume : places.volumes) {
        if (std::towupper(static_cast<wint_t>(volume.m_chDrive)) ==
            std::towupper(static_cast<wint_t>(letter))) {
            location = volume;
            return true;
        }
    }
    return false;
}

std::wstring DrivePathOf(const std::wstring& path, const storage::StorageFacts& facts) {
    if (path.size() >= 2 && path[1] == L':') return path;
    // Resolved as the volume's lookup resolves it, so that both name the same letter.
    const std::string host = WideToUtf8(path);
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(host, error);
    return WindowsPathOf(error ? host : resolved.string(), storage::DriveLetterMap(facts.Paths()));
}

void CMainDlg::SetStorageFacts(std::shared_ptr<const storage::StorageFacts> facts,
                               std::chrono::milliseconds listingWait) {
    if (!m_pTileData) m_pTileData = std::make_shared<SPartTileSharedData>();
    m_pTileData->SetStorageFacts(std::move(facts));
    m_pLister.reset();
    m_listingWait = listingWait;
}

STileView* CMainDlg::TileGrid(int list) {
    return list >= 0 && list < kTileListCount ? dynamic_cast<STileView*>(FindChildByName(kGrids[list]))
                                              : nullptr;
}

SPartTileAdapter* CMainDlg::TileAdapter(int list) const {
    const SPartTileAdapter* const adapters[kTileListCount] = {m_pAdapterPart, m_pAdapterPartExt,
                                                              m_pAdapterDisk, m_pAdapterLocal};
    return list >= 0 && list < kTileListCount ? const_cast<SPartTileAdapter*>(adapters[list]) : nullptr;
}

void CMainDlg::InitHomePage() {
    bool anyGrid = false;
    for (int list = 0; list < kTileListCount; ++list) anyGrid |= TileGrid(list) != nullptr;
    if (!anyGrid) return;
    if (!m_pTileData) m_pTileData = std::make_shared<SPartTileSharedData>();
    // The usage events report the mode from the start, before any mode is chosen.
    if (const HomeModeInfo* mode = InfoOf(m_pTileData->GetHomeMode()))
        SetUsageContext(L"function_module", mode->usage);
    if (!m_pScanTarget) m_pScanTarget = m_pScanView;
    SPartTileAdapter** members[kTileListCount] = {&m_pAdapterPart, &m_pAdapterPartExt, &m_pAdapterDisk,
                                                  &m_pAdapterLocal};
    for (int list = 0; list < kTileListCount; ++list) {
        STileView* grid = TileGrid(list);
        if (!grid || *members[list]) continue;
        *members[list] = new SPartTileAdapter(list, m_pTileData, grid);
        grid->SetAdapter(*members[list]);
        grid->SubscribeEvent(EVT_LV_SELCHANGED, Subscriber(&CMainDlg::OnTileSelChanged, this));
    }
    if (SWindow* refresh = FindChildByName(L"btn_refresh"))
        refresh->SubscribeEvent(EVT_CMD, Subscriber(&CMainDlg::OnRefreshClick, this));
    // Giving up the wait for udisks2's answer: the open ends at once as cancelled, and nothing is scanned.
    if (SWindow* cancel = FindChildByName(L"btn_access_cancel"))
        cancel->SubscribeEvent(EVT_CMD, Subscriber(
                                            [](EventArgs*) {
                                                storage::CancelPrivilegedOpens();
                                                return true;
                                            },
                                            "cancel the wait for udisks2"));
    for (int id = kFirstModeButton; id < kFirstModeButton + static_cast<int>(std::size(kModes)); ++id)
        if (SWindow* button = FindChildByID(id))
            button->SubscribeEvent(EVT_CMD, Subscriber(&CMainDlg::OnHomeModeClick, this));
    RefreshHomeTiles();
}

void CMainDlg::RefreshHomeTiles() {
    if (!m_pTileData) return;
    if (!m_pLister)
        m_pLister = std::make_unique<PlaceLister>(m_pTileData->SharedStorageFacts(), m_listingWait);
    KillTimer(m_hWnd, kRelistPlacesTimerId);
    m_pLister->Start([hwnd = m_hWnd] { PostMessageW(hwnd, kPlacesListedMessage, 0, 0); });
    if (!m_pLister->Busy()) PostMessageW(m_hWnd, kPlacesListedMessage, 0, 0);
}

void CMainDlg::OnPlacesListed() {
    std::optional<PlaceListing> listing = m_pLister ? m_pLister->Take() : std::nullopt;
    if (!listing || !m_pTileData) {
        // No listing could be started: the user's refresh ends without one.
        if (m_bRefreshing && !IsListingPlaces()) {
            m_bRefreshing = false;
            SendMessageW(m_hWnd, BusyCount, kBusyDown, 0);
        }
        return;
    }
    // The tile chosen before, by its place: a listing may have moved it within its list.
    int chosenList = -1;
    SPartTileItem chosen;
    for (int list = 0; list < kTileListCount && chosenList < 0; ++list) {
        STileView* grid = TileGrid(list);
        const std::vector<SPartTileItem>& tiles = m_pTileData->List(list);
        if (grid && grid->GetSel() >= 0 && grid->GetSel() < static_cast<int>(tiles.size())) {
            chosenList = list;
            chosen = tiles[grid->GetSel()];
        }
    }
    const bool notAnswering = listing->AnyNotAnswering();
    if (notAnswering) SetTimer(m_hWnd, kRelistPlacesTimerId, kRelistPlacesPeriodMs);
    // The listings that follow a disk that does not answer mostly find what the page shows already: the
    // page is then left as it is, its choice and scroll with it.
    if (!m_bRefreshing && !m_pTileData->List(3).empty() && listing->disks == m_pTileData->m_vecDisks &&
        listing->volumes == m_pTileData->m_vecVolumes && listing->partitions == m_pTileData->m_vecPartitions)
        return;
    if (m_pHelpToast) m_pHelpToast->SetPlaces(*listing);
    m_pTileData->SetPlaces(std::move(*listing));
    for (int list = 0; list < kTileListCount; ++list)
        if (SPartTileAdapter* adapter = TileAdapter(list)) adapter->NotifyChanged();
    for (int list = 0; list < kTileListCount; ++list) {
        STileView* grid = TileGrid(list);
        SPartTileAdapter* adapter = TileAdapter(list);
        if (!grid || !adapter || !grid->GetTemplate()) continue;
        if (grid->GetSel() >= adapter->getCount()) grid->SetSel(-1, false);
        grid->RequestRelayout();
    }
    UpdateTileGroups();
    // A listing the user asked for starts from the system drive's tile, as the page does.
    int again = -1;
    for (size_t i = 0;
         chosenList >= 0 && !m_bRefreshing && i < m_pTileData->List(chosenList).size() && again < 0; ++i) {
        const SPartTileItem& tile = m_pTileData->List(chosenList)[i];
        const ScanLocation &is = tile.m_location, &was = chosen.m_location;
        if (tile.m_nPlace == chosen.m_nPlace && is.m_nKind == was.m_nKind &&
            is.m_strDevicePath == was.m_strDevicePath && is.m_nOffset == was.m_nOffset &&
            is.m_chDrive == was.m_chDrive)
            again = static_cast<int>(i);
    }
    if (again >= 0) {
        for (int list = 0; list < kTileListCount; ++list)
            if (STileView* g = TileGrid(list); g && list != chosenList) g->SetSel(-1, false);
        if (STileView* grid = TileGrid(chosenList)) grid->SetSel(again, false);
    } else {
        SelectSystemDriveTile();
    }
    if (m_bRefreshing) {
        m_bRefreshing = false;
        SendMessageW(m_hWnd, BusyCount, kBusyDown, 0);
    }
}

void CMainDlg::UpdateTileGroups() {
    SWindow* first = nullptr;
    for (int list = 0; list < kTileListCount; ++list) {
        SWindow* group = FindChildByName(kGroups[list]);
        if (!group) continue;
        if (!first) first = group;
        const SPartTileAdapter* adapter = TileAdapter(list);
        group->SetVisible(adapter && const_cast<SPartTileAdapter*>(adapter)->getCount() > 0, false);
    }
    const std::string mode =
        "home mode " + std::to_string(int(m_pTileData ? m_pTileData->GetHomeMode() : HomeMode::Deleted));
    // Each tile with the device it reads, then the counts: a disk's number is its place among the
    // machine's disks, so the device is what tells whose tile it is.
    for (int list = 0; m_pTileData && list < kTileListCount; ++list)
        for (size_t i = 0; i < m_pTileData->List(list).size(); ++i) {
            const ScanLocation& l = m_pTileData->List(list)[i].m_location;
            const bool block = l.m_device && l.m_device->kind == storage::DeviceIdentity::Kind::kBlockDevice;
            ShellTrace(mode + " tile " + std::to_string(list) + " " + std::to_string(i) + " kind " +
                       std::to_string(l.m_nKind) + " disk " + std::to_string(l.m_nDiskNumber) + " offset " +
                       std::to_string(l.m_nOffset) + " device " +
                       (block ? std::to_string(l.m_device->number) : std::string("-")));
        }
    std::string counts;
    for (int list = 0; list < kTileListCount; ++list)
        counts += " " + std::to_string(TileAdapter(list) ? TileAdapter(list)->getCount() : 0);
    ShellTrace(mode + " tiles" + counts);
    if (first && first->GetParent()) first->GetParent()->RequestRelayout();
}

void CMainDlg::SelectSystemDriveTile() {
    STileView* grid = TileGrid(0);
    if (!m_pAdapterPart || !grid) return;
    // The system drive is the volume of the root file system, C: in the drive-letter map.
    const std::vector<SPartTileItem>& tiles = m_pTileData->List(0);
    int index = -1;
    for (size_t i = 0; i < tiles.size() && index < 0; ++i)
        if (tiles[i].m_location.m_nKind == kLocationVolume && tiles[i].m_location.m_chDrive == L'C')
            index = static_cast<int>(i);
    if (index < 0) return;
    for (int list = 0; list < kTileListCount; ++list)
        if (STileView* g = TileGrid(list)) g->SetSel(-1, false);
    grid->SetSel(index, true);
}

bool CMainDlg::OnTileSelChanged(EventArgs* e) {
    auto* changed = static_cast<EventLVSelChanged*>(e);
    if (e->id != EVT_LV_SELCHANGED || changed->iNewSel < 0) return false;
    for (int list = 0; list < kTileListCount; ++list) {
        STileView* grid = TileGrid(list);
        if (grid && grid != e->sender && grid->GetSel() >= 0) grid->SetSel(-1, false);
    }
    return false;
}

bool CMainDlg::OnRefreshClick(EventArgs* e) {
    e->handled = 1;
    // The overlay is drawn by the messages pumped below, which may bring a second click: it is ignored.
    if (m_bRefreshing) return true;
    m_bRefreshing = true;
    const SStringW text = SApplication::getSingleton().tr(L"刷新分区信息中…", L"text");
    SendMessageW(m_hWnd, BusyCount, kBusyUp, reinterpret_cast<LPARAM>(text.c_str()));
    // The overlay goes once the listing is in, which waits for no disk longer than a moment.
    RefreshHomeTiles();
    return true;
}

bool CMainDlg::OnHomeModeClick(EventArgs* e) {
    if (!e->sender || !m_pAdapterPart) return false;
    const HomeMode current = m_pTileData->GetHomeMode();
    const int id = e->sender->GetID();
    if (id == ModeButtonOf(current)) return false;
    const int index = id - kFirstModeButton;
    if (index < 0 || index >= static_cast<int>(std::size(kModes))) return false;
    const HomeMode mode = static_cast<HomeMode>(index);
    if (SWindow* tip = FindChildByName(L"txt_tip_video")) tip->SetVisible(mode == HomeMode::Video, true);
    SetUsageContext(L"function_module", kModes[index].usage);
    if (SWindow* old = FindChildByID(ModeButtonOf(current))) old->SetCheck(false);
    e->sender->SetCheck(true);
    for (int list = 0; list < kTileListCount; ++list) {
        if (SPartTileAdapter* adapter = TileAdapter(list)) {
            adapter->GetData()->SetHomeMode(mode);
            adapter->NotifyChanged();
        }
    }
    UpdateTileGroups();
    SelectSystemDriveTile();
    e->handled = 1;
    return true;
}

void CMainDlg::OnStartButtonHover(EventArgs* e) {
    if (SWindow* animation = FindChildByName(L"btn_start_scan_normal"))
        animation->SetVisible(e->id == EVT_MOUSE_LEAVE, true);
}

void CMainDlg::Tell(const SStringW& line, const SStringW& detail) {
    Tell(line, std::vector<SStringW>{detail});
}

void CMainDlg::Tell(const SStringW& line, const std::vector<SStringW>& details) {
    Question q{L"提示", {line}, false, L"确定", L""};
    for (const SStringW& detail : details)
        if (!detail.empty()) q.lines.push_back(detail);
    Ask(q);
}

void CMainDlg::ScanSelectedTile() {
    const SPartTileItem* tile = nullptr;
    for (int list = 0; list < kTileListCount && !tile; ++list) {
        STileView* grid = TileGrid(list);
        const SPartTileAdapter* adapter = TileAdapter(list);
        if (!grid || !adapter) continue;
        const std::vector<SPartTileItem>& tiles = m_pTileData->List(list);
        if (grid->GetSel() >= 0 && grid->GetSel() < static_cast<int>(tiles.size()))
            tile = &tiles[grid->GetSel()];
    }
    if (!tile) {
        Tell(L"请选择一个扫描设备！");
        return;
    }
    ScanLocation location = tile->m_location;
    ScanTargetKind scanMode = ScanModeOf(m_pTileData->GetHomeMode());
    std::wstring wanted;
    if (tile->m_nTileKind == kTilePlace) {
        switch (tile->m_nPlace) {
            case kPlaceRecycleBin:
                StartScan(location, ScanTargetKind::RecycleBin, wanted);
                return;
            case kPlaceDiskImage: {
                location.m_nKind = kLocationImage;
                std::vector<std::wstring> chosen;
                PickImageFile(chosen, m_hWnd);
                if (chosen.empty()) return;
                location.m_strDesc = chosen.front();
                StartScan(location, scanMode, wanted);
                return;
            }
            case kPlaceDesktop:
                wanted = CSysSpecialFolder::GetFolderPath(CSIDL_DESKTOP);
                if (wanted.empty()) return;
                break;
            case kPlaceChooseFolder: {
                std::vector<std::wstring> chosen;
                PickFolders(chosen, m_hWnd, nullptr);
                if (chosen.empty()) return;
                wanted = chosen.front();
                break;
            }
            default:
                return;
        }
        ScanFolder(wanted, scanMode);
        return;
    }
    StartScan(location, scanMode, wanted);
}

// What a folder's lookup is given and what it finds; the UI thread reads the answer once `done` is set.
struct CMainDlg::FolderLookup {
    ScanTargetKind scanMode{};
    std::mutex mutex;
    bool done = false;
    bool found = false;
    ScanLocation volume;
    std::wstring drivePath;  // the folder in the program's form, as the scan page looks it up
};

void CMainDlg::ScanFolder(const std::wstring& folder, ScanTargetKind scanMode) {
    if (!m_pTileData) m_pTileData = std::make_shared<SPartTileSharedData>();
    auto lookup = std::make_shared<FolderLookup>();
    lookup->scanMode = scanMode;
    try {
        std::thread([lookup, folder, facts = m_pTileData->SharedStorageFacts(), hwnd = m_hWnd] {
            ScanLocation volume;
            const bool found = MapPathToVolume(folder, volume, facts);
            const std::wstring drivePath = found ? DrivePathOf(folder, *facts) : std::wstring();
            {
                std::lock_guard lock(lookup->mutex);
                lookup->found = found;
                lookup->volume = std::move(volume);
                lookup->drivePath = drivePath;
                lookup->done = true;
            }
            if (IsWindow(hwnd)) PostMessageW(hwnd, kFolderLookedUpMessage, 0, 0);
        }).detach();
    } catch (const std::system_error&) {
        Tell(L"无法识别所选目录对应分区！");
        return;
    }
    m_pFolderLookup = std::move(lookup);
}

void CMainDlg::OnFolderLookedUp() {
    if (!m_pFolderLookup) return;
    {
        // The message of a lookup dropped before this one came in.
        std::lock_guard lock(m_pFolderLookup->mutex);
        if (!m_pFolderLookup->done) return;
    }
    const std::shared_ptr<FolderLookup> lookup = std::move(m_pFolderLookup);
    if (!lookup->found) {
        Tell(L"无法识别所选目录对应分区！");
        return;
    }
    StartScan(lookup->volume, lookup->scanMode, lookup->drivePath);
}

void CMainDlg::StartScan(const ScanLocation& location, ScanTargetKind scanMode,
                         const std::wstring& wantedPath) {
    ShellTrace(
        "scan location kind " + std::to_string(location.m_nKind) + " disk " +
        std::to_string(location.m_nDiskNumber) + " offset " + std::to_string(location.m_nOffset) + " size " +
        std::to_string(location.m_nSize) + " drive " +
        (location.m_chDrive ? std::string(1, static_cast<char>(location.m_chDrive)) : std::string("-")) +
        " mode " + std::to_string(int(scanMode)) + " desc " + WideToUtf8(location.m_strDesc) + " path " +
        WideToUtf8(wantedPath));
    m_pFolderLookup.reset();
    // The scan reads the device as the user: where the user lacks the right the storage layer asks for
    // it (an authorisation dialog of the desktop), and a refusal is told here with its reason. The
    // Recycle Bin's empty location names no device.
    if (location != ScanLocation()) {
        // The user may take a while to answer the authorisation dialog: the window's messages are
        // handled meanwhile, and a second start that comes with them is ignored.
        if (m_bCheckingAccess) return;
        m_bCheckingAccess = true;
        storage::OpenFailure failure;
        std::optional<storage::DeviceIdentity> device;
        auto opened = std::async(std::launch::async, [&failure, &device, name = DeviceNameOf(location),
                                                      paths = m_pTileData->GetStorageFacts().Paths()] {
            uint32_t error = 0;
            if (const auto raw = storage::RawDevice::Open(name, &error, paths)) {
                device = raw->Identity();
                return true;
            }
            failure = storage::LastOpenFailure();
            return false;
        });
        // Where udisks2 is asked, the answer may wait for the user: after a moment the page shows that
        // it waits, with a way to give the wait up (closing the window gives it up too).
        SWindow* wait = FindChildByName(L"wnd_access_wait");
        const auto showWaitAt = std::chrono::steady_clock::now() + kAccessWaitShownAfter;
        while (opened.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (wait && !wait->IsVisible() && std::chrono::steady_clock::now() >= showWaitAt)
                wait->SetVisible(true, true);
            PumpUiMessages();
        }
        if (wait) wait->SetVisible(false, true);
        m_bCheckingAccess = false;
        if (!opened.get()) {
            if (failure.privilegedAsked &&
                failure.privileged.kind == storage::PrivilegedRefusal::Kind::Cancelled)
                return;  // the user gave up the wait, or the window closes
            Tell(L"无法读取所选位置", OpenFailureLines(failure));
            return;
        }
        // The disk number or drive letter of a tile names whatever disk carries it now: a disk plugged in
        // or pulled out since the page was listed moves them. A tile whose device is not the one it
        // showed is not scanned, and the page is listed anew.
        // A tile listed while its disk did not answer knows the device by its path alone.
        const bool moved = location.m_device
                               ? !(device && device->SameAs(*location.m_device))
                               : location.m_bNotAnswering && !location.m_strDevicePath.empty() &&
                                     !(device && device->path == location.m_strDevicePath);
        if (moved) {
            ShellTrace("the tile's device changed: it showed " +
                       (location.m_device ? location.m_device->Describe() : location.m_strDevicePath) +
                       ", now " + (device ? device->Describe() : std::string("none")));
            Tell(L"所选设备已变化，请重新选择");
            RefreshHomeTiles();
            return;
        }
    }
    if (!m_pScanTarget || !m_pScanTarget->StartScan(location, scanMode, wantedPath)) return;
    if (auto* tab = dynamic_cast<STabCtrl*>(FindChildByName(L"tab_main"))) tab->SetCurSel(1);
}
