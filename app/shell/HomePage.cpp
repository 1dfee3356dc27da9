// The home page's logic in the main window: the five mode buttons, the refresh, one selection across
// the four tile grids, the system drive's tile, and the scan of the selected tile with the folder and
// image pickers and the mapping of a folder to its volume.
#include <chrono>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <future>

#include "MainDlg.h"
#include "ShellTrace.h"
#include "UsageContext.h"
#include "app/scan/ScanInputFill.h"
#include "app/ui/dialogs/MainDlgMessage.h"
#include "dialog/FilePickers.h"
#include "location/PlaceEnumeration.h"
#include "path/HostPath.h"
#include "soui/controls/STabCtrl.h"
#include "soui/controls/STileView.h"
#include "storage/DeviceAccess.h"
#include "storage/DriveLetters.h"
#include "storage/RawDevice.h"
#include "system/KnownFolders.h"
#include "text/TextConvert.h"
#include "win/Window.h"
#include "window/UiThread.h"

using namespace SOUI;
using namespace win;

namespace {

// Why a place could not be read: the open's own error first, then, when udisks2 was asked for the
// device, what became of that, each followed by the system's words.
std::vector<SStringW> OpenFailureLines(const storage::OpenFailure& failure) {
    std::vector<SStringW> lines{
        Utf8ToWideString((failure.path.empty() ? "" : failure.path + ": ") + std::strerror(failure.error))};
    if (failure.privilegedAsked) {
        lines.push_back(failure.privileged.unavailable
                            ? L"无法向 udisks2 申请读取权限（udisks2 或系统总线不可用）。"
                            : L"udisks2 拒绝了读取请求。");
        lines.push_back(Utf8ToWideString(failure.privileged.reason));
    }
    return lines;
}

constexpr int kFirstModeButton = 65600;
constexpr int kStartButton = 65624;

// The grids and their group windows, by list number.
constexpr const wchar_t* kGrids[kTileListCount] = {L"home_part_grid", L"home_part_grid_ext",
                                                   L"home_disk_grid", L"home_local_grid"};
constexpr const wchar_t* kGroups[kTileListCount] = {L"wnd_localdisk", L"wnd_externaldisk", L"wnd_disk",
                                                    L"wnd_local"};

struct HomeMode {
    const wchar_t* usage;  // the usage context's "function_module"
    int32_t scanMode;      // the scan mode of a tile scan
};
constexpr HomeMode kModes[] = {
    {L"Mistakenly_deleted", 2}, {L"Memory_card", 4},    {L"Error_format", 3},
    {L"Deep_recovery", 1},      {L"video_recovery", 9},
};

int32_t ScanModeOf(int32_t homeMode) {
    return homeMode >= 0 && homeMode < static_cast<int32_t>(std::size(kModes)) ? kModes[homeMode].scanMode
                                                                               : 1;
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

bool MapPathToVolume(const std::wstring& path, ScanLocation& location, const storage::StorageFacts& facts) {
    if (path.empty()) return false;
    wchar_t letter = 0;
    if (path.size() >= 2 && path[1] == L':') {
        letter = path[0];
    } else if (const auto drive = storage::DriveLetterOfPath(WideToUtf8(path), facts.Paths())) {
        letter = drive->letter;
    } else {
        return false;
    }
    const std::vector<ScanLocation> volumes = EnumVolumes(EnumPhysicalDisks(facts), facts);
    for (const ScanLocation& volume : volumes) {
        if (volume.m_nKind == kLocationVolume && std::towupper(static_cast<wint_t>(volume.m_chDrive)) ==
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

void CMainDlg::SetStorageFacts(std::shared_ptr<const storage::StorageFacts> facts) {
    if (!m_pTileData) m_pTileData = std::make_shared<SPartTileSharedData>();
    if (m_pHelpToast) m_pHelpToast->SetStorageFacts(facts);
    m_pTileData->SetStorageFacts(std::move(facts));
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
    if (const int32_t mode = m_pTileData->GetHomeMode();
        mode >= 0 && mode < static_cast<int32_t>(std::size(kModes)))
        SetUsageContext(L"function_module", kModes[mode].usage);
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
    for (int id = kFirstModeButton; id < kFirstModeButton + static_cast<int>(std::size(kModes)); ++id)
        if (SWindow* button = FindChildByID(id))
            button->SubscribeEvent(EVT_CMD, Subscriber(&CMainDlg::OnHomeModeClick, this));
    RefreshHomeTiles();
}

void CMainDlg::RefreshHomeTiles() {
    if (m_pTileData) m_pTileData->Refresh();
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
    SelectSystemDriveTile();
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
    std::string counts;
    for (int list = 0; list < kTileListCount; ++list)
        counts += " " + std::to_string(TileAdapter(list) ? TileAdapter(list)->getCount() : 0);
    ShellTrace("home mode " + std::to_string(m_pTileData ? m_pTileData->GetHomeMode() : 0) + " tiles" +
               counts);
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
    SendMessageW(m_hWnd, BusyCount, 1, reinterpret_cast<LPARAM>(text.c_str()));
    PumpUiMessages();
    RefreshHomeTiles();
    SendMessageW(m_hWnd, BusyCount, 0, 0);
    m_bRefreshing = false;
    return true;
}

bool CMainDlg::OnHomeModeClick(EventArgs* e) {
    if (!e->sender || !m_pAdapterPart) return false;
    const int32_t current = m_pTileData->GetHomeMode();
    const int id = e->sender->GetID();
    if (id == kFirstModeButton + current) return false;
    const int32_t mode = id - kFirstModeButton;
    if (mode < 0 || mode >= static_cast<int32_t>(std::size(kModes))) return false;
    if (SWindow* tip = FindChildByName(L"txt_tip_video")) tip->SetVisible(mode == 4, true);
    SetUsageContext(L"function_module", kModes[mode].usage);
    if (SWindow* old = FindChildByID(kFirstModeButton + current)) old->SetCheck(false);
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
    int32_t scanMode = ScanModeOf(m_pTileData->GetHomeMode());
    std::wstring wanted;
    if (tile->m_nTileKind == kTilePlace) {
        switch (tile->m_nPlace) {
            case kPlaceRecycleBin:
                StartScan(location, kScanModeRecycleBin, wanted);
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
        if (!MapPathToVolume(wanted, location, m_pTileData->GetStorageFacts())) {
            Tell(L"无法识别所选目录对应分区！");
            return;
        }
        // The scan page opens the folder by its path in the program's form, not by the host's.
        wanted = DrivePathOf(wanted, m_pTileData->GetStorageFacts());
    }
    StartScan(location, scanMode, wanted);
}

void CMainDlg::StartScan(const ScanLocation& location, int32_t scanMode, const std::wstring& wantedPath) {
    ShellTrace("scan location kind " + std::to_string(location.m_nKind) + " disk " +
               std::to_string(location.m_nDiskNumber) + " offset " + std::to_string(location.m_nOffset) +
               " size " + std::to_string(location.m_nSize) + " drive " +
               (location.m_chDrive ? std::string(1, static_cast<char>(location.m_chDrive)) : std::string("-")) +
               " mode " + std::to_string(scanMode) + " desc " + WideToUtf8(location.m_strDesc) + " path " +
               WideToUtf8(wantedPath));
    // The scan reads the device as the user: where the user lacks the right the storage layer asks for
    // it (an authorisation dialog of the desktop), and a refusal is told here with its reason. The
    // Recycle Bin's empty location names no device.
    if (location != ScanLocation()) {
        // The user may take a while to answer the authorisation dialog: the window's messages are
        // handled meanwhile, and a second start that comes with them is ignored.
        if (m_bCheckingAccess) return;
        m_bCheckingAccess = true;
        storage::OpenFailure failure;
        auto opened = std::async(std::launch::async, [&failure, name = DeviceNameOf(location),
                                                      paths = m_pTileData->GetStorageFacts().Paths()] {
            uint32_t error = 0;
            if (storage::RawDevice::Open(name, &error, paths)) return true;
            failure = storage::LastOpenFailure();
            return false;
        });
        while (opened.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) PumpUiMessages();
        m_bCheckingAccess = false;
        if (!opened.get()) {
            Tell(L"无法读取所选位置", OpenFailureLines(failure));
            return;
        }
    }
    if (!m_pScanTarget || !m_pScanTarget->StartScan(location, scanMode, wantedPath)) return;
    if (auto* tab = dynamic_cast<STabCtrl*>(FindChildByName(L"tab_main"))) tab->SetCurSel(1);
}
