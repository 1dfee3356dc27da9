#pragma once
// The filter bar's settings as values, and the one decision whether a found node passes them. The
// engine asks that question on the scan page's tick thread while the user changes the settings on the
// UI thread, so the page hands the matcher an immutable FilterRule that it publishes anew on every
// change; nothing here holds or shares state.

#include <cstdint>
#include <ctime>
#include <string>

#include "belkor/FileTypes.h"

namespace SOUI {
struct SYSTEMTIME;
}

// Type bits of the type menu, by FileCategory of the file's type.
enum : uint32_t {
    kFilterTypePicture = 1,
    kFilterTypeVideo = 2,
    kFilterTypeDocument = 4,
    kFilterTypeAudio = 8,
    kFilterTypeArchive = 16,
    kFilterTypeEmail = 32,
    kFilterTypeOther = 64,
};
// Date bits: everything, the last 7 days, the last 30 days, the custom range.
enum : uint32_t { kFilterDateAll = 1, kFilterDate7 = 2, kFilterDate30 = 4, kFilterDateCustom = 8 };
// Size bits: the four bands below, and the custom range.
enum : uint32_t {
    kFilterSizeBelow1M = 1,
    kFilterSize1MTo512M = 2,
    kFilterSize512MTo1G = 4,
    kFilterSizeFrom1G = 8,
    kFilterSizeCustom = 16,
};

// What the user chose; all zero is no filter.
struct ScanFilterState {
    uint32_t m_nTypeMask = 0;
    uint32_t m_nDateMask = 0;
    uint32_t m_nSizeMask = 0;
    bool m_bLostOnly = false;    // deleted files only
    bool m_bCustomDate = false;  // a committed custom date range (both bounds non-zero)
    bool m_bCustomSize = false;  // a committed custom size range (a size edit held text)
    uint32_t m_nDateFrom = 0;    // custom date range, Unix seconds, both ends inclusive
    uint32_t m_nDateTo = 0;
    uint64_t m_nMinSize = 0;  // custom size range, bytes, both ends inclusive
    uint64_t m_nMaxSize = 0;

    bool operator==(const ScanFilterState&) const = default;
};

// The settings with the page's flags that decide how they apply: lost-only imposed by the scan mode,
// and custom ranges still being edited (not applied until their menu is committed).
struct FilterRule {
    ScanFilterState state;
    bool forceLostOnly = false;
    bool dateEditing = false;
    bool sizeEditing = false;

    bool operator==(const FilterRule&) const = default;
    // The custom ranges in force: set in the mask, committed and not being edited.
    bool CustomDateApplies() const;
    bool CustomSizeApplies() const;
    // Something narrows the results, forced lost-only not counted.
    bool NarrowsResults() const;
};

// The type bit of a category; "other" for anything outside 0 to 5.
uint32_t FileCategoryToFilterBit(FileCategory category);
// The size band bit of a file size (1 below 1 MiB, 2 below 512 MiB, 4 below 1 GiB, else 8).
uint32_t SizeBandBit(uint64_t size);
// A time within the last `days` days of `now` (Unix seconds); 0 times never are, future times are.
bool IsWithinLastDays(uint32_t time, uint32_t days, int64_t now);
bool IsWithinLastDays(uint32_t time, uint32_t days);

// A modification time inside the committed custom date range (none committed: false).
bool InCustomDateRange(const ScanFilterState& state, uint32_t modified);

// One node's fields as the matcher reads them.
struct FilterNodeFields {
    uint32_t kind = 0;  // RFileNodeKind
    uint32_t typeId = 0;
    uint64_t size = 0;
    uint32_t modified = 0;  // Unix seconds, 0 = none
};
// Folders always pass; files pass lost-only, the type, size and date settings in that order.
bool MatchFilterRule(const FilterRule& rule, const FilterNodeFields& node, int64_t now);

// Midnight (or 23:59:59 with endOfDay) of the date's day in local time, as Unix seconds; 0 when the C
// library cannot convert it. Years up to 1900 count as 1900, month 0 and day 0 as the first.
uint32_t DateToTime32(const SOUI::SYSTEMTIME& date, bool endOfDay);
// The custom date range of two picked days: whichever day is earlier starts the range at its midnight,
// the later one ends it at 23:59:59, so both days are always inside.
void CustomDateRange(const SOUI::SYSTEMTIME& start, const SOUI::SYSTEMTIME& end, uint32_t& from,
                     uint32_t& to);
// The bytes a size edit's text stands for in its unit (bytes per unit): a decimal number, its fraction
// after a point or a comma ("0.4", "1,5"); reading stops at anything else. Bytes are rounded down and
// the product stops at the largest size.
uint64_t SizeTextToBytes(const std::wstring& text, uint64_t unitBytes);
// The custom size range of the two size edits' values (bytes); an empty edit is no bound on its side:
// an empty minimum is 0, an empty maximum has no upper limit. Filled bounds are ordered.
void CustomSizeRange(bool hasMin, uint64_t minBytes, bool hasMax, uint64_t maxBytes, uint64_t& low,
                     uint64_t& high);
