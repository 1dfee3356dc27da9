// The scan page's recover button in the real main window over the real engine: a FAT fixture image is
// scanned through the page, files and a folder are checked, and the button recovers them into the chosen
// folder, each equal to the fixture's file, the image unchanged. A file whose data the image no longer
// holds to its end (the image cut short under it after the scan) comes back with zeros there, and the
// result lists it.
#include <QImage>
#include <filesystem>
#include <fstream>

#include "MainDlg.h"
#include "ProgramStart.h"
#include "app/recovery/RecoveredFileWriter.h"
#include "app/recovery/RecoveryController.h"
#include "app/recovery/RecoveryRun.h"
#include "app/recovery/RecoverySnapshot.h"
#include "app/recovery/RecoverySource.h"
#include "app/recovery/SaveSetDialog.h"
#include "app/scan/PageScanView.h"
#include "app/scan/ScanTips.h"
#include "app/scan/ScanTreeController.h"
#include "app/ui/dialogs/DlgTipError.h"
#include "encoding/TextCodec.h"
#include "soui/controls/STabCtrl.h"
#include "support/FatManifest.h"
#include "win/Window.h"
#include "window/UiThread.h"

using namespace SOUI;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

class ScanPageRecovery : public ProgramStartTest {
protected:
    void SetUp() override {
        StartLikeTheProgram("Simplified");
        globals_ = std::make_unique<GlobalUiResources>();
        LoadGlobalUiResources(*globals_, L"default");
        dlg_ = GetMainDlg();
        ASSERT_NE(dlg_, nullptr);
        SetScanTipAnswerer([](const ScanTip&) { return 1; });
        page_ = dlg_->GetScanPage();
        ASSERT_NE(page_->GetController(), nullptr);
        page_->GetController()->SetDialogs(
            {[](int32_t&) { return 0; }, [](const ScanFinishInfo&) { return 1; }});
        RecoverySource base;
        base.chooseTarget = [this](win::HWND owner, const SaveTargetRequest& request) {
            requests_.push_back(request);
            owners_.push_back(owner);
            return target_.empty() ? chosen_.Path() : target_;
        };
        base.showResult = [this](const RecoverySnapshot& s) {
            results_.push_back(s);
            const auto dialog = MakeRecoveryResultDialog(s, [](const RecoverySnapshot&) { return true; });
            errorListShown_.push_back(dynamic_cast<SDlgTipError*>(dialog.get()) != nullptr);
        };
        base.reportResultShown = [this] { ++reported_; };
        page_->SetRecoveryBase(base);
    }
    void TearDown() override {
        SetScanTipAnswerer(nullptr);
        DestroyMainDlg();
        PumpUiMessages();
        globals_.reset();
        ShellTest::TearDown();
    }

    ScanTreeController& Controller() { return *page_->GetController(); }
    SWindow* Find(const wchar_t* name) { return dlg_->FindChildByName(name); }
    template <class Pred>
    bool RunUntil(Pred pred) {
        for (const auto end = std::chrono::steady_clock::now() + 60s; !pred();) {
            if (std::chrono::steady_clock::now() > end) return false;
            PumpUiMessages();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // Scans the image through the page to its settled end and finds the fixture's tree in the results.
    void Scan(const std::string& image, const std::string& known = "readme.txt") {
        ScanLocation location;
        location.m_nKind = kLocationImage;
        location.m_strDesc = DecodeUtf8(image);
        dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
        ASSERT_TRUE(page_->StartPageScan(location, ScanTargetKind::Deep, L""));
        ASSERT_TRUE(RunUntil([&] { return Controller().IsSettled() && dlg_->GetBusyCount() == 0; }));
        IScanView& view = Controller().GetEngine().GetView();
        for (uint64_t p = 0; p < view.GetPartCount() && !paths_.count(known); ++p) {
            PartBrief brief;
            paths_.clear();
            part_ = p;
            if (view.GetPartBrief(p, brief)) Walk(view, brief.rootId, "");
        }
        std::string seen;
        for (const auto& [path, brief] : paths_) seen += path + "; ";
        ASSERT_TRUE(paths_.count(known)) << "no partition of " << view.GetPartCount()
                                         << " holds the image's tree; the last one holds: " << seen;
    }
    void Walk(IScanView& view, uint32_t folder, const std::string& prefix) {
        for (uint64_t i = 0, n = view.GetAllChildCount(part_, folder); i < n; ++i) {
            NodeBrief brief;
            if (!view.GetNodeBrief(part_, view.GetAllChildAt(part_, folder, i), brief) || brief.kind == 2 ||
                brief.kind == 4)
                continue;
            const std::string path = prefix + EncodeUtf8(brief.name);
            paths_[path] = brief;
            if (brief.isFolder) Walk(view, brief.nodeId, path + "/");
        }
    }
    // Checks the nodes as the result views do, and lets the page show the selection.
    void Check(const std::vector<std::string>& paths) {
        for (const std::string& path : paths)
            Controller().GetEngine().GetView().SetNodeChecked(part_, paths_.at(path).nodeId, true);
        Controller().GetEngine().TickPreview(0);
        Controller().UpdateProgressTexts();
    }
    // A FAT image of which every found file can be recovered: three files, nothing deleted (the fixture
    // images hold deleted files whose clusters other files took since), the first "read me.txt". Empty
    // without the tools.
    std::string WholeFatImage() {
        const std::string image = work_.Path() + "/whole.img", text = work_.Path() + "/text";
        std::ofstream(text) << "every file of this image can be recovered\n";
        const std::string make = "PATH=$PATH:/usr/sbin:/sbin; truncate -s 8M '" + image +
                                 "' && mkfs.fat -F 16 -s 1 '" + image + "' >/dev/null && mmd -i '" + image +
                                 "' ::notes && for f in 'read me.txt' " +
                                 "'notes/first note.txt' 'notes/second note.txt'; do mcopy -i '" + image +
                                 "' '" + text + "' \"::$f\" || exit 1; done";
        return std::system(make.c_str()) == 0 ? image : std::string();
    }
    // What the run wrote below the partition's folder in the target root.
    std::map<std::string, std::string> Written() {
        std::map<std::string, std::string> files;
        for (const auto& [path, bytes] : FilesBelow(RecoveryTargetRoot(chosen_.Path()))) {
            const size_t slash = path.find('/');
            EXPECT_NE(slash, std::string::npos) << path << " lies outside the partition's folder";
            files[path.substr(slash + 1)] = bytes;
        }
        return files;
    }

    std::unique_ptr<GlobalUiResources> globals_;
    CMainDlg* dlg_ = nullptr;
    PageScanView* page_ = nullptr;
    TempFolder chosen_, work_;
    std::string target_;  // the folder chosen when not chosen_
    std::vector<SaveTargetRequest> requests_;
    std::vector<win::HWND> owners_;  // of each target question
    std::vector<RecoverySnapshot> results_;
    std::vector<bool> errorListShown_;
    int reported_ = 0;
    uint64_t part_ = 0;
    std::map<std::string, NodeBrief> paths_;
    const std::map<std::string, std::string> manifest_ = FatManifestFiles("fat/fat16.manifest");
};

// A folder and two files checked: the button asks for the target with their count and recovers them, the
// folder chain kept below the partition's folder, every file equal to the fixture's; the image is
// untouched. Nothing checked: the button is disabled.
TEST_F(ScanPageRecovery, TheRecoverButtonWritesTheCheckedFiles) {
    const auto image = UnpackFixture("fat/fat16.img.xz");
    const std::string before = ReadWholeFile(image->Path());
    Scan(image->Path());
    SWindow* recover = Find(L"btn_scan_recover_all");
    EXPECT_TRUE(recover->IsDisabled(true));
    Check({"docs/nested", "readme.txt", "照片/风景.jpg"});
    ASSERT_FALSE(recover->IsDisabled(true));

    recover->FireCommand();
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].files, 3u);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].succeeded, 3u);
    EXPECT_EQ(results_[0].failed, 0u);
    EXPECT_EQ(reported_, 1);
    const std::map<std::string, std::string> expected = {
        {"docs/nested/deeper/leaf/deep file.txt", manifest_.at("docs/nested/deeper/leaf/deep file.txt")},
        {"readme.txt", manifest_.at("readme.txt")},
        {"照片/风景.jpg", manifest_.at("照片/风景.jpg")},
    };
    EXPECT_EQ(Written(), expected);
    EXPECT_TRUE(ReadWholeFile(image->Path()) == before) << "the scanned image changed";
}

// The image cut short after the scan, within the data of the checked file that lies last on it: that
// file's sectors past the new end cannot be read any more, so it comes back to its size with what can be
// read and zeros past the end, and the result lists it with how many bytes are zeros and why; the files
// before it are recovered whole. Nothing fails.
TEST_F(ScanPageRecovery, AFileCutShortByTheImagesEndComesBackWithZerosAndIsListed) {
    const auto image = UnpackFixture("fat/fat16.img.xz");
    Scan(image->Path());
    const std::vector<std::string> checked = {"readme.txt", "中文文件名.txt", "照片/风景.jpg",
                                              "docs/nested/deeper/leaf/deep file.txt"};
    Check(checked);
    std::string last = checked[0];
    for (const std::string& path : checked)
        if (paths_.at(path).startSector > paths_.at(last).startSector) last = path;
    ASSERT_GT(paths_.at(last).size, 512u);
    fs::resize_file(image->Path(), (paths_.at(last).startSector + 1) * 512);

    Find(L"btn_scan_recover_all")->FireCommand();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].failed, 0u);
    EXPECT_EQ(results_[0].succeeded, checked.size());
    ASSERT_EQ(results_[0].filled.size(), 1u);
    const std::wstring name = paths_.at(last).name;
    EXPECT_TRUE(results_[0].filled[0].file.ends_with(name)) << EncodeUtf8(results_[0].filled[0].file);
    EXPECT_EQ(results_[0].filled[0].reason, FilledPastTheEndReason());
    EXPECT_EQ(results_[0].filled[0].zeroBytes, paths_.at(last).size - 512);
    EXPECT_EQ(errorListShown_, std::vector<bool>{true}) << "not a plain success";

    std::map<std::string, std::string> expected;
    for (const std::string& path : checked) expected[path] = manifest_.at(path);
    expected[last] = manifest_.at(last).substr(0, 512) + std::string(paths_.at(last).size - 512, '\0');
    EXPECT_EQ(Written(), expected);
}

// Closing the program reminds the user of the files the scan found until every one of them has been
// recovered: a run that wrote nothing (its folder could not be made) and a run of one file leave the
// reminder; a second run of every other file ends it, and the program closes without asking.
TEST_F(ScanPageRecovery, ClosingRemindsUntilEveryFoundFileIsRecovered) {
    std::vector<CMainDlg::Question> asked;
    dlg_->SetAskFunction([&asked](const CMainDlg::Question& q) {
        asked.push_back(q);
        return 2;  // the user stays
    });
    const std::string image = WholeFatImage();
    if (image.empty()) GTEST_SKIP() << "mkfs.fat or mtools is missing";
    Scan(image, "read me.txt");
    const auto closeAsks = [&] {
        const size_t before = asked.size();
        win::SendMessageW(dlg_->GetHwnd(), win::WM_CLOSE, 0, 0);
        return asked.size() != before;
    };
    EXPECT_TRUE(closeAsks());
    // Each line is a whole sentence, which the dialog wraps as its language needs.
    EXPECT_EQ(asked[0].lines,
              (std::vector<SStringW>{L"请稍等!您的数据正处于高危丢失风险之中!",
                                     L"强烈建议您立即恢复丢失的数据，以免被覆盖造成永久性丢失"}));
    EXPECT_FALSE(dlg_->IsQuitRequested());

    IScanView& view = Controller().GetEngine().GetView();
    const auto checkAll = [&](bool checked) {
        for (uint64_t part = 0; part < view.GetPartCount(); ++part) {
            PartBrief brief;
            if (view.GetPartBrief(part, brief)) view.SetNodeChecked(part, brief.rootId, checked);
        }
    };
    // Everything checked, but the chosen folder is a file: the run fails every file.
    target_ = chosen_.Path() + "/taken";
    std::ofstream(target_) << "no folder can be made below a file";
    checkAll(true);
    Check({});
    Find(L"btn_scan_recover_all")->FireCommand();
    target_.clear();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].succeeded, 0u);
    EXPECT_TRUE(closeAsks()) << "a run that recovered nothing";

    checkAll(false);
    Check({"read me.txt"});
    Find(L"btn_scan_recover_all")->FireCommand();
    ASSERT_EQ(results_.size(), 2u);
    EXPECT_EQ(results_[1].succeeded, 1u);
    EXPECT_TRUE(closeAsks()) << "one file of many recovered";

    checkAll(true);
    view.SetNodeChecked(part_, paths_.at("read me.txt").nodeId, false);
    Check({});
    Find(L"btn_scan_recover_all")->FireCommand();
    ASSERT_EQ(results_.size(), 3u);
    EXPECT_EQ(results_[2].failed, 0u);
    EXPECT_FALSE(closeAsks()) << "the two runs recovered every file found";
    EXPECT_TRUE(dlg_->IsQuitRequested());
    // The quit comes once the scan has stopped; it is taken off the queue, which the next test's
    // dialogs share.
    ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));
    win::MSG quit;
    EXPECT_TRUE(win::PeekMessageW(&quit, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
}

// A settled scan urges recovering the files found, on the way home and under the list, while some are
// left: after a recovery of some of them it still does, after one of every file it no longer does.
TEST_F(ScanPageRecovery, LeavingUrgesRecoveryUntilEveryFileIsRecovered) {
    std::vector<ScanFinishInfo> asked;
    Controller().SetDialogs({[](int32_t&) { return 0; },
                             [&asked](const ScanFinishInfo& info) {
                                 asked.push_back(info);
                                 return 1;  // the user goes on recovering
                             }});
    const std::string image = WholeFatImage();
    if (image.empty()) GTEST_SKIP() << "mkfs.fat or mtools is missing";
    Scan(image, "read me.txt");
    SWindow* home = Find(L"btn_tohome");
    // The dialog on the way home, and the ending panel's advice under the list.
    const auto leaveUrges = [&] {
        asked.clear();
        home->FireCommand();
        EXPECT_EQ(asked.size(), 1u);
        const bool panelUrges = !Find(L"txt_ending_mode")->GetWindowText().empty();
        const bool dialogUrges = asked.empty() || (asked[0].m_nMode == ScanFinishInfo::kLeaving &&
                                                   !asked[0].m_bAllRecovered && asked[0].m_nFoundFiles != 0);
        EXPECT_EQ(panelUrges, dialogUrges);
        return dialogUrges;
    };
    EXPECT_TRUE(leaveUrges());

    Check({"read me.txt"});
    Find(L"btn_scan_recover_all")->FireCommand();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_TRUE(leaveUrges());

    IScanView& view = Controller().GetEngine().GetView();
    for (uint64_t part = 0; part < view.GetPartCount(); ++part) {
        PartBrief brief;
        if (view.GetPartBrief(part, brief)) view.SetNodeChecked(part, brief.rootId, true);
    }
    Check({});
    Find(L"btn_scan_recover_all")->FireCommand();
    ASSERT_EQ(results_.size(), 2u);
    EXPECT_EQ(requests_.back().files, asked.front().m_nFoundFiles);
    EXPECT_FALSE(leaveUrges());
}

// Stands for the dialog: the user picks two files of the strip and presses its recover button.
class PickingLauncher : public IScanPreviewLauncher {
public:
    explicit PickingLauncher(std::vector<ScanNodeRef>& picked) : picked_(picked) {}
    void SetRecoverCallback(RecoverFiles recover) override { recover_ = std::move(recover); }
    bool LaunchFromFileList(win::HWND, IScanView*, uint64_t, uint32_t, IScanFileList*, int) override {
        if (recover_) recover_(kDialog, picked_);
        return true;
    }
    bool LaunchFromSearchList(win::HWND, IScanView*, uint64_t, uint32_t, IScanSearchList*, int) override {
        return false;
    }
    static inline const win::HWND kDialog = reinterpret_cast<win::HWND>(0x4711);

private:
    std::vector<ScanNodeRef>& picked_;
    RecoverFiles recover_;
};

// The preview dialog's recover button, as the launcher hands it the files the user picked in its strip:
// they are recovered through the scan page's recovery, with the preview as the owner of its questions.
TEST_F(ScanPageRecovery, ThePreviewRecoversThePickedFiles) {
    std::vector<ScanNodeRef> picked;
    page_->Uninit();
    page_->SetPartsFactory([&picked] {
        ScanPageParts parts = MakeScanPageParts();
        parts.makePreviewLauncher = [&picked] { return std::make_shared<PickingLauncher>(picked); };
        return parts;
    });
    page_->Init(dlg_->FindChildByID(65627));
    Controller().SetDialogs({[](int32_t&) { return 0; }, [](const ScanFinishInfo&) { return 1; }});

    const auto image = UnpackFixture("fat/fat16.img.xz");
    Scan(image->Path());
    picked = {{part_, paths_.at("readme.txt").nodeId}, {part_, paths_.at("照片/风景.jpg").nodeId}};
    ASSERT_TRUE(Controller().PreviewFromFileList(part_, picked[0].node, 0));
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].files, 2u);
    EXPECT_EQ(owners_, std::vector<win::HWND>{PickingLauncher::kDialog});
    EXPECT_EQ(requests_[0].bytes, paths_.at("readme.txt").size + paths_.at("照片/风景.jpg").size);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].succeeded, 2u);
    // Picked files go side by side into the target, without their folders.
    const std::map<std::string, std::string> expected = {{"readme.txt", manifest_.at("readme.txt")},
                                                         {"风景.jpg", manifest_.at("照片/风景.jpg")}};
    EXPECT_EQ(FilesBelow(RecoveryTargetRoot(chosen_.Path())), expected);
}

}  // namespace
