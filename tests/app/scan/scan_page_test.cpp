// The scan page in the real main window with the program's resources, driving the real engine over
// fixture images: a start through the end of the scan, its stages, the "整理结果中..." overlay and the
// settled run with its dialog; pause and resume; stops during the scan and during the stages; lost files
// only for the scans that force it; the filter bar's collectors and filter changes; the device a scan
// reads; and a controller deleted in the middle of a scan. Pictures of the page are kept for looking at.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>

#include "app/scan/ScanPageFixture.h"
#include "app/scan/VideoTypeDialog.h"
#include "app/ui/controls/SMidEllipsisText.h"
#include "soui/controls/SRichEdit.h"
#include "support/TempImage.h"

namespace {

// An image file attached to a loop device as a whole disk of the machine. Needs root.
class LoopImage {
public:
    explicit LoopImage(const std::string& image) {
        if (geteuid() != 0) {
            why_ = "attaching a loop device needs root";
            return;
        }
        device_ = loopdisk::Output("losetup -f --show '" + image + "'");
        if (device_.empty()) why_ = "no loop device could be attached";
    }
    ~LoopImage() {
        if (!device_.empty()) loopdisk::Run("losetup -d " + device_);
    }
    const std::string& Why() const { return why_; }
    const std::string& Device() const { return device_; }
    // The whole device as the home page lists a disk.
    ScanLocation Disk(uint64_t bytes) const {
        const std::vector<std::string> drives = storage::ListPhysicalDrives();
        ScanLocation l;
        l.m_nKind = kLocationDisk;
        l.m_nDiskNumber = std::find(drives.begin(), drives.end(), device_) - drives.begin();
        l.m_nSize = bytes;
        l.m_strDesc = L"Loop disk";
        l.m_device = storage::IdentifyPath(device_);
        return l;
    }

private:
    std::string device_, why_;
};

// The engine's post-scan stages, in their order.
const std::vector<std::wstring> kStageNames{L"收集扫描结果",     L"补齐文件大小",     L"整理文件头分区",
                                            L"解析残留逻辑分区", L"恢复残缺文件系统", L"过滤无效分区",
                                            L"恢复视频碎片",     L"修复非法文件名",   L"挂载 NTFS INDX 文件"};

// Every visible file of the engine's view, as (kind, name).
std::vector<std::pair<uint32_t, std::wstring>> VisibleFiles(const IScanView& view) {
    std::vector<std::pair<uint32_t, std::wstring>> files;
    for (uint64_t part = 0; part < view.GetPartCount(); ++part) {
        PartBrief brief;
        if (!view.GetPartBrief(part, brief)) continue;
        std::vector<uint32_t> folders{brief.rootId};
        for (size_t visited = 0; !folders.empty() && visited < 100000; ++visited) {
            const uint32_t folder = folders.back();
            folders.pop_back();
            for (uint64_t i = 0; i < view.GetChildCount(part, folder); ++i) {
                NodeBrief node;
                if (!view.GetNodeBrief(part, view.GetChildAt(part, folder, i), node)) continue;
                if (node.isFolder)
                    folders.push_back(node.nodeId);
                else
                    files.emplace_back(node.kind, node.name);
            }
        }
    }
    return files;
}

// Every folder's list as the page shows it (sub-folders, then visible files), by (partition, folder),
// and the number of visible files in them.
struct Listings {
    std::map<std::pair<uint64_t, uint32_t>, std::vector<uint32_t>> lists;
    uint64_t files = 0;
};
Listings ListEveryFolder(const IScanView& view) {
    Listings out;
    std::vector<std::pair<uint64_t, uint32_t>> folders;
    for (uint64_t part = 0; part < view.GetPartCount(); ++part) {
        PartBrief brief;
        if (view.GetPartBrief(part, brief)) folders.emplace_back(part, brief.rootId);
    }
    while (!folders.empty()) {
        const auto [part, folder] = folders.back();
        folders.pop_back();
        std::vector<uint32_t>& list = out.lists[{part, folder}];
        for (uint64_t i = 0; i < view.GetChildCount(part, folder); ++i) {
            NodeBrief node;
            if (!view.GetNodeBrief(part, view.GetChildAt(part, folder, i), node)) continue;
            list.push_back(node.nodeId);
            if (node.isFolder)
                folders.emplace_back(part, node.nodeId);
            else
                ++out.files;
        }
    }
    return out;
}

}  // namespace

TEST_F(ScanPageTest, AStartFromTheHomePageRunsThroughItsStagesToTheSettledDialog) {
    const auto image = Image("fat/fat32.img.xz");
    const ScanLocation location = ImageLocation(image->Path());
    std::vector<std::wstring> stageTexts;
    int busyAtFinished = -1;
    SStringW busyTextAtFinished;
    page_->after = [&](WPARAM code) {
        if (code == StageText) stageTexts.push_back(Text(L"txt_progress_info"));
        if (code == ScanEngine::Finished) {
            busyAtFinished = dlg_->GetBusyCount();
            busyTextAtFinished = dlg_->GetBusyText();
        }
    };
    SendMessageW(dlg_->GetHwnd(), StartScanFromHome, reinterpret_cast<WPARAM>(&location), 1);
    EXPECT_EQ(Page(), 1);
    EXPECT_EQ(ScanSourceDriveLetter, 0);
    ASSERT_TRUE(Settled());
    // What the saves and the recovery keep off: the image, as the engine opened it.
    const std::vector<storage::DeviceIdentity> read = Controller()->GetEngine().ScannedDevices();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].SameAs(image->Scanned().at(0)));

    // The stages come in order, each shown by its name, then the end, then the settling.
    const auto& codes = page_->codes;
    const auto begin = std::find(codes.begin(), codes.end(), WPARAM(StagesBegin));
    ASSERT_NE(begin, codes.end());
    EXPECT_EQ(page_->Count(StagesBegin), 1u);
    EXPECT_EQ(page_->Count(StageText), 9u);
    EXPECT_EQ(page_->Count(StagesEnd), 1u);
    EXPECT_EQ(page_->Count(ScanEngine::Finished), 1u);
    EXPECT_EQ(page_->Count(ScanSettled), 1u);
    const auto end = std::find(codes.begin(), codes.end(), WPARAM(StagesEnd));
    const auto finished = std::find(codes.begin(), codes.end(), WPARAM(ScanEngine::Finished));
    const auto settled = std::find(codes.begin(), codes.end(), WPARAM(ScanSettled));
    EXPECT_LT(begin, end);
    EXPECT_LT(end, finished);
    EXPECT_LT(finished, settled);
    // Each stage's own name, although the engine ends the stages long before the page handles them.
    EXPECT_EQ(stageTexts, kStageNames);
    EXPECT_EQ(busyAtFinished, 1);
    EXPECT_EQ(busyTextAtFinished, L"整理结果中...");

    // The settled run: its dialog once, with the engine's counts, and the ending panel.
    ASSERT_EQ(finished_.size(), 1u);
    EXPECT_EQ(finished_[0].m_nMode, 0);
    EXPECT_GT(finished_[0].m_nFoundFiles, 0u);
    EXPECT_TRUE(Shown(L"wnd_scan_ending"));
    EXPECT_FALSE(Shown(L"wnd_scan_progress"));
    EXPECT_FALSE(Shown(L"wnd_scaning_info"));  // nothing that could not be read to tell
    EXPECT_EQ(Text(L"txt_ending_info"), L"扫描完成,找到文件：" + std::to_wstring(finished_[0].m_nFoundFiles) +
                                            L"（" + FormatByteSize(finished_[0].m_nFoundBytes) + L"）");
    EXPECT_FALSE(Shown(L"wnd_changedeepmode"));  // an image scans in mode 1

    // Leaving a settled scan asks through the scan-finished dialog: going on keeps the page.
    SWindow* home = Find(L"btn_tohome");
    home->FireCommand();
    ASSERT_EQ(finished_.size(), 2u);
    EXPECT_EQ(finished_[1].m_nMode, 1);
    EXPECT_EQ(Page(), 1);
    finishAnswer_ = SScanFinishDialog::kBackHome;
    home->FireCommand();
    EXPECT_EQ(Page(), 0);
    EXPECT_TRUE(tips_.empty());
    ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));

    // The page left, what held the results is gone: the engine's results, the trees and the list.
    const IScanView& view = Controller()->GetEngine().GetView();
    EXPECT_EQ(view.GetPartCount(), 0u);
    uint64_t analysed = 0, total = 0, files = 0, bytes = 0;
    Controller()->GetEngine().GetScanProgress(analysed, total, files, bytes);
    EXPECT_EQ(files, 0u);
    EXPECT_EQ(Controller()->GetFolderTree(), nullptr);
    EXPECT_EQ(Controller()->GetCategoryTree(), nullptr);
    EXPECT_FALSE(Controller()->HasUnrecoveredResults());
}

// Images of an NTFS volume and of MBR and GPT disks holding several file systems: each runs from the
// home page through its stages, named in order, to the settled dialog with the files it holds.
TEST_F(ScanPageTest, NtfsAndPartitionedImagesScanThroughTheirStagesToTheirFiles) {
    const struct {
        const char* fixture;
        uint64_t partitions;  // at least
        std::vector<std::wstring> names;
    } cases[] = {
        {"ntfs/tree-512.img.xz", 1, {L"notes.md"}},
        {"disks/mbr.img.xz", 4, {L"readme.txt", L"photo.jpg", L"old.txt"}},
        {"disks/gpt.img.xz", 2, {L"readme.txt", L"photo.jpg", L"old.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        UseParts(nullptr);
        page_->codes.clear();
        finished_.clear();
        std::vector<std::wstring> stageTexts;
        page_->after = [&](WPARAM code) {
            if (code == StageText) stageTexts.push_back(Text(L"txt_progress_info"));
        };
        const auto image = Image(c.fixture);
        const ScanLocation location = ImageLocation(image->Path());
        SendMessageW(dlg_->GetHwnd(), StartScanFromHome, reinterpret_cast<WPARAM>(&location), 1);
        EXPECT_EQ(Page(), 1);
        ASSERT_TRUE(Settled());
        EXPECT_EQ(stageTexts, kStageNames);
        ASSERT_EQ(finished_.size(), 1u);
        const IScanView& view = Controller()->GetEngine().GetView();
        EXPECT_GE(view.GetPartCount(), c.partitions);
        const auto files = VisibleFiles(view);
        EXPECT_GE(finished_[0].m_nFoundFiles, files.size());
        for (const std::wstring& name : c.names)
            EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const auto& f) {
                return f.second == name;
            })) << WideToUtf8(name);
        page_->after = nullptr;
        dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(0);
    }
}

TEST_F(ScanPageTest, PauseResumeAndTheSavesPauseShowTheirTexts) {
    const auto held = HoldFixture("fat/fat32.img.xz");
    if (!held->Why().empty()) GTEST_SKIP() << held->Why();
    ASSERT_TRUE(StartScan(ImageLocation(held->Path()), ScanTargetKind::Deep, L""));
    dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
    ASSERT_TRUE(RunUntil([&] { return Analysed() > 0; }));
    SWindow* pause = Find(L"btn_scan_pause");
    pause->FireCommand();
    EXPECT_TRUE(Controller()->GetEngine().IsPause());
    EXPECT_EQ(Skin(L"btn_scan_pause"), L"page_scan_btn_play");
    EXPECT_EQ(Text(L"txt_progress_info").rfind(L"已暂停扫描，找到文件：", 0), 0u)
        << Text(L"txt_progress_info");
    EXPECT_NE(Text(L"text_progress_number").find(L"%"), std::wstring::npos);
    pause->FireCommand();
    EXPECT_FALSE(Controller()->GetEngine().IsPause());
    EXPECT_EQ(Skin(L"btn_scan_pause"), L"page_scan_btn_stop");
    EXPECT_EQ(Text(L"txt_progress_info").rfind(L"快速扫描，找到文件：", 0), 0u) << Text(L"txt_progress_info");

    // The save button pauses the scan while it saves: the button shows it until the scan goes on.
    std::wstring skinDuringSave;
    SetScanTipAnswerer([&](const ScanTip&) {
        skinDuringSave = Skin(L"btn_scan_pause");
        return 1;
    });
    Find(L"btn_scan_save_progress")->FireCommand();
    EXPECT_EQ(Skin(L"btn_scan_pause"), L"page_scan_btn_play");
    held->LetThrough();  // the paused scan reaches its pause, which the save waits for
    ASSERT_TRUE(RunUntil([&] { return !skinDuringSave.empty() && dlg_->GetBusyCount() == 0; }));
    EXPECT_EQ(skinDuringSave, L"page_scan_btn_play");
    EXPECT_FALSE(Controller()->GetEngine().IsPause());
    EXPECT_EQ(Skin(L"btn_scan_pause"), L"page_scan_btn_stop");
    Controller()->StopScan();
    held->Release();
    ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));
}

// A scan over a large image of zeros finds nothing, so no result refreshes the page: its percentage still
// follows the sectors read and analysed while the scan holds, again after a pause and on to the end. Its
// end does not urge the user to recover files it did not find.
TEST_F(ScanPageTest, AScanThatFindsNothingShowsItsPercentageAndUrgesNothing) {
    constexpr uint64_t kSize = 512ull << 20;
    TempImage zeros(kSize);
    HeldImage held(zeros.Path(), kSize / 4);
    if (!held.Why().empty()) GTEST_SKIP() << held.Why();
    dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
    std::wstring atStages;
    page_->after = [&](WPARAM code) {
        if (code == StagesBegin) atStages = Text(L"text_progress_number");
    };
    ASSERT_TRUE(StartScan(ImageLocation(held.Path()), ScanTargetKind::Deep, L""));
    const auto percent = [&] { return Analysed() * 100 / (kSize / 512); };
    // The page shows what the engine has analysed once the held scan has analysed what it read.
    const auto follows = [&](uint64_t atLeast) {
        return held.WaitUntilHeld() && RunUntil([&] {
                   const uint64_t now = percent();
                   return now >= atLeast && Text(L"text_progress_number") == std::to_wstring(now) + L"%";
               });
    };
    EXPECT_TRUE(follows(20)) << WideToUtf8(Text(L"text_progress_number"));
    // The empty list counts the blocks read and analysed so far, as its text says, while no file is found.
    const uint64_t blocks = Analysed() / ScanEngine::kBlockSectors;
    EXPECT_GT(blocks, 0u);
    EXPECT_EQ(Text(L"listview_txt_noview"), L"已扫描 " + std::to_wstring(blocks) + L" 个 文件块");
    Save("scan_page_percentage");

    SWindow* pause = Find(L"btn_scan_pause");
    pause->FireCommand();
    held.HoldAt(kSize * 3 / 4);
    pause->FireCommand();
    EXPECT_TRUE(follows(70)) << WideToUtf8(Text(L"text_progress_number"));

    held.Release();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(atStages, L"100%");
    EXPECT_EQ(Text(L"txt_ending_mode"), L"");
}

// A scan of a FAT16 volume whose root folder's second sector cannot be read (the image served through FUSE,
// answering EIO there) says at its end, on the line that showed what was being scanned, how much could not
// be read and how many files and folders that sector cut: the long name run at the end of the first sector
// lost its short entry with it. A healthy scan leaves that line hidden (the first test).
TEST_F(ScanPageTest, AScanOfADamagedFolderSaysWhatTheUnreadableSectorsCut) {
    const auto fat = Image("fat/fat16.img.xz");
    uint8_t boot[512] = {};
    std::ifstream(fat->Path(), std::ios::binary).read(reinterpret_cast<char*>(boot), sizeof boot);
    const uint64_t root = (boot[14] | boot[15] << 8) + uint64_t(boot[16]) * (boot[22] | boot[23] << 8);
    HeldImage held(fat->Path(), HeldImage::kNoHold);
    if (!held.Why().empty()) GTEST_SKIP() << held.Why();
    held.Fail((root + 1) * 512, 512);
    dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
    ASSERT_TRUE(StartScan(ImageLocation(held.Path()), ScanTargetKind::Deep, L""));
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(Shown(L"wnd_scaning_info"));
    EXPECT_EQ(
        Text(L"wnd_scaning_info"),
        FormatByteSize(512) + L" 的扇区无法读取，其中的数据未能扫描，1 个文件和文件夹的目录项被这些扇区截断");
    EXPECT_EQ(Text(L"txt_ending_info").find(L"无法读取"), std::wstring::npos);
    Save("scan_page_cut_entries");
}

// A scan of a FAT32 volume whose table sector holding where a folder's chain goes on cannot be read in
// either copy says at its end, after what could not be read, how many of that folder's entries could not be
// read in it (the rest of them are found in the lost-path folder).
TEST_F(ScanPageTest, AScanOfAFolderCutByItsTableSaysHowManyOfItsEntriesCouldNotBeRead) {
    if (std::system("(PATH=$PATH:/usr/sbin:/sbin; command -v mkfs.fat && command -v mcopy) >/dev/null") != 0)
        GTEST_SKIP() << "needs mkfs.fat and mtools";
    TempImage image(40 << 20);
    const std::string img = "'" + image.Path() + "'";
    const std::string files = image.Path() + ".files";
    std::filesystem::create_directories(files);
    for (int i = 0; i < 40; ++i)
        std::ofstream(files + "/a document with a long name " + std::to_string(100 + i) + ".txt") << i;
    const int made =
        std::system(("PATH=$PATH:/usr/sbin:/sbin; mkfs.fat -F 32 -s 1 " + img + " >/dev/null && mmd -i " +
                     img + " ::/docs && mcopy -i " + img + " '" + files + "'/* ::/docs/")
                        .c_str());
    std::filesystem::remove_all(files);
    ASSERT_EQ(made, 0);
    // The folder's first cluster, from its entry in the root folder (the root's first cluster), and the
    // table sector that holds that cluster's entry.
    std::vector<uint8_t> bytes(std::filesystem::file_size(image.Path()));
    std::ifstream(image.Path(), std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes[at + i];
        return v;
    };
    const uint64_t reserved = le(14, 2), fatSectors = le(36, 4), data = reserved + 2 * fatSectors;
    const size_t root = (data + le(44, 4) - 2) * 512;
    uint64_t docs = 0;
    for (size_t at = root; at < root + 512 && !docs; at += 32)
        if (std::memcmp(&bytes[at], "DOCS       ", 11) == 0) docs = le(at + 20, 2) << 16 | le(at + 26, 2);
    ASSERT_GE(docs, 2u);
    const uint64_t sector = reserved + docs * 4 / 512;
    HeldImage held(image.Path(), HeldImage::kNoHold);
    if (!held.Why().empty()) GTEST_SKIP() << held.Why();
    held.Fail(sector * 512, 512);
    held.Fail((sector + fatSectors) * 512, 512);
    dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
    ASSERT_TRUE(StartScan(ImageLocation(held.Path()), ScanTargetKind::Deep, L""));
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(Shown(L"wnd_scaning_info"));
    const std::wstring told = Text(L"wnd_scaning_info");
    const std::wstring before = FormatByteSize(1024) + L" 的扇区无法读取，其中的数据未能扫描；另外，";
    const std::wstring after = L" 个属于 \\docs 的目录项无法读取";
    ASSERT_EQ(told.rfind(before, 0), 0u) << WideToUtf8(told);
    ASSERT_GT(told.size(), before.size() + after.size()) << WideToUtf8(told);
    EXPECT_EQ(told.substr(told.size() - after.size()), after) << WideToUtf8(told);
    // The folder's first cluster (512 bytes, four slots an entry after "." and "..") holds three of its forty
    // entries; the others lie in clusters that only its chain led to.
    const long long lost = std::stoll(told.substr(before.size(), told.size() - before.size() - after.size()));
    EXPECT_GE(lost, 35);
    EXPECT_LE(lost, 37);
    Save("scan_page_cut_folder");
}

// A disk that stops answering, as a user meets it: a scan of it waits, and the page says that the disk
// does not answer and that the scan waits for it; the user stops the scan (the page left without a save)
// and starts it again while the read given up still waits in the kernel. The second scan ends at once
// saying that the disk does not answer, with how much of it was read, never as a complete scan; its end
// dialog tells the same. The image is served through FUSE, its reads held from its second block on.
TEST_F(ScanPageTest, ADiskThatDoesNotAnswerIsToldSoAndItsScanNeverCompletes) {
    const auto held = HoldFixture("fat/fat32.img.xz");
    if (!held->Why().empty()) GTEST_SKIP() << held->Why();
    dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
    ASSERT_TRUE(StartScan(ImageLocation(held->Path()), ScanTargetKind::Deep, L""));
    const std::wstring waiting = L"磁盘无响应，扫描正在等待它回应。可以继续等待，或返回首页停止扫描。";
    EXPECT_TRUE(RunUntil([&] { return Text(L"txt_progress_info") == waiting; }))
        << WideToUtf8(Text(L"txt_progress_info"));
    Save("scan_page_disk_waited_for");
    Controller()->StopScan();
    ASSERT_TRUE(RunUntil([&] { return page_->Count(ScanEngine::Finished) == 1 && dlg_->GetBusyCount() == 0; }));
    EXPECT_TRUE(finished_.empty());

    ASSERT_TRUE(StartScan(ImageLocation(held->Path()), ScanTargetKind::Deep, L""));
    ASSERT_TRUE(Settled());
    const std::wstring ending = Text(L"txt_ending_info");
    EXPECT_EQ(ending.rfind(L"磁盘无响应：已读取 " + FormatByteSize(0) + L" / ", 0), 0u) << WideToUtf8(ending);
    ASSERT_EQ(finished_.size(), 1u);
    EXPECT_TRUE(finished_[0].m_bNoAnswer);
    EXPECT_EQ(finished_[0].m_nReadBytes, 0u);
    EXPECT_GT(finished_[0].m_nRegionBytes, 0u);
    Save("scan_page_disk_does_not_answer");
    held->Release();
}

// A settled page shows nothing new until the user acts: an update of its texts, as the page's timers
// deliver them, asks for no layout and no paint, whether the scan found files or nothing.
TEST_F(ScanPageTest, ASettledPageThatShowsNothingNewPaintsNothing) {
    const auto fat = Image("fat/fat32.img.xz");
    TempImage zeros(64ull << 20);
    const HWND main = dlg_->GetHwnd();
    ShowWindow(main, SW_SHOW);
    dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
    const struct {
        const char* what;
        std::string image;
        bool findsFiles;
    } cases[] = {{"files found", fat->Path(), true}, {"nothing found", zeros.Path(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseParts(nullptr);
        finished_.clear();
        ASSERT_TRUE(StartScan(ImageLocation(c.image), ScanTargetKind::Deep, L""));
        ASSERT_TRUE(Settled());
        ASSERT_EQ(finished_.size(), 1u);
        EXPECT_EQ(finished_[0].m_nFoundFiles != 0, c.findsFiles);
        UpdateWindow(main);
        ASSERT_FALSE(GetUpdateRect(main, nullptr));
        for (int tick = 0; tick < 3; ++tick) SendMessageW(main, WM_TIMER, 0xB421, 0);
        EXPECT_FALSE(GetUpdateRect(main, nullptr));
    }
}

TEST_F(ScanPageTest, AStopEndsTheRunWithoutFinishingOrDialog) {
    const struct {
        const char* when;
        bool inStages;
    } cases[] = {{"during the scan", false}, {"during the stages", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        UseParts(nullptr);
        page_->codes.clear();
        // Held during the scan until it is stopped; a run stopped in its stages reads the image freely.
        const auto held = HoldFixture("fat/fat32.img.xz");
        if (!held->Why().empty()) GTEST_SKIP() << held->Why();
        if (c.inStages) held->Release();
        int busyAfterStop = -1;
        page_->after = [&](WPARAM code) {
            if (c.inStages && code == StageText && busyAfterStop < 0) {
                const int before = dlg_->GetBusyCount();
                Controller()->StopScan();
                busyAfterStop = dlg_->GetBusyCount() - before;
            }
        };
        ASSERT_TRUE(StartScan(ImageLocation(held->Path()), ScanTargetKind::Deep, L""));
        if (!c.inStages) {
            ASSERT_TRUE(RunUntil([&] { return Analysed() > 0; }));
            const int before = dlg_->GetBusyCount();
            Controller()->StopScan();
            busyAfterStop = dlg_->GetBusyCount() - before;
            held->Release();
        }
        ASSERT_TRUE(RunUntil([&] { return page_->Count(ScanEngine::Finished) == 1; }));
        EXPECT_EQ(busyAfterStop, 1);  // "正在清理扫描", taken back once the engine has stopped
        ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));
        PumpUiMessages();
        std::this_thread::sleep_for(300ms);
        PumpUiMessages();
        EXPECT_EQ(page_->Count(ScanSettled), 0u);
        EXPECT_TRUE(finished_.empty());
        EXPECT_FALSE(Controller()->IsSettled());
        EXPECT_TRUE(Shown(L"wnd_scan_progress"));
        EXPECT_EQ(dlg_->GetBusyCount(), 0);
    }
    // Two stops in a row: one busy count each, both taken back.
    const int before = dlg_->GetBusyCount();
    Controller()->StopScan();
    Controller()->StopScan();
    EXPECT_EQ(dlg_->GetBusyCount(), before + 2);
    ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == before; }));
}

// A stop while an earlier one still waits for the run to end (its source held: the run gives the held read
// up only a moment after the stop) joins that wait rather than waiting for it: each takes a busy count,
// both are given back once the run has ended, and the page left by the second gives the results back then.
TEST_F(ScanPageTest, AStopWhileAnotherWaitsJoinsIt) {
    const auto held = HoldFixture("fat/fat32.img.xz");
    if (!held->Why().empty()) GTEST_SKIP() << held->Why();
    ASSERT_TRUE(StartScan(ImageLocation(held->Path()), ScanTargetKind::Deep, L""));
    ASSERT_TRUE(RunUntil([&] { return Analysed() > 0; }));
    ASSERT_GT(Controller()->GetEngine().GetView().GetPartCount(), 0u);
    // The start's own stop gives its busy count back by a message that may not have come yet, the scan
    // having read its first block before the start returned.
    ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));
    Controller()->StopScan();
    Controller()->StopScan(true);
    EXPECT_EQ(dlg_->GetBusyCount(), 2);
    held->Release();
    ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));
    EXPECT_FALSE(Controller()->GetEngine().IsRunning());
    EXPECT_EQ(Controller()->GetEngine().GetView().GetPartCount(), 0u);
}

// The stopped run's Finished comes after the next run has started: it neither settles that run nor
// opens its dialog.
TEST_F(ScanPageTest, AStoppedRunDoesNotSettleTheNextOne) {
    const auto held = HoldFixture("fat/fat32.img.xz");
    if (!held->Why().empty()) GTEST_SKIP() << held->Why();
    const auto image = Image("fat/fat32.img.xz");
    ASSERT_TRUE(StartScan(ImageLocation(held->Path()), ScanTargetKind::Deep, L""));
    ASSERT_TRUE(RunUntil([&] { return Analysed() > 0; }));
    Controller()->StopScan();
    held->Release();
    ASSERT_TRUE(StartScan(ImageLocation(image->Path()), ScanTargetKind::Deep, L""));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(page_->Count(ScanEngine::Finished), 2u);
    EXPECT_EQ(page_->Count(StagesEnd), 1u);
    ASSERT_EQ(finished_.size(), 1u);
    EXPECT_GT(finished_[0].m_nFoundFiles, 0u);
    EXPECT_FALSE(Controller()->GetEngine().IsRunning());
}

// "保存并返回" on a running scan: the page is left once the save has reported, and a new start of the
// same place offers the save and resumes from it.
TEST_F(ScanPageTest, SaveAndReturnThenResumeTheSavedScan) {
    const auto held = HoldFixture("fat/fat32.img.xz");
    if (!held->Why().empty()) GTEST_SKIP() << held->Why();
    const ScanLocation location = ImageLocation(held->Path());
    dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
    ASSERT_TRUE(StartScan(location, ScanTargetKind::Deep, L""));
    ASSERT_TRUE(RunUntil([&] { return Analysed() > 0; }));
    Find(L"btn_tohome")->FireCommand();
    ASSERT_EQ(tips_.size(), 1u);
    EXPECT_EQ(tips_[0].okText, L"保存并返回");
    EXPECT_EQ(Page(), 1);  // still there while the save runs
    held->LetThrough();    // the paused scan reaches its pause, which the save waits for
    ASSERT_TRUE(RunUntil([&] { return Page() == 0 && dlg_->GetBusyCount() == 0; }));
    ASSERT_EQ(tips_.size(), 2u);
    EXPECT_EQ(tips_[1].iconSkin, L"tip_img_pop_success");
    EXPECT_FALSE(Controller()->GetEngine().IsRunning());
    const std::string folder = data_.Path() + "/Corvane/ScanSave";
    ASSERT_TRUE(std::filesystem::exists(folder + "/ScanSave.idx"));

    UseParts(nullptr);
    ASSERT_TRUE(StartScan(location, ScanTargetKind::Deep, L""));
    ASSERT_EQ(tips_.size(), 3u);
    EXPECT_EQ(tips_[2].lines, std::vector<std::wstring>{L"检测到上次扫描的结果,是否加载？"});
    ASSERT_TRUE(RunUntil([&] { return Analysed() > 0; }));
    std::string whyNot;
    EXPECT_TRUE(Controller()->GetEngine().ResumedFromSave(&whyNot)) << whyNot;
    Controller()->StopScan();
    held->Release();
    ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));
}

TEST_F(ScanPageTest, CollectorsOnceAndFiltersWithoutATickThreadNeedNoOverlay) {
    FilterBarDouble* bar = nullptr;
    UseParts(&bar);
    ASSERT_NE(bar, nullptr);
    const auto image = Image("fat/fat32.img.xz");
    std::array<uint32_t, IScanFilterBar::kCollectorCount> first{};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(StartScan(ImageLocation(image->Path()), ScanTargetKind::Deleted, L""));
        if (run == 0) first = bar->ids;
        ASSERT_TRUE(Settled());
    }
    for (size_t slot = 0; slot < first.size(); ++slot) EXPECT_EQ(first[slot], slot + 1);
    EXPECT_EQ(bar->ids, first);  // the second scan added none
    // An image scans in mode 1 even when mode 2 was asked: nothing forces lost-only.
    EXPECT_EQ(bar->forcedLog, (std::vector<bool>{false, false}));

    // While the tick thread runs a filter change raises the overlay until the engine has applied it.
    ASSERT_TRUE(Controller()->IsTickRunning());
    bar->active = true;
    bar->Change();
    EXPECT_EQ(dlg_->GetBusyCount(), 1);
    EXPECT_EQ(dlg_->GetBusyText(), L"过滤文件中请稍候...");
    ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));
    EXPECT_GT(bar->matched.load(), 0u);

    // Once the run has stopped no thread would take an overlay back: the change is applied bare.
    Controller()->StopScan();
    ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));
    ASSERT_FALSE(Controller()->IsTickRunning());
    bar->active = false;
    bar->Change();
    EXPECT_EQ(dlg_->GetBusyCount(), 0);
    EXPECT_TRUE(Find(L"page_scan")->IsDisabled(true) == false);
}

// The program's own filter bar in the scan page: its menus count what the engine's collectors saw, a
// ticked type or a size range reaches the engine's node filter through the page's events, and a cleared
// one gives every list back as it was.
TEST_F(ScanPageTest, TheFilterBarCountsAndNarrowsTheResults) {
    UsePartsFrom(&MakeScanPageParts);
    const auto image = Image("fat/fat32.img.xz");
    ASSERT_TRUE(StartScan(ImageLocation(image->Path()), ScanTargetKind::Deep, L""));
    ASSERT_TRUE(Settled());
    auto number = [&](const wchar_t* item) {
        return std::stoull(Text((std::wstring(item) + L"_number").c_str()));
    };
    uint64_t typed = 0;
    for (const wchar_t* item :
         {L"filter_type_pic", L"filter_type_video", L"filter_type_document", L"filter_type_audio",
          L"filter_type_zip", L"filter_type_mail", L"filter_type_other"})
        typed += number(item);
    ASSERT_GT(number(L"filter_date_all"), 0u);
    EXPECT_EQ(typed, number(L"filter_date_all"));

    const IScanView& view = Controller()->GetEngine().GetView();
    const Listings found = ListEveryFolder(view);
    ASSERT_EQ(found.files, number(L"filter_date_all"));
    auto settle = [&] { return RunUntil([&] { return dlg_->GetBusyCount() == 0; }); };

    // The type with the most files, ticked as a user does: the lists keep its files only.
    const wchar_t* most = L"filter_type_pic";
    for (const wchar_t* item : {L"filter_type_document", L"filter_type_other"})
        if (number(item) > number(most)) most = item;
    Find(L"wnd_filter_type")->FireCommand();
    ASSERT_TRUE(Shown(L"wnd_filter_type_menu"));
    Find(most)->FireCommand();
    ASSERT_TRUE(settle());
    const Listings narrowed = ListEveryFolder(view);
    EXPECT_EQ(narrowed.files, number(most));
    EXPECT_LT(narrowed.files, found.files);

    // Cleared by its chip's cross, every list is whole again, in the order its files were found (not
    // with the files the filter kept in front).
    Find(L"wnd_filter_type_reset")->FireCommand();
    ASSERT_TRUE(settle());
    EXPECT_EQ(ListEveryFolder(view).lists, found.lists);

    // The same for a custom size range: files of 1 KB and more, then the range cleared.
    Find(L"wnd_filter_type")->FireCommand();  // closes the type menu
    Find(L"wnd_filter_size")->FireCommand();
    Find(L"edit_minsize")->SetWindowText(L"1");
    EventRENotify entered(Find(L"edit_minsize"), 0x300);
    Find(L"edit_minsize")->FireEvent(entered);
    Find(L"wnd_filter_size")->FireCommand();  // closing the menu applies the range
    ASSERT_TRUE(settle());
    ASSERT_TRUE(Shown(L"wnd_filter_size_reset"));
    const uint64_t sized = ListEveryFolder(view).files;
    EXPECT_GT(sized, 0u);
    EXPECT_LT(sized, found.files);
    Find(L"wnd_filter_size_reset")->FireCommand();
    ASSERT_TRUE(settle());
    EXPECT_EQ(ListEveryFolder(view).lists, found.lists);
}

TEST_F(ScanPageTest, TheRecycleBinForcesLostFiles) {
    FilterBarDouble* bar = nullptr;
    UseParts(&bar);
    // The Recycle Bin's place names no device; its listing of every disk starts all the same.
    ASSERT_TRUE(StartScan(ScanLocation(), ScanTargetKind::RecycleBin, L""));
    EXPECT_EQ(bar->forcedLog, std::vector<bool>{true});
    EXPECT_TRUE(tips_.empty());
    Controller()->StopScan();
    ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));
}

TEST_F(ScanPageTest, TheVideoQuestionCancelledLeavesTheRunningScanAlone) {
    const auto held = HoldFixture("fat/fat32.img.xz");
    if (!held->Why().empty()) GTEST_SKIP() << held->Why();
    ASSERT_TRUE(StartScan(ImageLocation(held->Path()), ScanTargetKind::Deep, L""));
    videoAnswer_ = kDlgNo;
    EXPECT_FALSE(StartScan(ImageLocation(held->Path()), ScanTargetKind::Video, L""));
    EXPECT_EQ(videoAsked_, 1);
    EXPECT_TRUE(Controller()->GetEngine().IsRunning());
    EXPECT_TRUE(Controller()->IsTickRunning());
    Controller()->StopScan();
    held->Release();
    ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));
}

// An image holding a fixture MP4 cut in two, its second piece first, for the MP4 video scan.
std::unique_ptr<TempImage> CutVideoImage() {
    std::ifstream in(FixturePath("video/h264_aud_faststart.mp4"), std::ios::binary);
    const std::vector<uint8_t> clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr size_t kCut = 11 * 4096;
    auto image = std::make_unique<TempImage>(16ull << 20);
    image->Write(5 << 20, {clip.begin(), clip.begin() + kCut});
    image->Write(1 << 20, {clip.begin() + kCut, clip.end()});
    return image;
}

// The video rebuild runs once every block is read, so the scan's own percentage stands at 100 % while
// it runs: the page shows the rebuild's percentage beside its name instead, rising to 100 %; its
// picture is kept. The finished scan is saved, and the same scan started again is offered the save and
// loads it finished: the rebuild tells no progress, as it files the saved videos without rebuilding them.
TEST_F(ScanPageTest, TheVideoRebuildShowsHowFarItHasComeAndItsSaveLoadsFinished) {
    const auto image = CutVideoImage();
    const ScanLocation location = ImageLocation(image->Path());
    const auto mp4 = [](int32_t& code) {
        code = SVideoTypeDialog::kContainerMp4;
        return kDlgOk;
    };
    Controller()->SetDialogs({mp4, {}});
    dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
    std::vector<int> percents;  // shown while the rebuild's name is
    page_->after = [&](WPARAM code) {
        if (code != StageText || Text(L"txt_progress_info") != L"恢复视频碎片") return;
        percents.push_back(std::stoi(Text(L"text_progress_number")));
        if (percents.size() == 2) Save("scan_page_video_rebuild");
    };
    ASSERT_TRUE(StartScan(location, ScanTargetKind::Video, L""));
    ASSERT_TRUE(Settled());
    ASSERT_GE(percents.size(), 3u) << "the stage's name, then how far it has come";
    EXPECT_LT(percents[1], 100);
    EXPECT_TRUE(std::is_sorted(percents.begin() + 1, percents.end()));
    EXPECT_EQ(percents.back(), 100);
    const auto files = VisibleFiles(Controller()->GetEngine().GetView());
    EXPECT_EQ(files.size(), 2u) << "the rebuilt video and the file carved from its first piece";

    Find(L"btn_scan_save_progress")->FireCommand();
    ASSERT_TRUE(RunUntil([&] { return !tips_.empty() && dlg_->GetBusyCount() == 0; }));
    EXPECT_EQ(tips_.back().iconSkin, L"tip_img_pop_success");

    UseParts(nullptr);
    Controller()->SetDialogs({mp4, {}});
    percents.clear();
    ASSERT_TRUE(StartScan(location, ScanTargetKind::Video, L""));
    EXPECT_EQ(tips_.back().lines, std::vector<std::wstring>{L"检测到上次扫描的结果,是否加载？"});
    ASSERT_TRUE(Settled());
    std::string whyNot;
    EXPECT_TRUE(Controller()->GetEngine().ResumedFromSave(&whyNot)) << whyNot;
    EXPECT_EQ(percents, std::vector<int>{100}) << "the stage's name at the scan's 100 %, and no rebuild";
    EXPECT_EQ(VisibleFiles(Controller()->GetEngine().GetView()), files);
}

// A refused start is told once its worker has answered, and the home page is shown again.
TEST_F(ScanPageTest, RefusedStartsAreTold) {
    dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
    // An image that cannot be opened is no target.
    ASSERT_TRUE(StartScan(ImageLocation("/nonexistent/corvane.img"), ScanTargetKind::Deep, L""));
    ASSERT_EQ(tips_.size(), 1u);
    EXPECT_EQ(tips_[0].lines, std::vector<std::wstring>{L"无效的扫描目标"});
    EXPECT_FALSE(Controller()->IsTickRunning());
    EXPECT_EQ(Page(), 0);
    // A place listed with another device than the one its name opens now (a disk came or went between
    // the listing and the scan's open) is stopped once the engine has opened it.
    const auto image = Image("fat/fat32.img.xz");
    const TempImage other(uint64_t(1) << 20);
    ScanLocation moved = ImageLocation(image->Path());
    moved.m_device = other.Scanned().at(0);
    dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
    ASSERT_TRUE(StartScan(moved, ScanTargetKind::Deep, L""));
    ASSERT_TRUE(RunUntil([&] { return tips_.size() == 2; }));
    EXPECT_EQ(tips_[1].lines, std::vector<std::wstring>{L"所选设备已变化，请重新选择"});
    EXPECT_FALSE(Controller()->IsTickRunning());
    EXPECT_EQ(Page(), 0);
    ASSERT_TRUE(
        RunUntil([&] { return dlg_->GetBusyCount() == 0 && !Controller()->GetEngine().IsRunning(); }));
    EXPECT_EQ(Controller()->GetEngine().GetView().GetPartCount(), 0u)
        << "the other device's results are let go";
}

// A start whose image does not answer its open (its FUSE daemon holds it) leaves the window's thread
// free: the start returns, the page shows that it prepares the scan and handles its messages while the
// open waits. A new start or the window closing drops that start, and its late answer starts nothing.
TEST_F(ScanPageTest, AStartWhoseImageHangsLeavesTheWindowFreeAndAStopDropsIt) {
    const auto image = Image("fat/fat32.img.xz");
    const struct {
        const char* what;
        bool newStart;
    } cases[] = {{"a new start", true}, {"the window closing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseParts(nullptr);
        page_->codes.clear();
        finished_.clear();
        tips_.clear();
        HeldImage held(image->Path(), HeldImage::kNoHold);
        if (!held.Why().empty()) GTEST_SKIP() << held.Why();
        held.HoldOpens();
        ASSERT_TRUE(page_->StartPageScan(ImageLocation(held.Path()), ScanTargetKind::Deep, L""));
        EXPECT_TRUE(Controller()->IsPreparing());
        EXPECT_EQ(dlg_->GetBusyText(), L"正在准备扫描");
        // The window goes on handling its messages while the open waits: the earlier stops' counts come
        // back, the preparation's stays.
        PostMessageW(dlg_->GetHwnd(), ScanNotifyMessage, SearchFinished, 0);
        ASSERT_TRUE(RunUntil([&] {
            return page_->Count(SearchFinished) == 1 && held.OpensHeld() == 1 && dlg_->GetBusyCount() == 1;
        }));
        EXPECT_TRUE(Controller()->IsPreparing());
        EXPECT_EQ(page_->Count(ScanPrepared), 0u);

        if (c.newStart) {
            ASSERT_TRUE(StartScan(ImageLocation(image->Path()), ScanTargetKind::Deep, L""));
            ASSERT_TRUE(Settled());
            EXPECT_EQ(finished_.size(), 1u);
        } else {
            page_->StopRunningScan();
            EXPECT_FALSE(Controller()->IsPreparing());
            ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));
        }
        const size_t answers = c.newStart ? 2 : 1;
        held.Release();
        ASSERT_TRUE(RunUntil([&] { return page_->Count(ScanPrepared) == answers; }));
        PumpUiMessages();
        EXPECT_TRUE(tips_.empty()) << "the dropped start tells nothing";
        EXPECT_EQ(dlg_->GetBusyCount(), 0);
        EXPECT_FALSE(Controller()->GetEngine().IsRunning());
        const std::vector<storage::DeviceIdentity> read = Controller()->GetEngine().ScannedDevices();
        if (c.newStart) EXPECT_TRUE(read.size() == 1 && read[0].SameAs(image->Scanned().at(0)));
    }
}

// A quick scan of deleted files on a disk shows lost files only, through the filter bar's test, and its
// ending offers the deep scan, which starts the same place again in mode 1 with nothing forced.
TEST_F(ScanPageTest, AQuickScanOfADiskShowsLostFilesOnlyAndOffersTheDeepScan) {
    const auto image = Image("fat/fat32.img.xz");
    LoopImage loop(image->Path());
    if (!loop.Why().empty()) GTEST_SKIP() << loop.Why();
    const auto settled = [&](size_t runs) {
        return page_->Count(ScanSettled) == runs && dlg_->GetBusyCount() == 0;
    };
    // The disk is named by its place among the machine's disks, which other programs' loop devices
    // change at any time; a run looks its number up again as it starts and opens it by that name. When
    // the number moved in between (the start refuses the changed device) or a run read another disk,
    // both runs are made again.
    const auto ranOnTheDisk = [&](size_t runs, const std::function<void()>& start) {
        const size_t tips = tips_.size();
        start();
        // A changed device is told once the engine has opened it.
        EXPECT_TRUE(RunUntil([&] { return settled(runs) || tips_.size() != tips; }));
        if (tips_.size() != tips) return false;
        const std::vector<storage::DeviceIdentity> read = Controller()->GetEngine().ScannedDevices();
        return read.size() == 1 && read[0].number == loopdisk::DeviceNumber(loop.Device());
    };
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 20) << "each of 20 tries read another disk";
        FilterBarDouble* bar = nullptr;
        UseParts(&bar);
        page_->codes.clear();
        finished_.clear();
        ScanLocation disk;
        if (!ranOnTheDisk(1, [&] {
                disk = loop.Disk(std::filesystem::file_size(image->Path()));
                StartScan(disk, ScanTargetKind::Deleted, L"");
            }))
            continue;
        EXPECT_EQ(bar->forcedLog, std::vector<bool>{true});
        EXPECT_GT(bar->matched.load(), 0u);  // the engine's filter is the bar's
        const auto files = VisibleFiles(Controller()->GetEngine().GetView());
        ASSERT_FALSE(files.empty());
        for (const auto& [kind, name] : files)
            EXPECT_EQ(kind, uint32_t(kNodeDeletedFile)) << WideToUtf8(name);
        EXPECT_TRUE(Shown(L"wnd_changedeepmode"));
        EXPECT_EQ(Text(L"txt_ending_mode"), L"请尽快恢复您的文件,若未找到所需文件,请尝试");

        if (!ranOnTheDisk(2, [&] { Find(L"wnd_changedeepmode")->FireCommand(); })) continue;
        EXPECT_EQ(bar->forcedLog, (std::vector<bool>{true, false}));
        EXPECT_FALSE(Shown(L"wnd_changedeepmode"));
        EXPECT_EQ(finished_.size(), 2u);
        break;
    }
}

// Pictures of the page for looking at: scanning with a percentage and the empty list's scanned blocks,
// paused, in three of the stages, the ending panel without and with the deep-scan link, and a scan that found
// nothing.
class ScanPagePictures : public ScanPageTest {
protected:
    void SetUp() override {}
    void Take(const char* lang, const std::string& suffix) {
        Start(lang);
        dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
        {
            const auto held = HoldFixture("fat/fat32.img.xz");
            if (!held->Why().empty()) GTEST_SKIP() << held->Why();
            ASSERT_TRUE(StartScan(ImageLocation(held->Path()), ScanTargetKind::Deep, L""));
            ASSERT_TRUE(RunUntil([&] { return Analysed() > 0 && page_->Count(PreviewChanged) > 0; }));
            Find(L"btn_scan_pause")->FireCommand();
            Save("scan_page_paused_" + suffix);
            Find(L"btn_scan_pause")->FireCommand();
            Save("scan_page_scanning_" + suffix);
            Controller()->StopScan();
            held->Release();
        }
        {
            const auto image = Image("fat/fat32.img.xz");
            // Sorting the header-based partitions, searching the leftover partitions, rebuilding the
            // incomplete file systems: the third to fifth stages.
            int saved = 0;
            const size_t stagesBefore = page_->Count(StageText);
            page_->after = [&](WPARAM code) {
                const size_t stage = page_->Count(StageText) - stagesBefore;
                if (code == StageText && stage >= 3 && stage <= 5) {
                    Save("scan_page_stage" + std::to_string(stage) + "_" + suffix);
                    ++saved;
                }
            };
            ASSERT_TRUE(StartScan(ImageLocation(image->Path()), ScanTargetKind::Deep, L""));
            ASSERT_TRUE(Settled());
            EXPECT_EQ(saved, 3);
            page_->after = nullptr;
            Save("scan_page_ending_" + suffix);
            LoopImage loop(image->Path());
            if (loop.Why().empty()) {
                ASSERT_TRUE(StartScan(loop.Disk(std::filesystem::file_size(image->Path())),
                                      ScanTargetKind::Deleted, L""));
                ASSERT_TRUE(Settled());
                Save("scan_page_ending_deep_" + suffix);
            }
        }
        TempImage zeros(16ull << 20);
        ASSERT_TRUE(StartScan(ImageLocation(zeros.Path()), ScanTargetKind::Deep, L""));
        ASSERT_TRUE(Settled());
        EXPECT_TRUE(Shown(L"scan_empty_area_nothing"));
        Save("scan_page_nothing_" + suffix);
    }
};

TEST_F(ScanPagePictures, Chinese) {
    Take("Simplified", "zh");
}
TEST_F(ScanPagePictures, English) {
    Take("English", "en");
    EXPECT_EQ(Text(L"txt_ending_info").rfind(L"Scan complete", 0), 0u) << Text(L"txt_ending_info");
}

// The empty list's "scanned blocks" text is shown whole while a scan runs, in Chinese, in English and in
// the language whose text is longest, at 100 and 150 %: its box follows the text as it changes.
class EmptyViewText : public ScanPageTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { Start(GetParam()); }
};

TEST_P(EmptyViewText, ShowsTheWholeTextAtEachScale) {
    dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
    const auto held = HoldFixture("fat/fat32.img.xz");
    if (!held->Why().empty()) GTEST_SKIP() << held->Why();
    ASSERT_TRUE(StartScan(ImageLocation(held->Path()), ScanTargetKind::Deep, L""));
    ASSERT_TRUE(RunUntil([&] { return Analysed() > 0 && page_->Count(PreviewChanged) > 0; }));
    Find(L"btn_scan_pause")->FireCommand();
    ASSERT_TRUE(Shown(L"scan_empty_area_nothing"));
    auto* text = dynamic_cast<SMidEllipsisText*>(Find(L"listview_txt_noview"));
    ASSERT_NE(text, nullptr);
    for (const int scale : {100, 150}) {
        SCOPED_TRACE(scale);
        dlg_->SetScale(scale);
        Controller()->UpdateProgressTexts();
        Save("scan_page_empty_" + std::string(GetParam()) + "_" + std::to_string(scale));
        const std::wstring whole = text->GetWindowText(true);
        ASSERT_TRUE(std::any_of(whole.begin(), whole.end(), iswdigit)) << WideToUtf8(whole);
        EXPECT_EQ(text->GetShownText(text->GetClientRect()), whole) << WideToUtf8(whole);
    }
    Controller()->StopScan();
    held->Release();
    ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Languages, EmptyViewText, testing::Values("Simplified", "English", "Portuguese"));
