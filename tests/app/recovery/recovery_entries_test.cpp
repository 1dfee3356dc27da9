// The ways a recovery starts, over made-up scan results: what the target dialog is told, nothing shown
// when there is nothing to recover or no target, the tip when nothing is checked, and a run to its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "RecoveryDialogFixture.h"
#include "RecoveryRun.h"
#include "app/recovery/RecoveredFileWriter.h"
#include "app/recovery/RecoveryEntries.h"
#include "app/recovery/SaveSetDialog.h"
#include "app/scan/ScanRecoveryNodes.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "support/ScanViewDouble.h"
#include "support/TempFolder.h"
#include "support/TempImage.h"

namespace {

namespace fs = std::filesystem;

class RecoveryEntries : public RecoveryDialogs {
protected:
    void SetUp() override {
        RecoveryDialogs::SetUp();
        auto& part = view_.AddPart(L'E');
        part.nodes[2] = {1, L"Photos", true};
        part.nodes[3] = {2, L"a.jpg", false, 300};
        part.nodes[4] = {2, L"", false, 200};
        part.nodes[5] = {1, L"Empty", true};
        source_.nodes = &nodes_;
        source_.scannedDevices = scanned_.Scanned();
        source_.chooseTarget = [this](win::HWND, const SaveTargetRequest& request) {
            requests_.push_back(request);
            return target_;
        };
        source_.showResult = [this](const RecoverySnapshot& s) { results_.push_back(s); };
        source_.filesRecovered = [this](const std::vector<ScanNodeRef>& files) { told_.push_back(files); };
        source_.runEnded = [this] { ended_.push_back(told_.size()); };
    }
    std::string Root() const { return RecoveryTargetRoot(chosen_.Path()); }

    ScanViewDouble view_;
    ScanRecoveryNodes nodes_{view_};
    TempFolder chosen_;
    TempImage scanned_{uint64_t(4096)};
    RecoverySource source_;
    std::string target_ = chosen_.Path();
    std::vector<SaveTargetRequest> requests_;
    std::vector<RecoverySnapshot> results_;
    std::vector<std::vector<ScanNodeRef>> told_;  // the files each run recovered
    std::vector<size_t> ended_;                   // each run's end, by the runs told of before it
};

// A folder, a file without a name and a list: the request tells the files, bytes and description, and the
// run writes them.
TEST_F(RecoveryEntries, RequestsAndRuns) {
    EXPECT_TRUE(RecoverScanNode(owner_, source_, 0, 2));
    EXPECT_TRUE(RecoverScanNode(owner_, source_, 0, 4));
    EXPECT_TRUE(RecoverNodeRefList(owner_, source_, {{0, 2}, {0, 3}, {0, 9}}));
    ASSERT_EQ(requests_.size(), 3u);
    EXPECT_EQ(requests_[0].files, 2u);
    EXPECT_EQ(requests_[0].bytes, 500u);
    EXPECT_EQ(requests_[0].description, L"Photos");
    EXPECT_EQ(requests_[1].description, L"恢复文件");
    EXPECT_EQ(requests_[2].files, 1u) << "the folder and the missing node are left out";
    EXPECT_EQ(requests_[2].bytes, 300u);
    ASSERT_EQ(results_.size(), 3u);
    for (const RecoverySnapshot& r : results_) EXPECT_EQ(r.failed, 0u);
    const auto written = FilesBelow(Root());
    const std::vector<std::string> names = [&] {
        std::vector<std::string> n;
        for (const auto& [path, bytes] : written) n.push_back(path);
        return n;
    }();
    EXPECT_EQ(names, (std::vector<std::string>{"Photos/a.jpg", "Photos/恢复文件", "a.jpg", "恢复文件"}));
}

// Each run tells the files it recovered once it has ended, and then that it has ended (whatever it wrote,
// the target's volume changed): a file whose data cannot be read is not among them, and a run whose folder
// cannot be made tells none; a run that never started tells nothing.
TEST_F(RecoveryEntries, TellsTheFilesEachRunRecovered) {
    view_.parts[0].nodes[4].readFails = true;
    EXPECT_TRUE(RecoverScanNode(owner_, source_, 0, 2));
    EXPECT_TRUE(RecoverNodeRefList(owner_, source_, {{0, 4}, {0, 3}}));
    const TempFolder blocked;
    target_ = blocked.Path() + "/file";
    std::ofstream(target_) << "a file where the folder would go";
    EXPECT_TRUE(RecoverScanNode(owner_, source_, 0, 3));
    ASSERT_EQ(results_.size(), 3u);
    EXPECT_EQ(results_[2].failed, 1u);
    target_.clear();
    EXPECT_FALSE(RecoverScanNode(owner_, source_, 0, 3)) << "no target chosen";
    const std::vector<ScanNodeRef> photo = {{0, 3}};
    EXPECT_EQ(told_, (std::vector<std::vector<ScanNodeRef>>{photo, photo, {}}));
    EXPECT_EQ(ended_, (std::vector<size_t>{1, 2, 3}));
}

// Nothing to recover, or no target chosen: false, no run, and no folder made.
TEST_F(RecoveryEntries, NothingToRecoverOrNoTarget) {
    EXPECT_FALSE(RecoverScanNode(owner_, source_, 0, 5)) << "a folder without visible files";
    EXPECT_FALSE(RecoverScanNode(owner_, source_, 3, 2)) << "no such partition";
    EXPECT_FALSE(RecoverNodeRefList(owner_, source_, {{0, 2}, {0, 5}})) << "folders only";
    EXPECT_TRUE(requests_.empty());
    target_.clear();
    EXPECT_FALSE(RecoverScanNode(owner_, source_, 0, 3));
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_TRUE(results_.empty());
    EXPECT_FALSE(fs::exists(Root()));
}

// Nothing checked: the tip, then false; with checked files, the run recovers them.
TEST_F(RecoveryEntries, CheckedFilesOrTheTip) {
    int tips = 0;
    QTimer::singleShot(50, [&] {
        tips = int(CDlgModalRegistry::Instance().GetDialogCount());
        CDlgModalRegistry::Instance().RecallAll();
    });
    EXPECT_FALSE(RecoverCheckedNodes(owner_, source_));
    EXPECT_EQ(tips, 1);
    EXPECT_TRUE(requests_.empty());

    view_.parts[0].nodes[3].checked = true;
    EXPECT_TRUE(RecoverCheckedNodes(owner_, source_));
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].succeeded, 1u);
    EXPECT_TRUE(fs::exists(Root() + "/E盘/Photos/a.jpg"));
}

}  // namespace
