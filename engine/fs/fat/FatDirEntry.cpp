#include "fs/fat/FatDirEntry.h"

#include <cstring>

#include "core/DiskReader.h"
#include "core/LittleEndian.h"
#include "encoding/TextCodec.h"
#include "fs/DirSectorTests.h"
#include "fs/TreeRules.h"
#include "fs/fat/FatShortName.h"
#include "fs/fat/FatVolume.h"

namespace belkor {

namespace {

constexpr uint32_t kEntrySize = 32;
constexpr uint8_t kDeletedMark = 0xE5;
constexpr uint8_t kLongNameAttr = 0x0F;
// A long name has at most 20 entries of 13 characters (255 characters and a terminator fit).
constexpr uint32_t kCharsPerLongEntry = 13;

bool ValidDate(uint16_t d) {
    if (d == 0) return true;
    const uint32_t month = (d >> 5) & 0x0F, day = d & 0x1F;
    return month >= 1 && month <= 12 && day != 0;
}

bool ValidTime(uint16_t t) {
    return (t >> 11) < 24 && ((t >> 5) & 0x3F) < 60 && (t & 0x1F) < 30;
}

bool IsLabel(uint8_t attr) {
    return attr == 0x08 || attr == 0x28;
}

bool HasExtension(const std::wstring& name) {
    const size_t dot = name.find(L'.');
    return dot != std::wstring::npos && dot + 1 < name.size();
}

// Copies the 13 UTF-16 units of a long-name entry into name slot `slot` of `units` (2 bytes each).
void PlaceLongNameEntry(const uint8_t* e, uint32_t slot, uint8_t* units) {
    uint8_t* out = units + slot * kCharsPerLongEntry * 2;
    std::memcpy(out, e + 1, 10);
    std::memcpy(out + 10, e + 14, 12);
    std::memcpy(out + 22, e + 28, 4);
}

// The name held by `count` name slots, up to its first NUL.
std::wstring LongNameFromUnits(const uint8_t* units, uint32_t count) {
    const size_t total = size_t(count) * kCharsPerLongEntry;
    size_t n = 0;
    while (n < total && (units[2 * n] | units[2 * n + 1]) != 0) ++n;
    return Utf16LeToWide(units, n);
}

}  // namespace

uint8_t FatShortNameChecksum(const uint8_t* entry) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

bool IsAcceptableFatEntry(const uint8_t* e) {
    if (!e) return false;
    if (!ValidDate(Le16(e + 16)) || !ValidDate(Le16(e + 18)) || !ValidDate(Le16(e + 24))) return false;
    if (!ValidTime(Le16(e + 14)) || !ValidTime(Le16(e + 22))) return false;
    if (e[0] == ' ') return false;
    for (int i = 0; i < 8; ++i) {
        const uint8_t b = e[i];
        if (i == 0 && b == kDeletedMark) continue;  // the deletion mark replaced the first byte
        if (i == 0 && b == 0x05) {
            ++i;  // stands for a first byte 0xE5, a double-byte lead: its second byte is exempt
            continue;
        }
        if (b > 0x7F && b != 0xFF) {
            ++i;  // the second byte of a double-byte character is not examined
            continue;
        }
        if (IsIllegalShortNameChar(b)) return false;
    }
    if (e[0] == kDeletedMark) return true;
    const uint32_t size = Le32(e + 28);
    if (size == 0) return true;
    if (e[11] & 0x10) return false;
    return ((uint32_t(Le16(e + 20)) << 16) | Le16(e + 26)) != 0;
}

bool FatParseDirEntries(const uint8_t* data, uint32_t byteCount, uint32_t directoryCluster, bool isFat32,
                        std::vector<FatDirEntry>& out, const UnreadSectors* gaps, uint32_t* cut) {
    if (!data || byteCount < kEntrySize) return false;
    const uint32_t count = byteCount / kEntrySize;
    uint8_t units[(kMaxLongNameEntries * kCharsPerLongEntry + 1) * 2];
    // Entries on sectors that could not be read: zeros, neither an end mark nor part of a run.
    auto inGap = [&](uint32_t k) {
        return gaps && k < count && gaps->BytesIn(uint64_t{k} * kEntrySize, kEntrySize);
    };
    auto countCut = [&] {
        if (cut && *cut != UINT32_MAX) ++*cut;
    };

    uint32_t i = 0;
    while (i < count) {
        const uint8_t* e = data + size_t(i) * kEntrySize;
        if (inGap(i)) {
            ++i;
            continue;
        }
        if (e[0] == 0) break;
        // A run that starts right after a gap may have lost its first entries there: the end of its name.
        const bool afterGap = i > 0 && inGap(i - 1);
        bool nameCut = false;
        if (IsLabel(e[11])) {
            ++i;
            continue;
        }

        uint32_t j = i;  // the short entry
        bool haveLong = false, deletedByLong = false;
        std::wstring longName;
        if (e[11] == kLongNameAttr && e[0] == kDeletedMark) {
            // A deleted run: every entry lost its order byte, so the run is the entries that share
            // the checksum byte, and the entry after them is its short entry.
            uint32_t k = 0;
            while (i + k < count) {
                const uint8_t* r = data + size_t(i + k) * kEntrySize;
                if (r[0] != kDeletedMark || r[11] != kLongNameAttr || r[13] != e[13]) break;
                ++k;
            }
            j = i + k;
            if (inGap(j)) {  // its short entry was lost: the file with it
                countCut();
                i = j;
                continue;
            }
            if (j >= count) break;  // the run (and every later start inside it) runs off the data
            const uint8_t* s = data + size_t(j) * kEntrySize;
            if (s[0] != kDeletedMark) {
                // A live entry took the slot after a stale run: the run names nothing.
                i = j;
                continue;
            }
            deletedByLong = true;
            if (k <= kMaxLongNameEntries) {
                for (uint32_t m = 0; m < k; ++m)
                    PlaceLongNameEntry(data + size_t(i + m) * kEntrySize, k - 1 - m, units);
                longName = LongNameFromUnits(units, k);
                haveLong = !longName.empty();
                nameCut = afterGap;
            }
            // A longer run is no name Windows could write: its short entry keeps its 8.3 name.
        } else if (e[11] == kLongNameAttr) {
            const uint32_t n = e[0] & 0x3F;
            // A gap inside the run, or on its short entry, took the file's entry with it.
            uint32_t m = 1;
            while (m < n && m <= kMaxLongNameEntries && i + m < count && !inGap(i + m)) {
                const uint8_t* r = data + size_t(i + m) * kEntrySize;
                if (r[11] != kLongNameAttr || r[13] != e[13] || (r[0] & 0x3FU) != n - m) break;
                ++m;
            }
            if (m <= kMaxLongNameEntries && inGap(i + m)) {
                if (e[0] & 0x40) countCut();
                i += m;
                continue;
            }
            bool ok = n >= 1 && n <= kMaxLongNameEntries && i + n < count;
            for (uint32_t m = 1; ok && m < n; ++m) {
                const uint8_t* r = data + size_t(i + m) * kEntrySize;
                ok = r[11] == kLongNameAttr && r[13] == e[13] && (r[0] & 0x3FU) == n - m;
            }
            if (ok) {
                const uint8_t* s = data + size_t(i + n) * kEntrySize;
                ok = s[11] != kLongNameAttr && s[0] != 0;
            }
            if (!ok) {
                ++i;
                continue;
            }
            j = i + n;
            for (uint32_t m = 0; m < n; ++m)
                PlaceLongNameEntry(data + size_t(i + m) * kEntrySize, n - 1 - m, units);
            if (FatShortNameChecksum(data + size_t(j) * kEntrySize) == e[13]) {
                longName = LongNameFromUnits(units, n);
                haveLong = !longName.empty();
                // The entry that ends a name carries the last-entry mark; without it the gap took the rest.
                nameCut = afterGap && (e[0] & 0x40) == 0;
            }
        }

        const uint8_t* s = data + size_t(j) * kEntrySize;
        if (s[0] == 0) break;  // the end mark right after a run
        i = j + 1;
        if (IsLabel(s[11])) continue;

        const bool shortDeleted = s[0] == kDeletedMark;
        std::wstring shortName = FatShortEntryName(s);
        // A folder's own "." and ".." are told by their short entries: a long name "." or ".." on any
        // other entry is kept as a name like any other (the host-name sanitiser makes it safe).
        if (shortName == L"." || shortName == L"..") continue;
        FatDirEntry entry;
        if (haveLong && nameCut) {
            entry.name = CutEntryName(longName);
            entry.deleted = (deletedByLong || shortDeleted) ? 1 : 0;
        } else if (haveLong && !(!HasExtension(longName) && HasExtension(shortName))) {
            entry.name = std::move(longName);
            entry.deleted = (deletedByLong || shortDeleted) ? 1 : 0;
        } else {
            entry.name = std::move(shortName);
            entry.deleted = shortDeleted ? 1 : 0;
            entry.shortName = true;
        }
        if (entry.name.empty()) continue;
        if (!IsAcceptableFatEntry(s)) continue;
        if (haveLong && nameCut) countCut();

        const uint32_t high = Le16(s + 20), low = Le16(s + 26);
        entry.firstCluster = isFat32 ? ((high << 16) | low) & 0x0FFFFFFF : low;
        entry.directoryCluster = directoryCluster;
        entry.fileSize = Le32(s + 28);
        entry.attributes = s[11];
        entry.creationTime = FatTimeToUnix(Le16(s + 16), Le16(s + 14));
        entry.writeTime = FatTimeToUnix(Le16(s + 24), Le16(s + 22));
        out.push_back(std::move(entry));
    }
    return true;
}

}  // namespace belkor
