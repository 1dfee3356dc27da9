#pragma once
// The numbers beside the filter menus' items. During a scan they are the totals of 14 collectors that
// the engine counts on its tick thread (seven file categories, five size bands, two recent spans);
// over search results they are counted here, facet by facet: each menu's numbers honour the other
// menus' settings but not its own.

#include <array>
#include <atomic>
#include <cstdint>

#include "app/scan/filter/FilterRule.h"
#include "belkor/ScanEngine.h"

struct NodeBrief;

constexpr size_t kFilterCollectorCount = 15;
// Collector slots: categories 0 to 6, then the size bands, then the two spans, then the custom date
// range.
constexpr size_t kCollectorSlotBelow512K = 7;
constexpr size_t kCollectorSlot512KTo1M = 8;
constexpr size_t kCollectorSlot1MTo512M = 9;
constexpr size_t kCollectorSlot512MTo1G = 10;
constexpr size_t kCollectorSlotFrom1G = 11;
constexpr size_t kCollectorSlot7Days = 12;
constexpr size_t kCollectorSlot30Days = 13;
constexpr size_t kCollectorSlotCustomDate = 14;

// The counting predicate of a slot (null past the last); each counts non-folder nodes only. The
// custom date range's reads the range from its user value, a `const std::atomic<const FilterRule*>`
// that holds the filter's published settings, and counts nothing without one.
NodePredicate FilterCollector(size_t slot);

// What the three menus show.
struct FilterMenuCounts {
    std::array<uint64_t, 7> type{};  // by FileCategory
    std::array<uint64_t, 4> size{};  // by size band: below 1 MiB, to 512 MiB, to 1 GiB, above
    uint64_t dateAll = 0, date7 = 0, date30 = 0, dateCustom = 0;

    bool operator==(const FilterMenuCounts&) const = default;
};

// The collectors' totals over every partition of the engine's last published tick; slots whose id is
// 0 count nothing.
FilterMenuCounts CollectedMenuCounts(const ScanEngine& engine,
                                     const std::array<uint32_t, kFilterCollectorCount>& ids);

// Facet counts over a set of nodes. Custom ranges are not applied to the other facets' counts: a
// ticked custom range lets every size or date through its facet. The custom date item counts the
// files of the committed range.
class FilterFacetCounter {
public:
    FilterFacetCounter(const ScanFilterState& state, bool lostOnly, int64_t now);
    void Count(const NodeBrief& node);
    const FilterMenuCounts& Counts() const { return m_counts; }

private:
    const ScanFilterState m_state;
    const bool m_bLostOnly;
    const int64_t m_now;
    FilterMenuCounts m_counts;
};
