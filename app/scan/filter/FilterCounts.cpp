/*
 * Counts found files by type category, size band and modified date, in two separate ways.
 * FilterCollector hands out one predicate per slot for the engine to count nodes with, and
 * CollectedMenuCounts adds up those counts over the partitions, whatever filter is set.
 * FilterFacetCounter is instead fed node by node through Count and honours the filter state,
 * counting each group under the masks of the other groups. Folders are left out of both.
 */
#include "app/scan/filter/FilterCounts.h"

#include <array>
#include <ctime>
#include <limits>

#include "app/scan/FileCategories.h"
#include "belkor/RFileNode.h"
#include "belkor/ScanView.h"

namespace {

constexpr uint64_t kOneKiB = 1024, kOneMiB = kOneKiB * 1024, kOneGiB = kOneMiB * 1024;

bool IsFolderNode(const RFileNode& node) {
    const uint32_t kind = node.kind;
    return kind == kNodeFolder || kind == kNodeDeletedFolder;
}

// The range is half open, so neighbouring bands never share a file: exactly 1 MiB falls into the
// band from 1 MiB to 512 MiB, not into the one below.
bool IsFileSizeInRange(const RFileNode* node, uint64_t low, uint64_t high) {
    if (!node || IsFolderNode(*node)) return false;
    const uint64_t size = node->size;
    return low <= size && size < high;
}

// The category of a type id as the collectors read it: the engine asks all seven category collectors
// about every node on each tick, so the ids the type table knows (all below 256) are looked up once,
// here, rather than seven times per node.
FileCategory CollectedCategory(uint32_t typeId) {
    // Filled on the first call, and only once even if several threads arrive together. Ids from
    // 256 up bypass the table.
    static const std::array<FileCategory, 256> byType = [] {
        std::array<FileCategory, 256> table{};
        for (uint32_t id = 0; id < table.size(); ++id) table[id] = GetFileTypeCategory(int32_t(id));
        return table;
    }();
    return typeId < byType.size() ? byType[typeId] : GetFileTypeCategory(int32_t(typeId));
}

bool IsFileOfCategory(const RFileNode* node, FileCategory category) {
    return node && !IsFolderNode(*node) && CollectedCategory(node->typeId) == category;
}

bool IsRecentFile(const RFileNode* node, uint32_t days) {
    return node && !IsFolderNode(*node) && IsWithinLastDays(node->modified, days);
}

// A collector receives just the node and a user pointer, so the category is a template argument:
// each instantiation is a function of its own that kCollectors can point to.
template <FileCategory category>
int CollectCategory(const RFileNode* node, void*) {
    return IsFileOfCategory(node, category) ? 1 : 0;
}
template <uint64_t low, uint64_t high>
int CollectSize(const RFileNode* node, void*) {
    return IsFileSizeInRange(node, low, high) ? 1 : 0;
}
template <uint32_t days>
int CollectRecent(const RFileNode* node, void*) {
    return IsRecentFile(node, days) ? 1 : 0;
}
int CollectCustomDate(const RFileNode* node, void* user) {
    // `user` is the address of an atomic pointer, not of a rule, so another rule can be put in
    // place between two calls. The acquire load pairs with a release store, making the rule's
    // fields visible before they are read. With no rule nothing is counted.
    const auto* published = static_cast<const std::atomic<const FilterRule*>*>(user);
    const FilterRule* rule = published ? published->load(std::memory_order_acquire) : nullptr;
    return node && rule && !IsFolderNode(*node) && InCustomDateRange(rule->state, node->modified) ? 1 : 0;
}

// A size of all one bits is not a size and is not counted.
constexpr uint64_t kNoSize = std::numeric_limits<uint64_t>::max();

// The order is a contract with CollectedMenuCounts, which takes the leading slots as the
// categories and finds the others by their kCollectorSlot constants. A moved entry would put its
// count under another heading.
constexpr std::array<NodePredicate, kFilterCollectorCount> kCollectors = {
    &CollectCategory<kCategoryImage>,
    &CollectCategory<kCategoryDocument>,
    &CollectCategory<kCategoryVideo>,
    &CollectCategory<kCategoryAudio>,
    &CollectCategory<kCategoryArchive>,
    &CollectCategory<kCategoryEmail>,
    &CollectCategory<kCategoryOther>,
    &CollectSize<0, 512 * kOneKiB>,
    &CollectSize<512 * kOneKiB, kOneMiB>,
    &CollectSize<kOneMiB, 512 * kOneMiB>,
    &CollectSize<512 * kOneMiB, kOneGiB>,
    &CollectSize<kOneGiB, kNoSize>,
    &CollectRecent<7>,
    &CollectRecent<30>,
    &CollectCustomDate,
};

size_t BandIndex(uint32_t bandBit) {
    switch (bandBit) {
        case kFilterSizeBelow1M:
            return 0;
        case kFilterSize1MTo512M:
            return 1;
        case kFilterSize512MTo1G:
            return 2;
        // Takes whatever bit is not named above; index 3 is also where CollectedMenuCounts puts
        // the files from 1 GiB up.
        default:
            return 3;
    }
}

}  // namespace

NodePredicate FilterCollector(size_t slot) {
    return slot < kCollectors.size() ? kCollectors[slot] : nullptr;
}

FilterMenuCounts CollectedMenuCounts(const ScanEngine& engine,
                                     const std::array<uint32_t, kFilterCollectorCount>& ids) {
    const uint64_t parts = engine.GetView().GetPartCount();
    std::array<uint64_t, kFilterCollectorCount> totals{};
    // An id of 0 skips the slot and leaves its total at 0.
    for (size_t slot = 0; slot < ids.size(); ++slot)
        for (uint64_t part = 0; ids[slot] != 0 && part < parts; ++part)
            totals[slot] += engine.GetCollectedCount(ids[slot], part);

    FilterMenuCounts counts;
    for (size_t c = 0; c < counts.type.size(); ++c) counts.type[c] = totals[c];
    // Two collectors share this band: a file of 300 KiB and one of 700 KiB both end up in size[0].
    counts.size[0] = totals[kCollectorSlotBelow512K] + totals[kCollectorSlot512KTo1M];
    counts.size[1] = totals[kCollectorSlot1MTo512M];
    counts.size[2] = totals[kCollectorSlot512MTo1G];
    counts.size[3] = totals[kCollectorSlotFrom1G];
    // The bands do not overlap and leave out only kNoSize, so their sum is the number of files of
    // any date, without a collector for it.
    counts.dateAll = counts.size[0] + counts.size[1] + counts.size[2] + counts.size[3];
    counts.date7 = totals[kCollectorSlot7Days];
    counts.date30 = totals[kCollectorSlot30Days];
    counts.dateCustom = totals[kCollectorSlotCustomDate];
    return counts;
}

// One `now` serves the whole count, so the 7 and 30 day limits do not shift between the first node
// and the last.
FilterFacetCounter::FilterFacetCounter(const ScanFilterState& state, bool lostOnly, int64_t now)
    : m_state(state), m_bLostOnly(lostOnly), m_now(now) {}

void FilterFacetCounter::Count(const NodeBrief& node) {
    if (node.isFolder) return;
    const FileCategory category = GetFileTypeCategory(node.typeId);
    const uint32_t band = SizeBandBit(node.size);
    const bool in7 = IsWithinLastDays(node.modified, 7, m_now);
    const bool in30 = IsWithinLastDays(node.modified, 30, m_now);

    const uint32_t typeMask = m_state.m_nTypeMask, sizeMask = m_state.m_nSizeMask,
                   dateMask = m_state.m_nDateMask;
    const bool passLost = !m_bLostOnly || node.kind == kNodeDeletedFile;
    // A mask of 0 means the group sets no limit.
    const bool passType = typeMask == 0 || (typeMask & FileCategoryToFilterBit(category));
    const bool passSize = sizeMask == 0 || (sizeMask & (kFilterSizeCustom | band));
    const bool passDate = dateMask == 0 || (dateMask & (kFilterDateAll | kFilterDateCustom)) ||
                          ((dateMask & kFilterDate7) && in7) || ((dateMask & kFilterDate30) && in30);

    if (!passLost) return;
    // The type mask is left out on purpose here. With only images selected and no other limit, a
    // document still raises the document count, then stops at the passType test and adds nothing
    // to sizes or dates.
    if (passSize && passDate && category < m_counts.type.size()) ++m_counts.type[category];
    if (!passType) return;
    if (passDate) ++m_counts.size[BandIndex(band)];
    // The date mask plays no part here, and the date counts overlap: a file modified 3 days ago
    // raises dateAll, date7 and date30 alike.
    if (passSize) {
        ++m_counts.dateAll;
        if (in7) ++m_counts.date7;
        if (in30) ++m_counts.date30;
        if (InCustomDateRange(m_state, node.modified)) ++m_counts.dateCustom;
    }
}
