// The home page over a fixture machine, in the real main window with the program's resources: the
// tiles of each mode with their usage, sizes and icons, the groups that have tiles, the system drive's
// tile, one selection across the four grids, the refresh, the four places with the pickers' answers
// injected, and the scan requests handed on. Pictures of each mode are kept for looking at.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <QImage>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "Language.h"
#include "MainDlg.h"
#include "MainWndClickEvent.h"
#include "ProgramStart.h"
#include "ScriptedAccount.h"
#include "ShellFixture.h"
#include "UiResources.h"
#include "UsageContext.h"
#include "app/ui/dialogs/MainDlgMessage.h"
#include "dialog/FilePickers.h"
#include "soui/SApplication.h"
#include "soui/controls/SRichEdit.h"
#include "soui/controls/SScrollView.h"
#include "soui/controls/STabCtrl.h"
#include "soui/controls/STileView.h"
#include "storage/DeviceAccess.h"
#include "storage/FaultInjection.h"
#include "support/FakeMachine.h"
#include "support/Fixture.h"
#include "support/TempFolder.h"
#include "system/KnownFolders.h"
#include "text/TextConvert.h"
#include "win/Window.h"
#include "window/ControlHelpers.h"
#include "window/UiThread.h"

using namespace SOUI;
using namespace win;

namespace {

constexpr uint64_t kGiB = 1ull << 30;

// A laptop's internal SSD with the system volume C:, a full data volume D:, a partition without a letter
// and free space; a USB stick E:; an internal disk that cannot be read and holds nothing known.
void BuildMachine(FakeMachine& m) {
    m.AddDisk({"sda", 500 * kGiB, "8:0", "ATA", "Samsung SSD 860", false, false, false, {}});
    m.AddPartition("sda", "sda1", 1 << 20, 100 * kGiB, "8:1");
    m.AddPartition("sda", "sda2", 100 * kGiB + (1 << 20), 300 * kGiB, "8:2",
                   {{"ID_FS_TYPE", "ntfs"}, {"ID_FS_LABEL", "Data"}});
    m.AddPartition("sda", "sda3", 400 * kGiB + (1 << 20), 50 * kGiB, "8:3", {{"ID_FS_TYPE", "ntfs"}});
    m.RemoveDeviceFile("sda");  // its layout comes from the kernel's list
    m.AddDisk({"sdb", 32 * kGiB, "8:16", "Kingston", "DataTraveler 3.0", true, true, true, {}});
    m.AddPartition("sdb", "sdb1", 1 << 20, 29 * kGiB, "8:17",
                   {{"ID_FS_TYPE", "vfat"}, {"ID_FS_VERSION", "FAT32"}, {"ID_FS_LABEL", "KINGSTON"}});
    m.AddDisk({"sdc", 1000204886016ull, "8:32", "WDC", "WD10EZEX", false, false, true, {}});
    m.RemoveDeviceFile("sdc");
    m.SetMountInfo(
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "22 21 8:2 / /mnt/data rw - fuseblk /dev/sda2 rw\n"
        "23 21 8:17 / /media/u/KINGSTON rw - vfat /dev/sdb1 rw\n"
        "24 21 0:30 / /tmp rw - tmpfs tmpfs rw\n");
    m.space["/"] = {100 * kGiB, 40 * kGiB};
    m.space["/mnt/data"] = {300 * kGiB, 0};
    m.space["/media/u/KINGSTON"] = {29 * kGiB, 12 * kGiB};
}

class RecordingTarget : public IScanLocationTarget {
public:
    struct Request {
        ScanLocation location;
        ScanTargetKind mode;
        std::wstring path;
    };
    bool StartScan(const ScanLocation& location, ScanTargetKind mode, const std::wstring& path) override {
        requests.push_back({location, mode, path});
        return accept;
    }
    std::vector<Request> requests;
    bool accept = false;
};

class AnsweringPickers : public IFilePickers {
public:
    PickResult PickFolders(std::vector<std::wstring>& result, HWND, const wchar_t*) override {
        ++asked;
        if (folder.empty()) return kPickCancelled;
        result.push_back(folder);
        return kPickOk;
    }
    PickResult PickImageFile(std::vector<std::wstring>& result, HWND) override {
        ++asked;
        if (file.empty()) return kPickCancelled;
        result.push_back(file);
        return kPickOk;
    }
    std::wstring folder, file;
    int asked = 0;
};

class HomePageTest : public ProgramStartTest {
protected:
    void SetUp() override { Start("Simplified"); }
    void TearDown() override {
        SetFilePickers(nullptr);
        globals_.reset();
        DestroyMainDlg();
        PumpUiMessages();
        ShellTest::TearDown();
    }

    // The program's resources and language as start-up loads them, and the main window over the machine.
    void Start(const char* lang, bool emptyMachine = false) {
        StartLikeTheProgram(lang);
        globals_ = std::make_unique<GlobalUiResources>();
        LoadGlobalUiResources(*globals_, L"default");
        machine_ = std::make_unique<FakeMachine>();
        if (!emptyMachine) BuildMachine(*machine_);
        facts_ = machine_->MakeSharedFacts();
        dlg_ = GetMainDlg();
        ASSERT_NE(dlg_, nullptr);
        dlg_->SetAskFunction([this](const CMainDlg::Question& q) {
            questions_.push_back(q);
            return 1;
        });
        dlg_->SetScanTarget(target_);
        // The fixture machine answers at once however busy the machine: the listing waits for it.
        dlg_->SetStorageFacts(facts_, std::chrono::minutes(1));
        Relist();
        pickers_ = std::make_shared<AnsweringPickers>();
        SetFilePickers(pickers_);
    }

    STileView* Grid(int list) {
        const wchar_t* names[] = {L"home_part_grid", L"home_part_grid_ext", L"home_disk_grid",
                                  L"home_local_grid"};
        return dynamic_cast<STileView*>(dlg_->FindChildByName(names[list]));
    }
    SWindow* Find(const wchar_t* name) { return dlg_->FindChildByName(name); }
    void Mode(const wchar_t* button) { Find(button)->FireCommand(); }
    // Lists the places anew and waits until the page shows them.
    void Relist() {
        dlg_->RefreshHomeTiles();
        WaitForPlaces();
    }
    void WaitForPlaces() { WaitForPlaceListing(*dlg_); }
    // A folder's volume is looked up on a worker: the scan, or the tip that it has none, comes after.
    void WaitForFolderLookup() {
        const auto give = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (dlg_->IsLookingUpFolder() && std::chrono::steady_clock::now() < give) {
            PumpUiMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(dlg_->IsLookingUpFolder());
    }
    std::vector<int> Selections() {
        std::vector<int> out;
        for (int list = 0; list < kTileListCount; ++list) out.push_back(Grid(list)->GetSel());
        return out;
    }
    void Save(const std::string& name) {
        QImage img = dlg_->RenderToImage();
        ASSERT_FALSE(img.isNull());
        img.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR) + "/" + name + ".png"));
    }

    std::unique_ptr<FakeMachine> machine_;
    std::shared_ptr<FakeMachine::Facts> facts_;
    std::unique_ptr<GlobalUiResources> globals_;
    CMainDlg* dlg_ = nullptr;
    std::shared_ptr<RecordingTarget> target_ = std::make_shared<RecordingTarget>();
    std::shared_ptr<AnsweringPickers> pickers_;
    std::vector<CMainDlg::Question> questions_;
};

struct TileWant {
    std::wstring name, size, icon;
    int percent;
};

void ExpectTiles(const std::vector<SPartTileItem>& got, const std::vector<TileWant>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].m_strName, want[i].name);
        EXPECT_EQ(got[i].m_strSizeText, want[i].size);
        EXPECT_EQ(got[i].m_strIcon, want[i].icon);
        EXPECT_EQ(got[i].m_nPercent, want[i].percent);
    }
}

TEST(HomeTiles, UsageOfALocation) {
    const struct {
        uint64_t size, free;
        int percent;
        std::wstring text;
    } cases[] = {
        {3, 2, 33, L"1.00 B / 3.00 B"},
        {3, 1, 67, L"2.00 B / 3.00 B"},
        {3, 0, 100, L"3.00 B / 3.00 B"},
        {3, 7, 100, L"3.00 B / 3.00 B"},  // free above the size counts as full, in both
        {0, 0, 0, L"0.00 B / 0.00 B"},
        {~0ull, 0, 100, L"16384.00 PB / 16384.00 PB"},
    };
    for (const auto& c : cases) {
        ScanLocation l;
        l.m_nSize = c.size;
        l.m_nFreeBytes = c.free;
        const SPartTileItem tile = MakeLocationTile(l, kTileInternalPartition);
        EXPECT_EQ(tile.m_nPercent, c.percent) << c.size << " " << c.free;
        EXPECT_EQ(tile.m_strSizeText, c.text);
        EXPECT_EQ(tile.m_bShowUsage, 1);
    }
    const SPartTileItem place = MakePlaceTile(kPlaceDiskImage);
    EXPECT_EQ(place.m_strName, L"磁盘镜像");
    EXPECT_EQ(place.m_bShowUsage, 0);
    EXPECT_EQ(place.m_location, ScanLocation());
}

TEST_F(HomePageTest, TilesOfEachModeAndTheGroupsThatHaveThem) {
    const TileWant c{L"本地磁盘 (C:ext4)", L"60.00 GB / 100.00 GB", L"home_ic_home_part_system", 60};
    const TileWant d{L"Data (D:NTFS)", L"300.00 GB / 300.00 GB", L"home_ic_home_part_other", 100};
    const TileWant e{L"KINGSTON (E:FAT32)", L"17.00 GB / 29.00 GB", L"home_ic_home_part_usb", 59};
    const TileWant lost{L"本地磁盘 (*:NTFS)", L"50.00 GB / 50.00 GB", L"home_ic_home_part_delete", 100};
    const TileWant freeSsd{L"未分配空间", L"50.00 GB / 50.00 GB", L"home_ic_home_part_delete", 100};
    const TileWant freeHdd{L"未分配空间", L"931.51 GB / 931.51 GB", L"home_ic_home_part_delete", 100};
    const TileWant ssd{L"ATA Samsung SSD 860", L"500.00 GB", L"home_ic_home_disk_normal", 100};
    const TileWant stick{L"Kingston DataTraveler 3.0", L"32.00 GB", L"home_ic_home_disk_usb", 100};
    const TileWant hdd{L"WDC WD10EZEX", L"931.51 GB", L"home_ic_home_disk_normal", 100};
    const TileWant freeStick{L"未分配空间", L"3.00 GB / 3.00 GB", L"home_ic_home_part_delete", 100};
    const struct {
        const wchar_t* button;
        std::vector<TileWant> lists[3];
        std::wstring usage;
        bool videoTip;
    } modes[] = {
        {L"home_btn_deep",
         {{c, d, lost, freeSsd, freeHdd}, {e, freeStick}, {ssd, stick, hdd}},
         L"Deep_recovery",
         false},
        {L"home_btn_card", {{}, {e}, {stick}}, L"Memory_card", false},
        {L"home_btn_format", {{c, d}, {e}, {}}, L"Error_format", false},
        {L"home_btn_video", {{}, {e}, {stick}}, L"video_recovery", true},
        {L"home_btn_delete", {{c, d}, {e}, {}}, L"Mistakenly_deleted", false},
    };
    // Mode 0 at the start: C: selected, nothing else.
    EXPECT_EQ(Selections(), (std::vector<int>{0, -1, -1, -1}));
    for (const auto& m : modes) {
        SCOPED_TRACE(WideToUtf8(m.button));
        Mode(m.button);
        for (int list = 0; list < 3; ++list) ExpectTiles(dlg_->GetTileData()->List(list), m.lists[list]);
        const std::vector<SPartTileItem>& places = dlg_->GetTileData()->List(3);
        ASSERT_EQ(places.size(), 4u);
        EXPECT_EQ(places[0].m_strIcon, L"home_ic_home_desktop");
        EXPECT_EQ(places[3].m_strName, L"磁盘镜像");
        const wchar_t* groups[] = {L"wnd_localdisk", L"wnd_externaldisk", L"wnd_disk", L"wnd_local"};
        for (int list = 0; list < 4; ++list)
            EXPECT_EQ(Find(groups[list])->IsVisible(), list == 3 || !m.lists[list].empty()) << list;
        EXPECT_EQ(Find(L"txt_tip_video")->IsVisible(), m.videoTip);
        EXPECT_EQ(GetUsageContext(L"function_module"), m.usage);
        int checked = 0;
        for (int id = 65600; id <= 65604; ++id) checked += dlg_->FindChildByID(id)->IsChecked();
        EXPECT_EQ(checked, 1);
        EXPECT_TRUE(Find(m.button)->IsChecked());
        // The system drive's tile is selected where list 0 holds it.
        if (!m.lists[0].empty()) EXPECT_EQ(Selections(), (std::vector<int>{0, -1, -1, -1}));
    }
    // In a mode without C: the selection stays where it was.
    Grid(1)->SetSel(0, true);
    Mode(L"home_btn_card");
    EXPECT_EQ(Selections(), (std::vector<int>{-1, 0, -1, -1}));
    // The button of the current mode changes nothing.
    dlg_->GetTileData()->m_vecExternalTiles.clear();
    Mode(L"home_btn_card");
    EXPECT_TRUE(dlg_->GetTileData()->List(1).empty());
}

TEST_F(HomePageTest, OneSelectionAcrossTheFourGrids) {
    Mode(L"home_btn_deep");
    Grid(2)->SetSel(1, true);
    EXPECT_EQ(Selections(), (std::vector<int>{-1, -1, 1, -1}));
    Grid(3)->SetSel(2, true);
    EXPECT_EQ(Selections(), (std::vector<int>{-1, -1, -1, 2}));
    Grid(0)->SetSel(3, true);
    EXPECT_EQ(Selections(), (std::vector<int>{3, -1, -1, -1}));
}

// The usage event of a finished recovery carries the mode the user worked in, from the start on.
TEST_F(HomePageTest, TheRecoveryUsageEventCarriesTheCurrentMode) {
    ScriptedAccount account;
    ReportMainWndClickEvent();
    Mode(L"home_btn_video");
    ReportMainWndClickEvent();
    ReportMainWndClickEvent();
    const auto event = [](const std::wstring& mode) {
        return std::pair<std::wstring, std::wstring>(
            L"1", LR"({"button":"","ext_data":{"event_type":"parameter","function_module":")" + mode +
                      LR"("},"type":"click","window":"MainWnd"})");
    };
    EXPECT_EQ(account.events,
              (std::vector<std::pair<std::wstring, std::wstring>>{
                  event(L"Mistakenly_deleted"), event(L"video_recovery"), event(L"video_recovery")}));
}

TEST_F(HomePageTest, RefreshUnderTheOverlayIgnoresAClickMeanwhile) {
    std::atomic<int> asked{0};
    facts_->onSpace = [&] { ++asked; };
    Find(L"btn_refresh")->FireCommand();
    EXPECT_EQ(dlg_->GetBusyCount(), 1);   // the overlay shows until the listing is in
    Find(L"btn_refresh")->FireCommand();  // a second click meanwhile
    WaitForPlaces();
    facts_->onSpace = nullptr;
    EXPECT_EQ(asked, 3);  // one refresh: the space of C:, D: and E:
    EXPECT_EQ(dlg_->GetBusyCount(), 0);
    EXPECT_FALSE(Find(L"wnd_padding_update")->IsVisible());
    EXPECT_EQ(Selections(), (std::vector<int>{0, -1, -1, -1}));
}

TEST_F(HomePageTest, ScansOfTheSelectedTileAndTheFourPlaces) {
    TempFolder images;
    const std::string image = images.Path() + "/card.img";
    std::ofstream(image) << "image";
    Mode(L"home_btn_video");
    constexpr ScanTargetKind kVideo = ScanTargetKind::Video, kBin = ScanTargetKind::RecycleBin, kNone{};
    const struct {
        int list, tile;
        std::wstring folder, file;
        int32_t kind;  // -1: no request
        uint64_t disk;
        uint16_t drive;
        ScanTargetKind mode;
        std::wstring desc, path, tip;
    } cases[] = {
        {1, 0, L"", L"", 1, 1, L'E', kVideo, L"Kingston DataTraveler 3.0", L"", L""},
        {2, 0, L"", L"", 0, 1, 0, kVideo, L"Kingston DataTraveler 3.0", L"", L""},
        {3, 1, L"", L"", 0, 0, 0, kBin, L"", L"", L""},  // the Recycle Bin: an empty location
        {3, 2, L"/media/u/KINGSTON/DCIM/100", L"", 1, 1, L'E', kVideo, L"Kingston DataTraveler 3.0",
         L"E:\\DCIM\\100", L""},
        {3, 2, L"/mnt/data/sub", L"", 1, 0, L'D', kVideo, L"ATA Samsung SSD 860", L"D:\\sub", L""},
        {3, 2, L"", L"", -1, 0, 0, kNone, L"", L"", L""},                                      // cancelled
        {3, 2, L"/tmp/notes", L"", -1, 0, 0, kNone, L"", L"", L"无法识别所选目录对应分区！"},  // no volume
        {3, 3, L"", Utf8ToWideString(image), 4, 0, 0, kVideo, Utf8ToWideString(image), L"", L""},
        {3, 3, L"", L"", -1, 0, 0, kNone, L"", L"", L""},
        {3, 3, L"", Utf8ToWideString(image + ".gone"), -1, 0, 0, kNone, L"", L"", L"无法读取所选位置"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.list) + " " + std::to_string(c.tile) + " " +
                     WideToUtf8(c.folder + c.file));
        target_->requests.clear();
        questions_.clear();
        pickers_->folder = c.folder;
        pickers_->file = c.file;
        Grid(c.list)->SetSel(c.tile, true);
        dlg_->FindChildByID(CMainDlg::kStartButton)->FireCommand();
        WaitForFolderLookup();
        if (c.kind < 0) {
            EXPECT_TRUE(target_->requests.empty());
        } else {
            ASSERT_EQ(target_->requests.size(), 1u);
            const auto& r = target_->requests[0];
            EXPECT_EQ(r.location.m_nKind, c.kind);
            EXPECT_EQ(r.location.m_nDiskNumber, c.disk);
            EXPECT_EQ(r.location.m_chDrive, c.drive);
            EXPECT_EQ(r.location.m_strDesc, c.desc);
            EXPECT_EQ(r.mode, c.mode);
            EXPECT_EQ(r.path, c.path);
        }
        if (c.tip.empty()) {
            EXPECT_TRUE(questions_.empty());
        } else {
            ASSERT_EQ(questions_.size(), 1u);
            EXPECT_EQ(questions_[0].title, L"提示");
            EXPECT_EQ(questions_[0].lines[0], c.tip);
            EXPECT_EQ(questions_[0].okText, L"确定");
            EXPECT_TRUE(questions_[0].noText.empty());
        }
    }
    // The desktop is looked for on the volume of its folder, and named on it in the program's form.
    setenv("HOME", "/media/u/KINGSTON", 1);
    target_->requests.clear();
    Grid(3)->SetSel(0, true);
    dlg_->FindChildByID(CMainDlg::kStartButton)->FireCommand();
    WaitForFolderLookup();
    ASSERT_EQ(target_->requests.size(), 1u);
    EXPECT_EQ(target_->requests[0].path,
              DrivePathOf(CSysSpecialFolder::GetFolderPath(CSIDL_DESKTOP), *facts_));
}

// A double-click anywhere on a tile (its name included), or Enter or Space while its grid has the
// focus, selects the tile and scans it; an accepted scan shows the scan page.
TEST_F(HomePageTest, ATileOpensByDoubleClickEnterOrSpace) {
    Mode(L"home_btn_video");
    target_->accept = true;
    const HWND hwnd = dlg_->GetHwnd();
    auto* tabs = dynamic_cast<STabCtrl*>(Find(L"tab_main"));
    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"double-click on the name",
         [&] {
             dlg_->RenderToImage();  // laid out
             const CRect tile = Grid(1)->GetItemRect(0);
             const LPARAM at = MAKELPARAM(tile.left + 100, tile.top + 20);
             for (UINT msg : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
                 SendMessageW(hwnd, msg, msg == WM_LBUTTONUP ? 0 : MK_LBUTTON, at);
         }},
        {"Enter",
         [&] {
             Grid(1)->SetSel(0, true);
             Grid(1)->SetFocus();
             SendMessageW(hwnd, WM_KEYDOWN, VK_RETURN, 0);
         }},
        {"Space",
         [&] {
             Grid(1)->SetSel(0, true);
             Grid(1)->SetFocus();
             SendMessageW(hwnd, WM_KEYDOWN, VK_SPACE, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tabs->SetCurSel(0);
        target_->requests.clear();
        for (int list = 0; list < kTileListCount; ++list) Grid(list)->SetSel(-1, false);
        c.act();
        PumpUiMessages();
        ASSERT_EQ(target_->requests.size(), 1u);
        EXPECT_EQ(target_->requests[0].location.m_chDrive, L'E');
        EXPECT_EQ(Selections(), (std::vector<int>{-1, 0, -1, -1}));
        EXPECT_EQ(tabs->GetCurSel(), 1);
    }
}

// The wheel scrolls the page a tile row a notch wherever the pointer is, over a tile as over a heading,
// as the help panel's lists scroll an item a notch.
TEST_F(HomePageTest, TheWheelScrollsThePageOverTilesAndHeadings) {
    // More disks than the page holds; deep recovery lists them.
    for (char name = 'd'; name <= 'o'; ++name) {
        const std::string devNumber = "8:" + std::to_string(16 * (name - 'a'));
        machine_->AddDisk(
            {std::string("sd") + name, 64 * kGiB, devNumber, "", "Disk", false, false, true, {}});
    }
    Relist();
    Mode(L"home_btn_deep");
    dlg_->RenderToImage();
    auto* page = dynamic_cast<SScrollView*>(Grid(0)->GetParent()->GetParent());
    ASSERT_NE(page, nullptr);
    int low = 0, high = 0;
    page->GetScrollRange(true, &low, &high);
    const int row = Grid(0)->GetItemRect(0).Height();
    ASSERT_GT(high - page->GetClientRect().Height(), 2 * row) << "the page must scroll";
    const auto wheel = [&](CPoint at, int notches) {
        POINT p{at.x, at.y};
        ClientToScreen(dlg_->GetHwnd(), &p);
        SendMessageW(dlg_->GetHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, notches * WHEEL_DELTA),
                     MAKELPARAM(p.x, p.y));
        dlg_->RenderToImage();
        return page->GetScrollPos(true);
    };
    const CRect tile = Grid(0)->GetItemRect(0),
                heading = Grid(0)->GetParent()->GetFirstChild()->GetWindowRect();
    const struct {
        const char* what;
        CPoint at;
    } places[] = {{"over a tile", CPoint(tile.left + 40, tile.top + 20)},
                  {"over a heading", CPoint(heading.left + 10, (heading.top + heading.bottom) / 2)}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        page->SetScrollPos(true, 0, true);
        EXPECT_GE(wheel(place.at, -1), row);
        EXPECT_EQ(wheel(place.at, 1), 0);
    }
}

// A block device node that refuses this user (EPERM, injected: it is never really opened), for the scans
// that ask udisks2 for it; empty with the reason where the node cannot be made.
struct RefusedNode {
    TempFolder dir;
    std::string node = dir.Path() + "/vda", skip;
    std::unique_ptr<storage::ScopedFaults> refused;
    RefusedNode() {
        if (geteuid() != 0) {
            skip = "the device node is made with mknod, which needs root";
        } else if (mknod(node.c_str(), S_IFBLK | 0600, makedev(7, 250)) != 0) {
            skip = std::string("mknod is refused here: ") + std::strerror(errno);
        } else {
            refused = std::make_unique<storage::ScopedFaults>(
                storage::FaultRule{storage::FaultTarget::Open, storage::FaultAction::Fail, EPERM, node});
        }
    }
};

// A place the user may not open is told with the open's own error first and, when udisks2 was asked for
// it, what became of that, worded as what it was (refused, not to be asked, not started, no answer in
// time); nothing is scanned.
TEST_F(HomePageTest, AnUnreadablePlaceIsToldWithTheOpensErrorAndUdisksAnswer) {
    RefusedNode device;
    if (!device.skip.empty()) GTEST_SKIP() << device.skip;
    const std::string& node = device.node;
    const std::wstring opened = Utf8ToWideString(node + ": " + std::strerror(EPERM));
    using Kind = storage::PrivilegedRefusal::Kind;
    const struct {
        const char* what;
        bool installed;
        Kind kind;
        const char* reason;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"no privileged opener", false, Kind::Refused, "", {L"无法读取所选位置", opened}},
        {"no system bus",
         true,
         Kind::Unavailable,
         "no system bus (No such file or directory)",
         {L"无法读取所选位置", opened, L"无法向 udisks2 申请读取权限（udisks2 或系统总线不可用）。",
          L"no system bus (No such file or directory)"}},
        {"polkit said no",
         true,
         Kind::Refused,
         "Not authorized to perform operation",
         {L"无法读取所选位置", opened, L"udisks2 拒绝了读取请求。", L"Not authorized to perform operation"}},
        {"udisks2 failed to start",
         true,
         Kind::NotStarted,
         "udisks2 could not be started (Process exited with status 1)",
         {L"无法读取所选位置", opened, L"udisks2 未能启动，无法申请读取权限。",
          L"udisks2 could not be started (Process exited with status 1)"}},
        {"no answer in time",
         true,
         Kind::NoAnswer,
         "udisks2 did not answer within 5 minutes (Method call timed out)",
         {L"无法读取所选位置", opened, L"udisks2 在 5 分钟内没有回应读取请求。",
          L"udisks2 did not answer within 5 minutes (Method call timed out)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.installed)
            storage::SetPrivilegedOpen([&c](const std::string&, storage::PrivilegedRefusal* refusal) {
                refusal->kind = c.kind;
                refusal->reason = c.reason;
                return -1;
            });
        else
            storage::SetPrivilegedOpen({});
        target_->requests.clear();
        questions_.clear();
        pickers_->file = Utf8ToWideString(node);
        Grid(3)->SetSel(3, true);
        dlg_->FindChildByID(CMainDlg::kStartButton)->FireCommand();
        EXPECT_TRUE(target_->requests.empty());
        ASSERT_EQ(questions_.size(), 1u);
        EXPECT_EQ(questions_[0].lines, c.lines);
    }
    storage::SetPrivilegedOpen({});
}

// While udisks2 is asked and does not answer (the user has not answered the authentication dialog), the
// page shows that it waits. Closing the window then gives the wait up at once: the opener is cancelled
// rather than left to its time-out, nothing is scanned and nothing is told; the quit is asked for. The
// wait's own Cancel does the same without the quit.
TEST_F(HomePageTest, AWaitForUdisksShowsAndEndsAtOnceOnCloseOrCancel) {
    RefusedNode device;
    if (!device.skip.empty()) GTEST_SKIP() << device.skip;
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "cancel");
        std::atomic<bool> cancelled{false};
        storage::SetPrivilegedOpen([&cancelled](const std::string&, storage::PrivilegedRefusal* refusal) {
            // A udisks2 that never answers: the wait ends only when it is cancelled (or, failing, late).
            const uint64_t token = storage::PrivilegedOpenToken();
            for (int i = 0; i < 600 && !storage::PrivilegedOpenCancelled(token); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cancelled = storage::PrivilegedOpenCancelled(token);
            refusal->kind = cancelled ? storage::PrivilegedRefusal::Kind::Cancelled
                                      : storage::PrivilegedRefusal::Kind::NoAnswer;
            return -1;
        });
        target_->requests.clear();
        questions_.clear();
        // Once the wait shows: the window closed, or the wait's Cancel.
        bool shown = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (!Find(L"wnd_access_wait")->IsVisible()) return;
            shown = true;
            look.stop();
            if (close) {
                Save("home_access_wait");
                PostMessageW(dlg_->GetHwnd(), WM_CLOSE, 0, 0);
            } else {
                Find(L"btn_access_cancel")->FireCommand();
            }
        });
        look.start(20);
        pickers_->file = Utf8ToWideString(device.node);
        Grid(3)->SetSel(3, true);
        dlg_->FindChildByID(CMainDlg::kStartButton)->FireCommand();
        look.stop();
        EXPECT_TRUE(shown);
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(Find(L"wnd_access_wait")->IsVisible());
        EXPECT_TRUE(target_->requests.empty());
        EXPECT_TRUE(questions_.empty());
        EXPECT_EQ(dlg_->IsQuitRequested(), close);
    }
    storage::SetPrivilegedOpen({});
    PumpUiMessages();
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

// A USB stick formatted whole with NTFS, without a partition table: deep recovery offers its volume as a
// partition without a letter, by its label and with the space its $Bitmap leaves free, and its scan
// reads the whole stick from its first sector.
TEST_F(HomePageTest, AStickFormattedWholeIsOfferedAsItsVolume) {
    machine_->AddDisk({"sdd", 8 << 20, "8:48", "Generic", "Flash Disk", true, true, true, {}});
    const std::string unpack =
        "xz -dc '" + FixturePath("ntfs/tree-512.img.xz") + "' > '" + machine_->paths.dev + "/sdd'";
    ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
    Relist();
    Mode(L"home_btn_deep");
    const std::vector<SPartTileItem>& external = dlg_->GetTileData()->List(1);
    ASSERT_EQ(external.size(), 3u);
    ExpectTiles({external.back()},
                {{L"corvane (*:NTFS)", L"7.60 MB / 8.00 MB", L"home_ic_home_part_delete", 95}});
    Save("home_deep_whole_disk");
    Grid(1)->SetSel(2, true);
    dlg_->FindChildByID(CMainDlg::kStartButton)->FireCommand();
    ASSERT_EQ(target_->requests.size(), 1u);
    const ScanLocation& location = target_->requests[0].location;
    EXPECT_EQ(location.m_nKind, kLocationPartition);
    EXPECT_EQ(location.m_nDiskNumber, 3u);
    EXPECT_EQ(location.m_nOffset, 0u);
    EXPECT_EQ(location.m_nSize, 8u << 20);
    EXPECT_EQ(target_->requests[0].mode, ScanTargetKind::Deep);
    EXPECT_TRUE(questions_.empty());
}

// A USB stick the user may not read (no udev to tell its file system): deep recovery offers it whole as
// a disk that needs authorisation, at its size, never as unallocated space.
TEST_F(HomePageTest, AStickTheUserMayNotReadIsOfferedAsNeedingAuthorisation) {
    machine_->AddDisk({"sdd", 64 << 20, "8:48", "", "", true, true, true, {}});
    storage::ScopedFaults refused(
        {storage::FaultTarget::Open, storage::FaultAction::Fail, EACCES, machine_->paths.dev + "/sdd"});
    Relist();
    Mode(L"home_btn_deep");
    const std::vector<SPartTileItem>& external = dlg_->GetTileData()->List(1);
    ASSERT_EQ(external.size(), 3u);
    ExpectTiles({external.back()},
                {{L"需要授权的磁盘", L"64.00 MB / 64.00 MB", L"home_ic_home_part_delete", 100}});
    Save("home_deep_locked_disk");
}

// A USB stick whose reads hang: the page is listed without waiting for it, the stick's disk and volume
// shown by their names and sizes as not responding and every other place as it is; once the stick answers
// the page shows its usage without a refresh, the tile chosen meanwhile still chosen.
TEST_F(HomePageTest, AStickThatDoesNotAnswerIsShownAsNotRespondingUntilItAnswers) {
    std::filesystem::resize_file(machine_->paths.dev + "/sdb", 32 * kGiB);  // its table is read
    storage::ScopedFaults hang(
        {storage::FaultTarget::Read, storage::FaultAction::Hang, 0, machine_->paths.dev + "/sdb"});
    dlg_->SetStorageFacts(facts_, std::chrono::milliseconds(200));
    Relist();
    Mode(L"home_btn_deep");
    const auto stick = [&] {
        std::vector<SPartTileItem> tiles;
        for (int list : {1, 2})
            for (const SPartTileItem& tile : dlg_->GetTileData()->List(list))
                if (tile.m_location.m_strDevicePath.find("/sdb") != std::string::npos) tiles.push_back(tile);
        return tiles;
    };
    ExpectTiles(stick(), {{L"KINGSTON (E:FAT32)", L"29.00 GB · 无响应", L"home_ic_home_part_usb", 0},
                          {L"Kingston DataTraveler 3.0", L"32.00 GB · 无响应", L"home_ic_home_disk_usb", 0}});
    Save("home_deep_not_responding");
    Grid(2)->SetSel(2, true);  // the hard disk's tile

    storage::ClearFaults();
    const auto give = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (stick().empty() || stick()[0].m_location.m_bNotAnswering) {
        ASSERT_LT(std::chrono::steady_clock::now(), give) << "the stick's answer never shows";
        PumpUiMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ExpectTiles({stick().front(), stick().back()},
                {{L"KINGSTON (E:FAT32)", L"17.00 GB / 29.00 GB", L"home_ic_home_part_usb", 59},
                 {L"Kingston DataTraveler 3.0", L"32.00 GB", L"home_ic_home_disk_usb", 100}});
    EXPECT_EQ(Selections(), (std::vector<int>{-1, -1, 2, -1}));
}

// A tile names its disk by a drive number, which the next disk takes when one before it goes: a tile
// whose number names another disk by the time it is scanned is not scanned, the user is told, and the
// page is listed anew, the tile with its disk's new number.
TEST_F(HomePageTest, ATileWhoseDiskMovedIsNotScanned) {
    Mode(L"home_btn_video");
    ASSERT_EQ(dlg_->GetTileData()->List(2).size(), 1u);
    EXPECT_EQ(dlg_->GetTileData()->List(2)[0].m_location.m_nDiskNumber, 1u);  // the stick, after the SSD
    std::filesystem::remove(machine_->paths.sysBlock + "/sda");               // the SSD is gone
    std::ofstream(machine_->paths.dev + "/sdc");                              // and drive 1 is the HDD
    Grid(2)->SetSel(0, true);
    dlg_->FindChildByID(CMainDlg::kStartButton)->FireCommand();
    EXPECT_TRUE(target_->requests.empty());
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].lines[0], L"所选设备已变化，请重新选择");
    WaitForPlaces();
    ASSERT_EQ(dlg_->GetTileData()->List(2).size(), 1u);
    EXPECT_EQ(dlg_->GetTileData()->List(2)[0].m_location.m_nDiskNumber, 0u);
    Grid(2)->SetSel(0, true);
    dlg_->FindChildByID(CMainDlg::kStartButton)->FireCommand();
    ASSERT_EQ(target_->requests.size(), 1u);
    EXPECT_EQ(target_->requests[0].location.m_strDesc, L"Kingston DataTraveler 3.0");
}

TEST_F(HomePageTest, NothingSelectedAsksForADevice) {
    for (int list = 0; list < kTileListCount; ++list) Grid(list)->SetSel(-1, false);
    dlg_->FindChildByID(CMainDlg::kStartButton)->FireCommand();
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].lines[0], L"请选择一个扫描设备！");
    EXPECT_TRUE(target_->requests.empty());
}

// A folder's volume is the one mounted at the longest leading run of whole components of its path.
TEST(MapPathToVolume, NestedMountPoints) {
    FakeMachine m;
    m.AddDisk({"sda", 100 * kGiB, "8:0", "ATA", "Disk", false, false, true, {}});
    for (const auto& [name, dev] :
         std::vector<std::pair<std::string, std::string>>{{"sda1", "8:1"}, {"sda2", "8:2"}, {"sda3", "8:3"}})
        m.AddPartition("sda", name, (dev.back() - '0') * kGiB, kGiB, dev);
    m.SetMountInfo(
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "22 21 8:2 / /mnt/a rw - ext4 /dev/sda2 rw\n"
        "23 22 8:3 / /mnt/a/b rw - ext4 /dev/sda3 rw\n"
        "24 21 0:30 / /mnt/a/b/tmp rw - tmpfs tmpfs rw\n");
    const auto facts = m.MakeFacts();
    // With the path in the program's form that the scan page looks the folder up by.
    const struct {
        std::wstring path;
        wchar_t letter;
        std::wstring drivePath;
    } cases[] = {
        {L"/mnt/a/b/c", L'E', L"E:\\c"},
        {L"/mnt/a/b", L'E', L"E:\\"},
        {L"/mnt/a/bc", L'D', L"D:\\bc"},
        {L"/mnt/a", L'D', L"D:\\"},
        {L"/home/u", L'C', L"C:\\home\\u"},
        {L"/", L'C', L"C:\\"},
        {L"e:\\photos", L'E', L"e:\\photos"},
        {L"/mnt/a/b/tmp/x", 0, L""},
        {L"", 0, L""},
        {L"Q:\\x", 0, L""},
        {L"relative/x", 0, L""},
    };
    for (const auto& c : cases) {
        ScanLocation location;
        EXPECT_EQ(MapPathToVolume(c.path, location, std::make_shared<FakeMachine::Facts>(facts)),
                  c.letter != 0)
            << WideToUtf8(c.path);
        EXPECT_EQ(location.m_chDrive, c.letter) << WideToUtf8(c.path);
        if (c.letter) EXPECT_EQ(DrivePathOf(c.path, facts), c.drivePath) << WideToUtf8(c.path);
    }
}

// Tab walks the main window's controls once round in reading order, whatever the layout lets a click
// focus, and draws the frame round the focused one; Space presses a focused mode button and the arrows
// move among them.
TEST_F(HomePageTest, TheKeyboardReachesEveryControlInReadingOrder) {
    const HWND hwnd = dlg_->GetHwnd();
    std::vector<SStringW> order;
    for (int i = 0; i < 80; ++i) {
        SendMessageW(hwnd, WM_KEYDOWN, VK_TAB, 0);
        ASSERT_NE(dlg_->GetFocus(), nullptr);
        const SStringW name = dlg_->GetFocus()->GetName();
        if (!order.empty() && name == order.front()) break;
        order.push_back(name);
    }
    std::string seen;
    for (const SStringW& n : order) seen += WideToUtf8(n) + " ";
    size_t last = 0;
    for (const wchar_t* name :
         {L"btn_sign", L"btn_menu", L"btn_min", L"btn_max", L"btn_close", L"home_btn_delete",
          L"home_btn_card", L"home_btn_format", L"home_btn_deep", L"home_btn_video", L"btn_refresh",
          L"home_part_grid", L"home_part_grid_ext", L"home_disk_grid", L"home_local_grid", L"home_help",
          L"btn_start_scan_other"}) {
        SCOPED_TRACE(WideToUtf8(name));
        const auto count = std::count(order.begin(), order.end(), name);
        if (!Find(name)->IsVisible(true)) {
            EXPECT_EQ(count, 0) << seen;
            continue;
        }
        EXPECT_EQ(count, 1) << seen;
        const size_t at = size_t(std::find(order.begin(), order.end(), name) - order.begin());
        EXPECT_GE(at, last) << seen;
        last = at;
    }
    for (const wchar_t* name : {L"btn_close", L"home_btn_video", L"home_local_grid", L"home_help"})
        EXPECT_TRUE(Find(name)->IsVisible(true)) << WideToUtf8(name);
    // Nothing that only holds or shows others: the scroll view round the tiles, the icon inside the help
    // link, the picture laid over Start scan.
    for (const wchar_t* name : {L"", L"btn_tip_nodisk", L"btn_start_scan_normal"})
        EXPECT_EQ(std::count(order.begin(), order.end(), name), 0) << WideToUtf8(name) << " in " << seen;

    SWindow* card = Find(L"home_btn_card");
    SWindow* format = Find(L"home_btn_format");
    card->SetFocus();
    const QImage framed = dlg_->RenderToImage();
    const CRect r = card->GetWindowRect();
    SendMessageW(hwnd, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(dlg_->GetFocus(), format);
    const QImage moved = dlg_->RenderToImage();
    int changed = 0;
    for (int x = r.left; x < r.right; ++x) changed += framed.pixel(x, r.top + 3) != moved.pixel(x, r.top + 3);
    EXPECT_GT(changed, r.Width() / 4) << "the frame along the top of the focused button";
    EXPECT_FALSE(format->IsChecked());
    SendMessageW(hwnd, WM_KEYDOWN, VK_SPACE, 0);
    PumpUiMessages();
    EXPECT_TRUE(format->IsChecked());
    EXPECT_FALSE(Find(L"home_btn_delete")->IsChecked());
    SendMessageW(hwnd, WM_KEYDOWN, VK_UP, 0);
    SendMessageW(hwnd, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(dlg_->GetFocus()->GetName(), L"home_btn_delete");

    // Start scan shows the frame too, over the picture and the label laid on the button.
    SWindow* start = Find(L"btn_start_scan_other");
    const QImage unframed = dlg_->RenderToImage();
    start->SetFocus();
    const QImage startFramed = dlg_->RenderToImage();
    const CRect s = start->GetWindowRect();
    changed = 0;
    for (int x = s.left; x < s.right; ++x)
        changed += unframed.pixel(x, s.top + 3) != startFramed.pixel(x, s.top + 3);
    EXPECT_GT(changed, s.Width() / 2) << "the frame along the top of Start scan";
}

// Every language at 100 and 150 %: the mode buttons' labels, the names the program gives the partitions'
// tiles (the longest file system names among them) and the places' tiles, the name of deep recovery's
// tile for a disk the user may not read and the scan page's search cue are shown whole.
TEST_F(HomePageTest, LabelsFitInEveryLanguage) {
    for (const LanguageEntry& language : GetLanguageTable()) {
        for (int scale : {100, 150}) {
            const std::string lang = WideToUtf8(language.name);
            TearDown();
            Start(lang.c_str());
            machine_->AddDisk({"sdd", 64 << 20, "8:48", "", "", true, true, true, {}});
            storage::ScopedFaults refused({storage::FaultTarget::Open, storage::FaultAction::Fail, EACCES,
                                           machine_->paths.dev + "/sdd"});
            // Volumes without a label, named after the disk, their letter and their file system.
            machine_->AddDisk({"sde", 8 * kGiB, "8:64", "", "", false, false, false, {}});
            const std::pair<const char*, std::map<std::string, std::string>> volumes[] = {
                {"1", {{"ID_FS_TYPE", "ntfs"}}},
                {"2", {{"ID_FS_TYPE", "exfat"}}},
                {"3", {{"ID_FS_TYPE", "vfat"}, {"ID_FS_VERSION", "FAT32"}}},
            };
            for (const auto& [n, udev] : volumes) {
                const int i = n[0] - '0';
                machine_->AddPartition("sde", std::string("sde") + n, i * kGiB, kGiB,
                                       "8:" + std::to_string(64 + i), udev);
                machine_->AddMount(std::to_string(30 + i) + " 21 8:" + std::to_string(64 + i) + " / /mnt/v" +
                                   n + " rw - fuseblk /dev/sde" + n + " rw");
            }
            Relist();
            Mode(L"home_btn_deep");
            dlg_->SetScale(scale);
            dlg_->UpdateLayout();
            const auto fits = [&](SWindow* control, const SStringW& text, int width) {
                EXPECT_LE(CalcWindowTextSize(control, text).cx, width)
                    << WideToUtf8(language.name) << " " << scale << " % " << WideToUtf8(text);
            };
            for (const wchar_t* name : {L"home_btn_delete", L"home_btn_card", L"home_btn_format",
                                        L"home_btn_deep", L"home_btn_video"}) {
                SWindow* button = Find(name);
                fits(button, button->GetWindowText(), button->GetChildrenLayoutRect().Width());
            }
            const int locked = static_cast<int>(dlg_->GetTileData()->List(1).size()) - 1;
            Grid(1)->EnsureVisible(locked);
            ASSERT_NE(Grid(1)->GetItemPanel(locked), nullptr) << lang;
            SWindow* lockedName = Grid(1)->GetItemPanel(locked)->FindChildByName(L"home_disk_name");
            fits(lockedName, lockedName->GetWindowText(), lockedName->GetClientRect().Width());
            if (language.name == std::wstring(L"English") || language.name == std::wstring(L"French"))
                Save("home_deep_locked_disk_" + WideToUtf8(language.code) + "_" + std::to_string(scale));
            Save("home_" + lang + "_" + std::to_string(scale));  // the tiles are made as they are drawn
            // The partitions' and the places' names are the program's own; a device's name may be elided.
            for (int list : {0, 1, 3}) {
                for (int i = 0; i < Grid(list)->GetAdapter()->getCount(); ++i) {
                    Grid(list)->EnsureVisible(i);
                    ASSERT_NE(Grid(list)->GetItemPanel(i), nullptr) << lang;
                    SWindow* tileName = Grid(list)->GetItemPanel(i)->FindChildByName(L"home_disk_name");
                    fits(tileName, tileName->GetWindowText(), tileName->GetClientRect().Width());
                }
            }
            dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
            dlg_->RenderToImage();
            auto* search = dynamic_cast<SEdit*>(Find(L"scan_search_area"));
            CRect cueBox = search->GetClientRect();
            cueBox.DeflateRect(search->GetPadding());
            fits(search, SApplication::getSingleton().tr(search->GetCueText(), search->GetTrCtx()),
                 cueBox.Width());
        }
    }
}

// Pictures of the home page in every mode, with no device tiles and under the refresh overlay, in
// Chinese and English at 100 % and 200 %.
TEST_F(HomePageTest, Pictures) {
    for (const char* lang : {"Simplified", "English"}) {
        for (int scale : {100, 200}) {
            TearDown();
            Start(lang);
            dlg_->SetScale(scale);
            const std::string suffix =
                std::string(lang[0] == 'S' ? "zh" : "en") + "_" + std::to_string(scale);
            const std::pair<const wchar_t*, const char*> modes[] = {
                {L"home_btn_delete", "deleted"}, {L"home_btn_card", "card"},   {L"home_btn_format", "format"},
                {L"home_btn_deep", "deep"},      {L"home_btn_video", "video"},
            };
            for (const auto& [button, name] : modes) {
                Mode(button);
                Save(std::string("home_") + name + "_" + suffix);
            }
            const SStringW busy = app_->tr(L"刷新分区信息中…", L"text");
            SendMessageW(dlg_->GetHwnd(), BusyCount, 1, reinterpret_cast<LPARAM>(busy.c_str()));
            SendMessageW(dlg_->GetHwnd(), WM_TIMER, kBusyTimerId, 0);
            Save("home_refreshing_" + suffix);
            SendMessageW(dlg_->GetHwnd(), BusyCount, 0, 0);
            TearDown();
            Start(lang, true);
            dlg_->SetScale(scale);
            Save("home_no_devices_" + suffix);
        }
    }
}

}  // namespace
