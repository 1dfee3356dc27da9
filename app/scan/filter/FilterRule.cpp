/*
 * Decides whether a found node passes the filter settings, and turns picked dates and typed sizes
 * into the bounds that decision compares against. MatchFilterRule takes the facets one after
 * another: ticked choices within a facet are alternatives, while lost-only, type, size and date
 * must each let the file through. Custom ranges join in only through the two Applies methods, so a
 * range still being edited has no effect. The converters at the end yield inclusive bounds for
 * ScanFilterState and saturate or return 0 where a value cannot be represented.
 */
#include "app/scan/filter/FilterRule.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "app/scan/FileCategories.h"
#include "app/ui/controls/MySDateTimePicker.h"
#include "belkor/RFileNode.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr int64_t kDaySeconds = 86400;

// Year, month and day of a picked date as DateToTime32 reads them.
std::tuple<int, int, int> DayOf(const SOUI::SYSTEMTIME& date) {
    // Clamped in one place so that the ordering in CustomDateRange and the conversion in
    // DateToTime32 agree on the day: 0/0/0 is 1 January 1900 for both.
    return {std::max<int>(date.wYear, 1900), std::max<int>(date.wMonth, 1), std::max<int>(date.wDay, 1)};
}

}  // namespace

bool FilterRule::CustomDateApplies() const {
    return (state.m_nDateMask & kFilterDateCustom) && state.m_bCustomDate && !dateEditing;
}

bool FilterRule::CustomSizeApplies() const {
    return (state.m_nSizeMask & kFilterSizeCustom) && state.m_bCustomSize && !sizeEditing;
}

bool FilterRule::NarrowsResults() const {
    // The masks are tested without their custom bit, which can be set while its range is pending:
    // a size mask of 16 with sizeEditing narrows nothing, 16 | 1 still narrows through the band.
    return state.m_nTypeMask != 0 || (state.m_nDateMask & ~kFilterDateCustom) != 0 || CustomDateApplies() ||
           (state.m_nSizeMask & ~kFilterSizeCustom) != 0 || CustomSizeApplies() || state.m_bLostOnly;
}

uint32_t FileCategoryToFilterBit(FileCategory category) {
    switch (category) {
        case kCategoryImage:
            return kFilterTypePicture;
        case kCategoryDocument:
            return kFilterTypeDocument;
        case kCategoryVideo:
            return kFilterTypeVideo;
        case kCategoryAudio:
            return kFilterTypeAudio;
        case kCategoryArchive:
            return kFilterTypeArchive;
        case kCategoryEmail:
            return kFilterTypeEmail;
        default:
            return kFilterTypeOther;
    }
}

uint32_t SizeBandBit(uint64_t size) {
    if (size < kMiB) return kFilterSizeBelow1M;
    if (size < 512 * kMiB) return kFilterSize1MTo512M;
    if (size < 1024 * kMiB) return kFilterSize512MTo1G;
    return kFilterSizeFrom1G;
}

bool IsWithinLastDays(uint32_t time, uint32_t days, int64_t now) {
    if (time == 0 || now <= 0) return false;
    const int64_t span = int64_t(days) * kDaySeconds;
    // The start is held at 0 when the span reaches back before 1970. With now = 1,000,000, 7 days
    // (604,800 s) start at 395,200, while 30 days (2,592,000 s) start at 0.
    return int64_t(time) >= (now > span ? now - span : 0);
}

bool IsWithinLastDays(uint32_t time, uint32_t days) {
    return IsWithinLastDays(time, days, std::time(nullptr));
}

bool InCustomDateRange(const ScanFilterState& state, uint32_t modified) {
    return state.m_bCustomDate && state.m_nDateFrom <= modified && modified <= state.m_nDateTo;
}

bool MatchFilterRule(const FilterRule& rule, const FilterNodeFields& node, int64_t now) {
    if (node.kind == kNodeFolder || node.kind == kNodeDeletedFolder) return true;
    const ScanFilterState& s = rule.state;
    if ((s.m_bLostOnly || rule.forceLostOnly) && node.kind != kNodeDeletedFile) return false;
    if (s.m_nTypeMask != 0 && !(s.m_nTypeMask & FileCategoryToFilterBit(GetFileTypeCategory(node.typeId))))
        return false;

    // A ticked custom size without a range in force leaves both values empty, and the size check
    // is skipped instead of rejecting every file. With mask 1 | 16 and a range of 5 to 10 MiB, a
    // file of 7 MiB passes by the range and one of 500 KiB by its band.
    const uint32_t bands = s.m_nSizeMask & ~kFilterSizeCustom;
    const bool customSize = rule.CustomSizeApplies();
    if (bands || customSize) {
        const bool inBand = (bands & SizeBandBit(node.size)) != 0;
        const bool inRange = customSize && s.m_nMinSize <= node.size && node.size <= s.m_nMaxSize;
        if (!inBand && !inRange) return false;
    }

    const uint32_t spans = s.m_nDateMask & ~kFilterDateCustom;
    const bool customDate = rule.CustomDateApplies();
    if (!spans && !customDate) return true;
    // A file without a modification time passes only through kFilterDateAll: IsWithinLastDays
    // rejects 0, and a committed range starts above 0.
    return (spans & kFilterDateAll) || ((spans & kFilterDate7) && IsWithinLastDays(node.modified, 7, now)) ||
           ((spans & kFilterDate30) && IsWithinLastDays(node.modified, 30, now)) ||
           (customDate && InCustomDateRange(s, node.modified));
}

uint32_t DateToTime32(const SOUI::SYSTEMTIME& date, bool endOfDay) {
    const auto [year, month, day] = DayOf(date);
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = endOfDay ? 23 : 0;
    tm.tm_min = endOfDay ? 59 : 0;
    tm.tm_sec = endOfDay ? 59 : 0;
    // Lets mktime work out whether daylight saving time holds on that day; a fixed 0 would move
    // summer bounds by an hour.
    tm.tm_isdst = -1;
    const time_t t = std::mktime(&tm);
    // Covers mktime's -1 for failure as well as days before 1970. CommitCustomDate takes 0 as "no
    // usable bound".
    return t <= 0 ? 0 : static_cast<uint32_t>(t);
}

void CustomDateRange(const SOUI::SYSTEMTIME& start, const SOUI::SYSTEMTIME& end, uint32_t& from,
                     uint32_t& to) {
    // The days are ordered before the day edges are applied: ordering the edges afterwards would run
    // the range from the earlier day's 23:59:59 to the later day's midnight, losing both days.
    const bool swapped = DayOf(end) < DayOf(start);
    from = DateToTime32(swapped ? end : start, false);
    to = DateToTime32(swapped ? start : end, true);
}

uint64_t SizeTextToBytes(const std::wstring& text, uint64_t unitBytes) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // The whole part saturates; the fraction keeps at most 9 digits (the edits hold 4 characters).
    uint64_t whole = 0, fraction = 0, scale = 1;
    bool inFraction = false;
    for (wchar_t c : text) {
        // Only the first separator starts the fraction; a second one ends the reading, so "1.5.2"
        // counts as 1.5.
        if (!inFraction && (c == L'.' || c == L',')) {
            inFraction = true;
            continue;
        }
        if (c < L'0' || c > L'9') break;
        const uint64_t digit = uint64_t(c - L'0');
        if (!inFraction)
            whole = whole > (kMax - digit) / 10 ? kMax : whole * 10 + digit;
        else if (scale < 1'000'000'000) {
            fraction = fraction * 10 + digit;
            scale *= 10;
        }
    }
    if (unitBytes != 0 && whole > kMax / unitBytes) return kMax;
    // "1,5" at 1,048,576 bytes per unit: whole 1, fraction 5, scale 10. The part is 5 * 104,857 +
    // 5 * 6 / 10 = 524,288, and the result 1,572,864.
    const uint64_t bytes = whole * unitBytes;
    // fraction / scale of a unit, without overflow: the unit is split into whole scales and the rest.
    const uint64_t part = fraction * (unitBytes / scale) + fraction * (unitBytes % scale) / scale;
    return bytes > kMax - part ? kMax : bytes + part;
}

void CustomSizeRange(bool hasMin, uint64_t minBytes, bool hasMax, uint64_t maxBytes, uint64_t& low,
                     uint64_t& high) {
    low = hasMin ? minBytes : 0;
    high = hasMax ? maxBytes : std::numeric_limits<uint64_t>::max();
    if (low > high) std::swap(low, high);
}
