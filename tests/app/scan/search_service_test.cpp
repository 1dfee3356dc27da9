// The search service over made-up results: trimming and case, what counts as a hit and in which order,
// the batches a long walk publishes, a second search replacing the first, a reset in the middle of a
// walk, and a model whose folders link back to an ancestor; and searches over the real engine's live
// model while a scan of a fixture runs and ticks publish into it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/scan/EngineRun.h"
#include "app/scan/search/ScanSearchService.h"
#include "support/Fixture.h"
#include "support/ScanViewDouble.h"

namespace {

using namespace std::chrono_literals;
using Clock = ScanSearchService::Clock;

// Counts the callbacks and remembers whether the last one came after a final publication.
struct Updates {
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    ScanSearchService* service = nullptr;
    int finals = 0;

    ScanSearchService::UpdateCallback Callback() {
        return [this] {
            std::lock_guard lock(mutex);
            ++calls;
            if (service && !service->IsRunning()) ++finals;
            cv.notify_all();
        };
    }
    // Waits until the worker's final publication has been told (Start's own call is the other one).
    bool WaitForFinal() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 30s, [&] { return calls >= 2 && finals >= 1; });
    }
};

std::vector<std::wstring> Names(const ScanViewDouble& view, const std::vector<ScanSearchHit>& hits) {
    std::vector<std::wstring> out;
    for (const ScanSearchHit& h : hits) out.push_back(view.parts[h.m_nPart].nodes.at(h.m_nNode).name);
    return out;
}

// One partition of `files` files directly below the root, each visit slowed by `delay`.
class WideView : public ScanViewDouble {
public:
    WideView(uint32_t files, std::chrono::microseconds delay) : m_files(files), m_delay(delay) { AddPart(); }
    uint64_t GetChildCount(uint64_t part, uint32_t node) const override {
        return part == 0 && node == 1 ? m_files : 0;
    }
    uint32_t GetChildAt(uint64_t part, uint32_t node, uint64_t index) const override {
        ++visits;
        if (m_delay.count()) std::this_thread::sleep_for(m_delay);
        return part == 0 && node == 1 && index < m_files ? static_cast<uint32_t>(index + 2) : 0;
    }
    bool GetNodeBrief(uint64_t part, uint32_t node, NodeBrief& out) const override {
        if (part != 0 || node < 2 || node >= m_files + 2) return false;
        out = {};
        out.nodeId = node;
        out.parentId = 1;
        out.kind = 1;
        out.name = L"file " + std::to_wstring(node);
        return true;
    }

    mutable std::atomic<uint64_t> visits{0};

private:
    uint32_t m_files;
    std::chrono::microseconds m_delay;
};

class SearchServiceTest : public ::testing::Test {
protected:
    // Searches and waits for the walk's end; the hits.
    std::vector<ScanSearchHit> Search(const IScanView* view, const std::wstring& query, bool listAll,
                                      Updates& updates) {
        updates.service = &service_;
        service_.Start(view, query, listAll, updates.Callback());
        EXPECT_TRUE(updates.WaitForFinal());
        std::vector<ScanSearchHit> hits;
        service_.CopyResults(hits);
        return hits;
    }
    std::vector<ScanSearchHit> Search(const IScanView* view, const std::wstring& query, bool listAll) {
        return Search(view, query, listAll, updates_);
    }
    Updates updates_;
    ScanSearchService service_;
};

TEST_F(SearchServiceTest, TrimmedQueryFindsNamesOfAnyCaseAndSearchesInsideMatchingFolders) {
    ScanViewDouble view;
    view.AddPart();
    view.parts[0].nodes[2] = {1, L"my photo.JPG"};
    view.parts[0].nodes[3] = {1, L"PHOTOS", true};
    view.parts[0].nodes[4] = {3, L"photo"};
    view.parts[0].nodes[5] = {3, L"fotos.png"};
    view.parts[0].nodes[6] = {1, L"", false};
    const auto hits = Search(&view, L" \t Photo \n", false);
    // Sub-folders before files in a folder's list; a folder's children after the rest of its parent's.
    EXPECT_EQ(Names(view, hits), (std::vector<std::wstring>{L"PHOTOS", L"my photo.JPG", L"photo"}));
    EXPECT_EQ(hits[0], (ScanSearchHit{0, 3, 1, 1}));
    EXPECT_EQ(hits[2], (ScanSearchHit{0, 4, 3, 0}));
    EXPECT_FALSE(service_.IsRunning());
    EXPECT_EQ(updates_.calls, 2);  // Start's, then the final one: fewer than 64 hits make no batch
}

TEST_F(SearchServiceTest, BlankQueryStartsNothingAndCallsBackOnce) {
    ScanViewDouble view;
    view.AddPart();
    view.parts[0].nodes[2] = {1, L"a b"};
    int calls = 0;
    service_.Start(&view, L" \t\r\n ", false, [&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(service_.IsRunning());
    std::vector<ScanSearchHit> hits{{0, 9, 1, 0}};
    service_.CopyResults(hits);
    EXPECT_TRUE(hits.empty());
}

TEST_F(SearchServiceTest, ListAllTakesEveryVisibleNodeButTheRootsLastPartitionFirst) {
    ScanViewDouble view;
    view.AddPart();
    view.parts[0].nodes[2] = {1, L"dir", true};
    view.parts[0].nodes[3] = {2, L"in dir"};
    view.AddPart();
    view.parts[1].nodes[2] = {1, L"second"};
    view.AddPart();
    view.parts[2].brief.rootId = 0;  // no root: contributes nothing
    view.parts[2].nodes[2] = {1, L"unreachable"};
    const auto hits = Search(&view, L"", true);
    EXPECT_EQ(Names(view, hits), (std::vector<std::wstring>{L"second", L"dir", L"in dir"}));
    EXPECT_EQ(hits[0].m_nPart, 1u);

    // A null view: an empty result and one callback from the worker besides Start's.
    Updates nullUpdates;
    EXPECT_TRUE(Search(nullptr, L"x", false, nullUpdates).empty());
    EXPECT_EQ(nullUpdates.calls, 2);
}

TEST_F(SearchServiceTest, FolderLinkedBelowItsOwnDescendantIsWalkedOnce) {
    // root 1 > a 2 > b 3, and b's list shows the root again.
    ScanViewDouble view;
    view.AddPart();
    view.parts[0].nodes[1].name = L"ab root";
    view.parts[0].nodes[1].listedUnder = 3;
    view.parts[0].nodes[2] = {1, L"a", true};
    view.parts[0].nodes[3] = {2, L"ab", true};
    view.parts[0].nodes[4] = {3, L"ab file"};
    const auto hits = Search(&view, L"ab", false);
    EXPECT_EQ(Names(view, hits), (std::vector<std::wstring>{L"ab", L"ab root", L"ab file"}));
}

TEST(SearchThrottleTest, FirstBatchAtSixtyFourThenLargeBatchesApart) {
    const Clock::time_point t0{};
    struct Case {
        size_t count, last;
        std::chrono::milliseconds since;
        bool publish;
    } cases[] = {
        {0, 0, 0ms, false},     {63, 0, 10s, false},      {64, 0, 0ms, true},      {64, 64, 10s, false},
        {4159, 64, 10s, false}, {4160, 64, 249ms, false}, {4160, 64, 250ms, true}, {100000, 5000, 1s, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanSearchService::ShouldPublish(c.count, c.last, t0, t0 + c.since), c.publish)
            << c.count << " after " << c.last << ", " << c.since.count() << " ms";
}

TEST_F(SearchServiceTest, LongWalkPublishesGrowingPrefixesOfTheFinalList) {
    WideView view(20000, std::chrono::microseconds(10));
    std::mutex mutex;
    std::vector<size_t> seen;
    bool prefixes = true;
    std::vector<ScanSearchHit> last;
    service_.Start(&view, L"FILE", false, [&] {
        std::vector<ScanSearchHit> now;
        service_.CopyResults(now);
        std::lock_guard lock(mutex);
        prefixes = prefixes && now.size() >= last.size() && std::equal(last.begin(), last.end(), now.begin());
        seen.push_back(now.size());
        last = std::move(now);
    });
    service_.Stop();  // joins; the walk may have been cut short, what was published stays
    std::vector<ScanSearchHit> final;
    service_.CopyResults(final);
    EXPECT_TRUE(prefixes);
    EXPECT_EQ(final, last);

    // Run to the end: at least the first batch of 64 went out while the walk was running.
    seen.clear();
    last.clear();
    service_.Start(&view, L"file", false, [&] {
        std::vector<ScanSearchHit> now;
        service_.CopyResults(now);
        std::lock_guard lock(mutex);
        seen.push_back(now.size());
        last = std::move(now);
    });
    // A copy that says the walk has ended holds all of its hits: the list never shows an empty or cut
    // result as final while the last batch is on its way.
    std::vector<ScanSearchHit> polled;
    while (service_.CopyResults(polled)) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(polled.size(), 20000u);
    service_.Stop();
    std::lock_guard lock(mutex);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0u);  // Start's own call, before any hit
    EXPECT_GE(seen[1], 64u);
    EXPECT_LT(seen[1], 20000u);
    EXPECT_EQ(last.size(), 20000u);
}

TEST_F(SearchServiceTest, SecondStartReplacesTheFirstWhoseLaterCallbacksNeverArrive) {
    WideView slow(200000, std::chrono::microseconds(5));
    ScanViewDouble small;
    small.AddPart();
    small.parts[0].nodes[2] = {1, L"wanted"};
    std::atomic<int> firstCalls{0};
    service_.Start(&slow, L"file", false, [&] { ++firstCalls; });
    std::this_thread::sleep_for(20ms);
    updates_.service = &service_;
    service_.Start(&small, L"WANT", false, updates_.Callback());
    // The first worker was stopped and joined inside Start: its last publication went out before.
    const int firstAfterStart = firstCalls.load();
    EXPECT_GE(firstAfterStart, 2);  // Start's call, any batches, the final one
    EXPECT_LT(slow.visits.load(), 200000u);
    ASSERT_TRUE(updates_.WaitForFinal());
    std::vector<ScanSearchHit> hits;
    service_.CopyResults(hits);
    EXPECT_EQ(Names(small, hits), std::vector<std::wstring>{L"wanted"});
    EXPECT_EQ(firstCalls.load(), firstAfterStart);
}

TEST_F(SearchServiceTest, ResetInTheMiddleOfAWalkLeavesNothing) {
    WideView slow(200000, std::chrono::microseconds(5));
    service_.Start(&slow, L"file", false, {});
    std::this_thread::sleep_for(30ms);
    service_.Reset();
    EXPECT_LT(slow.visits.load(), 200000u);  // stopped at the next child, not at the end of the walk
    std::vector<ScanSearchHit> hits;
    service_.CopyResults(hits);
    EXPECT_TRUE(hits.empty());
    EXPECT_FALSE(service_.IsRunning());
}

TEST(SearchDuringScanTest, SearchesTheLiveModelWhileTheScanTicks) {
    if (!FixtureExists("fat/fat16.img.xz")) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
    const auto image = UnpackFixture("fat/fat16.img.xz");
    EngineUnderTest run;
    ScanInput input;
    input.m_strDiskSymlink = image->WidePath();
    input.m_nSectorCount = std::filesystem::file_size(image->Path()) / 512;
    ASSERT_TRUE(run.engine.Start(input));
    const IScanView& view = run.engine.GetView();
    ScanSearchService service;
    // Searches started and replaced while the scan runs and ticks take in its nodes a few at a time.
    while (run.engine.IsRunning()) {
        service.Start(&view, L"TXT", false, {});
        for (int i = 0; i < 20; ++i) run.engine.TickPreview(8);
    }
    run.TakeInEverything();

    // At the end, the hits are the visible nodes whose names hold the text.
    std::atomic<bool> finished{false};
    service.Start(&view, L"txt", false, [&] {
        if (!service.IsRunning()) finished = true;
    });
    while (!finished) std::this_thread::sleep_for(1ms);
    std::vector<ScanSearchHit> hits;
    service.CopyResults(hits);
    std::vector<std::string> lines;
    PartBrief part;
    ASSERT_TRUE(view.GetPartBrief(0, part));
    DescribeFolder(view, 0, part.rootId, "", 0, lines);
    const auto expected = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        std::string lower = line.substr(0, line.find(" kind="));
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        return lower.find("txt", lower.rfind('\\')) != std::string::npos;
    });
    EXPECT_GT(expected, 5);
    EXPECT_EQ(static_cast<long>(hits.size()), expected);
}

}  // namespace
