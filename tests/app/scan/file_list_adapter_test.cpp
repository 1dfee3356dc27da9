// The scan file list's adapter over a small model in memory, headless: refreshes that add and remove
// rows, the selection following its file, sorting on the sort thread with results taken on the UI
// thread (pumped here), stale results, and the list going while a result is on its way.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <pugixml.hpp>

#include "ListOwnerDouble.h"
#include "app/scan/list/FileListSortKey.h"
#include "app/scan/list/ScanFileListAdapter.h"
#include "share/WinTestSupport.h"
#include "soui/SApplication.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/StockControls.h"
#include "support/ScanViewDouble.h"

namespace {

using Rows = std::vector<ScanNodeRef>;
constexpr uint32_t kRoot = 1;  // the partition's root folder

class FileListAdapterTest : public testing::Test {
protected:
    static void SetUpTestSuite() { RegisterMainWindow(); }
    void SetUp() override {
        list_ = new ScanFileListAdapter();
        list_->SetOwner(&owner_);
        view_.AddPart();
    }
    void TearDown() override {
        if (list_) list_->Release();
    }
    // Files 100.. in the root, named so that the name order differs from the id order.
    void AddFiles(uint32_t from, uint32_t to) {
        for (uint32_t id = from; id < to; ++id)
            view_.AddNode(0, kRoot, id, L"n" + std::to_wstring((id * 7919u) % 100003), false, id % 13);
    }
    bool ShowRoot() { return list_->ShowFolder(&view_, MakeScanNodeKey(0, 0)); }
    int Selected() { return list_->GetSelList().empty() ? -1 : list_->GetSelList().front(); }
    bool SortedBy(int32_t column, int32_t state) {
        const auto keys = TakeSortKeys(&view_, nullptr, false, column, list_->GetRows());
        return std::is_sorted(keys.begin(), keys.end(),
                              [&](const FileListSortKey& a, const FileListSortKey& b) {
                                  return CompareFileListRows(a, b, state);
                              });
    }
    bool WaitComplete() {
        return PumpUntil([&] { return list_->IsSortComplete(); }, std::chrono::seconds(30));
    }

    ScanViewDouble view_;
    ListOwnerDouble owner_;
    ScanFileListAdapter* list_ = nullptr;
};

TEST_F(FileListAdapterTest, RefreshesKeepOldRowsAndTheSelectedFile) {
    AddFiles(100, 105);
    EXPECT_TRUE(ShowRoot());  // node 0: the partition's root folder
    EXPECT_EQ(list_->getCount(), 5);
    EXPECT_EQ(Selected(), 0);  // nothing was selected: the first row
    list_->SetSingleSel(3);
    const ScanNodeRef chosen = list_->GetRows()[3];

    // A file ahead of the chosen one goes, two come: the chosen file is selected at its new place.
    view_.Drop(0, 101);
    AddFiles(105, 107);
    EXPECT_TRUE(ShowRoot());
    EXPECT_EQ(list_->GetRows(), (Rows{{0, 100}, {0, 102}, {0, 103}, {0, 104}, {0, 105}, {0, 106}}));
    EXPECT_EQ(Selected(), list_->FindRow(chosen));
    EXPECT_EQ(owner_.details.back(), Selected());

    // Nothing changed: no redraw asked for; the selected file goes: row 0.
    EXPECT_FALSE(ShowRoot());
    view_.Drop(0, chosen.node);
    EXPECT_TRUE(ShowRoot());
    EXPECT_EQ(Selected(), 0);

    // Another folder starts from its own rows, unsorted.
    view_.AddNode(0, kRoot, 50, L"sub", true);
    view_.AddNode(0, 50, 51, L"inside", false);
    EXPECT_TRUE(list_->ShowFolder(&view_, MakeScanNodeKey(0, 50)));
    EXPECT_EQ(list_->GetRows(), (Rows{{0, 51}}));
    list_->Clear();
    EXPECT_EQ(list_->getCount(), 0);
    EXPECT_EQ(owner_.details.back(), -1);
}

TEST_F(FileListAdapterTest, UnsortedListQueuesNoDeltas) {
    for (uint32_t step = 0; step < 20; ++step) {
        AddFiles(100 + step * 50, 150 + step * 50);
        ShowRoot();
    }
    EXPECT_EQ(list_->getCount(), 1000);
    EXPECT_EQ(list_->GetSortWorker().QueuedDeltaCount(), 0u);
    EXPECT_FALSE(list_->IsSortComplete());
}

TEST_F(FileListAdapterTest, HeaderClicksCycleTheDirectionAndClearOtherColumns) {
    AddFiles(100, 110);
    ShowRoot();
    win::UINT states[4] = {0, 0, 0, 0};
    EXPECT_FALSE(list_->OnSort(4, states, 4));
    const struct {
        int column;
        std::array<win::UINT, 4> after;
    } clicks[] = {{0, {1, 0, 0, 0}}, {0, {2, 0, 0, 0}}, {0, {1, 0, 0, 0}}, {2, {0, 0, 1, 0}}};
    for (const auto& click : clicks) {
        EXPECT_TRUE(list_->OnSort(click.column, states, 4));
        EXPECT_TRUE(std::equal(std::begin(states), std::end(states), click.after.begin()));
        EXPECT_EQ(list_->GetSortState(), static_cast<int32_t>(click.after[click.column]));
    }
}

TEST_F(FileListAdapterTest, SortedListStaysSortedAsTheScanAddsAndRemoves) {
    AddFiles(100, 3000);
    ShowRoot();
    win::UINT states[4] = {0, 0, 0, 0};
    list_->OnSort(kColumnName, states, 4);  // descending
    ASSERT_TRUE(WaitComplete());
    EXPECT_TRUE(SortedBy(kColumnName, kSortDescending));

    // Files added: the tail is sorted on the worker and merged in.
    AddFiles(3000, 4000);
    EXPECT_TRUE(ShowRoot());
    ASSERT_TRUE(WaitComplete());
    EXPECT_EQ(list_->getCount(), 3900);
    EXPECT_TRUE(SortedBy(kColumnName, kSortDescending));

    // Only removals: still sorted, without a pass of the worker.
    std::atomic<int> compared{0};
    list_->GetSortWorker().SetComparisonHook([&] { ++compared; });
    for (uint32_t id = 200; id < 400; ++id) view_.Drop(0, id);
    EXPECT_TRUE(ShowRoot());
    EXPECT_TRUE(list_->IsSortComplete());
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(compared.load(), 0);
    EXPECT_EQ(list_->getCount(), 3700);
    EXPECT_TRUE(SortedBy(kColumnName, kSortDescending));
    EXPECT_EQ(list_->GetSortWorker().QueuedDeltaCount(), 0u);
}

TEST_F(FileListAdapterTest, SecondColumnWinsOverTheFirst) {
    AddFiles(100, 20000);
    ShowRoot();
    win::UINT states[4] = {0, 0, 0, 0};
    list_->OnSort(kColumnName, states, 4);
    list_->OnSort(kColumnSize, states, 4);
    ASSERT_TRUE(WaitComplete());
    PumpFor(std::chrono::milliseconds(50));  // a stale result, had there been one, would come now
    EXPECT_EQ(list_->GetSortColumn(), kColumnSize);
    EXPECT_TRUE(SortedBy(kColumnSize, kSortDescending));
}

TEST_F(FileListAdapterTest, DrawnRowsAreInOrderBeforeTheResultArrives) {
    AddFiles(100, 8100);
    ShowRoot();
    // The worker is held at its first comparison until the drawn rows were checked.
    std::atomic<bool> release{false};
    list_->GetSortWorker().SetComparisonHook([&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    win::UINT states[4] = {0, 0, 0, 0};
    list_->OnSort(kColumnName, states, 4);
    SOUI::SApplication app;
    SOUI::RegisterStockControls(app);
    pugi::xml_document xml;
    xml.load_string("<template><window name=\"col1\"><window name=\"filename\"/></window></template>");
    auto panel = std::make_unique<SOUI::SItemPanel>(nullptr, 0);
    list_->getView(5000, panel.get(), xml.first_child());
    const auto [begin, end] = list_->GetSortedWindow();
    EXPECT_EQ(begin, 4000u);
    EXPECT_EQ(end, 6001u);
    Rows all = list_->GetRows();
    auto keys = TakeSortKeys(&view_, nullptr, false, kColumnName, all);
    std::sort(keys.begin(), keys.end(), [](const FileListSortKey& a, const FileListSortKey& b) {
        return CompareFileListRows(a, b, kSortDescending);
    });
    for (uint64_t i = begin; i < end; ++i) ASSERT_EQ(list_->GetRows()[i], keys[i].ref) << i;
    EXPECT_FALSE(list_->IsSortComplete());
    release = true;
    ASSERT_TRUE(WaitComplete());
}

// A sorted result that reaches the UI thread after its list went is dropped: taken, it would move the
// selected file and tell the owner (and read the freed list, which the address sanitizer reports).
TEST_F(FileListAdapterTest, GoingWithAResultOnItsWayRunsNothingOfIt) {
    AddFiles(100, 2000);
    ShowRoot();
    const size_t shown = owner_.details.size();
    win::UINT states[4] = {0, 0, 0, 0};
    list_->OnSort(kColumnName, states, 4);
    list_->GetSortWorker().WaitIdle();
    ASSERT_FALSE(list_->IsSortComplete());  // the result is posted, not yet taken
    list_->Release();
    list_ = nullptr;
    // Work posted after the result runs after it: once it has run, the result would have too.
    bool after = false;
    CMgrMainThreadTask marker;
    marker.PostFunction([&](win::UINT, win::WPARAM, win::LPARAM) { return after = true, 0; }, 0, 0, 0, false);
    ASSERT_TRUE(PumpUntil([&] { return after; }, std::chrono::seconds(10)));
    EXPECT_EQ(owner_.details.size(), shown);
}

TEST_F(FileListAdapterTest, OpenRowEntersFoldersAndPreviewsFiles) {
    view_.AddNode(0, kRoot, 50, L"sub", true);
    AddFiles(100, 101);
    ShowRoot();
    list_->OpenRow(0);
    EXPECT_EQ(owner_.entered, MakeScanNodeKey(0, 50));
    list_->OpenRow(1);
    EXPECT_EQ(owner_.previewed, 1);
    list_->OpenRow(2);  // no such row
    EXPECT_EQ(owner_.previewed, 1);
}

}  // namespace
