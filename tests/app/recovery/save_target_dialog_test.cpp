// The target folder dialog offscreen: drives with free space, the drive on the scanned device, the drive
// without room and places that cannot be written in refused with their reasons, the picker's toasts, OK,
// the marked row, and the remembered folders across runs in "config.json" (other members kept). Pictures
// in Chinese and English.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include <QCoreApplication>

#include "RecoveryDialogFixture.h"
#include "RecoveryRun.h"
#include "app/recovery/SaveSetDialog.h"
#include "app/recovery/SaveTargetTree.h"
#include "encoding/TextCodec.h"
#include "soui/SQtBridge.h"
#include "soui/controls/STreeView.h"
#include "storage/DeviceIdentity.h"
#include "storage/FreeSpace.h"
#include "storage/OutputTree.h"
#include "support/Gate.h"
#include "support/LoopDisk.h"
#include "support/StackedLayouts.h"
#include "support/TempFolder.h"

using namespace SOUI;
namespace fs = std::filesystem;

namespace {

// Handles the dialog's messages until it waits for no answer (a minute at most).
void Settle(SDlgBase* d) {
    auto* dialog = static_cast<SSaveSetDialog*>(d);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (dialog->Waiting() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs `act` on the dialog once it shows what the drives and places answered.
void WhenSettled(SDlgBase& dialog, std::function<void(SDlgBase*)> act) {
    WhenShown(dialog, [act](SDlgBase* d) {
        Settle(d);
        act(d);
    });
}

// The drives as the system lists them once the drive mounted at `mount` has answered, or the last listing
// told within a minute.
std::vector<SaveTargetDrive> DrivesOnceAnswered(const SaveTargetPlaces& places, const std::string& mount) {
    struct Told {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::vector<SaveTargetDrive>> drives;
    };
    auto told = std::make_shared<Told>();
    places.listDrives([told](std::vector<SaveTargetDrive> drives) {
        std::lock_guard lock(told->mutex);
        told->drives = std::move(drives);
        told->changed.notify_all();
    });
    std::unique_lock lock(told->mutex);
    told->changed.wait_for(lock, std::chrono::minutes(1), [&] {
        if (told->drives)
            for (const SaveTargetDrive& drive : *told->drives)
                if (drive.mountPoint == mount) return !drive.notAnswering;
        return false;
    });
    return told->drives.value_or(std::vector<SaveTargetDrive>());
}

TEST(SaveTargetTree, DrivesAndFolders) {
    SApplication app(L"TestHost");
    std::vector<std::wstring> asked;
    auto* tree = new SaveTargetTreeAdapter([&](std::wstring key) { asked.push_back(key); });
    tree->AddDriveItem(L"D:", L"Data", 100, L"", L"");
    tree->AddDriveItem(L"D:", L"Other", 5, L"", L"");
    tree->AddDriveItem(L"", L"Nothing", 5, L"", L"");
    tree->AddDriveItem(L"E:", L"Full", 0, L"no room", L"");
    EXPECT_EQ(tree->GetCount(), 2);
    EXPECT_EQ(tree->GetItemData(tree->GetFirstChildItem(STVI_ROOT)).m_strName, L"Data");
    const struct {
        std::wstring key, path;
        unsigned code;
        std::wstring selected;
    } cases[] = {
        {L"d:", L"/media/d/x", SaveTargetTreeAdapter::kUnknownDrive, L""},
        {L"E:", L"/media/e/x", SaveTargetTreeAdapter::kDriveRefused, L""},
        {L"D:", L"/media/d/Data", SaveTargetTreeAdapter::kAdded, L"/media/d/Data"},
        {L"D:", L"/MEDIA/D/data", SaveTargetTreeAdapter::kAlreadyListed, L"/MEDIA/D/data"},
        {L"D:", L"/media/d/Data/", SaveTargetTreeAdapter::kAdded, L"/media/d/Data/"},
        {L"D:", L"//", SaveTargetTreeAdapter::kAlreadyListed, L"D:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tree->AddCustomFolder(c.key, c.path), c.code) << EncodeUtf8(c.path);
        if (!c.selected.empty()) {
            EXPECT_EQ(tree->GetSelectedPath(), c.selected);
        }
    }
    const HSTREEITEM d = tree->GetFirstChildItem(STVI_ROOT);
    EXPECT_TRUE(tree->IsItemExpanded(d));
    std::vector<std::wstring> names;
    for (HSTREEITEM f = tree->GetFirstChildItem(d); f; f = tree->GetNextSiblingItem(f))
        names.push_back(tree->GetItemData(f).m_strName);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Data", L"Data"}));
    tree->Release();
}

class SaveTarget : public RecoveryDialogs {
protected:
    void SetUp() override {
        RecoveryDialogs::SetUp();
        for (const char* d : {"c", "d", "e", "f", "f/photos", "f/old", "d/inside"})
            fs::create_directories(At(d));
        drives_ = {{L'C', L"本地磁盘 (C: ext4)", At("c"), 50ull << 30, false, true},
                   {L'D', L"SCANNED (D: vfat)", At("d"), 50ull << 30, false, false},
                   {L'E', L"Small (E: ext4)", At("e"), 1000, false, false},
                   {L'F', L"USB (F: exfat)", At("f"), 8ull << 30, true, false}};
        places_.listDrives = [this](const std::function<void(std::vector<SaveTargetDrive>)>& listed) {
            listed(drives_);
        };
        places_.rememberedFile = At("config.json");
        // The drives' folders lie on their drives, "mem" on a memory file system, the rest nowhere.
        places_.volumeOf = [this](const std::string& folder) -> std::optional<storage::DriveLetter> {
            for (const SaveTargetDrive& d : drives_)
                if (folder.rfind(d.mountPoint, 0) == 0)
                    return storage::DriveLetter{d.letter, "", d.mountPoint, ""};
            if (folder.rfind(At("mem"), 0) == 0) return storage::DriveLetter{0, "", At("mem"), "tmpfs"};
            return std::nullopt;
        };
        places_.pickFolder = [this](win::HWND, const std::string& start) {
            starts_.push_back(start);
            return picks_.empty() ? std::string() : picks_[starts_.size() - 1];
        };
        places_.checkTarget = [this](const std::string& path) {
            if (path.rfind(At("d"), 0) == 0)
                return storage::OutputVerdict{storage::OutputVerdict::kOnScannedDevice,
                                              "/dev/loop7 is the image"};
            return storage::OutputVerdict{};
        };
    }
    std::string At(const std::string& name) const { return root_.Path() + "/" + name; }
    // The paths of the rows drawn marked as chosen, once the dialog has laid its rows out again.
    static std::vector<std::wstring> Marked(SDlgBase* d) {
        d->UpdateLayout();
        SaveTargetTreeAdapter* tree = static_cast<SSaveSetDialog*>(d)->Tree();
        auto* view = dynamic_cast<STreeView*>(d->FindChildByName(L"dir_tree"));
        std::vector<std::wstring> marked;
        auto note = [&](HSTREEITEM i) {
            if (SItemPanel* row = view->GetItemPanel(i); row && row->IsChecked())
                marked.push_back(tree->GetItemData(i).m_strPath);
        };
        for (HSTREEITEM drive = tree->GetFirstChildItem(STVI_ROOT); drive;
             drive = tree->GetNextSiblingItem(drive)) {
            note(drive);
            for (HSTREEITEM f = tree->GetFirstChildItem(drive); f; f = tree->GetNextSiblingItem(f)) note(f);
        }
        return marked;
    }
    // Whether the toast shows and its text fits its box whole, laid out as it is drawn.
    static bool ToastShownWhole(SDlgBase* d) {
        d->UpdateLayout();
        SWindow* toast = d->FindChildByName(L"wnd_toast");
        if (!toast || !toast->IsVisible(true)) return false;
        CRect box = toast->GetClientRect();
        box.DeflateRect(toast->GetPadding());
        IRenderTarget rt(1, 1);
        rt.SelectFont(toast->GetFont());
        CRect need(0, 0, box.Width(), 0);
        rt.DrawText(toast->GetWindowText(), &need, toast->GetTextFormat() | DT_CALCRECT);
        return need.Width() <= box.Width() && need.Height() <= box.Height();
    }
    // Whether the toast leaves the drive rows uncovered.
    static bool ToastClearOfRows(SDlgBase* d) {
        d->UpdateLayout();
        return d->FindChildByName(L"wnd_toast")
            ->GetWindowRect()
            .Intersect(d->FindChildByName(L"dir_tree")->GetWindowRect())
            .IsEmpty();
    }
    nlohmann::json Remembered() const {
        std::ifstream in(At("config.json"));
        return nlohmann::json::parse(in, nullptr, false);
    }

    TempFolder root_;
    std::vector<SaveTargetDrive> drives_;  // the drives as the system has them now
    SaveTargetPlaces places_;
    std::vector<std::string> picks_, starts_;
};

// A click with the mouse on a drive row, on its label or its icon, selects the drive when it can take the
// files, and its row is drawn marked; a click on a refused drive's row keeps the earlier choice, and the
// mark stays on that.
TEST_F(SaveTarget, AClickOnARowSelectsItsDrive) {
    std::ofstream(At("config.json")) << R"({"paths":[],"lastsel":""})";
    SSaveSetDialog dialog(places_);
    std::vector<std::wstring> selected;
    std::vector<std::vector<std::wstring>> marked;
    std::vector<QRgb> rowColours;  // of each row at its left end, where only its background is drawn
    WhenSettled(dialog, [&](SDlgBase* d) {
        SaveTargetTreeAdapter* tree = static_cast<SSaveSetDialog*>(d)->Tree();
        auto* view = dynamic_cast<STreeView*>(d->FindChildByName(L"dir_tree"));
        ASSERT_NE(view, nullptr);
        for (HSTREEITEM i = tree->GetFirstChildItem(STVI_ROOT); i; i = tree->GetNextSiblingItem(i))
            for (const wchar_t* part : {L"wnd_desc", L"img_icon"}) {
                SItemPanel* row = view->GetItemPanel(i);
                ASSERT_NE(row, nullptr);
                Click(d, row->FindChildByName(part));
                selected.push_back(tree->GetSelectedPath());
                marked.push_back(Marked(d));
            }
        const QImage shot = d->RenderToImage();
        // Each click binds the rows anew: the panels are looked up again.
        for (HSTREEITEM i = tree->GetFirstChildItem(STVI_ROOT); i; i = tree->GetNextSiblingItem(i)) {
            const CRect r = view->GetItemPanel(i)->GetWindowRect();
            rowColours.push_back(shot.pixel(r.left + 4, (r.top + r.bottom) / 2));
        }
        Click(d, L"btn_close");
    });
    dialog.DoModalFor(owner_, {4096, 3, L"照片"});
    // C: and F: can be chosen; D: is the scanned device and E: lacks room.
    EXPECT_EQ(selected, (std::vector<std::wstring>{L"C:", L"C:", L"C:", L"C:", L"C:", L"C:", L"F:", L"F:"}));
    using Rows = std::vector<std::wstring>;
    EXPECT_EQ(marked,
              (std::vector<Rows>{{L"C:"}, {L"C:"}, {L"C:"}, {L"C:"}, {L"C:"}, {L"C:"}, {L"F:"}, {L"F:"}}));
    ASSERT_EQ(rowColours.size(), 4u);
    EXPECT_NE(rowColours[3], rowColours[0]) << "the chosen row F: is marked";
    EXPECT_EQ(rowColours[1], rowColours[0]);
    EXPECT_EQ(rowColours[2], rowColours[0]);
}

// The drives with their reasons; OK without a choice asks for one; the picker's folders: one on the
// scanned device, one on an unknown drive, one on the drive without room, then a good one, which OK
// confirms and remembers beside the members the file had.
TEST_F(SaveTarget, RefusesAndConfirmsAndRemembers) {
    for (const char* code : {"zh", "en"}) {
        SCOPED_TRACE(code);
        UseLanguage(code);
        std::ofstream(At("config.json")) << R"({"other":{"kept":true},"paths":[],"lastsel":""})";
        picks_ = {At("d/inside"), "/nowhere/x", At("e"), At("f/photos")};
        starts_.clear();
        SSaveSetDialog dialog(places_);
        std::vector<std::wstring> toasts, tips;
        WhenSettled(dialog, [&](SDlgBase* d) {
            auto* dlg = static_cast<SSaveSetDialog*>(d);
            SaveTargetTreeAdapter* tree = dlg->Tree();
            for (HSTREEITEM i = tree->GetFirstChildItem(STVI_ROOT); i; i = tree->GetNextSiblingItem(i))
                tips.push_back(tree->GetItemData(i).m_strTip);
            Save(d, std::string("save_target_drives_") + code);
            Click(d, L"btn_ok");
            Settle(d);
            EXPECT_TRUE(ToastShownWhole(d)) << "OK without a choice says why, in full";
            Save(d, std::string("save_target_nothing_chosen_") + code);
            toasts.push_back(TextOf(d, L"wnd_toast"));
            for (int i = 0; i < 4; ++i) {
                Click(d, L"btn_selectdir");
                Settle(d);
                if (i < 3) EXPECT_TRUE(ToastShownWhole(d) && ToastClearOfRows(d)) << i;
                toasts.push_back(TextOf(d, L"wnd_toast"));
                if (i == 0) Save(d, std::string("save_target_toast_") + code);
            }
            Save(d, std::string("save_target_folder_") + code);
            Click(d, L"btn_ok");
            Settle(d);
        });
        ASSERT_EQ(dialog.DoModalFor(owner_, {4096, 3, L"照片"}), 1);
        EXPECT_EQ(dialog.GetTargetFolder(), At("f/photos"));
        ASSERT_EQ(tips.size(), 4u);
        EXPECT_TRUE(tips[0].empty());
        // The scanned drive's reason is one sentence of the language, without the way to the device.
        const std::wstring onScanned =
            std::string(code) == "zh" ? L"当前为恢复文件所在分区，不可选择"
                                      : L"This place is on the disk being scanned, so it cannot be chosen.";
        EXPECT_EQ(tips[1], onScanned);
        EXPECT_FALSE(tips[2].empty());
        EXPECT_TRUE(tips[3].empty());
        ASSERT_EQ(toasts.size(), 5u);
        EXPECT_EQ(toasts[1], onScanned);
        if (std::string(code) == "zh") {
            EXPECT_EQ(toasts[0], L"请先选择目标目录");
            EXPECT_EQ(toasts[2], L"未知的磁盘位置");
            EXPECT_EQ(toasts[3], L"所选文件超出当前分区剩余空间大小");
        }
        const nlohmann::json file = Remembered();
        EXPECT_EQ(file["other"]["kept"], true);
        EXPECT_EQ(file["paths"], nlohmann::json::array({At("f/photos")}));
        EXPECT_EQ(file["lastsel"], At("f/photos"));
    }
}

// A disk mounted while the dialog is open takes a folder picked on it, through the row of its drive, and
// the drives whose letters moved with it keep their folders and the choice; a folder on a file system that
// is no drive is refused with its mount and type named.
TEST_F(SaveTarget, AFolderOnADiskMountedMeanwhileIsTakenAndOtherPlacesAreRefusedWithTheReason) {
    fs::create_directories(At("g/new"));
    fs::create_directories(At("mem/x"));
    std::ofstream(At("config.json")) << nlohmann::json{{"paths", {At("f/photos")}}, {"lastsel", "F:"}}.dump();
    picks_ = {At("g/new"), At("mem/x")};
    SSaveSetDialog dialog(places_);
    std::vector<std::pair<std::wstring, std::wstring>> rows;  // key, folder ("" for the drive row)
    std::wstring selected, refusal;
    bool refusalWhole = false;
    WhenSettled(dialog, [&](SDlgBase* d) {
        // The new disk sorts before E: and takes its letter; E: and F: move on to F: and G:.
        drives_.insert(drives_.begin() + 2, {L'E', L"NEW (E: ext4)", At("g"), 1ull << 30, true, false});
        drives_[3].letter = L'F';
        drives_[4].letter = L'G';
        Click(d, L"btn_selectdir");
        Settle(d);
        SaveTargetTreeAdapter* tree = static_cast<SSaveSetDialog*>(d)->Tree();
        selected = tree->GetSelectedPath();
        for (HSTREEITEM i = tree->GetFirstChildItem(STVI_ROOT); i; i = tree->GetNextSiblingItem(i)) {
            rows.push_back({tree->GetItemData(i).m_strPath, L""});
            for (HSTREEITEM c = tree->GetFirstChildItem(i); c; c = tree->GetNextSiblingItem(c))
                rows.push_back({tree->GetItemData(i).m_strPath, tree->GetItemData(c).m_strPath});
        }
        Save(d, "save_target_mounted_meanwhile_zh");
        Click(d, L"btn_selectdir");
        Settle(d);
        refusal = TextOf(d, L"wnd_toast");
        refusalWhole = ToastShownWhole(d);
        Save(d, "save_target_not_a_disk_zh");
        Click(d, L"btn_ok");
        Settle(d);
    });
    ASSERT_EQ(dialog.DoModalFor(owner_, {4096, 3, L""}), 1);
    using Row = std::pair<std::wstring, std::wstring>;
    EXPECT_EQ(rows, (std::vector<Row>{{L"C:", L""},
                                      {L"D:", L""},
                                      {L"E:", L""},
                                      {L"E:", DecodeUtf8(At("g/new"))},
                                      {L"F:", L""},
                                      {L"G:", L""},
                                      {L"G:", DecodeUtf8(At("f/photos"))}}));
    EXPECT_EQ(selected, DecodeUtf8(At("g/new")));
    EXPECT_EQ(refusal, L"所选文件夹不在所列的磁盘上：\n" + DecodeUtf8(At("mem")) +
                           L"（tmpfs）\n请选择所列磁盘上的文件夹");
    EXPECT_TRUE(refusalWhole);
    EXPECT_EQ(dialog.GetTargetFolder(), At("g/new"));
    EXPECT_EQ(Remembered()["paths"], nlohmann::json::array({At("f/photos"), At("g/new")}));
}

// On this machine: a disk mounted while the dialog is open (an ext2 volume on a loop device) takes a folder
// picked on it, and the next dialog lists its drive from the start; a folder on a memory file system is
// refused with its mount and type named.
TEST_F(RecoveryDialogs, ADiskMountedWhileTheDialogIsOpenTakesAFolderPickedOnIt) {
    TempFolder work;
    loopdisk::LoopDisk disk;
    const std::string why =
        disk.Attach(work.Path() + "/disk.img", loopdisk::kMixedDiskBytes, loopdisk::kMixedDiskTable);
    if (!why.empty()) GTEST_SKIP() << why;
    struct statfs shm {};
    if (statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no /dev/shm on a tmpfs";
    char memory[] = "/dev/shm/corvane-target-XXXXXX";
    ASSERT_NE(mkdtemp(memory), nullptr);
    const std::string mount = work.Path() + "/stick";
    std::vector<std::string> picks = {mount + "/photos", memory};
    // What was scanned: an image beside them.
    std::ofstream(work.Path() + "/scanned.img") << std::string(4096, '\0');
    const std::vector<storage::DeviceIdentity> scanned = {
        *storage::IdentifyPath(work.Path() + "/scanned.img")};
    SaveTargetPlaces places = SystemSaveTargetPlaces(work.Path() + "/config.ini", scanned);
    places.pickFolder = [&](win::HWND, const std::string&) {
        const std::string pick = picks.front();
        picks.erase(picks.begin());
        return pick;
    };
    SSaveSetDialog dialog(places);
    std::wstring selected, refusal;
    // Formatted before, mounted while the dialog is open.
    ASSERT_TRUE(loopdisk::Run("mkfs.ext2 -q -F " + disk.Device() + "p1"));
    fs::create_directories(mount);
    struct Unmount {
        std::string at;
        ~Unmount() { loopdisk::Run("umount '" + at + "' 2>/dev/null"); }
    } unmount{mount};
    WhenSettled(dialog, [&](SDlgBase* d) {
        ASSERT_TRUE(loopdisk::Run("mount -t ext2 " + disk.Device() + "p1 '" + mount + "'"));
        fs::create_directories(mount + "/photos");
        Click(d, L"btn_selectdir");
        Settle(d);
        selected = static_cast<SSaveSetDialog*>(d)->Tree()->GetSelectedPath();
        Click(d, L"btn_selectdir");
        Settle(d);
        refusal = TextOf(d, L"wnd_toast");
        Click(d, L"btn_ok");
        Settle(d);
    });
    const int end = dialog.DoModalFor(owner_, {4096, 1, L""});
    rmdir(memory);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(selected, DecodeUtf8(mount + "/photos"));
    EXPECT_NE(refusal.find(L"/dev/shm"), std::wstring::npos) << EncodeUtf8(refusal);
    EXPECT_NE(refusal.find(L"tmpfs"), std::wstring::npos) << EncodeUtf8(refusal);

    SSaveSetDialog next(SystemSaveTargetPlaces(work.Path() + "/config.ini", scanned));
    std::vector<std::wstring> folders;
    const auto foldersOf = [](SDlgBase* d) {
        std::vector<std::wstring> found;
        SaveTargetTreeAdapter* tree = static_cast<SSaveSetDialog*>(d)->Tree();
        for (HSTREEITEM i = tree->GetFirstChildItem(STVI_ROOT); i; i = tree->GetNextSiblingItem(i))
            for (HSTREEITEM f = tree->GetFirstChildItem(i); f; f = tree->GetNextSiblingItem(f))
                found.push_back(tree->GetItemData(f).m_strPath);
        return found;
    };
    // On a busy machine the disk may answer the listing late: its folder comes with its answer.
    WhenSettled(next, [&](SDlgBase* d) {
        WhenReady([&, d] { return !foldersOf(d).empty(); },
                  [&, d] {
                      folders = foldersOf(d);
                      win::SendMessageW(d->GetHwnd(), win::WM_KEYDOWN, win::VK_ESCAPE, 0);
                  });
    });
    next.DoModalFor(owner_, {4096, 1, L""});
    EXPECT_EQ(folders, std::vector<std::wstring>{DecodeUtf8(mount + "/photos")});
}

// What the dialog lists as a drive's free space, and statvfs's counts of free and available blocks, as a
// child process sees them that runs as root or as nobody; nothing when it could not tell.
struct OfferedSpace {
    uint64_t listed = 0, blocksFree = 0, blocksAvailable = 0;
};
std::optional<OfferedSpace> OfferedTo(bool nobody, const std::string& mount) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        const uid_t id = 65534;
        if (nobody &&
            (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0))
            _exit(1);
        OfferedSpace seen;
        struct statvfs vfs {};
        if (statvfs(mount.c_str(), &vfs) != 0) _exit(2);
        seen.blocksFree = uint64_t(vfs.f_bfree) * vfs.f_frsize;
        seen.blocksAvailable = uint64_t(vfs.f_bavail) * vfs.f_frsize;
        for (const SaveTargetDrive& drive :
             DrivesOnceAnswered(SystemSaveTargetPlaces(mount + "/config.ini", {}), mount))
            if (drive.mountPoint == mount) seen.listed = drive.freeBytes;
        _exit(write(out[1], &seen, sizeof seen) == ssize_t(sizeof seen) ? 0 : 3);
    }
    close(out[1]);
    OfferedSpace seen;
    const bool got = pid > 0 && read(out[0], &seen, sizeof seen) == ssize_t(sizeof seen);
    close(out[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return seen;
}

// A drive is offered with the space the running user may write: the blocks an ext2 volume keeps back for
// root (5 %) count for root, not for a user without root, for whom a recovery shown as fitting would end
// in "disk full".
TEST(SaveTargetPlaces, ADrivesFreeSpaceIsWhatTheRunningUserMayWrite) {
    TempFolder work;
    loopdisk::LoopDisk disk;
    const std::string why =
        disk.Attach(work.Path() + "/disk.img", loopdisk::kMixedDiskBytes, loopdisk::kMixedDiskTable);
    if (!why.empty()) GTEST_SKIP() << why;
    fs::permissions(work.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string mount = work.Path() + "/stick";
    ASSERT_TRUE(disk.MountFirstPartition(mount));
    for (const bool nobody : {false, true}) {
        SCOPED_TRACE(nobody ? "nobody" : "root");
        const std::optional<OfferedSpace> seen = OfferedTo(nobody, mount);
        ASSERT_TRUE(seen);
        ASSERT_GT(seen->blocksFree, seen->blocksAvailable);  // the volume keeps blocks back
        EXPECT_EQ(seen->listed, nobody ? seen->blocksAvailable : seen->blocksFree);
    }
}

// Another volume mounted and unmounted while the drives are listed moves the letters of the volumes
// whose devices sort after its own: each drive is still offered with its own mount and that mount's space.
TEST(SaveTargetPlaces, ADriveKeepsItsMountAndSpaceWhileAnotherVolumeComesAndGoes) {
    TempFolder work;
    loopdisk::ShiftingDisks disks;
    const std::string why = disks.Attach(work.Path());
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string mount = work.Path() + "/stick", other = work.Path() + "/other";
    ASSERT_TRUE(disks.scanned->MountFirstPartition(mount));
    ASSERT_TRUE(disks.below->MountFirstPartition(other));
    const std::string filler(4 << 20, 'x');  // the other volume has less room
    std::ofstream(other + "/filler").write(filler.data(), std::streamsize(filler.size()));
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(mount.c_str(), &vfs), 0);
    const uint64_t free = storage::WritableFreeBytes(vfs);

    std::atomic<bool> listed{false};
    std::thread comesAndGoes([&] {
        for (bool mounted = true; !listed; mounted = !mounted)
            loopdisk::Run(mounted ? "umount '" + other + "'"
                                  : "mount -t ext2 " + disks.below->Device() + "p1 '" + other + "'");
    });
    const SaveTargetPlaces places = SystemSaveTargetPlaces(mount + "/config.ini", {});
    // A listing that waits longer than the dialog may on a busy machine shows the drive as not answering
    // (or not yet listed); every answer it gives is the drive's own.
    constexpr int kListings = 40;
    int answered = 0;
    for (int i = 0; i < kListings; ++i)
        for (const SaveTargetDrive& drive : DrivesOnceAnswered(places, mount))
            if (drive.mountPoint == mount && !drive.notAnswering) {
                ++answered;
                EXPECT_EQ(drive.freeBytes, free);
            }
    listed = true;
    comesAndGoes.join();
    EXPECT_GT(answered, 0);
}

// A target folder that stands on the scanned image through several layers (StackedLayouts.h) is refused by
// the dialog's check, and the recovery's own check of the folder it makes there refuses it too, before
// anything is made.
TEST(SaveTargetPlaces, AFolderStandingOnTheScannedImageThroughSeveralLayersIsRefused) {
    TempFolder work;
    stacked::Layouts layouts(work.Path());
    const std::vector<stacked::Layout> made = layouts.Make();
    for (const std::string& skipped : layouts.Skipped()) std::cout << "[ SKIPPED  ] " << skipped << "\n";
    if (made.empty()) GTEST_SKIP() << "no layout could be made here";
    for (const stacked::Layout& layout : made) {
        if (layout.file) continue;  // no folder to recover into
        SCOPED_TRACE(layout.name);
        // Known as the scan knows it, from its open descriptor, and closed since, as the scan may have
        // closed it by the time its outputs are checked.
        const int source = open(layout.scanned.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(source, 0) << layout.scanned;
        const auto scanned = storage::IdentifyOpened(source, layout.scanned);
        close(source);
        ASSERT_TRUE(scanned) << layout.scanned;
        const SaveTargetPlaces places = SystemSaveTargetPlaces(work.Path() + "/config.ini", {*scanned});
        const storage::OutputVerdict verdict = places.checkTarget(layout.output);
        EXPECT_NE(verdict.kind, storage::OutputVerdict::kSafe) << verdict.why;
        storage::OutputTree out({*scanned});
        std::string why;
        EXPECT_FALSE(out.Open(layout.output + "/Recovered", why));
        EXPECT_FALSE(fs::exists(layout.output + "/Recovered")) << why;
    }
}

// The arrow keys move the choice between the rows that can take the files, past the refused drives, and
// the row drawn chosen follows.
TEST_F(SaveTarget, TheArrowKeysMoveTheChoiceBetweenTheDrivesThatCanTakeTheFiles) {
    std::ofstream(At("config.json")) << nlohmann::json{{"paths", {At("f/photos")}}, {"lastsel", ""}}.dump();
    SSaveSetDialog dialog(places_);
    std::vector<std::wstring> chosen;
    std::vector<std::vector<std::wstring>> marked;
    WhenSettled(dialog, [&](SDlgBase* d) {
        for (win::WPARAM key :
             {win::VK_DOWN, win::VK_DOWN, win::VK_DOWN, win::VK_DOWN, win::VK_UP, win::VK_UP, win::VK_UP}) {
            win::SendMessageW(d->GetHwnd(), win::WM_KEYDOWN, key, 0);
            chosen.push_back(static_cast<SSaveSetDialog*>(d)->Tree()->GetSelectedPath());
            marked.push_back(Marked(d));
        }
        win::SendMessageW(d->GetHwnd(), win::WM_KEYDOWN, win::VK_ESCAPE, 0);
    });
    dialog.DoModalFor(owner_, {4096, 3, L""});
    const std::wstring photos = DecodeUtf8(At("f/photos"));
    // D: is the scanned device, E: lacks room.
    EXPECT_EQ(chosen, (std::vector<std::wstring>{L"C:", L"F:", photos, photos, L"F:", L"C:", L"C:"}));
    for (size_t i = 0; i < chosen.size() && i < marked.size(); ++i)
        EXPECT_EQ(marked[i], std::vector<std::wstring>{chosen[i]}) << i;
}

// Where the keyboard is shows: the arrow keys put it on the rows, framed round the chosen one, and Tab
// takes it on to OK, framed in turn.
TEST_F(SaveTarget, TheKeyboardFocusIsFramedOnTheChosenRowAndOnOK) {
    std::ofstream(At("config.json")) << R"({"paths":[],"lastsel":""})";
    // Whether the focus frame (the accent's shade, just inside the rectangle) runs along its top.
    const auto framed = [](const QImage& shot, const CRect& r) {
        const QRgb shade = ToQColor(SApplication::getSingleton().GetAccentShade()).rgb();
        int most = 0;
        for (int y = r.top; y < r.top + 6 && y < r.bottom; ++y) {
            int along = 0;
            for (int x = r.left + r.Width() / 4; x < r.right - r.Width() / 4; ++x)
                along += (shot.pixel(x, y) & 0xFFFFFF) == (shade & 0xFFFFFF);
            most = std::max(most, along);
        }
        return most > r.Width() / 4;
    };
    SSaveSetDialog dialog(places_);
    SStringW onArrow, onTabs;
    bool rowFramedBefore = true, rowFramed = false, okFramed = false;
    WhenSettled(dialog, [&](SDlgBase* d) {
        auto* view = dynamic_cast<STreeView*>(d->FindChildByName(L"dir_tree"));
        d->UpdateLayout();
        rowFramedBefore =
            framed(d->RenderToImage(), view->GetItemPanel(view->GetFirstVisibleItem())->GetWindowRect());
        win::SendMessageW(d->GetHwnd(), win::WM_KEYDOWN, win::VK_DOWN, 0);
        d->UpdateLayout();
        onArrow = d->GetFocus() ? d->GetFocus()->GetName() : SStringW();
        SItemPanel* chosen = view->GetItemPanel(view->GetSel());
        rowFramed = chosen && framed(d->RenderToImage(), chosen->GetWindowRect());
        Save(d, "save_target_focus_row");
        for (int i = 0; i < 4 && (!d->GetFocus() || d->GetFocus()->GetName() != L"btn_ok"); ++i)
            win::SendMessageW(d->GetHwnd(), win::WM_KEYDOWN, win::VK_TAB, 0);
        onTabs = d->GetFocus() ? d->GetFocus()->GetName() : SStringW();
        okFramed = framed(d->RenderToImage(), d->FindChildByName(L"btn_ok")->GetWindowRect());
        Save(d, "save_target_focus_ok");
        Click(d, L"btn_close");
    });
    dialog.DoModalFor(owner_, {4096, 3, L""});
    EXPECT_FALSE(rowFramedBefore) << "no frame before the keyboard is used";
    EXPECT_EQ(onArrow, L"dir_tree");
    EXPECT_TRUE(rowFramed) << "the chosen row is framed";
    EXPECT_EQ(onTabs, L"btn_ok");
    EXPECT_TRUE(okFramed) << "OK is framed";
}

// A place where the recovery's folder could not be made is refused with the reason, in the user's
// language: the system drive's row (its root is only root's), a folder picked on a read-only mount, the
// last choice and a remembered folder there, and a choice that became unwritable by the time of OK. The
// folders on the refused drive that can be written in are still taken.
TEST_F(SaveTarget, UnwritablePlacesAreRefusedWithTheReason) {
    std::set<std::string> denied = {At("c")}, readOnly = {At("f/old")};
    places_.writeProblem = [&](const std::string& folder) {
        return denied.count(folder) ? EACCES : readOnly.count(folder) ? EROFS : 0;
    };
    fs::create_directories(At("c/mine"));
    const struct {
        const char* code;
        std::wstring denied, readOnly, refused;
    } languages[] = {
        {"zh", L"没有在此位置写入的权限", L"此位置只读，不能写入", L"不可选择"},
        {"en", L"You may not write in this place", L"This place is read-only", L"cannot be chosen"},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.code);
        UseLanguage(language.code);
        std::ofstream(At("config.json"))
            << nlohmann::json{{"paths", {At("f/old")}}, {"lastsel", "C:"}}.dump();
        picks_ = {At("f/old"), At("c/mine")};
        starts_.clear();
        denied = {At("c")};
        SSaveSetDialog dialog(places_);
        std::wstring systemTip, iconTip, selectedAtStart, afterClick, readOnlyToast, deniedToast;
        std::vector<std::wstring> folders;
        bool stayedOpen = false;
        WhenSettled(dialog, [&](SDlgBase* d) {
            SaveTargetTreeAdapter* tree = static_cast<SSaveSetDialog*>(d)->Tree();
            const HSTREEITEM c = tree->GetFirstChildItem(STVI_ROOT);
            systemTip = tree->GetItemData(c).m_strTip;
            selectedAtStart = tree->GetSelectedPath();
            auto* view = dynamic_cast<STreeView*>(d->FindChildByName(L"dir_tree"));
            // The warning icon takes the mouse, so that its tooltip tells the reason.
            d->UpdateLayout();
            SWindow* icon = view->GetItemPanel(c)->FindChildByName(L"img_states");
            const CRect at = icon->GetWindowRect();
            SWindow* hit =
                d->GetRoot()->SwndFromPoint(CPoint((at.left + at.right) / 2, (at.top + at.bottom) / 2));
            if (hit == icon && !hit->IsDisabled(true)) iconTip = icon->GetToolTipText();
            Click(d, view->GetItemPanel(c)->FindChildByName(L"wnd_desc"));
            afterClick = tree->GetSelectedPath();
            Click(d, L"btn_selectdir");
            Settle(d);
            readOnlyToast = TextOf(d, L"wnd_toast");
            Click(d, L"btn_selectdir");
            Settle(d);
            for (HSTREEITEM drive = c; drive; drive = tree->GetNextSiblingItem(drive))
                for (HSTREEITEM f = tree->GetFirstChildItem(drive); f; f = tree->GetNextSiblingItem(f))
                    folders.push_back(tree->GetItemData(f).m_strPath);
            Save(d, std::string("save_target_unwritable_") + language.code);
            denied.insert(At("c/mine"));
            Click(d, L"btn_ok");
            Settle(d);
            deniedToast = TextOf(d, L"wnd_toast");
            stayedOpen = static_cast<SSaveSetDialog*>(d)->GetTargetFolder().empty();
            denied.erase(At("c/mine"));
            Click(d, L"btn_ok");
            Settle(d);
        });
        ASSERT_EQ(dialog.DoModalFor(owner_, {4096, 3, L""}), 1);
        EXPECT_EQ(systemTip, language.denied + L"\n" + language.refused);
        EXPECT_EQ(iconTip, systemTip);
        EXPECT_EQ(selectedAtStart, L"") << "the last choice C: is not offered";
        EXPECT_EQ(afterClick, L"");
        EXPECT_EQ(readOnlyToast, language.readOnly);
        EXPECT_EQ(folders, std::vector<std::wstring>{DecodeUtf8(At("c/mine"))})
            << "the read-only folder is not shown; the one on the refused drive is";
        EXPECT_EQ(deniedToast, language.denied);
        EXPECT_TRUE(stayedOpen) << "OK refused the choice that can no longer be written in";
        EXPECT_EQ(dialog.GetTargetFolder(), At("c/mine"));
    }
}

// The next run shows the remembered folders and preselects the last choice; a remembered folder that is
// gone or lies on the scanned device is not shown and is dropped at the next OK; closing writes nothing;
// members of the wrong type are read as nothing. The file is the user's alone (0600).
// A drive whose disk did not answer when the drives were listed cannot be chosen, and nothing on it is
// looked at, as a look could wait for it: the folders remembered there are neither listed nor chosen, and
// stay remembered for when it answers again.
TEST_F(SaveTarget, ADriveThatDoesNotAnswerIsRefusedAndItsFoldersAreKept) {
    fs::create_directories(At("c/docs"));
    drives_[3].notAnswering = true;
    drives_[3].freeBytes = 0;
    std::ofstream(At("config.json"))
        << nlohmann::json({{"paths", {At("f/photos"), At("c/docs")}}, {"lastsel", At("f/photos")}}).dump();
    places_.volumeOf = [this, was = places_.volumeOf](const std::string& folder) {
        EXPECT_NE(folder.rfind(At("f"), 0), 0u) << "looked at " << folder;
        return was(folder);
    };
    places_.checkTarget = [this, was = places_.checkTarget](const std::string& path) {
        EXPECT_NE(path.rfind(At("f"), 0), 0u) << "looked at " << path;
        return was(path);
    };
    SSaveSetDialog dialog(places_);
    std::vector<std::wstring> folders;
    std::wstring selected, tip, label, space, toast;
    WhenSettled(dialog, [&](SDlgBase* d) {
        SaveTargetTreeAdapter* tree = static_cast<SSaveSetDialog*>(d)->Tree();
        auto* view = dynamic_cast<STreeView*>(d->FindChildByName(L"dir_tree"));
        for (HSTREEITEM drive = tree->GetFirstChildItem(STVI_ROOT); drive;
             drive = tree->GetNextSiblingItem(drive)) {
            if (tree->GetItemData(drive).m_strPath == L"F:") {
                tip = tree->GetItemData(drive).m_strTip;
                // What its row says, and a click on it: why it cannot be chosen.
                SItemPanel* row = view->GetItemPanel(drive);
                ASSERT_NE(row, nullptr);
                label = row->FindChildByName(L"wnd_desc")->GetWindowText(true);
                space = row->FindChildByName(L"wnd_size")->GetWindowText(true);
                Click(d, row->FindChildByName(L"wnd_desc"));
                toast = TextOf(d, L"wnd_toast");
            }
            for (HSTREEITEM f = tree->GetFirstChildItem(drive); f; f = tree->GetNextSiblingItem(f))
                folders.push_back(tree->GetItemData(f).m_strPath);
        }
        selected = tree->GetSelectedPath();
        Save(d, "save_target_not_responding_zh");
        tree->SetSelectedPath(L"C:");
        Click(d, L"btn_ok");
        Settle(d);
    });
    ASSERT_EQ(dialog.DoModalFor(owner_, {1, 1, L""}), 1);
    EXPECT_EQ(tip, L"无响应\n不可选择");
    // As the home page says it, with the drive's label; no free space that is not known.
    EXPECT_EQ(label, L"USB(F:)");
    EXPECT_EQ(space, L"无响应");
    EXPECT_EQ(toast, tip);
    EXPECT_EQ(folders, std::vector<std::wstring>{DecodeUtf8(At("c/docs"))});
    EXPECT_EQ(selected, L"");
    EXPECT_EQ(Remembered()["paths"], nlohmann::json::array({At("f/photos"), At("c/docs")}));
}

// A drive that did not answer when the drives were listed is shown as not responding, and a folder picked
// on it waits for it rather than being refused: once the listing tells the drive's answer, the row shows
// that it is being looked at while its look runs, and then takes the choice, the picked folder with it.
TEST_F(SaveTarget, ADriveThatAnswersLateIsOfferedAndTakesTheFolderPickedMeanwhile) {
    drives_[3].notAnswering = true;
    std::function<void(std::vector<SaveTargetDrive>)> tell;  // the listing's later answers
    places_.listDrives = [&](std::function<void(std::vector<SaveTargetDrive>)> listed) {
        listed(drives_);
        tell = std::move(listed);
    };
    Gate looked;
    places_.checkTarget = [&, was = places_.checkTarget](const std::string& path) {
        if (path == At("f")) EXPECT_TRUE(looked.Wait());
        return was(path);
    };
    picks_ = {At("f/photos")};
    SSaveSetDialog dialog(places_);
    std::wstring tipBefore, toast, tipWhileLooked, tipAfter, selected;
    const auto tipOfF = [](SDlgBase* d) {
        SaveTargetTreeAdapter* tree = static_cast<SSaveSetDialog*>(d)->Tree();
        for (HSTREEITEM i = tree->GetFirstChildItem(STVI_ROOT); i; i = tree->GetNextSiblingItem(i))
            if (tree->GetItemData(i).m_strPath == L"F:") return tree->GetItemData(i).m_strTip;
        return std::wstring(L"<no row>");
    };
    WhenShown(dialog, [&](SDlgBase* d) {
        auto* dlg = static_cast<SSaveSetDialog*>(d);
        WhenReady([dlg] { return !dlg->Tree() || dlg->Tree()->GetCount() == 4; },
                  [&, d, dlg] {
                      tipBefore = tipOfF(d);
                      Click(d, L"btn_selectdir");
                      // Once the picked folder's look is in, the toast tells what it waits for.
                      WhenReady([d] { return !TextOf(d, L"wnd_toast").empty(); },
                                [&, d, dlg] {
                                    toast = TextOf(d, L"wnd_toast");
                                    Save(d, "save_target_drive_late_zh");
                                    drives_[3].notAnswering = false;
                                    // Told from the listing's thread, as the system's listing tells it.
                                    std::thread([&, drives = drives_] { tell(drives); }).join();
                                    WhenReady([&, d] { return tipOfF(d) != tipBefore; },
                                              [&, d, dlg] {
                                                  tipWhileLooked = tipOfF(d);
                                                  looked.Open();
                                                  Settle(d);
                                                  tipAfter = tipOfF(d);
                                                  selected = dlg->Tree()->GetSelectedPath();
                                                  Click(d, L"btn_ok");
                                                  Settle(d);
                                              });
                                });
                  });
    });
    ASSERT_EQ(dialog.DoModalFor(owner_, {4096, 3, L""}), 1);
    EXPECT_EQ(tipBefore, L"无响应\n不可选择");
    EXPECT_EQ(toast, L"无响应") << "the picked folder waits for its drive";
    EXPECT_EQ(tipWhileLooked, L"刷新分区信息中…");
    EXPECT_EQ(tipAfter, L"");
    EXPECT_EQ(selected, DecodeUtf8(At("f/photos")));
    EXPECT_EQ(dialog.GetTargetFolder(), At("f/photos"));
}

TEST_F(SaveTarget, RememberedFoldersAcrossRuns) {
    const mode_t umaskBefore = umask(022);
    nlohmann::json before = {{"paths", {At("f/photos"), At("f/gone"), At("d/inside"), At("f/old")}},
                             {"lastsel", At("f/old")},
                             {"other", 1}};
    std::ofstream(At("config.json")) << before.dump();
    {
        SSaveSetDialog closed(places_);
        WhenSettled(closed, [&](SDlgBase* d) {
            win::SendMessageW(d->GetHwnd(), win::WM_KEYDOWN, win::VK_ESCAPE, 0);
        });
        EXPECT_EQ(closed.DoModalFor(owner_, {1, 1, L""}), 2);
        EXPECT_EQ(Remembered(), before) << "closing writes nothing";
    }
    SSaveSetDialog dialog(places_);
    std::vector<std::wstring> folders, marked;
    std::wstring selected;
    WhenSettled(dialog, [&](SDlgBase* d) {
        SaveTargetTreeAdapter* tree = static_cast<SSaveSetDialog*>(d)->Tree();
        for (HSTREEITEM drive = tree->GetFirstChildItem(STVI_ROOT); drive;
             drive = tree->GetNextSiblingItem(drive))
            for (HSTREEITEM f = tree->GetFirstChildItem(drive); f; f = tree->GetNextSiblingItem(f))
                folders.push_back(tree->GetItemData(f).m_strPath);
        selected = tree->GetSelectedPath();
        marked = Marked(d);
        Save(d, "save_target_remembered_zh");
        Click(d, L"btn_ok");
        Settle(d);
    });
    ASSERT_EQ(dialog.DoModalFor(owner_, {1, 1, L""}), 1);
    EXPECT_EQ(folders, (std::vector<std::wstring>{DecodeUtf8(At("f/photos")), DecodeUtf8(At("f/old"))}));
    EXPECT_EQ(selected, DecodeUtf8(At("f/old")));
    EXPECT_EQ(marked, std::vector<std::wstring>{DecodeUtf8(At("f/old"))})
        << "the last choice is drawn chosen";
    EXPECT_EQ(dialog.GetTargetFolder(), At("f/old"));
    EXPECT_EQ(Remembered()["paths"], nlohmann::json::array({At("f/photos"), At("f/old")}));
    EXPECT_EQ(Remembered()["other"], 1);
    struct stat st {};
    const bool written = stat(At("config.json").c_str(), &st) == 0;
    umask(umaskBefore);
    ASSERT_TRUE(written);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the user's folders are hers alone to know, whatever the umask";

    UseLanguage("en");
    SSaveSetDialog english(places_);
    WhenSettled(english, [&](SDlgBase* d) {
        Save(d, "save_target_remembered_en");
        win::SendMessageW(d->GetHwnd(), win::WM_KEYDOWN, win::VK_ESCAPE, 0);
    });
    EXPECT_EQ(english.DoModalFor(owner_, {1, 1, L""}), 2);

    std::ofstream(At("config.json")) << R"({"paths":5,"lastsel":"C:","other":"x"})";
    SSaveSetDialog broken(places_);
    WhenSettled(broken, [&](SDlgBase* d) {
        selected = static_cast<SSaveSetDialog*>(d)->Tree()->GetSelectedPath();
        win::SendMessageW(d->GetHwnd(), win::WM_KEYDOWN, win::VK_ESCAPE, 0);
    });
    EXPECT_EQ(broken.DoModalFor(owner_, {1, 1, L""}), 2);
    EXPECT_EQ(selected, L"");
}

}  // namespace
