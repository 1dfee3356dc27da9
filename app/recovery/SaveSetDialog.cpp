#include "app/recovery/SaveSetDialog.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/recovery/RecoveredFileWriter.h"
#include "app/recovery/RecoveryText.h"
#include "app/recovery/SaveTargetTree.h"
#include "dialog/FilePickers.h"
#include "encoding/TextCodec.h"
#include "file/PrivateFile.h"
#include "format/DisplayFormat.h"
#include "location/PlaceListing.h"
#include "names/TranslateText.h"
#include "soui/controls/STreeView.h"
#include "storage/DriveLetters.h"
#include "storage/FolderAccess.h"
#include "storage/FreeSpace.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

constexpr win::UINT_PTR kToastTimer = 1001;
constexpr win::UINT kToastMs = 3000;
constexpr win::UINT kPickOnDriveMessage = win::WM_USER + 0x701;  // the picker asked for by a row's link
// How long the dialog waits for the drives' space once the listing is in.
constexpr std::chrono::milliseconds kSpaceWait{200};

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameNoCase(const std::string& a, const std::string& b) {
    return EqualsNoCase(DecodeUtf8(a), DecodeUtf8(b));
}

// Why a place on the scanned disk, or one that could not be told apart from it, is refused: one sentence
// in the user's language. The way the check took from the place to the device is no help to the user.
std::wstring RefusedOnScannedDevice(const storage::OutputVerdict& verdict) {
    return TranslateText(verdict.kind == storage::OutputVerdict::kCannotTell
                             ? L"无法确定此位置是否在正在扫描的磁盘上，不可选择"
                             : L"当前为恢复文件所在分区，不可选择");
}

// The drive's label: its display name without the " (X: fs)" that follows it.
std::wstring DriveLabel(const std::wstring& name) {
    std::wstring label = name.empty() ? L"本地磁盘" : name;
    const size_t open = label.rfind(L'(');
    if (open != std::wstring::npos && open > 0) label = label.substr(0, open);
    const size_t first = label.find_first_not_of(L' '), last = label.find_last_not_of(L' ');
    return first == std::wstring::npos ? label : label.substr(first, last - first + 1);
}

// This system's lettered volumes with their mounts and the space the running user may write there.
std::vector<SaveTargetDrive> ListDrives() {
    const PlaceListing listing = ListPlaces(std::make_shared<const storage::StorageFacts>(),
                                            std::chrono::steady_clock::now() + kListingWait);
    // Letters follow the machine's mounts, which other programs change at any time: a volume's mount is
    // found by its device, and its space asked of that mount, never through a letter read again.
    const std::vector<storage::DriveLetter> letters = storage::DriveLetterMap();
    std::vector<SaveTargetDrive> drives;
    for (const ScanLocation& volume : listing.volumes) {
        if (volume.m_nKind != kLocationVolume || volume.m_chDrive == 0) continue;
        SaveTargetDrive drive;
        drive.letter = wchar_t(volume.m_chDrive);
        drive.name = volume.m_strName;
        drive.external = volume.m_bExternal;
        drive.notAnswering = volume.m_bNotAnswering;
        for (const storage::DriveLetter& l : letters)
            if (!l.device.empty() && l.device == volume.m_strDevicePath) drive.mountPoint = l.mountPoint;
        // What the running user may write there (0 when it cannot be told): the blocks kept back for root
        // are no room for a user who may not write them. The listing has just had an answer of the mount.
        struct statvfs space {};
        if (!drive.mountPoint.empty() && !drive.notAnswering &&
            ::statvfs(drive.mountPoint.c_str(), &space) == 0)
            drive.freeBytes = storage::WritableFreeBytes(space);
        drive.system = drive.mountPoint == "/";
        if (!drive.mountPoint.empty()) drives.push_back(drive);
    }
    return drives;
}

}  // namespace

SaveTargetPlaces SystemSaveTargetPlaces(const std::string& configIni,
                                        const std::vector<storage::DeviceIdentity>& scannedDevices) {
    SaveTargetPlaces places;
    // The drives are listed, and their space asked, on threads of their own (location/PlaceListing.h): a
    // disk that does not answer is shown as such, and the dialog waits a moment at most for the listing.
    places.listDrives = [] {
        auto listed = std::make_shared<std::promise<std::vector<SaveTargetDrive>>>();
        std::future<std::vector<SaveTargetDrive>> drives = listed->get_future();
        try {
            std::thread([listed] { listed->set_value(ListDrives()); }).detach();
        } catch (const std::system_error&) {
            return std::vector<SaveTargetDrive>();
        }
        return drives.wait_for(kListingWait + kSpaceWait) == std::future_status::ready
                   ? drives.get()
                   : std::vector<SaveTargetDrive>();
    };
    std::string json = configIni;
    if (json.size() > 4 && json.compare(json.size() - 4, 4, ".ini") == 0)
        json.replace(json.size() - 4, 4, ".json");
    places.rememberedFile = json;
    places.volumeOf = [](const std::string& folder) { return storage::VolumeOfPath(folder); };
    places.pickFolder = [](win::HWND owner, const std::string& start) {
        std::vector<std::wstring> chosen;
        const std::wstring from = DecodeUtf8(start);
        PickFolders(chosen, owner, from.empty() ? nullptr : from.c_str());
        return chosen.empty() ? std::string() : EncodeUtf8(chosen.front());
    };
    auto guard = std::make_shared<storage::ScannedDeviceGuard>(scannedDevices);
    places.checkTarget = [guard](const std::string& path) { return guard->CheckPath(path); };
    places.writeProblem = [](const std::string& folder) {
        return storage::FolderWriteProblem(RecoveryTargetRoot(folder));
    };
    return places;
}

SSaveSetDialog::SSaveSetDialog(SaveTargetPlaces places)
    : SDlgBase(L"LAYOUT:XML_SAVESET"), m_places(std::move(places)) {}

SSaveSetDialog::~SSaveSetDialog() {
    if (m_tree) m_tree->Release();
}

int SSaveSetDialog::DoModalFor(win::HWND owner, const SaveTargetRequest& request) {
    m_request = request;
    m_chosen.clear();
    m_json = "{}";
    m_remembered.clear();
    return DoModal(owner);
}

bool SSaveSetDialog::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                          win::LRESULT& result) {
    if (msg == win::WM_INITDIALOG) {
        OnInitDialog();
    } else if (msg == kPickOnDriveMessage) {
        OnSelectDir(m_pickStart);
        return true;
    } else if (msg == win::WM_CLOSE) {
        EndDialog(kDlgNo);
        return true;
    } else if (msg == win::WM_KEYDOWN && (wp == win::VK_UP || wp == win::VK_DOWN) && m_tree) {
        // The arrow keys move the choice between the drives and folders that can take the files.
        m_tree->MoveSelection(wp == win::VK_DOWN);
        return true;
    } else if (msg == win::WM_TIMER && wp == kToastTimer) {
        win::KillTimer(m_hWnd, kToastTimer);
        if (SWindow* toast = FindChildByName(L"wnd_toast")) toast->SetVisible(false, true);
        return true;
    }
    return SDlgBase::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

bool SSaveSetDialog::OnEvent(EventArgs* e) {
    if (e->id == EVT_CMD && e->sender) {
        const SStringW& name = e->sender->GetName();
        if (name == L"btn_close") {
            EndDialog(kDlgNo);
            return true;
        }
        if (name == L"btn_ok") {
            OnOK();
            return true;
        }
        if (name == L"btn_selectdir") {
            OnSelectDir(L"");
            return true;
        }
    }
    return SDlgBase::OnEvent(e);
}

void SSaveSetDialog::OnInitDialog() {
    if (SWindow* desc = FindChildByName(L"txt_desc")) {
        const uint64_t files = m_request.files == 0 ? 1 : m_request.files;
        desc->SetWindowText(FillPattern(TranslateCount(L"恢复%llu文件，合计%s", files),
                                        {std::to_wstring(files), FormatByteSize(m_request.bytes)}));
    }
    FillDriveTree();
    LoadSavedPaths();
}

void SSaveSetDialog::FillDriveTree() {
    if (m_tree) m_tree->Release();
    // A row's link opens the picker once the row's click has been handled: a choice may list the drives
    // anew, which replaces the rows.
    m_tree = new SaveTargetTreeAdapter([this](std::wstring key) {
        m_pickStart = std::move(key);
        win::PostMessageW(m_hWnd, kPickOnDriveMessage, 0, 0);
    });
    m_drives = m_places.listDrives ? m_places.listDrives() : std::vector<SaveTargetDrive>();
    for (const SaveTargetDrive& drive : m_drives) {
        // A drive that did not answer is not asked again here: it cannot be chosen.
        const storage::OutputVerdict verdict =
            drive.notAnswering ? storage::OutputVerdict() : m_places.checkTarget(drive.mountPoint);
        const bool onScanned = verdict.kind != storage::OutputVerdict::kSafe;
        // A drive whose own folder cannot be written in may still hold folders that can.
        const std::wstring unwritable =
            onScanned || drive.notAnswering ? L"" : WriteRefusal(drive.mountPoint);
        const std::wstring tip =
            drive.notAnswering    ? TranslateText(L"无响应") + L"\n" + TranslateText(L"不可选择")
            : onScanned           ? RefusedOnScannedDevice(verdict)
            : !unwritable.empty() ? unwritable + L"\n" + TranslateText(L"不可选择")
            : drive.freeBytes < m_request.bytes
                ? TranslateText(L"所选文件超出当前分区剩余空间大小，") + L"\n" + TranslateText(L"不可选择")
                : L"";
        const wchar_t* icon = drive.system     ? L"dlg_saveset_ic_scan_type_disk_system"
                              : drive.external ? L"dlg_saveset_ic_scan_type_disk_usb"
                                               : L"dlg_saveset_ic_scan_type_disk_other";
        m_tree->AddDriveItem(std::wstring(1, drive.letter) + L":", DriveLabel(drive.name), drive.freeBytes,
                             tip, icon, unwritable.empty());
    }
    if (auto* view = dynamic_cast<STreeView*>(FindChildByName(L"dir_tree"))) view->SetAdapter(m_tree);
}

// The drives listed anew, when they changed since (a disk mounted, letters moved with it): the rows are made
// again with this run's folders, and the choice is kept where its place is still listed.
void SSaveSetDialog::RelistDrives() {
    if (!m_places.listDrives || m_places.listDrives() == m_drives) return;
    const std::wstring selected = m_tree->GetSelectedPath();
    const SaveTargetDrive* drive = DriveOfKey(selected);
    const std::string chosenDrive = drive ? drive->mountPoint : std::string();
    FillDriveTree();
    for (const std::string& folder : m_remembered)
        m_tree->AddCustomFolder(DriveKeyOf(folder), DecodeUtf8(folder));
    drive = chosenDrive.empty() ? nullptr : DriveAt(chosenDrive);
    const bool folderListed = chosenDrive.empty() && !DriveKeyOf(EncodeUtf8(selected)).empty();
    m_tree->SetSelectedPath(drive ? std::wstring(1, drive->letter) + L":" : folderListed ? selected : L"");
    m_tree->RefreshRows();
}

void SSaveSetDialog::LoadSavedPaths() {
    if (m_places.rememberedFile.empty()) return;
    std::ifstream in(m_places.rememberedFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_object()) doc = nlohmann::json::object();  // missing, broken, or not an object
    try {
        for (const auto& entry : doc.value("paths", nlohmann::json::array())) {
            const std::string path = entry.get<std::string>();
            if (OnDriveNotAnswering(path)) {  // kept for when it answers, not looked at now
                RememberPath(path);
                continue;
            }
            if (!IsFolder(path) || m_places.checkTarget(path).kind != storage::OutputVerdict::kSafe ||
                !WriteRefusal(path).empty())
                continue;
            const unsigned code = m_tree->AddCustomFolder(DriveKeyOf(path), DecodeUtf8(path));
            if (code == SaveTargetTreeAdapter::kAdded || code == SaveTargetTreeAdapter::kAlreadyListed)
                RememberPath(path);
        }
        const std::string last = doc.value("lastsel", std::string());
        // The last choice: a drive row's key, or a folder.
        const SaveTargetDrive* lastDrive = DriveOfKey(DecodeUtf8(last));
        const bool away = lastDrive ? lastDrive->notAnswering : OnDriveNotAnswering(last);
        const SaveTargetDrive* drive = lastDrive || away ? lastDrive : DriveOfKey(DriveKeyOf(last));
        const bool exists = lastDrive || (!away && IsFolder(last));
        m_tree->SetSelectedPath(L"");
        if (exists && drive && !away &&
            m_places.checkTarget(drive->mountPoint).kind == storage::OutputVerdict::kSafe &&
            drive->freeBytes >= m_request.bytes &&
            WriteRefusal(lastDrive ? lastDrive->mountPoint : last).empty())
            m_tree->SetSelectedPath(DecodeUtf8(last));
    } catch (const nlohmann::json::exception&) {
        // A member of the wrong type: nothing more is taken from the file, and the next OK rewrites it.
        doc = nlohmann::json::object();
        m_remembered.clear();
        m_tree->SetSelectedPath(L"");
    }
    m_json = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    m_tree->RefreshRows();
}

void SSaveSetDialog::RememberPath(const std::string& folder) {
    if (folder.empty()) return;
    for (const std::string& known : m_remembered)
        if (SameNoCase(known, folder)) return;
    m_remembered.push_back(folder);
}

// The key of the drive row a folder belongs to, found by the folder's mount rather than by its letter now;
// empty when no row is its volume's.
std::wstring SSaveSetDialog::DriveKeyOf(const std::string& folder) const {
    const auto volume = m_places.volumeOf ? m_places.volumeOf(folder) : std::nullopt;
    const SaveTargetDrive* drive = volume && volume->letter ? DriveAt(volume->mountPoint) : nullptr;
    return drive ? std::wstring(1, drive->letter) + L":" : L"";
}

const SaveTargetDrive* SSaveSetDialog::DriveOfKey(const std::wstring& key) const {
    if (key.size() != 2 || key[1] != L':') return nullptr;
    for (const SaveTargetDrive& drive : m_drives)
        if (drive.letter == key[0]) return &drive;
    return nullptr;
}

bool SSaveSetDialog::OnDriveNotAnswering(const std::string& folder) const {
    for (const SaveTargetDrive& drive : m_drives) {
        const std::string below = drive.mountPoint == "/" ? "/" : drive.mountPoint + "/";
        if (drive.notAnswering && (folder == drive.mountPoint || folder.rfind(below, 0) == 0)) return true;
    }
    return false;
}

const SaveTargetDrive* SSaveSetDialog::DriveAt(const std::string& mountPoint) const {
    for (const SaveTargetDrive& drive : m_drives)
        if (drive.mountPoint == mountPoint) return &drive;
    return nullptr;
}

std::wstring SSaveSetDialog::WriteRefusal(const std::string& folder) const {
    switch (m_places.writeProblem ? m_places.writeProblem(folder) : 0) {
        case 0:
            return L"";
        case EACCES:
        case EPERM:
            return TranslateText(L"没有在此位置写入的权限");
        case EROFS:
            return TranslateText(L"此位置只读，不能写入");
        case ENOTDIR:
        case EEXIST:
            return TranslateText(L"此位置已有同名文件，不能创建文件夹");
        default:
            return TranslateText(L"不能在此位置创建文件夹");
    }
}

void SSaveSetDialog::OnSelectDir(const std::wstring& start) {
    const SaveTargetDrive* drive = DriveOfKey(start);
    const std::string folder = m_places.pickFolder(m_hWnd, drive ? drive->mountPoint : EncodeUtf8(start));
    if (folder.empty()) return;
    // A folder on the scanned device is refused whatever drive it seems to lie on.
    const storage::OutputVerdict verdict = m_places.checkTarget(folder);
    if (verdict.kind != storage::OutputVerdict::kSafe) return ShowToast(RefusedOnScannedDevice(verdict));
    if (const std::wstring why = WriteRefusal(folder); !why.empty()) return ShowToast(why);
    std::wstring key = DriveKeyOf(folder);
    if (key.empty()) {  // on a disk mounted since the drives were listed?
        RelistDrives();
        key = DriveKeyOf(folder);
    }
    if (key.empty()) {
        const auto volume = m_places.volumeOf ? m_places.volumeOf(folder) : std::nullopt;
        if (!volume) return ShowToast(TranslateText(L"未知的磁盘位置"));
        // A memory or network file system, or a device that is not one of the disks.
        return ShowToast(
            TranslatedPattern(L"所选文件夹不在所列的磁盘上：\n%s（%s）\n请选择所列磁盘上的文件夹",
                              {DecodeUtf8(volume->mountPoint), DecodeUtf8(volume->fsType)}));
    }
    switch (m_tree->AddCustomFolder(key, DecodeUtf8(folder))) {
        case SaveTargetTreeAdapter::kAdded:
            RememberPath(folder);
            break;
        case SaveTargetTreeAdapter::kAlreadyListed:
            m_tree->RefreshRows();
            break;
        default:
            ShowToast(TranslateText(L"所选文件超出当前分区剩余空间大小"));
            break;
    }
}

void SSaveSetDialog::OnOK() {
    const std::wstring selected = m_tree ? m_tree->GetSelectedPath() : L"";
    if (selected.empty()) return ShowToast(TranslateText(L"请先选择目标目录"));
    const SaveTargetDrive* drive = DriveOfKey(selected);
    const std::string chosen = drive ? drive->mountPoint : EncodeUtf8(selected);
    // Asked again: the place may have changed since it was offered.
    if (const std::wstring why = WriteRefusal(chosen); !why.empty()) return ShowToast(why);
    m_chosen = chosen;
    SavePaths();
    EndDialog(kDlgOk);
}

void SSaveSetDialog::SavePaths() {
    if (m_places.rememberedFile.empty() || !m_tree) return;
    nlohmann::json doc = nlohmann::json::parse(m_json, nullptr, false);
    if (!doc.is_object()) doc = nlohmann::json::object();
    nlohmann::json paths = nlohmann::json::array();
    for (const std::string& folder : m_remembered)
        if (OnDriveNotAnswering(folder) || IsFolder(folder)) paths.push_back(folder);
    doc["paths"] = paths;
    doc["lastsel"] = EncodeUtf8(m_tree->GetSelectedPath());
    // The user's folders are hers alone to know.
    WritePrivateFile(m_places.rememberedFile,
                     doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void SSaveSetDialog::ShowToast(const std::wstring& text) {
    SWindow* toast = FindChildByName(L"wnd_toast");
    if (!toast) return;
    toast->SetWindowText(text);
    toast->SetVisible(true, true);
    win::SetTimer(m_hWnd, kToastTimer, kToastMs);
}
