// The preview launcher over a fixture scan and a made-up one: the dialog opens on the file with the
// list's files in its strip, folders and unknown nodes open nothing, a file above the preview's limit is
// never read and a file that cannot be read still opens the dialog.
#include <gtest/gtest.h>

#include <QTimer>

#include "app/scan/ScanTreeFixture.h"
#include "app/scan/details/CScanPreviewLauncher.h"
#include "app/scan/details/ResultRowsDouble.h"
#include "app/scan/details/ThumbnailTestParts.h"
#include "app/ui/controls/SListViewExHor.h"
#include "soui/controls/SItemPanel.h"

namespace {

class PreviewLauncherTest : public ScanTreeTest {
protected:
    // Launches from `rows`; once the dialog shows and `ready` holds (10 s at the most), notes its strip
    // and current file and closes it.
    bool Launch(IScanView& view, ResultRowsDouble& rows, ScanNodeRef ref, int row,
                const std::function<bool(preview::CScanPreviewDialog&)>& ready = {}) {
        shown_ = false;
        QTimer poll;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            preview::CScanPreviewDialog* dialog = launcher_.GetDialog();
            if (!dialog || !dialog->GetHwnd()) return;
            if (ready && !ready(*dialog) && std::chrono::steady_clock::now() < deadline) return;
            poll.stop();
            shown_ = true;
            strip_.clear();
            for (const auto& e : dialog->Entries()) strip_.push_back({e.ref.part, e.ref.node});
            current_ = dialog->Current();
            dialog->EndDialog(1);
        });
        poll.start(10);
        const bool launched = launcher_.Launch(nullptr, view, ref.part, ref.node, &rows, row);
        EXPECT_EQ(launcher_.GetDialog(), nullptr);
        return launched;
    }

    preview::CScanPreviewLauncher launcher_;
    bool shown_ = false;
    std::vector<ScanNodeRef> strip_;
    int current_ = -1;
};

TEST_F(PreviewLauncherTest, OpensAFileAmongTheFilesOfItsList) {
    StartLikeTheProgram("Simplified");
    if (!ScanFixture()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
    IScanView& view = engine_.GetView();
    ResultRowsDouble rows(view, &engine_);
    PartBrief part;
    ASSERT_TRUE(view.GetPartBrief(0, part));
    rows.ShowFolder(0, part.rootId);

    std::vector<ScanNodeRef> files;
    for (const ScanNodeRef& r : rows.rows) {
        NodeBrief brief;
        if (view.GetNodeBrief(r.part, r.node, brief) && !brief.isFolder) files.push_back(r);
    }
    const int readme = rows.Find(L"readme.txt"), docs = rows.Find(L"docs");
    ASSERT_GE(readme, 0);
    ASSERT_GE(docs, 0);

    // The dialog's recover button hands the shown file to the launcher's recovery.
    std::vector<ScanNodeRef> recovered;
    launcher_.SetRecoverCallback([&](win::HWND dialog, const std::vector<ScanNodeRef>& picked) {
        EXPECT_NE(dialog, nullptr);
        recovered = picked;
    });
    EXPECT_TRUE(Launch(view, rows, rows.rows[size_t(readme)], readme, [](preview::CScanPreviewDialog& d) {
        d.FindChildByName(L"btn_recover")->FireCommand();
        return true;
    }));
    EXPECT_EQ(recovered, std::vector<ScanNodeRef>{rows.rows[size_t(readme)]});
    EXPECT_TRUE(shown_);
    EXPECT_EQ(strip_, files);
    ASSERT_GE(current_, 0);
    EXPECT_EQ(strip_[size_t(current_)], rows.rows[size_t(readme)]);

    EXPECT_FALSE(Launch(view, rows, rows.rows[size_t(docs)], docs));
    EXPECT_FALSE(Launch(view, rows, {0, 0xFFFFFF}, 0));
    EXPECT_FALSE(shown_);
}

// The strip's tile of the shown file takes the list's thumbnail once it is made.
TEST_F(PreviewLauncherTest, TheStripShowsTheListsThumbnails) {
    StartLikeTheProgram("Simplified");
    if (!ScanFixture("jpeg/fat32-jpegs.img.xz")) GTEST_SKIP() << "fixture jpeg/fat32-jpegs.img.xz missing";
    IScanView& view = engine_.GetView();
    ResultRowsDouble rows(view, &engine_);
    PartBrief part;
    ASSERT_TRUE(view.GetPartBrief(0, part));
    rows.ShowFolder(0, part.rootId);
    const int row = rows.Find(L"restart.jpg");
    ASSERT_GE(row, 0);
    // Finished thumbnails are told through the main window, as in the program.
    if (!CMainThreadDispatcher::Instance().GetMainWnd()) RegisterMainWindow();

    bool thumbnail = false;
    EXPECT_TRUE(Launch(view, rows, rows.rows[size_t(row)], row, [&](preview::CScanPreviewDialog& dialog) {
        auto* strip = dialog.GetRoot()->FindChildByName2<SOUI::SListViewExHor>(L"list_preview");
        SOUI::SItemPanel* tile = strip ? strip->GetItemPanel(dialog.Current()) : nullptr;
        auto* icon = tile ? tile->FindChildByName2<SOUI::SImageWnd>(L"tile_img_icon") : nullptr;
        thumbnail = icon && icon->GetImage();
        return thumbnail;
    }));
    EXPECT_TRUE(thumbnail);
}

TEST_F(PreviewLauncherTest, ReadsOnlyFilesThePreviewCanHold) {
    StartLikeTheProgram("Simplified");
    PictureScanView view;
    auto& nodes = view.parts[0].nodes;
    nodes[2] = {1, L"big.png", false, kMaxPreviewFileBytes + 1};
    nodes[3] = {1, L"unreadable.png", false, 4096};
    nodes[3].readFails = true;
    ResultRowsDouble rows(view, nullptr);
    rows.rows = {{0, 2}, {0, 3}};
    rows.GetThumbnailManager().SetView(nullptr);  // only the launcher reads

    struct Case {
        uint32_t node;
        bool read;
    };
    for (const Case& c : {Case{2, false}, Case{3, true}}) {
        SCOPED_TRACE(c.node);
        view.reads.clear();
        EXPECT_TRUE(Launch(view, rows, {0, c.node}, int(c.node) - 2));
        EXPECT_TRUE(shown_);
        EXPECT_EQ(!view.reads.empty(), c.read);
    }
}

}  // namespace
