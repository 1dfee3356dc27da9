// The preview launcher over a fixture scan and a made-up one: the dialog opens on the file with the
// list's files in its strip, folders and unknown nodes open nothing, a file above the preview's limit is
// never read and a file that cannot be read still opens the dialog.
#include <gtest/gtest.h>

#include <QTimer>

#include "app/scan/ScanTreeFixture.h"
#include "app/scan/details/CScanPreviewLauncher.h"
#include "app/scan/details/ResultRowsDouble.h"
#include "app/scan/details/ThumbnailTestParts.h"

namespace {

class PreviewLauncherTest : public ScanTreeTest {
protected:
    // Launches from `rows`; once the dialog shows, notes its strip and current file and closes it.
    bool Launch(IScanView& view, ResultRowsDouble& rows, ScanNodeRef ref, int row) {
        shown_ = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            preview::CScanPreviewDialog* dialog = launcher_.GetDialog();
            if (!dialog || !dialog->GetHwnd()) return;
            poll.stop();
            shown_ = true;
            strip_.clear();
            for (const auto& e : dialog->Entries()) strip_.push_back({e.ref.part, e.ref.node});
            current_ = dialog->Current();
            dialog->EndDialog(1);
        });
        poll.start(10);
        const bool launched = launcher_.LaunchFromFileList(nullptr, view, ref.part, ref.node, &rows, row);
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

    EXPECT_TRUE(Launch(view, rows, rows.rows[size_t(readme)], readme));
    EXPECT_TRUE(shown_);
    EXPECT_EQ(strip_, files);
    ASSERT_GE(current_, 0);
    EXPECT_EQ(strip_[size_t(current_)], rows.rows[size_t(readme)]);

    EXPECT_FALSE(Launch(view, rows, rows.rows[size_t(docs)], docs));
    EXPECT_FALSE(Launch(view, rows, {0, 0xFFFFFF}, 0));
    EXPECT_FALSE(shown_);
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
