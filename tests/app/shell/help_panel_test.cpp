// The help panel over a fixture machine, in the real main window: one row per disk with its lettered
// volumes and then its other partitions, the devices listed anew on each opening, the whole-disk scan
// it asks of the main window, its tabs, clicks that are not its own, the wheel over its disk list and
// Escape. Pictures of both tabs.
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWindow>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "Language.h"
#include "MainDlg.h"
#include "ProgramStart.h"
#include "UiResources.h"
#include "app/ui/controls/SListViewExHor.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/SListView.h"
#include "soui/controls/SRangeControls.h"
#include "soui/controls/STabCtrl.h"
#include "storage/FaultInjection.h"
#include "support/FakeMachine.h"
#include "text/TextConvert.h"
#include "win/Window.h"
#include "window/ControlHelpers.h"
#include "window/UiThread.h"

using namespace SOUI;
using namespace win;

namespace {

constexpr uint64_t kGiB = 1ull << 30;

// An SSD with C:, D: and a partition without a letter; a USB stick E:; an empty disk of size 0.
void BuildMachine(FakeMachine& m) {
    m.AddDisk({"sda", 500 * kGiB, "8:0", "ATA", "Samsung SSD 860", false, false, false, {}});
    m.AddPartition("sda", "sda1", 1 << 20, 100 * kGiB, "8:1");
    m.AddPartition("sda", "sda2", 100 * kGiB + (1 << 20), 300 * kGiB, "8:2",
                   {{"ID_FS_TYPE", "ntfs"}, {"ID_FS_LABEL", "Data"}});
    m.AddPartition("sda", "sda3", 400 * kGiB + (1 << 20), 50 * kGiB, "8:3", {{"ID_FS_TYPE", "ntfs"}});
    m.RemoveDeviceFile("sda");
    m.AddDisk({"sdb", 32 * kGiB, "8:16", "Kingston", "DataTraveler 3.0", true, true, true, {}});
    m.AddPartition("sdb", "sdb1", 1 << 20, 29 * kGiB, "8:17",
                   {{"ID_FS_TYPE", "vfat"}, {"ID_FS_VERSION", "FAT32"}, {"ID_FS_LABEL", "KINGSTON"}});
    m.AddDisk({"sdc", 0, "8:32", "Generic", "Card Reader", true, true, true, {}});
    m.SetMountInfo(
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "22 21 8:2 / /mnt/data rw - fuseblk /dev/sda2 rw\n"
        "23 21 8:17 / /media/u/KINGSTON rw - vfat /dev/sdb1 rw\n");
    m.space["/"] = {100 * kGiB, 40 * kGiB};
    m.space["/mnt/data"] = {300 * kGiB, 0};
    m.space["/media/u/KINGSTON"] = {29 * kGiB, 12 * kGiB};
}

class RecordingTarget : public IScanLocationTarget {
public:
    bool StartScan(const ScanLocation& location, ScanTargetKind mode, const std::wstring&) override {
        requests.emplace_back(location, mode);
        return false;
    }
    std::vector<std::pair<ScanLocation, ScanTargetKind>> requests;
};

}  // namespace

class HelpPanelTest : public ProgramStartTest {
protected:
    void TearDown() override {
        globals_.reset();
        DestroyMainDlg();
        PumpUiMessages();
        ShellTest::TearDown();
    }
    void Start(const char* lang) {
        StartLikeTheProgram(lang);
        globals_ = std::make_unique<GlobalUiResources>();
        LoadGlobalUiResources(*globals_, L"default");
        machine_ = std::make_unique<FakeMachine>();
        BuildMachine(*machine_);
        dlg_ = GetMainDlg();
        ASSERT_NE(dlg_, nullptr);
        dlg_->SetAskFunction([](const CMainDlg::Question&) { return kDlgOk; });
        dlg_->SetScanTarget(target_);
        dlg_->SetStorageFacts(machine_->MakeSharedFacts(), std::chrono::minutes(1));
        help_ = dlg_->GetHelpToast();
        ASSERT_NE(help_, nullptr);
    }
    SWindow* Find(const wchar_t* name) { return dlg_->FindChildByName(name); }
    // Opens the panel (by its link on the home page, or by another button) and waits for the places it
    // lists anew.
    void OpenPanel(const wchar_t* button = L"btn_tip_nodisk") {
        Find(button)->FireCommand();
        WaitForPlaceListing(*dlg_);
    }
    // Each row as "disk name | size | part, part ...", as the panel shows them.
    std::vector<std::wstring> Rows() {
        std::vector<std::wstring> rows;
        for (const HelpToastDiskEntry& e : help_->GetDiskAdapter()->GetEntries()) {
            std::wstring row = e.m_disk.m_strName + L" |";
            for (const ScanLocation& p : e.m_vecParts) row += L" " + p.m_strName;
            rows.push_back(row);
        }
        return rows;
    }
    SItemPanel* RowPanel(int row) {
        auto* list = dynamic_cast<SListView*>(Find(L"toast_disk_grid"));
        return list ? list->GetItemPanel(row) : nullptr;
    }

    std::unique_ptr<GlobalUiResources> globals_;
    std::unique_ptr<FakeMachine> machine_;
    std::shared_ptr<RecordingTarget> target_ = std::make_shared<RecordingTarget>();
    CMainDlg* dlg_ = nullptr;
    PageHelpToast* help_ = nullptr;
};

TEST_F(HelpPanelTest, RowsOfTheDisksWithTheirPartitionsListedAnewOnEachOpening) {
    Start("Simplified");
    EXPECT_FALSE(Find(L"wnd_toast")->IsVisible());
    OpenPanel();
    EXPECT_TRUE(Find(L"wnd_toast")->IsVisible());
    // The disk of size 0 has no row; the lettered volumes come before the partition without a letter
    // and the free space.
    const std::vector<std::wstring> want = {
        L"ATA Samsung SSD 860 | 本地磁盘 (C:ext4) Data (D:NTFS) 本地磁盘 (*:NTFS) 未分配空间",
        L"Kingston DataTraveler 3.0 | KINGSTON (E:FAT32) 未分配空间"};
    EXPECT_EQ(Rows(), want);
    PumpUiMessages();
    SItemPanel* first = RowPanel(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->FindChildByName(L"toast_disk_size")->GetWindowText(true), L"500.00 GB");

    // A device plugged in meanwhile is listed at the next opening.
    Find(L"btn_toast_ok")->FireCommand();
    EXPECT_FALSE(Find(L"wnd_toast")->IsVisible());
    machine_->AddDisk({"sdd", 64 * kGiB, "8:48", "SanDisk", "Ultra", true, true, true, {}});
    OpenPanel(L"home_help");
    EXPECT_EQ(Rows().size(), 3u);
}

// A disk whose reads hang is listed without waiting for it, its row marked as not responding.
TEST_F(HelpPanelTest, ADiskThatDoesNotAnswerIsMarkedInItsRow) {
    Start("Simplified");
    std::filesystem::resize_file(machine_->paths.dev + "/sdb", 32 * kGiB);  // its table is read
    storage::ScopedFaults hang(
        {storage::FaultTarget::Read, storage::FaultAction::Hang, 0, machine_->paths.dev + "/sdb"});
    dlg_->SetStorageFacts(machine_->MakeSharedFacts(), std::chrono::milliseconds(200));
    OpenPanel();
    PumpUiMessages();
    ASSERT_EQ(Rows().size(), 2u);
    SItemPanel* stick = RowPanel(1);
    ASSERT_NE(stick, nullptr);
    EXPECT_EQ(stick->FindChildByName(L"toast_disk_size")->GetWindowText(true), L"32.00 GB · 无响应");
}

TEST_F(HelpPanelTest, UsageOfEachPartitionShowsOnlyWhatItsVolumeReportsSoundly) {
    Start("Simplified");
    // E: reports more free bytes than its size: nothing of it counts as used.
    machine_->space["/media/u/KINGSTON"] = {29 * kGiB, 40 * kGiB};
    dlg_->SetStorageFacts(machine_->MakeSharedFacts(), std::chrono::minutes(1));
    OpenPanel();
    PumpUiMessages();
    const struct {
        int row, item;
        int percent;
        std::wstring text;
    } cases[] = {
        {0, 0, 60, L"60.00 GB / 100.00 GB"},    // C:, 40 GiB free
        {0, 1, 100, L"300.00 GB / 300.00 GB"},  // D:, full
        {1, 0, 0, L"0.00 B / 29.00 GB"},        // E:
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + std::to_string(c.item));
        SItemPanel* row = RowPanel(c.row);
        ASSERT_NE(row, nullptr);
        auto* parts = dynamic_cast<SListViewExHor*>(row->FindChildByName(L"toast_part_grid"));
        ASSERT_NE(parts, nullptr);
        SItemPanel* item = parts->GetItemPanel(c.item);
        ASSERT_NE(item, nullptr);
        auto* bar = item->FindChildByName2<SProgress>(L"home_disk_progress");
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->GetValue(), c.percent);
        EXPECT_EQ(item->FindChildByName(L"home_disk_percent")->GetWindowText(true), c.text);
    }
}

TEST_F(HelpPanelTest, SearchingAWholeDiskAsksTheMainWindowToScanThatDisk) {
    Start("Simplified");
    OpenPanel();
    PumpUiMessages();
    SItemPanel* stick = RowPanel(1);
    ASSERT_NE(stick, nullptr);
    stick->FindChildByName(L"btn_toast_search")->FireCommand();
    ASSERT_EQ(target_->requests.size(), 1u);
    const auto& [location, mode] = target_->requests[0];
    EXPECT_EQ(location.m_nKind, kLocationDisk);
    EXPECT_EQ(location.m_nDiskNumber, 1u);
    EXPECT_EQ(location.m_nOffset, 0u);
    EXPECT_EQ(location.m_nSize, 32 * kGiB);
    EXPECT_EQ(mode, ScanTargetKind::Deep);
    // The panel stays open.
    EXPECT_TRUE(Find(L"wnd_toast")->IsVisible());
}

TEST_F(HelpPanelTest, TabsAndClicksThatAreNotThePanels) {
    Start("Simplified");
    auto* tab = dynamic_cast<STabCtrl*>(Find(L"toast_tab"));
    ASSERT_NE(tab, nullptr);
    OpenPanel();
    EXPECT_TRUE(Find(L"toast_path_tab")->IsChecked());
    Find(L"toast_device_tab")->FireCommand();
    EXPECT_EQ(tab->GetCurSel(), 1);
    EXPECT_TRUE(Find(L"toast_device_tab")->IsChecked());
    EXPECT_FALSE(Find(L"toast_path_tab")->IsChecked());
    Find(L"toast_path_tab")->FireCommand();
    EXPECT_EQ(tab->GetCurSel(), 0);
    // A window of the same name outside the home page is not the panel's.
    SWindow stranger;
    stranger.SetAttribute(L"name", L"home_toast_close");
    EventCmd click(&stranger);
    EXPECT_FALSE(help_->OnEvent(&click));
    EXPECT_TRUE(Find(L"wnd_toast")->IsVisible());
    Find(L"home_toast_close")->FireCommand();
    EXPECT_FALSE(Find(L"wnd_toast")->IsVisible());
}

// Every language at 100 and 150 %: the names the panel gives partitions are shown whole, the longest file
// system names and a disk the user may not read among them.
TEST_F(HelpPanelTest, PartitionNamesFitInEveryLanguage) {
    for (const LanguageEntry& language : GetLanguageTable()) {
        const std::string lang = WideToUtf8(language.name);
        for (int scale : {100, 150}) {
            Start(lang.c_str());
            machine_->AddDisk({"sdd", 64 << 20, "8:48", "", "", true, true, true, {}});
            storage::ScopedFaults refused({storage::FaultTarget::Open, storage::FaultAction::Fail, EACCES,
                                           machine_->paths.dev + "/sdd"});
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
            dlg_->SetScale(scale);
            OpenPanel();
            PumpUiMessages();
            auto* disks = dynamic_cast<SListView*>(Find(L"toast_disk_grid"));
            ASSERT_NE(disks, nullptr);
            ASSERT_EQ(help_->GetDiskAdapter()->GetEntries().size(), 4u) << lang;
            for (int row = 0; row < 4; ++row) {
                disks->EnsureVisible(row);
                ASSERT_NE(RowPanel(row), nullptr) << lang;
                auto* parts =
                    dynamic_cast<SListViewExHor*>(RowPanel(row)->FindChildByName(L"toast_part_grid"));
                ASSERT_NE(parts, nullptr);
                for (int i = 0; i < parts->GetAdapter()->getCount(); ++i) {
                    parts->EnsureVisible(i);
                    ASSERT_NE(parts->GetItemPanel(i), nullptr) << lang;
                    SWindow* name = parts->GetItemPanel(i)->FindChildByName(L"home_disk_name");
                    EXPECT_LE(CalcWindowTextSize(name, name->GetWindowText()).cx,
                              name->GetClientRect().Width())
                        << lang << " " << scale << " % " << WideToUtf8(name->GetWindowText());
                }
            }
            TearDown();
        }
    }
}

TEST_F(HelpPanelTest, Pictures) {
    for (const char* lang : {"Simplified", "English"}) {
        for (int scale : {100, 150}) {
            Start(lang);
            dlg_->SetScale(scale);
            OpenPanel();
            for (const char* page : {"path", "device"}) {
                Find(page[0] == 'p' ? L"toast_path_tab" : L"toast_device_tab")->FireCommand();
                PumpUiMessages();
                QImage img = dlg_->RenderToImage();
                ASSERT_FALSE(img.isNull());
                img.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR) + "/help_panel_" + page +
                                                "_" + (lang[0] == 'S' ? "zh" : "en") + "_" +
                                                std::to_string(scale) + ".png"));
            }
            TearDown();
        }
    }
}

// The wheel scrolls the disk list up and down wherever the pointer is over it: over a row's heading, over
// its strip of partitions when they all show, and over a strip that scrolls sideways once that strip
// can go no further that way.
TEST_F(HelpPanelTest, TheWheelScrollsTheDiskListWhereverThePointerIs) {
    Start("English");
    for (int d = 0; d < 4; ++d) {
        const std::string disk = std::string("sd") + char('d' + d), major = std::to_string(48 + 16 * d);
        machine_->AddDisk({disk, 64 * kGiB, "8:" + major, "SanDisk", "Ultra", true, true, true, {}});
        machine_->AddPartition(disk, disk + "1", 1 << 20, 64 * kGiB - (1 << 20), "8:" + major + "1",
                               {{"ID_FS_TYPE", "vfat"}});
    }
    dlg_->SetStorageFacts(machine_->MakeSharedFacts(), std::chrono::minutes(1));
    OpenPanel();
    auto* list = dynamic_cast<SListView*>(Find(L"toast_disk_grid"));
    ASSERT_NE(list, nullptr);
    dlg_->UpdateLayout();
    PumpUiMessages();
    ASSERT_TRUE(list->HasScrollBar(true));
    const int line = list->GetScrollLineSize(true);
    QWindow* window = QtWindowOf(dlg_->GetHwnd());
    // A notch of the wheel at a point of the window, as the platform delivers it.
    const auto wheel = [&](CPoint at, int notches) {
        const QPointF local(at.x, at.y);
        QWheelEvent e(local, window->mapToGlobal(local), QPoint(), QPoint(0, notches * WHEEL_DELTA),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window, &e);
        dlg_->UpdateLayout();
    };
    const auto strip = [&](int row) {
        SItemPanel* panel = RowPanel(row);
        return panel ? dynamic_cast<SListViewExHor*>(panel->FindChildByName(L"toast_part_grid")) : nullptr;
    };
    // The first disk's four partitions need more room than its strip has; the added disks' fit.
    ASSERT_NE(strip(0), nullptr);
    ASSERT_TRUE(strip(0)->HasScrollBar(false));
    const struct {
        const char* where;
        double top;  // the list's position before, in rows
        int row;
        bool onStrip;
    } cases[] = {{"a row's heading", 2, 2, false},
                 {"a strip that fits", 2, 2, true},
                 {"a strip at its left end", 0.25, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        list->SetScrollPos(true, int(c.top * line));
        dlg_->UpdateLayout();
        const int before = list->GetScrollPos(true);
        SItemPanel* row = RowPanel(c.row);
        ASSERT_NE(row, nullptr);
        const CRect r = c.onStrip ? strip(c.row)->GetWindowRect()
                                  : row->FindChildByName(L"toast_disk_name")->GetWindowRect();
        const CPoint at(r.left + 20, (r.top + r.bottom) / 2);
        if (c.row != 0) {
            ASSERT_FALSE(strip(c.row)->HasScrollBar(false));
            wheel(at, -1);
            EXPECT_EQ(list->GetScrollPos(true), before + line);
        }
        wheel(at, 1);
        EXPECT_EQ(list->GetScrollPos(true), c.row != 0 ? before : 0);
    }
}

// Escape closes the panel, from the keyboard as the platform delivers it, wherever the focus is in the
// window; with the panel closed it opens nothing.
TEST_F(HelpPanelTest, EscapeClosesThePanel) {
    Start("English");
    QWindow* window = QtWindowOf(dlg_->GetHwnd());
    const auto escape = [&] {
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent e(type, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
            QCoreApplication::sendEvent(window, &e);
        }
    };
    for (const wchar_t* focus : {L"", L"btn_toast_ok"}) {
        SCOPED_TRACE(WToUtf8(focus));
        OpenPanel();
        PumpUiMessages();
        ASSERT_TRUE(Find(L"wnd_toast")->IsVisible(true));
        SWindow* focused = *focus ? Find(L"wnd_toast")->FindChildByName(focus) : nullptr;
        if (*focus) ASSERT_NE(focused, nullptr);
        dlg_->SetFocus(focused);
        escape();
        EXPECT_FALSE(Find(L"wnd_toast")->IsVisible(true));
        escape();
        EXPECT_FALSE(Find(L"wnd_toast")->IsVisible(true));
    }
}
