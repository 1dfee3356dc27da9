// The filter settings' node test, the custom ranges and the menu counts as values, without windows.
// Local time is UTC here (TZ set before anything reads it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "app/scan/FileCategories.h"
#include "app/scan/filter/FilterCounts.h"
#include "app/scan/filter/FilterRule.h"
#include "app/ui/controls/MySDateTimePicker.h"
#include "belkor/RFileNode.h"
#include "belkor/ScanView.h"

namespace {

// Checks the filter rule as plain values: which nodes a rule lets through, how custom date and
// size input becomes bounds, and what each menu counts. Most tests walk a table of cases through
// one function, and small builders make the days and nodes. Time comes in as the fixed kNow
// wherever the tested function takes it, while the collectors, which get no time argument, are
// tested against the real clock. The last test runs the settings page itself, with one thread
// testing a node while another changes the settings, so only there does the order of stop, join
// and final checks matter.
constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;
constexpr int64_t kNow = 1'700'000'000, kDay = 86400;

class FilterRuleTest : public ::testing::Test {
protected:
    // Runs once, before the suite's first test. The 1 overwrites a TZ already set in the
    // environment, and tzset makes the C library read it. The date cases expect UTC midnights, so
    // in a zone one hour ahead the start of 2024-03-01 would come out 3600 seconds lower.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// A file type of each category, found in the program's type table.
uint32_t TypeOf(FileCategory category) {
    // The search starts at 1 so that 0 can mean "none found", and it returns the lowest matching
    // id.
    for (uint32_t id = 1; id < 4096; ++id)
        if (GetFileTypeCategory(static_cast<int32_t>(id)) == category) return id;
    return 0;
}

// Takes plain ints and checks nothing, so cases can also pass day 0 or month 0.
SOUI::SYSTEMTIME Day(int y, int m, int d) {
    SOUI::SYSTEMTIME t;
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(m);
    t.wDay = static_cast<uint16_t>(d);
    return t;
}

TEST_F(FilterRuleTest, MatchNodeTable) {
    const uint32_t picture = TypeOf(kCategoryImage), video = TypeOf(kCategoryVideo);
    ASSERT_NE(picture, 0u);
    ASSERT_NE(video, 0u);
    FilterRule everything;
    // Type, date, size and lost-only, in that order. The folder rows use a picture of 1 byte
    // without a time, which would fail the type, date and size settings if folders were tested at
    // all.
    everything.state = {kFilterTypeVideo, kFilterDate7, kFilterSizeFrom1G, true};
    everything.forceLostOnly = true;
    FilterRule forced;
    // Set outside the state: this flag is separate from the user's own m_bLostOnly.
    forced.forceLostOnly = true;
    FilterRule pictures;
    pictures.state.m_nTypeMask = kFilterTypePicture;
    FilterRule band2;
    band2.state.m_nSizeMask = kFilterSize1MTo512M;
    FilterRule band4;
    band4.state.m_nSizeMask = kFilterSizeFrom1G;
    FilterRule custom;  // 10 to 20 bytes, committed
    custom.state.m_nSizeMask = kFilterSizeCustom;
    custom.state.m_bCustomSize = true;
    custom.state.m_nMinSize = 10;
    custom.state.m_nMaxSize = 20;
    // A copy that differs only in the editing flag, so the 5000-byte row passes because of that
    // flag alone: the committed 10 to 20 would drop it.
    FilterRule customEditing = custom;
    customEditing.sizeEditing = true;
    FilterRule editingWithBand = customEditing;
    // Editing suspends only the custom range. Below 1 MiB stays ticked, so a file of exactly 1 MiB
    // fails it and no custom range lets it in.
    editingWithBand.state.m_nSizeMask |= kFilterSizeBelow1M;
    FilterRule allAnd7;
    // The "all" bit wins over a narrower tick beside it: time 5 is decades before kNow and still
    // passes.
    allAnd7.state.m_nDateMask = kFilterDateAll | kFilterDate7;
    FilterRule last7;
    last7.state.m_nDateMask = kFilterDate7;
    FilterRule dates;  // a committed custom range
    dates.state.m_nDateMask = kFilterDateCustom;
    dates.state.m_bCustomDate = true;
    dates.state.m_nDateFrom = 1000;
    dates.state.m_nDateTo = 2000;
    FilterRule datesEditing = dates;
    datesEditing.dateEditing = true;

    const struct {
        const char* what;
        // A reference, not a copy: the rules above must stay alive as long as the table, so no
        // temporary may be named here.
        const FilterRule& rule;
        FilterNodeFields node;
        bool passes;
    } cases[] = {
        {"a folder passes every filter", everything, {kNodeFolder, picture, 1, 0}, true},
        {"a deleted folder too", everything, {kNodeDeletedFolder, picture, 1, 0}, true},
        {"forced lost-only drops a live file", forced, {kNodeFile, picture, 1, 1}, false},
        {"forced lost-only keeps a deleted file", forced, {kNodeDeletedFile, picture, 1, 1}, true},
        {"type: a picture", pictures, {kNodeFile, picture, 1, 1}, true},
        {"type: a video", pictures, {kNodeFile, video, 1, 1}, false},
        {"1 MiB - 1 is below 1 MiB", band2, {kNodeFile, picture, kMiB - 1, 1}, false},
        {"1 MiB is in 1MB~512MB", band2, {kNodeFile, picture, kMiB, 1}, true},
        {"1 GiB - 1 is not above 1 GiB", band4, {kNodeFile, picture, kGiB - 1, 1}, false},
        {"1 GiB is above 1 GiB", band4, {kNodeFile, picture, kGiB, 1}, true},
        {"custom size: lower end", custom, {kNodeFile, picture, 10, 1}, true},
        {"custom size: upper end", custom, {kNodeFile, picture, 20, 1}, true},
        {"custom size: above", custom, {kNodeFile, picture, 21, 1}, false},
        {"custom size being edited applies nothing", customEditing, {kNodeFile, picture, 5000, 1}, true},
        {"being edited, a ticked band still holds", editingWithBand, {kNodeFile, picture, kMiB, 1}, false},
        {"all with 7 days passes an old file", allAnd7, {kNodeFile, picture, 1, 5}, true},
        {"7 days: 6 days old", last7, {kNodeFile, picture, 1, uint32_t(kNow - 6 * kDay)}, true},
        {"7 days: 8 days old", last7, {kNodeFile, picture, 1, uint32_t(kNow - 8 * kDay)}, false},
        {"7 days: no time is never recent", last7, {kNodeFile, picture, 1, 0}, false},
        {"7 days: a future time passes", last7, {kNodeFile, picture, 1, uint32_t(kNow + kDay)}, true},
        {"custom date: lower end", dates, {kNodeFile, picture, 1, 1000}, true},
        {"custom date: upper end", dates, {kNodeFile, picture, 1, 2000}, true},
        {"custom date: after", dates, {kNodeFile, picture, 1, 2001}, false},
        {"custom date being edited applies nothing", datesEditing, {kNodeFile, picture, 1, 5}, true},
    };
    // The 7-day rows keep a full day from the limit: 6 days back is 1,699,481,600 and 8 days back
    // 1,699,308,800, either side of 1,699,395,200.
    for (const auto& c : cases) EXPECT_EQ(MatchFilterRule(c.rule, c.node, kNow), c.passes) << c.what;
}

// The range runs from the first second of the earlier day to the last second of the later one.
// March 1 to 3 gives 1709251200 to 1709251200 + 259200 - 1 = 1709510399, in either order.
TEST_F(FilterRuleTest, CustomDateRangeKeepsBothDaysWhicheverComesFirst) {
    // Must stay a compile-time constant: the sums with kDay are 64-bit, and braces accept them
    // into uint32_t only because the compiler sees that they fit.
    const uint32_t march1 = 1709251200;  // 2024-03-01 00:00:00 UTC
    const struct {
        SOUI::SYSTEMTIME start, end;
        uint32_t from, to;
    } cases[] = {
        {Day(2024, 3, 1), Day(2024, 3, 1), march1, march1 + kDay - 1},
        {Day(2024, 3, 1), Day(2024, 3, 3), march1, march1 + 3 * kDay - 1},
        // The start day after the end day: the days are exchanged before their edges are applied.
        {Day(2024, 3, 3), Day(2024, 3, 1), march1, march1 + 3 * kDay - 1},
        // Day 0 and month 0 count as the first.
        {Day(2024, 3, 0), Day(2024, 0, 1), 1704067200, march1 + kDay - 1},
        // Before 1970 the C library gives no time: the range stays uncommitted.
        {Day(1900, 1, 1), Day(2024, 3, 1), 0, march1 + kDay - 1},
    };
    for (const auto& c : cases) {
        // Start at 1, not 0, so that the row expecting 0 proves the function wrote it.
        uint32_t from = 1, to = 1;
        CustomDateRange(c.start, c.end, from, to);
        EXPECT_EQ(from, c.from) << c.start.wDay << "." << c.start.wMonth;
        EXPECT_EQ(to, c.to) << c.end.wDay << "." << c.end.wMonth;
    }
}

// A missing minimum becomes 0 and a missing maximum the largest value, while a maximum given as 0
// is a real bound, so the last row is 0 to 0 and not open. Bounds in the wrong order are
// exchanged: 7 MiB and 2 MiB become 2 to 7 MiB.
TEST_F(FilterRuleTest, CustomSizeRangeLeavesAnEmptyMaximumOpen) {
    constexpr uint64_t kOpen = std::numeric_limits<uint64_t>::max();
    const struct {
        bool hasMin;
        uint64_t min;
        bool hasMax;
        uint64_t max;
        uint64_t low, high;
    } cases[] = {
        {true, 5 * kMiB, false, 0, 5 * kMiB, kOpen},
        {false, 0, true, 5 * kGiB, 0, 5 * kGiB},
        {true, 7 * kMiB, true, 2 * kMiB, 2 * kMiB, 7 * kMiB},
        {true, 0, true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        uint64_t low = 1, high = 1;
        CustomSizeRange(c.hasMin, c.min, c.hasMax, c.max, low, high);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }
}

// A bound typed in the size edits, in bytes of its unit: a decimal fraction counts in any unit.
TEST_F(FilterRuleTest, SizeEditTextInItsUnit) {
    // 0.4 MiB is 419430.4 bytes, and 0.0001 KiB is about 0.1 byte, which rounds down to 0. 9999
    // TiB still fits in 64 bits, but 99999999999 TiB is about 1.1e23 and is held at the largest
    // value instead of wrapping round.
    constexpr uint64_t kKiB = 1024, kTiB = 1ull << 40;
    const struct {
        const wchar_t* text;
        uint64_t unit;
        uint64_t bytes;
    } cases[] = {
        {L"100", kKiB, 100 * kKiB},
        {L"0.4", kMiB, 419430},  // 0.4 MiB, rounded down
        {L"1,5", kGiB, kGiB + kGiB / 2},
        {L".5", kMiB, kMiB / 2},
        {L"7.", kMiB, 7 * kMiB},
        {L"12a5", kKiB, 12 * kKiB},  // reading stops at a letter
        {L"", kMiB, 0},
        {L"0.0001", kKiB, 0},
        {L"9999", kTiB, 9999 * kTiB},
        {L"99999999999", kTiB, std::numeric_limits<uint64_t>::max()},
    };
    // The text is narrowed character by character for the failure message, which works because the
    // cases are plain ASCII.
    for (const auto& c : cases)
        EXPECT_EQ(SizeTextToBytes(c.text, c.unit), c.bytes) << std::string(c.text, c.text + wcslen(c.text));
}

// One rule is changed step by step, so each expectation depends on the lines before it.
TEST_F(FilterRuleTest, NarrowsResultsIgnoresUncommittedRangesAndForcedLostOnly) {
    FilterRule rule;
    rule.forceLostOnly = true;
    EXPECT_FALSE(rule.NarrowsResults());
    rule.state.m_nSizeMask = kFilterSizeCustom;  // ticked, never committed
    rule.state.m_nDateMask = kFilterDateCustom;
    EXPECT_FALSE(rule.NarrowsResults());
    rule.state.m_bCustomSize = true;
    EXPECT_TRUE(rule.NarrowsResults());
    // Editing takes the size range out again, and the date tick has no committed range behind it,
    // so nothing narrows until the user's own lost-only is set.
    rule.sizeEditing = true;
    EXPECT_FALSE(rule.NarrowsResults());
    rule.state.m_bLostOnly = true;
    EXPECT_TRUE(rule.NarrowsResults());
}

RFileNode Node(uint32_t kind, uint32_t type, uint64_t size, uint32_t modified) {
    RFileNode n;
    n.kind = kind;
    n.typeId = type;
    n.size = size;
    n.modified = modified;
    return n;
}

TEST_F(FilterRuleTest, CollectorsTable) {
    const uint32_t picture = TypeOf(kCategoryImage);
    // The real clock, as the collectors take no time argument. The 20-day row lies ten days or
    // more from both the 7 and the 30 day limits, so a slow run cannot tip it over.
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    const struct {
        const char* what;
        RFileNode node;
        // The complete list: a slot not named here must return 0 for the node. The size rows use
        // time 0 to stay out of the date slots.
        std::vector<size_t> counting;  // the slots that count it
    } cases[] = {
        {"a folder counts nowhere", Node(kNodeFolder, picture, 1, now), {}},
        {"512 KiB - 1", Node(kNodeFile, picture, 512 * 1024 - 1, 0), {0, kCollectorSlotBelow512K}},
        {"512 KiB", Node(kNodeFile, picture, 512 * 1024, 0), {0, kCollectorSlot512KTo1M}},
        {"1 MiB - 1", Node(kNodeFile, picture, kMiB - 1, 0), {0, kCollectorSlot512KTo1M}},
        {"1 MiB", Node(kNodeFile, picture, kMiB, 0), {0, kCollectorSlot1MTo512M}},
        {"1 GiB", Node(kNodeDeletedFile, picture, kGiB, 0), {0, kCollectorSlotFrom1G}},
        {"all one bits is no size", Node(kNodeFile, picture, ~0ull, 0), {0}},
        {"modified now", Node(kNodeFile, picture, 1, now), {0, kCollectorSlotBelow512K, 12, 13}},
        {"modified 20 days ago",
         Node(kNodeFile, picture, 1, now - 20 * kDay),
         {0, kCollectorSlotBelow512K, 13}},
    };
    for (const auto& c : cases) {
        for (size_t slot = 0; slot < kFilterCollectorCount; ++slot) {
            const bool counted = std::find(c.counting.begin(), c.counting.end(), slot) != c.counting.end();
            // The context is null here, so a collector has to cope without a published rule.
            EXPECT_EQ(FilterCollector(slot)(&c.node, nullptr), counted ? 1 : 0)
                << c.what << ", slot " << slot;
        }
    }
    // One past the last slot gives a null pointer, not a collector, so callers must stay below the
    // count.
    EXPECT_EQ(FilterCollector(kFilterCollectorCount), nullptr);
    for (size_t slot = 0; slot < kFilterCollectorCount; ++slot)
        EXPECT_EQ(FilterCollector(slot)(nullptr, nullptr), 0);
}

// The custom date range's collector counts the files of the range the filter published last.
TEST_F(FilterRuleTest, CustomDateCollectorCountsTheCommittedRange) {
    const uint32_t picture = TypeOf(kCategoryImage);
    FilterRule committed;
    committed.state.m_nDateMask = kFilterDateCustom;
    committed.state.m_bCustomDate = true;
    committed.state.m_nDateFrom = 1000;
    committed.state.m_nDateTo = 2000;
    // Still holds 1000 to 2000, so the row at 1500 shows that the committed flag decides, not the
    // bounds.
    FilterRule unticked = committed;  // the range was taken away: nothing counts
    unticked.state.m_bCustomDate = false;
    const NodePredicate collect = FilterCollector(kCollectorSlotCustomDate);
    // The collector gets the address of this atomic, not of a rule, so storing another pointer
    // changes what the next call sees. Only the pointer is stored, so the rules must outlive the
    // calls.
    std::atomic<const FilterRule*> published{&committed};
    const struct {
        const char* what;
        RFileNode node;
        const FilterRule* rule;
        int counted;
    } cases[] = {
        {"first second", Node(kNodeFile, picture, 1, 1000), &committed, 1},
        {"last second", Node(kNodeDeletedFile, picture, 1, 2000), &committed, 1},
        {"after", Node(kNodeFile, picture, 1, 2001), &committed, 0},
        {"before", Node(kNodeFile, picture, 1, 999), &committed, 0},
        {"a folder", Node(kNodeFolder, picture, 1, 1500), &committed, 0},
        {"no range", Node(kNodeFile, picture, 1, 1500), &unticked, 0},
        {"nothing published", Node(kNodeFile, picture, 1, 1500), nullptr, 0},
    };
    for (const auto& c : cases) {
        published = c.rule;
        EXPECT_EQ(collect(&c.node, &published), c.counted) << c.what;
    }
    published = &committed;
    EXPECT_EQ(collect(nullptr, &published), 0);
}

TEST_F(FilterRuleTest, CollectedCountsBeforeAnyScanAreZero) {
    ScanEngine engine;
    std::array<uint32_t, kFilterCollectorCount> ids{};
    // Each id is kept at its collector's slot, the order in which the menu counts are read back.
    for (size_t slot = 0; slot < ids.size(); ++slot) ids[slot] = engine.AddCollector(FilterCollector(slot), nullptr);
    EXPECT_EQ(CollectedMenuCounts(engine, ids), FilterMenuCounts{});
}

NodeBrief Brief(uint32_t kind, uint32_t type, uint64_t size, uint32_t modified) {
    NodeBrief b;
    b.kind = kind;
    b.typeId = type;
    b.size = size;
    b.modified = modified;
    // Derived from the kind, so the two fields can't disagree.
    b.isFolder = kind == kNodeFolder || kind == kNodeDeletedFolder;
    return b;
}

// Each menu counts under the other menus' settings, not its own.
TEST_F(FilterRuleTest, FacetCounts) {
    const uint32_t picture = TypeOf(kCategoryImage), document = TypeOf(kCategoryDocument);
    const uint32_t recent = uint32_t(kNow - kDay), old = uint32_t(kNow - 100 * kDay);
    // The baseline for every case: two pictures and two documents, two files under 1 MiB and two
    // from 1 MiB up. Two were modified a day ago; the one 100 days old and the one without a time
    // fall outside both 7 and 30 days.
    const std::vector<NodeBrief> nodes = {
        Brief(kNodeFile, picture, 10, recent),    Brief(kNodeDeletedFile, picture, 2 * kMiB, old),
        Brief(kNodeFile, document, kMiB, recent), Brief(kNodeDeletedFile, document, 10, 0),
        Brief(kNodeFolder, picture, 10, recent),  // folders never count
    };
    // A new counter for each case, because counts add up over the nodes.
    auto count = [&](const ScanFilterState& state, bool lost) {
        FilterFacetCounter counter(state, lost, kNow);
        for (const NodeBrief& n : nodes) counter.Count(n);
        return counter.Counts();
    };
    auto counts = [](std::array<uint64_t, 7> type, std::array<uint64_t, 4> size, uint64_t all, uint64_t d7,
                     uint64_t d30) {
        // The custom date count is not among the arguments and keeps its default; cases that need
        // it set it by name.
        return FilterMenuCounts{type, size, all, d7, d30};
    };

    EXPECT_EQ(count({}, false), counts({2, 2, 0, 0, 0, 0, 0}, {2, 2, 0, 0}, 4, 2, 2));
    // Pictures ticked: the type menu still counts every category, the others pictures only.
    EXPECT_EQ(count({kFilterTypePicture}, false), counts({2, 2, 0, 0, 0, 0, 0}, {1, 1, 0, 0}, 2, 1, 1));
    // Lost-only: deleted files in every menu.
    EXPECT_EQ(count({}, true), counts({1, 1, 0, 0, 0, 0, 0}, {1, 1, 0, 0}, 2, 0, 0));
    // Only a custom size: every size passes the size facet.
    ScanFilterState customSize;
    customSize.m_nSizeMask = kFilterSizeCustom;
    EXPECT_EQ(count(customSize, false), counts({2, 2, 0, 0, 0, 0, 0}, {2, 2, 0, 0}, 4, 2, 2));
    // Last 7 days: types and sizes of the recent files; the date menu itself unchanged.
    ScanFilterState week;
    week.m_nDateMask = kFilterDate7;
    EXPECT_EQ(count(week, false), counts({1, 1, 0, 0, 0, 0, 0}, {1, 1, 0, 0}, 4, 2, 2));
    // A committed custom date range: its item counts the files in it, under the other settings.
    ScanFilterState range;
    range.m_nDateMask = kFilterDateCustom;
    range.m_bCustomDate = true;
    // Both ends are inclusive, so a range of one second still holds the two recent files.
    range.m_nDateFrom = recent;
    range.m_nDateTo = recent;
    FilterMenuCounts inRange = counts({2, 2, 0, 0, 0, 0, 0}, {2, 2, 0, 0}, 4, 2, 2);
    // Types and sizes are expected to stay at {2, 2}, unlike under the 7-day tick, where they fall
    // to {1, 1}.
    inRange.dateCustom = 2;
    EXPECT_EQ(count(range, false), inRange);
    range.m_nTypeMask = kFilterTypeDocument;
    // Documents only: 1 MiB and recent, and 10 bytes without a time. So each size band has one,
    // "all" has two and every dated item one, while the type counts ignore their own tick.
    inRange.size = {1, 1, 0, 0};
    inRange.dateAll = 2;
    inRange.date7 = inRange.date30 = inRange.dateCustom = 1;
    EXPECT_EQ(count(range, false), inRange);
}

}  // namespace

// The engine's tick thread tests nodes while the UI thread changes the settings: the test reads only
// the published copy (under the thread sanitizer).
#include <atomic>
#include <thread>

#include "app/scan/filter/ScanFilterSettingPage.h"

namespace {

TEST(FilterPublishTest, MatchNodeOnAnotherThreadWhileSettingsChange) {
    ScanFilterSettingPage page;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> passed{0};
    // The node is local to the thread, so the page's settings are what the two threads contend
    // for. How many calls pass depends on timing, so the number is not checked.
    std::thread ticker([&] {
        RFileNode live;
        live.kind = kNodeFile;
        while (!stop.load())
            if (ScanFilterSettingPage::NodeFilterProc(&live, static_cast<IScanFilterBar*>(&page))) ++passed;
    });
    for (int i = 0; i < 2000; ++i) {
        page.SetLostOnlyForced(i % 2 == 0);
        page.ShowOnlyCategory(static_cast<FileCategory>(i % 7));
        page.ResetAll();
    }
    // Must come before the join, or the ticker never leaves its loop. The join in turn has to
    // finish before the page goes out of scope.
    stop = true;
    ticker.join();
    // The loop's last round, i = 1999, switched forcing off, so it is set again to give the final
    // check a known state: a file that isn't deleted must be dropped.
    page.SetLostOnlyForced(true);
    RFileNode live;
    live.kind = kNodeFile;
    EXPECT_FALSE(page.MatchNode(live));
    EXPECT_EQ(ScanFilterSettingPage::NodeFilterProc(nullptr, &page), 0);
}

}  // namespace
