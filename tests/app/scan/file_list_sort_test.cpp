// The file list's row order and its sort thread, headless: the order of every column in both
// directions, the row diffs of a refresh, and the sort thread's stale requests, deltas and a model that
// changes under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>

#include "app/scan/list/FileListRows.h"
#include "app/scan/list/FileListSortKey.h"
#include "app/scan/list/FileListSortWorker.h"
#include "support/ScanViewDouble.h"

namespace {

using Rows = std::vector<ScanNodeRef>;

ScanNodeRef R(uint32_t node, uint64_t part = 0) {
    return {part, node};
}

constexpr uint32_t kRoot = 1;  // every partition's root folder

// A folder of two partitions: files, folders and a node that is gone.
struct MixedFolder {
    ScanViewDouble view;
    MixedFolder() {
        view.AddPart();
        view.AddPart();
        view.AddNode(0, kRoot, 10, L"beta.jpg", false, 300, 36, 1000);
        view.AddNode(0, kRoot, 11, L"Alpha.doc", false, 100, 40, 3000);
        view.AddNode(0, kRoot, 12, L"photos", true, 50);
        view.AddNode(0, kRoot, 13, L"Zeta", true, 900);
        view.AddNode(0, kRoot, 14, L"alpha.DOC", false, 200, 36, 2000);
        view.AddNode(1, kRoot, 10, L"ALPHA.doc", false, 200, 40, 2000);
    }
    Rows Sorted(int32_t column, int32_t state) {
        Rows rows{R(10), R(11), R(12), R(13), R(14), R(10, 1), R(99)};  // node 99 has no brief
        std::vector<FileListSortKey> keys = TakeSortKeys(&view, nullptr, false, column, rows);
        std::sort(keys.begin(), keys.end(), [&](const FileListSortKey& a, const FileListSortKey& b) {
            return CompareFileListRows(a, b, state);
        });
        Rows out;
        for (const FileListSortKey& k : keys) out.push_back(k.ref);
        return out;
    }
};

TEST(FileListOrder, EachColumnInBothDirections) {
    MixedFolder f;
    struct Case {
        int32_t column, state;
        Rows expected;
    };
    const Case cases[] = {
        // Names ignore case; equal names by partition, then node id, in the list's direction.
        {kColumnName, kSortAscending, {R(11), R(14), R(10, 1), R(10), R(12), R(13), R(99)}},
        {kColumnName, kSortDescending, {R(13), R(12), R(10), R(10, 1), R(14), R(11), R(99)}},
        // Folders count as larger than every file, by the bytes below them.
        {kColumnSize, kSortDescending, {R(13), R(12), R(10), R(10, 1), R(14), R(11), R(99)}},
        {kColumnSize, kSortAscending, {R(11), R(14), R(10, 1), R(10), R(12), R(13), R(99)}},
        // Folders first, then files by type id.
        {kColumnType, kSortAscending, {R(12), R(13), R(10), R(14), R(11), R(10, 1), R(99)}},
        {kColumnTime, kSortAscending, {R(12), R(13), R(10), R(14), R(10, 1), R(11), R(99)}},
        // Any other column: partition and node id only.
        {7, kSortAscending, {R(10), R(11), R(12), R(13), R(14), R(10, 1), R(99)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.Sorted(c.column, c.state), c.expected) << "column " << c.column << " state " << c.state;
}

TEST(FileListOrder, MissingRowsLastAmongThemselvesByReference) {
    ScanViewDouble view;
    view.AddPart();
    for (int32_t state : {kSortDescending, kSortAscending}) {
        const FileListSortKey gone1 = TakeNodeSortKey(&view, R(9, 1), kColumnName);
        const FileListSortKey gone2 = TakeNodeSortKey(&view, R(3, 2), kColumnName);
        const FileListSortKey none = TakeNodeSortKey(nullptr, R(1), kColumnName);
        EXPECT_TRUE(gone1.missing && none.missing);
        EXPECT_TRUE(CompareFileListRows(none, gone1, state));
        EXPECT_TRUE(CompareFileListRows(gone1, gone2, state));
        EXPECT_FALSE(CompareFileListRows(gone2, gone1, state));
    }
}

TEST(FileListOrder, FileTypeEntriesByNameAndByTypeIdWithoutEngine) {
    // Without an engine a type's size is 0: the entries fall back to their type ids; the time column
    // orders by type id too.
    for (int32_t column : {kColumnSize, kColumnTime}) {
        const FileListSortKey a = TakeFileTypeSortKey(nullptr, R(36), column);
        const FileListSortKey b = TakeFileTypeSortKey(nullptr, R(40), column);
        EXPECT_TRUE(CompareFileListRows(a, b, kSortAscending));
        EXPECT_TRUE(CompareFileListRows(b, a, kSortDescending));
    }
    const FileListSortKey named = TakeFileTypeSortKey(nullptr, R(36), kColumnName);
    EXPECT_FALSE(named.text.empty());
}

TEST(FileListRowsUpdate, DiffsKeepOldRowsInPlace) {
    struct Case {
        const char* what;
        std::vector<ScanNodeKey> previous, gathered;
        std::vector<ScanNodeKey> removed;
        std::vector<uint32_t> appended;
        uint64_t keptPrefix;
    };
    const auto K = [](uint32_t node) { return MakeScanNodeKey(0, node); };
    const Case cases[] = {
        {"files appended", {K(1), K(2)}, {K(1), K(2), K(3), K(4)}, {}, {3, 4}, 2},
        {"one removed", {K(1), K(2), K(3)}, {K(1), K(3)}, {K(2)}, {}, 2},
        {"all removed", {K(1), K(2)}, {}, {K(1), K(2)}, {}, 0},
        // A key inserted in the middle drops the old keys after it and appends them again.
        {"middle insert", {K(1), K(2), K(3)}, {K(1), K(9), K(2), K(3)}, {K(2), K(3)}, {9, 2, 3}, 1},
        {"unchanged", {K(1), K(2)}, {K(1), K(2)}, {}, {}, 2},
    };
    for (const Case& c : cases) {
        FileListRows rows;
        rows.Gathered() = c.previous;
        rows.Update();
        // The shown order differs from the source's (a sorted list): the kept rows keep it.
        std::reverse(rows.Rows().begin(), rows.Rows().end());
        Rows shownBefore = rows.Rows();
        rows.Gathered() = c.gathered;
        rows.Update();
        EXPECT_EQ(rows.Removed(), c.removed) << c.what;
        Rows appended;
        for (uint32_t n : c.appended) appended.push_back(R(n));
        EXPECT_EQ(rows.Appended(), appended) << c.what;
        EXPECT_EQ(rows.KeptPrefix(), c.keptPrefix) << c.what;
        Rows expected;
        for (const ScanNodeRef& r : shownBefore)
            if (std::find(c.removed.begin(), c.removed.end(), r.Key()) == c.removed.end())
                expected.push_back(r);
        expected.insert(expected.end(), appended.begin(), appended.end());
        EXPECT_EQ(rows.Rows(), expected) << c.what;
    }
}

// What the sort thread delivered, waited for by the test.
struct Deliveries {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<uint64_t, Rows>> results;  // (delta sequence, rows)

    FileListSortWorker::Deliver Sink() {
        return [this](uint64_t, uint64_t sequence, Rows&& rows) {
            std::lock_guard lock(mutex);
            results.emplace_back(sequence, std::move(rows));
            cv.notify_all();
        };
    }
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return results.size() >= count; });
    }
};

// n files in partition 0 named by a scrambled number, ids from 100.
void AddNumberedFiles(ScanViewDouble& view, uint32_t n) {
    view.AddPart();
    for (uint32_t i = 0; i < n; ++i)
        view.AddNode(0, kRoot, 100 + i, L"f" + std::to_wstring((i * 7919u) % n), false, (i * 31u) % 977);
}

FileListSortRequest RequestOf(const ScanViewDouble& view, uint64_t generation, Rows rows,
                              int32_t column = kColumnName) {
    FileListSortRequest r;
    r.generation = generation;
    r.column = column;
    r.state = kSortAscending;
    r.view = &view;
    r.rows = std::move(rows);
    return r;
}

bool IsSortedBy(const ScanViewDouble& view, const Rows& rows, int32_t column, int32_t state) {
    const std::vector<FileListSortKey> keys = TakeSortKeys(&view, nullptr, false, column, rows);
    return std::is_sorted(keys.begin(), keys.end(), [&](const FileListSortKey& a, const FileListSortKey& b) {
        return CompareFileListRows(a, b, state);
    });
}

TEST(FileListSortWorkerConcurrency, CatchesUpWithQueuedDeltas) {
    ScanViewDouble view;
    AddNumberedFiles(view, 5000);
    Rows rows;
    for (uint32_t i = 0; i < 4000; ++i) rows.push_back(R(100 + i));
    Deliveries got;
    FileListSortWorker worker(got.Sink());
    const uint64_t generation = worker.StartGeneration();
    // Two refreshes after the request was made: one removes rows, one appends the rest of the files.
    Rows appended;
    for (uint32_t i = 4000; i < 5000; ++i) appended.push_back(R(100 + i));
    worker.QueueDelta({generation, 2, {MakeScanNodeKey(0, 100), MakeScanNodeKey(0, 101)}, {}});
    worker.QueueDelta({generation, 3, {}, appended});
    worker.QueueDelta({generation, 1, {MakeScanNodeKey(0, 102)}, {}});  // already in the request's rows
    FileListSortRequest request = RequestOf(view, generation, rows);
    request.deltaSequence = 1;
    worker.Submit(std::move(request), true);
    ASSERT_TRUE(got.WaitFor(1));
    const auto& [sequence, sorted] = got.results[0];
    EXPECT_EQ(sequence, 3u);
    EXPECT_EQ(sorted.size(), 4998u);
    EXPECT_TRUE(IsSortedBy(view, sorted, kColumnName, kSortAscending));
    EXPECT_EQ(std::count(sorted.begin(), sorted.end(), R(101)), 0);
    EXPECT_EQ(std::count(sorted.begin(), sorted.end(), R(102)), 1);
    EXPECT_EQ(worker.QueuedDeltaCount(), 0u);
}

TEST(FileListSortWorkerConcurrency, StaleSortStopsWithinACheckInterval) {
    ScanViewDouble view;
    AddNumberedFiles(view, 50000);
    Rows rows;
    for (uint32_t i = 0; i < 50000; ++i) rows.push_back(R(100 + i));
    Deliveries got;
    FileListSortWorker worker(got.Sink());
    std::atomic<int64_t> compared{0}, afterStale{-1};
    worker.SetComparisonHook([&] {
        const int64_t n = ++compared;
        if (n == 5000) worker.StartGeneration();  // a second column clicked while the first sorts
        if (n > 5000) ++afterStale;
    });
    worker.Submit(RequestOf(view, worker.StartGeneration(), rows), true);
    worker.WaitIdle();
    // Whether it has come to nothing can only be told by waiting a little.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(compared.load(), 5000);
    EXPECT_LT(afterStale.load(), static_cast<int64_t>(FileListSortWorker::kCheckInterval));
    std::lock_guard lock(got.mutex);
    EXPECT_TRUE(got.results.empty());
}

// A model whose folder sizes change on every read and whose nodes come and go: the sort still ends
// with every row once (a comparator reading it live would be no ordering at all).
class ChangingView : public ScanViewDouble {
public:
    bool GetNodeStatus(uint64_t part, uint32_t node, NodeStatusBrief& out) const override {
        const bool known = ScanViewDouble::GetNodeStatus(part, node, out);
        out.visibleBytes = m_random();
        return known;
    }
    bool GetNodeBrief(uint64_t part, uint32_t node, NodeBrief& out) const override {
        return m_random() % 5 != 0 && ScanViewDouble::GetNodeBrief(part, node, out);
    }

private:
    mutable std::mt19937_64 m_random{7};
};

TEST(FileListSortWorkerConcurrency, SortOverAChangingModelKeepsEveryRow) {
    ChangingView view;
    view.AddPart();
    Rows rows;
    for (uint32_t i = 0; i < 30000; ++i) {
        view.AddNode(0, kRoot, 100 + i, L"d", true);
        rows.push_back(R(100 + i));
    }
    Deliveries got;
    FileListSortWorker worker(got.Sink());
    worker.Submit(RequestOf(view, worker.StartGeneration(), rows, kColumnSize), true);
    ASSERT_TRUE(got.WaitFor(1));
    Rows sorted = got.results[0].second;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, rows);
}

}  // namespace
