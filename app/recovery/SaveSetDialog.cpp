#include "app/recovery/SaveSetDialog.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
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
#include "storage/BoundedWait.h"
#include "storage/DriveLetters.h"
#include "storage/FolderAccess.h"
#include "storage/FreeSpace.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

constexpr win::UINT_PTR kToastTimer = 1001;
constexpr win::UINT kToastMs = 3000;
constexpr win::UINT kPickOnDriveMessage = win::WM_USER + 0x701;  // the picker asked for by a row's link
constexpr win::UINT kAnswersMessage = win::WM_USER + 0x702;      // the listing's or a worker's answers are in
constexpr win::UINT_PTR kLateLookTimer = 1002;
constexpr win::UINT kLateLookTimerMs = 250;
// How long a look at a place may take before the place is shown as not answering: the time a file system
// is given, and a moment for a busy machine (its answer is still taken when it comes).
constexpr std::chrono::milliseconds kLookLimit = storage::kAnswerLimit + std::chrono::seconds(1);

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

// This system's lettered volumes of a listing, with their mounts and the space the running user may write
// there. Asked on the listing's thread: a look at a mount waits for its file system no longer than a file
// system is given to answer, and not at all once `stopped` holds.
std::vector<SaveTargetDrive> DrivesOf(const PlaceListing& listing, const std::atomic<bool>& stopped) {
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
        if (!drive.mountPoint.empty() && !drive.notAnswering) {
            auto space = std::make_shared<std::optional<uint64_t>>();
            const auto asked = storage::WaitWithin(
                storage::kAnswerLimit,
                [space, mount = drive.mountPoint] {
                    struct statvfs vfs {};
                    if (::statvfs(mount.c_str(), &vfs) == 0) *space = storage::WritableFreeBytes(vfs);
                },
                [&stopped] { return stopped.load(); });
            if (asked == storage::WaitEnd::kDone)
                drive.freeBytes = space->value_or(0);
            else
                drive.notAnswering = true;
        }
        drive.system = drive.mountPoint == "/";
        if (!drive.mountPoint.empty()) drives.push_back(drive);
    }
    return drives;
}

// The worker's look at a place.
SaveTargetLook LookAtPlace(const std::string& path, const SaveTargetPlaces& places) {
    SaveTargetLook look;
    struct stat st {};
    look.folder = !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (places.volumeOf) look.volume = places.volumeOf(path);
    if (places.checkTarget) look.verdict = places.checkTarget(path);
    if (places.writeProblem) look.writeProblem = places.writeProblem(path);
    return look;
}

}  // namespace

// The answers that the listing and the workers leave for the dialog's thread.
struct SaveTargetAnswers {
    struct Looked {
        std::string path;
        uint64_t asked = 0;
        SaveTargetLook look;
    };
    std::mutex mutex;
    std::optional<std::vector<SaveTargetDrive>> drives;
    std::vector<Looked> looks;
};

SaveTargetPlaces SystemSaveTargetPlaces(const std::string& configIni,
                                        const std::vector<storage::DeviceIdentity>& scannedDevices) {
    SaveTargetPlaces places;
    // The drives are listed on a thread of their own, each disk asked on one (location/PlaceListing.h):
    // a disk that does not answer in a moment is told as such, and again once it answers.
    struct Listing {
        std::atomic<bool> stopped{false};
        PlaceLister lister{std::make_shared<const storage::StorageFacts>()};
        ~Listing() { stopped = true; }  // before the lister ends, which waits for its thread
    };
    auto listing = std::make_shared<Listing>();
    places.listDrives = [listing](std::function<void(std::vector<SaveTargetDrive>)> listed) {
        // The lister calls this on its thread, which ends before the lister does.
        Listing* const self = listing.get();
        self->lister.Start([self, listed = std::move(listed)] {
            if (const std::optional<PlaceListing> places = self->lister.Take())
                listed(DrivesOf(*places, self->stopped));
        });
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
    // The guard looks at what was scanned when it is made, which may wait for a file system: it is made
    // by the first look that needs it, on a worker.
    struct Guard {
        std::once_flag made;
        std::vector<storage::DeviceIdentity> scanned;
        std::unique_ptr<storage::ScannedDeviceGuard> guard;
    };
    auto guard = std::make_shared<Guard>();
    guard->scanned = scannedDevices;
    places.checkTarget = [guard](const std::string& path) {
        std::call_once(guard->made,
                       [&] { guard->guard = std::make_unique<storage::ScannedDeviceGuard>(guard->scanned); });
        return guard->guard->CheckPath(path);
    };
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
    m_shown.clear();
    m_savedPaths.clear();
    m_lastSel.reset();
    m_drives.clear();
    m_rows.clear();
    m_looks.clear();
    m_listed = m_relisting = false;
    m_picked.clear();
    m_confirming.clear();
    // The answers of an earlier run, which may still come, are not this run's.
    m_answers = std::make_shared<SaveTargetAnswers>();
    return DoModal(owner);
}

bool SSaveSetDialog::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                          win::LRESULT& result) {
    if (msg == win::WM_INITDIALOG) {
        OnInitDialog();
    } else if (msg == kPickOnDriveMessage) {
        OnSelectDir(m_pickStart);
        return true;
    } else if (msg == kAnswersMessage) {
        OnAnswers();
        return true;
    } else if (msg == win::WM_CLOSE) {
        EndDialog(kDlgNo);
        return true;
    } else if (msg == win::WM_KEYDOWN && (wp == win::VK_UP || wp == win::VK_DOWN) && m_tree) {
        // The arrow keys move the choice between the drives and folders that can take the files; the
        // keyboard is then on the rows, and the frame round the chosen one shows it.
        if (SWindow* rows = FindChildByName(L"dir_tree")) rows->SetFocus();
        ShowFocusCues(true);
        m_tree->MoveSelection(wp == win::VK_DOWN);
        return true;
    } else if (msg == win::WM_TIMER && wp == kToastTimer) {
        win::KillTimer(m_hWnd, kToastTimer);
        if (SWindow* toast = FindChildByName(L"wnd_toast")) toast->SetVisible(false, true);
        return true;
    } else if (msg == win::WM_TIMER && wp == kLateLookTimer) {
        OnLateLooks();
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
    // The window shows at once; the drives come as they answer. The keyboard starts on the rows.
    FillDriveTree();
    if (SWindow* rows = FindChildByName(L"dir_tree")) rows->SetFocus();
    LoadSavedPaths();
    ListDrives();
}

void SSaveSetDialog::ListDrives() {
    if (!m_places.listDrives) {
        m_listed = true;
        return;
    }
    m_relisting = m_listed;
    m_places.listDrives([answers = m_answers, hwnd = m_hWnd](std::vector<SaveTargetDrive> drives) {
        {
            std::lock_guard lock(answers->mutex);
            answers->drives = std::move(drives);
        }
        win::PostMessageW(hwnd, kAnswersMessage, 0, 0);
    });
}

void SSaveSetDialog::OnAnswers() {
    std::optional<std::vector<SaveTargetDrive>> drives;
    std::vector<SaveTargetAnswers::Looked> looks;
    {
        std::lock_guard lock(m_answers->mutex);
        drives = std::exchange(m_answers->drives, std::nullopt);
        looks.swap(m_answers->looks);
    }
    if (drives) {
        m_drives = std::move(*drives);
        m_listed = true;
        m_relisting = false;
    }
    for (SaveTargetAnswers::Looked& looked : looks) {
        const auto it = m_looks.find(looked.path);
        if (it != m_looks.end() && it->second.asked == looked.asked)
            it->second.answer = std::move(looked.look);
    }
    if (drives || !looks.empty()) Update();
}

void SSaveSetDialog::OnLateLooks() {
    const auto now = std::chrono::steady_clock::now();
    bool awaited = false, late = false;
    for (auto& [path, look] : m_looks) {
        if (look.answer || look.late) continue;
        if (now - look.since >= kLookLimit)
            look.late = late = true;
        else
            awaited = true;
    }
    if (!awaited) win::KillTimer(m_hWnd, kLateLookTimer);
    if (late) Update();
}

const SSaveSetDialog::Look& SSaveSetDialog::LookAt(const std::string& path, bool again) {
    Look& look = m_looks[path];
    if (look.asked != 0 && !again) return look;
    look = Look();
    look.asked = ++m_lastAsked;
    look.since = std::chrono::steady_clock::now();
    // The worker takes the looks alone, not the listing, which it would keep alive while it waits.
    SaveTargetPlaces looks;
    looks.volumeOf = m_places.volumeOf;
    looks.checkTarget = m_places.checkTarget;
    looks.writeProblem = m_places.writeProblem;
    try {
        std::thread([path, asked = look.asked, places = std::move(looks), answers = m_answers,
                     hwnd = m_hWnd] {
            SaveTargetLook found = LookAtPlace(path, places);
            {
                std::lock_guard lock(answers->mutex);
                answers->looks.push_back({path, asked, std::move(found)});
            }
            win::PostMessageW(hwnd, kAnswersMessage, 0, 0);
        }).detach();
    } catch (const std::system_error&) {
        look.late = true;  // no worker: the place is taken as not answering
        return look;
    }
    win::SetTimer(m_hWnd, kLateLookTimer, kLateLookTimerMs);
    return look;
}

const SaveTargetLook* SSaveSetDialog::AnswerOf(const std::string& path) const {
    const auto it = m_looks.find(path);
    return it != m_looks.end() && it->second.answer ? &*it->second.answer : nullptr;
}

bool SSaveSetDialog::LookIsLate(const std::string& path) const {
    const auto it = m_looks.find(path);
    return it != m_looks.end() && !it->second.answer && it->second.late;
}

bool SSaveSetDialog::Waiting() const {
    if (!m_listed || m_relisting || !m_picked.empty() || !m_confirming.empty()) return true;
    for (const auto& [path, look] : m_looks)
        if (!look.answer && !look.late) return true;
    return false;
}

std::wstring SSaveSetDialog::DriveRefusal(const SaveTargetDrive& drive, bool& foldersToo) const {
    foldersToo = true;
    const std::wstring notAnswering = TranslateText(L"无响应") + L"\n" + TranslateText(L"不可选择");
    if (drive.notAnswering) return notAnswering;
    const SaveTargetLook* look = AnswerOf(drive.mountPoint);
    if (!look) return LookIsLate(drive.mountPoint) ? notAnswering : TranslateText(L"刷新分区信息中…");
    if (storage::Refuses(look->verdict)) return RefusedOnScannedDevice(look->verdict);
    // A drive whose own folder cannot be written in may still hold folders that can.
    if (const std::wstring why = WriteRefusal(look->writeProblem); !why.empty()) {
        foldersToo = false;
        return why + L"\n" + TranslateText(L"不可选择");
    }
    if (drive.freeBytes < m_request.bytes)
        return TranslateText(L"所选文件超出当前分区剩余空间大小，") + L"\n" + TranslateText(L"不可选择");
    return L"";
}

std::vector<SSaveSetDialog::DriveRow> SSaveSetDialog::DriveRows() const {
    std::vector<DriveRow> rows;
    for (const SaveTargetDrive& drive : m_drives) {
        DriveRow& row = rows.emplace_back();
        row.key = std::wstring(1, drive.letter) + L":";
        row.label = DriveLabel(drive.name);
        row.freeBytes = drive.freeBytes;
        row.tip = DriveRefusal(drive, row.foldersToo);
        row.notAnswering = drive.notAnswering || LookIsLate(drive.mountPoint);
        row.icon = drive.system     ? L"dlg_saveset_ic_scan_type_disk_system"
                   : drive.external ? L"dlg_saveset_ic_scan_type_disk_usb"
                                    : L"dlg_saveset_ic_scan_type_disk_other";
        row.mountPoint = drive.mountPoint;
    }
    return rows;
}

void SSaveSetDialog::FillDriveTree() {
    if (m_tree) m_tree->Release();
    // A row's link opens the picker once the row's click has been handled: a choice may list the drives
    // anew, which replaces the rows.
    m_tree = new SaveTargetTreeAdapter(
        [this](std::wstring key) {
            m_pickStart = std::move(key);
            win::PostMessageW(m_hWnd, kPickOnDriveMessage, 0, 0);
        },
        [this](const std::wstring& why) { ShowToast(why); });
    m_rows = DriveRows();
    for (const DriveRow& row : m_rows)
        m_tree->AddDriveItem(row.key, row.label, row.freeBytes, row.tip, row.icon, row.foldersToo,
                             row.notAnswering);
    if (auto* view = dynamic_cast<STreeView*>(FindChildByName(L"dir_tree"))) view->SetAdapter(m_tree);
}

void SSaveSetDialog::Update() {
    if (!m_tree) return;
    // The drive rows, made again when what they show changed (a drive listed or gone, letters moved, a
    // drive's answers in): the choice is kept where its place can still be chosen.
    for (const SaveTargetDrive& drive : m_drives)
        if (!drive.notAnswering) LookAt(drive.mountPoint);
    if (DriveRows() != m_rows) {
        const std::wstring selected = m_tree->GetSelectedPath();
        std::string chosenDrive;
        for (const DriveRow& row : m_rows)
            if (row.key == selected) chosenDrive = row.mountPoint;
        FillDriveTree();
        std::wstring again;
        for (const std::string& folder : m_shown) {
            const unsigned code = m_tree->AddCustomFolder(DriveKeyOf(folder), DecodeUtf8(folder));
            const bool listed =
                code == SaveTargetTreeAdapter::kAdded || code == SaveTargetTreeAdapter::kAlreadyListed;
            if (listed && chosenDrive.empty() && DecodeUtf8(folder) == selected) again = selected;
        }
        if (const SaveTargetDrive* drive = chosenDrive.empty() ? nullptr : DriveAt(chosenDrive)) {
            bool foldersToo = true;
            if (DriveRefusal(*drive, foldersToo).empty()) again = std::wstring(1, drive->letter) + L":";
        }
        m_tree->SetSelectedPath(again);
        m_tree->RefreshRows();
    }
    ShowRememberedFolders();
    if (!m_picked.empty()) TakePickedFolder();
    if (!m_confirming.empty()) FinishOK();
}

void SSaveSetDialog::LoadSavedPaths() {
    if (m_places.rememberedFile.empty()) return;
    std::ifstream in(m_places.rememberedFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_object()) doc = nlohmann::json::object();  // missing, broken, or not an object
    try {
        for (const auto& entry : doc.value("paths", nlohmann::json::array()))
            m_savedPaths.push_back(entry.get<std::string>());
        m_lastSel = doc.value("lastsel", std::string());
    } catch (const nlohmann::json::exception&) {
        // A member of the wrong type: nothing more is taken from the file, and the next OK rewrites it.
        doc = nlohmann::json::object();
        m_savedPaths.clear();
        m_lastSel.reset();
    }
    m_json = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The remembered folders, in the file's order as their answers come: a folder that exists, can be written
// in and lies on a drive that can take it gets its row; one on a drive that does not answer is kept, not
// looked at, for when it answers. Then the last choice, once its place and its drive have answered.
void SSaveSetDialog::ShowRememberedFolders() {
    if (!m_listed) return;
    const std::wstring selected = m_tree->GetSelectedPath();
    bool added = false;
    const auto showInOrder = [&] {
        for (size_t i = 0; i < m_savedPaths.size();) {
            const std::string path = m_savedPaths[i];
            if (OnDriveNotAnswering(path)) {
                RememberPath(path);
                ++i;
                continue;
            }
            const Look& look = LookAt(path);
            if (!look.answer && !look.late) return false;
            const std::wstring key = look.answer ? DriveKeyOf(path) : L"";
            const SaveTargetDrive* drive = DriveOfKey(key);
            if (drive && !AnswerOf(drive->mountPoint) && !LookIsLate(drive->mountPoint)) return false;
            if (!look.answer) {  // kept for when it answers
                RememberPath(path);
                ++i;
                continue;
            }
            if (look.answer->folder && !storage::Refuses(look.answer->verdict) &&
                look.answer->writeProblem == 0) {
                const unsigned code = m_tree->AddCustomFolder(key, DecodeUtf8(path));
                if (code == SaveTargetTreeAdapter::kAdded || code == SaveTargetTreeAdapter::kAlreadyListed) {
                    RememberPath(path);
                    m_shown.push_back(path);
                    added = true;
                }
            }
            m_savedPaths.erase(m_savedPaths.begin() + ptrdiff_t(i));
        }
        return true;
    };
    const bool inOrder = showInOrder();
    // A row added selects itself: the choice stays the user's.
    m_tree->SetSelectedPath(selected);
    if (added) m_tree->RefreshRows();
    if (!inOrder || !m_lastSel) return;

    // The last choice: a drive row's key, or a folder.
    const std::string last = *m_lastSel;
    const SaveTargetDrive* lastDrive = DriveOfKey(DecodeUtf8(last));
    bool offered = false;
    if (lastDrive) {
        if (!lastDrive->notAnswering && !AnswerOf(lastDrive->mountPoint) &&
            !LookIsLate(lastDrive->mountPoint))
            return;
        bool foldersToo = true;
        offered = DriveRefusal(*lastDrive, foldersToo).empty();
    } else if (!last.empty() && !OnDriveNotAnswering(last)) {
        const Look& look = LookAt(last);
        if (!look.answer && !look.late) return;
        const SaveTargetDrive* drive = look.answer ? DriveOfKey(DriveKeyOf(last)) : nullptr;
        if (drive && !drive->notAnswering && !AnswerOf(drive->mountPoint) && !LookIsLate(drive->mountPoint))
            return;
        const SaveTargetLook* driveLook = drive ? AnswerOf(drive->mountPoint) : nullptr;
        offered = look.answer && look.answer->folder && drive && !drive->notAnswering && driveLook &&
                  !storage::Refuses(driveLook->verdict) &&
                  drive->freeBytes >= m_request.bytes && look.answer->writeProblem == 0;
    }
    m_lastSel.reset();
    if (offered && m_tree->GetSelectedPath().empty()) {
        m_tree->SetSelectedPath(DecodeUtf8(last));
        m_tree->RefreshRows();
    }
}

void SSaveSetDialog::RememberPath(const std::string& folder) {
    if (folder.empty()) return;
    for (const std::string& known : m_remembered)
        if (SameNoCase(known, folder)) return;
    m_remembered.push_back(folder);
}

// The key of the drive row a folder belongs to, found by the folder's mount (as its look found it) rather
// than by its letter now; empty when no row is its volume's.
std::wstring SSaveSetDialog::DriveKeyOf(const std::string& folder) const {
    const SaveTargetLook* look = AnswerOf(folder);
    const std::optional<storage::DriveLetter>* volume = look ? &look->volume : nullptr;
    const SaveTargetDrive* drive =
        volume && *volume && (*volume)->letter ? DriveAt((*volume)->mountPoint) : nullptr;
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

std::wstring SSaveSetDialog::WriteRefusal(int problem) {
    switch (problem) {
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
    // Looked at anew: the folder may have been made or changed in the picker.
    m_picked = folder;
    m_pickRelisted = m_pickLateTold = false;
    LookAt(folder, true);
}

// The picked folder once its look has answered and its drive is listed: taken, or refused with the reason.
// A folder on a drive that has not answered yet waits for it; one on no listed drive, for the drives
// listed anew (a disk mounted since).
void SSaveSetDialog::TakePickedFolder() {
    const std::string folder = m_picked;
    const SaveTargetLook* look = AnswerOf(folder);
    if (!look) {
        if (LookIsLate(folder) && !m_pickLateTold) {
            m_pickLateTold = true;
            ShowToast(TranslateText(L"无响应"));
        }
        return;
    }
    // A folder on the scanned device is refused whatever drive it seems to lie on.
    if (storage::Refuses(look->verdict)) {
        m_picked.clear();
        return ShowToast(RefusedOnScannedDevice(look->verdict));
    }
    if (const std::wstring why = WriteRefusal(look->writeProblem); !why.empty()) {
        m_picked.clear();
        return ShowToast(why);
    }
    const std::wstring key = DriveKeyOf(folder);
    if (key.empty()) {
        if (!m_pickRelisted) {  // on a disk mounted since the drives were listed?
            m_pickRelisted = true;
            ListDrives();
            return;
        }
        if (m_relisting) return;
        m_picked.clear();
        if (!look->volume) return ShowToast(TranslateText(L"未知的磁盘位置"));
        // A memory or network file system, or a device that is not one of the disks.
        return ShowToast(
            TranslatedPattern(L"所选文件夹不在所列的磁盘上：\n%s（%s）\n请选择所列磁盘上的文件夹",
                              {DecodeUtf8(look->volume->mountPoint), DecodeUtf8(look->volume->fsType)}));
    }
    const SaveTargetDrive* drive = DriveOfKey(key);
    if (drive->notAnswering || !AnswerOf(drive->mountPoint)) {
        // Its drive has not answered (yet): the folder is taken once it does.
        if ((drive->notAnswering || LookIsLate(drive->mountPoint)) && !m_pickLateTold) {
            m_pickLateTold = true;
            ShowToast(TranslateText(L"无响应"));
        }
        return;
    }
    m_picked.clear();
    switch (m_tree->AddCustomFolder(key, DecodeUtf8(folder))) {
        case SaveTargetTreeAdapter::kAdded:
            RememberPath(folder);
            m_shown.push_back(folder);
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
    if (!m_confirming.empty()) return;  // OK waits for its answer already
    const std::wstring selected = m_tree ? m_tree->GetSelectedPath() : L"";
    if (selected.empty()) return ShowToast(TranslateText(L"请先选择目标目录"));
    const SaveTargetDrive* drive = DriveOfKey(selected);
    // Asked again: the place may have changed since it was offered.
    m_confirming = drive ? drive->mountPoint : EncodeUtf8(selected);
    LookAt(m_confirming, true);
}

void SSaveSetDialog::FinishOK() {
    const std::string chosen = m_confirming;
    const SaveTargetLook* look = AnswerOf(chosen);
    if (!look) {
        if (LookIsLate(chosen)) {
            m_confirming.clear();
            ShowToast(TranslateText(L"无响应"));
        }
        return;
    }
    m_confirming.clear();
    if (const std::wstring why = WriteRefusal(look->writeProblem); !why.empty()) return ShowToast(why);
    m_chosen = chosen;
    SavePaths();
    EndDialog(kDlgOk);
}

void SSaveSetDialog::SavePaths() {
    if (m_places.rememberedFile.empty() || !m_tree) return;
    nlohmann::json doc = nlohmann::json::parse(m_json, nullptr, false);
    if (!doc.is_object()) doc = nlohmann::json::object();
    nlohmann::json paths = nlohmann::json::array();
    // What the looks found: a folder gone since it was looked at is taken as there until the next run.
    for (const std::string& folder : m_remembered) {
        const SaveTargetLook* look = AnswerOf(folder);
        if (!look || look->folder) paths.push_back(folder);
    }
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
