// The filter menus' counts over 1,000,000 found files, against a plain loop that counts the same three
// facets (category, size band, recent spans) of the same records without any filter logic, in the same
// run:
//   - the search view's facet counts, through the filter bar's enumerator, with pictures, a size band
//     and lost-only set (each menu counting under the other menus' settings);
//   - the 14 collector predicates the engine runs on its tick thread, over the same nodes.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//   cmake --build build/bench --target filter_counts_bench && build/bench/bench/filter_counts_bench
#include <benchmark/benchmark.h>

#include <array>
#include <ctime>
#include <vector>

#include "app/scan/FileCategories.h"
#include "app/scan/filter/ScanFilterSettingPage.h"
#include "belkor/RFileNode.h"

namespace {

constexpr uint32_t kFiles = 1000000;

uint32_t Now() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// Files of 40 types, sizes up to 2 GiB, times over the last 90 days, one in seven deleted.
const std::vector<NodeBrief>& Briefs() {
    static const std::vector<NodeBrief> briefs = [] {
        std::vector<NodeBrief> out(kFiles);
        const uint32_t now = Now();
        for (uint32_t i = 0; i < kFiles; ++i) {
            NodeBrief& b = out[i];
            b.nodeId = i + 3;
            b.kind = i % 7 == 0 ? kNodeDeletedFile : kNodeFile;
            b.typeId = 1 + i % 40;
            b.size = (uint64_t(i) * 2654435761u) % (2ull << 30);
            b.modified = now - (i * 7919u) % (90 * 86400);
        }
        return out;
    }();
    return briefs;
}

const std::vector<RFileNode>& Nodes() {
    static const std::vector<RFileNode> nodes = [] {
        std::vector<RFileNode> out(kFiles);
        for (uint32_t i = 0; i < kFiles; ++i) {
            const NodeBrief& b = Briefs()[i];
            out[i].id = b.nodeId;
            out[i].kind = b.kind;
            out[i].typeId = b.typeId;
            out[i].size = b.size;
            out[i].modified = b.modified;
        }
        return out;
    }();
    return nodes;
}

// The reference: the same facets counted plainly.
struct PlainCounts {
    std::array<uint64_t, 7> type{};
    std::array<uint64_t, 4> band{};
    uint64_t recent7 = 0, recent30 = 0;
};
template <class Record>
PlainCounts CountPlainly(const std::vector<Record>& records) {
    PlainCounts c;
    const int64_t now = Now();
    for (const Record& r : records) {
        const uint64_t size = r.size;
        const uint32_t modified = r.modified;
        ++c.type[GetFileTypeCategory(static_cast<int32_t>(static_cast<uint32_t>(r.typeId)))];
        ++c.band[size < (1u << 20) ? 0 : size < (512u << 20) ? 1 : size < (1u << 30) ? 2 : 3];
        c.recent7 += modified && modified >= now - 7 * 86400;
        c.recent30 += modified && modified >= now - 30 * 86400;
    }
    return c;
}

void BM_PlainCountingLoop(benchmark::State& state) {
    const auto& briefs = Briefs();
    for (auto _ : state) benchmark::DoNotOptimize(CountPlainly(briefs));
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void BM_FacetCountsOfHits(benchmark::State& state) {
    const auto& briefs = Briefs();
    ScanFilterSettingPage page;  // not bound to a window: the counts are computed, not shown
    page.ShowOnlyCategory(kCategoryImage);
    page.SetLostOnlyForced(true);
    for (auto _ : state)
        page.UpdateCountsFromNodes([&](const std::function<void(const NodeBrief&)>& count) {
            for (const NodeBrief& b : briefs) count(b);
        });
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void BM_PlainCountingLoopOverNodes(benchmark::State& state) {
    const auto& nodes = Nodes();
    for (auto _ : state) benchmark::DoNotOptimize(CountPlainly(nodes));
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void BM_CollectorPredicates(benchmark::State& state) {
    const auto& nodes = Nodes();
    ScanFilterSettingPage page;
    std::array<NodePredicate, kFilterCollectorCount> collectors{};
    for (size_t slot = 0; slot < collectors.size(); ++slot) collectors[slot] = page.Collector(slot);
    for (auto _ : state) {
        std::array<uint64_t, kFilterCollectorCount> counts{};
        for (const RFileNode& n : nodes)
            for (size_t slot = 0; slot < collectors.size(); ++slot)
                counts[slot] += collectors[slot](&n, nullptr);
        benchmark::DoNotOptimize(counts);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

}  // namespace

BENCHMARK(BM_PlainCountingLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FacetCountsOfHits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCountingLoopOverNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectorPredicates)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
