// The result lists' thumbnails and details over 1,000,000 found files, each against a reference in the
// same run:
//  - a list drawing every row once: per row a thumbnail request (500 kept, the oldest going first, the
//    worker drawing behind) and a look for a finished picture, against the same requests kept in a
//    plain bounded map of the same size, without a lock or a worker;
//  - the details panel's texts of every row, against reading the node records they are made from.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//   cmake --build build/bench --target thumbnail_details_bench && build/bench/bench/thumbnail_details_bench
#include <deque>
#include <unordered_map>

#include "QtBenchmarkMain.h"

#include "app/preview/PreviewTypes.h"
#include "app/scan/details/ScanResultRows.h"
#include "app/scan/details/ScanRightPreviewPanel.h"
#include "app/scan/details/ScanThumbnailManager.h"
#include "soui/SControls.h"
#include "support/ScanViewDouble.h"

namespace {

constexpr uint32_t kFiles = 1000000, kFirstFile = 3;

// One listed partition whose root (node 2) holds kFiles pictures, made up on each call; their data
// cannot be read, so the worker's renders fail at once and the requests alone are measured.
class MillionFiles : public ScanViewDouble {
public:
    uint64_t GetPartCount() const override { return 1; }
    bool GetPartBrief(uint64_t part, PartBrief& out) const override {
        if (part) return false;
        out = {};
        out.rootId = 2;
        out.listed = 1;
        out.driveLetter = 'D';
        return true;
    }
    bool GetNodeBrief(uint64_t part, uint32_t node, NodeBrief& out) const override {
        if (part || node < 2 || node >= kFirstFile + kFiles) return false;
        out = {};
        out.nodeId = node;
        out.parentId = 2;
        out.isFolder = node == 2;
        out.kind = node == 2 ? 3 : 1;
        out.typeId = node == 2 ? 0 : previewtype::kJpg;
        out.size = node * 37ull % 5000000;
        out.modified = 1600000000 + node;
        out.name = node == 2 ? L"" : L"IMG_" + std::to_wstring(node) + L".jpg";
        return true;
    }
    uint64_t GetChildCount(uint64_t, uint32_t node) const override { return node == 2 ? kFiles : 0; }
    uint32_t GetChildAt(uint64_t, uint32_t node, uint64_t i) const override {
        return node == 2 && i < kFiles ? uint32_t(kFirstFile + i) : 0;
    }
    bool GetNodeStatus(uint64_t part, uint32_t node, NodeStatusBrief& out) const override {
        out = {};
        NodeBrief brief;
        if (!GetNodeBrief(part, node, brief)) return false;
        out.valid = 1;
        out.visible = 1;
        out.visibleFiles = brief.isFolder ? kFiles : 1;
        out.visibleBytes = brief.size;
        out.parentId = brief.parentId;
        return true;
    }
    // No data can be read (the made-up scan's default): the worker's renders fail at once.
    bool OpenPartReader(uint64_t) override { return false; }
};

MillionFiles& View() {
    static MillionFiles view;
    return view;
}

class MillionRows : public IScanResultRows {
public:
    int GetRowCount() const override { return int(kFiles); }
    ScanNodeRef GetRow(int row) const override { return {0, kFirstFile + uint32_t(row)}; }
    std::vector<ScanNodeRef> CopyRows() const override { return {}; }
    bool RowsAreFileTypes() const override { return false; }
    IScanView* GetScanView() const override { return &View(); }
    const ScanEngine* GetEngine() const override { return nullptr; }
    IListThumbnails* GetThumbnails() override { return &thumbnails; }
    void OpenRow(int) override {}
    ScanThumbnailManager thumbnails;
};

void BM_ThumbnailRequestsOfEveryRow(benchmark::State& state) {
    ScanThumbnailManager manager;
    SOUI::SImageWnd image;
    for (auto _ : state) {
        manager.SetView(&View());
        for (uint32_t i = 0; i < kFiles; ++i) {
            const ScanNodeRef ref{0, kFirstFile + i};
            manager.Request(ref);
            benchmark::DoNotOptimize(manager.ApplyCached(&image, ref));
        }
        manager.SetView(nullptr);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

// The reference: the same keys kept in a map of at most 500, the oldest out first.
void BM_PlainBoundedMap(benchmark::State& state) {
    for (auto _ : state) {
        std::unordered_map<uint64_t, int> entries;
        std::deque<uint64_t> order;
        for (uint32_t i = 0; i < kFiles; ++i) {
            const uint64_t key = MakeThumbnailKey({0, kFirstFile + i});
            if (!entries.emplace(key, 1).second) continue;
            order.push_back(key);
            while (entries.size() > ScanThumbnailManager::kMaxEntries) {
                entries.erase(order.front());
                order.pop_front();
            }
            benchmark::DoNotOptimize(entries.find(key));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void BM_DetailsOfEveryRow(benchmark::State& state) {
    MillionRows rows;
    for (auto _ : state) {
        FileDetailInfo info;
        for (int row = 0; row < int(kFiles); ++row)
            benchmark::DoNotOptimize(ScanRightPreviewPanel::GetItemDetails(&rows, row, info));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

// The reference: the node records the details are made from.
void BM_NodeBriefsOfEveryRow(benchmark::State& state) {
    for (auto _ : state) {
        NodeBrief brief;
        PartBrief part;
        NodeStatusBrief status;
        for (uint32_t i = 0; i < kFiles; ++i) {
            benchmark::DoNotOptimize(View().GetPartBrief(0, part));
            benchmark::DoNotOptimize(View().GetNodeBrief(0, kFirstFile + i, brief));
            benchmark::DoNotOptimize(View().GetNodeStatus(0, kFirstFile + i, status));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

}  // namespace

BENCHMARK(BM_ThumbnailRequestsOfEveryRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBoundedMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetailsOfEveryRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeBriefsOfEveryRow)->Unit(benchmark::kMillisecond);
