#include "fs/DirSectorTests.h"

#include <ctime>
#include <limits>

#include "core/LittleEndian.h"
#include "core/SectorSize.h"

namespace belkor {

namespace {

constexpr uint32_t kEntrySize = 32;
constexpr uint32_t kEntriesPerSector = kSectorBytes / kEntrySize;

// FAT entry fields.
constexpr uint32_t kAttrOffset = 11;
constexpr uint32_t kChecksumOffset = 13;  // long-name checksum; creation tenths of a short entry
constexpr uint8_t kDeletedMark = 0xE5;
constexpr uint8_t kKanjiLeadMark = 0x05;  // a first name byte 0xE5 of a live entry is stored as 0x05
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrReserved = 0x40;
constexpr uint8_t kAttrLongName = 0x0F;

constexpr uint32_t kFat32ClusterMask = 0x0FFFFFFF;
constexpr uint32_t kFat32LastDataCluster = 0x0FFFFFEF;

// The i-th value of a table sector, read as little-endian bytes so that callers may hand over a
// sector buffer at any alignment.
uint32_t TableValue(const uint32_t* values, uint32_t i) {
    return Le32(reinterpret_cast<const uint8_t*>(values) + size_t(i) * 4);
}

bool IsLabelAttr(uint8_t attr) {
    return attr == 0x08 || attr == 0x28;
}

uint32_t FatFirstCluster(const uint8_t* e) {
    return uint32_t(Le16(e + 20)) << 16 | Le16(e + 26);
}

// Short names and labels: bytes in order, a byte above 0x7F is a double-byte lead and exempts the
// byte after it. A first byte 0xE5 (deleted) is not examined; a first byte 0x05 stands for a lead
// byte 0xE5 of a live name. Both are lead bytes for the byte after them.
bool IsValidNameBytes(const uint8_t* name, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t b = name[i];
        if (b > 0x7F || (i == 0 && b == kKanjiLeadMark)) {
            ++i;
            continue;
        }
        if (IsIllegalShortNameChar(b)) return false;
    }
    return true;
}

bool IsValidLabelEntry(const uint8_t* e) {
    for (uint32_t i = 0; i < 11; ++i)
        if (e[i] == 0) return false;
    return e[0] != ' ' && IsValidNameBytes(e, 11);
}

bool AllZero(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// The 256-slot duplicate detector of AnalyzeFatDirSector, keyed by a cluster's low byte: cheap and on
// the stack, it catches the same cluster named twice in a row of entries, which real directories
// never do.
class ClusterDuplicates {
public:
    // True when c was the last cluster seen with its low byte.
    bool SeenAgain(uint32_t c) {
        uint32_t& slot = m_slots[c & 0xFF];
        if (slot == c) return true;
        slot = c;
        return false;
    }

private:
    uint32_t m_slots[256] = {};
};

// exFAT entry types.
bool IsExfatFile(uint8_t t) {
    return t == 0x85 || t == 0x05;
}
bool IsExfatStream(uint8_t t) {
    return t == 0xC0 || t == 0x40;
}
bool IsExfatName(uint8_t t) {
    return t == 0xC1 || t == 0x41;
}
bool IsExfatLabel(uint8_t t) {
    return t == 0x83 || t == 0x03;
}

bool IsExfatSetType(uint8_t t) {
    return IsExfatFile(t) || IsExfatStream(t) || IsExfatName(t) || IsExfatLabel(t);
}

// A volume label: fewer than 11 characters, none of them 0, and only zeros after them.
bool IsValidExfatLabel(const uint8_t* e) {
    const uint32_t count = e[1];
    if (count >= 11) return false;
    for (uint32_t k = 0; k < count; ++k)
        if (Le16(e + 2 + 2 * k) == 0) return false;
    return AllZero(e + 2 + 2 * count, kEntrySize - 2 - 2 * count);
}

// The one-set-across-the-sector case of IsExfatDirBlock: a single file entry directly followed by its
// stream entry, everything else name entries (a stream entry at index 0 continues a set begun in the
// previous sector).
bool IsSingleSetRunningOver(const uint8_t* sector) {
    bool fileSeen = false;
    for (uint32_t i = 0; i < kEntriesPerSector; ++i) {
        const uint8_t t = sector[i * kEntrySize];
        if (IsExfatStream(t)) {
            if (i != 0 && !IsExfatFile(sector[(i - 1) * kEntrySize])) return false;
        } else if (IsExfatFile(t)) {
            if (fileSeen) return false;
            fileSeen = true;
            if (i + 1 < kEntriesPerSector && !IsExfatStream(sector[(i + 1) * kEntrySize])) return false;
        } else if (!IsExfatName(t)) {
            return false;
        }
    }
    return true;
}

// An exFAT creation stamp (FAT date and time words) read as local calendar time without daylight
// saving, in Unix seconds; 0 when both words are 0 or the time is not positive or does not fit 32 bits.
uint32_t ExfatLocalTimeToUnix(uint16_t date, uint16_t time) {
    if (date == 0 && time == 0) return 0;
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = int((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = 2 * (time & 0x1F);
    tm.tm_isdst = 0;
    const std::time_t t = std::mktime(&tm);
    if (t <= 0 || uint64_t(t) > std::numeric_limits<uint32_t>::max()) return 0;
    return uint32_t(t);
}

bool IsPowerOfTwoDirectorySize(uint32_t size) {
    return size >= 512 && size <= 0x800000 && (size & (size - 1)) == 0;
}

}  // namespace

bool IsIllegalShortNameChar(uint8_t b) {
    if (b <= 0x19 || b == 0xFF) return true;
    switch (b) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

bool IsValidFatDate(uint16_t date) {
    if (date == 0) return true;
    const uint32_t month = (date >> 5) & 0x0F;
    return month >= 1 && month <= 12 && (date & 0x1F) != 0;
}

bool IsValidFatTime(uint16_t time) {
    if (time == 0) return true;
    return (time >> 11) < 24 && ((time >> 5) & 0x3F) < 60 && (time & 0x1F) < 30;
}

bool IsValidFatShortEntry(const uint8_t* e) {
    if (!e) return false;
    const uint8_t attr = e[kAttrOffset];
    if (attr == kAttrLongName) return false;
    if (e[0] != kDeletedMark) {
        const uint32_t size = Le32(e + 28);
        if ((attr & kAttrDirectory) && size != 0) return false;
        if (size != 0 && (FatFirstCluster(e) & kFat32ClusterMask) == 0) return false;
    }
    if (attr & kAttrReserved) return false;
    for (uint32_t i = 8; i < 11; ++i)
        if (IsIllegalShortNameChar(e[i])) return false;
    if (!IsValidFatDate(Le16(e + 16)) || !IsValidFatDate(Le16(e + 18)) || !IsValidFatDate(Le16(e + 24)))
        return false;
    if (!IsValidFatTime(Le16(e + 14)) || !IsValidFatTime(Le16(e + 22))) return false;
    if (e[0] == ' ' || !IsValidNameBytes(e, 8)) return false;
    // A fill pattern (16 equal bytes) is not an entry, however plausible its fields look one by one.
    for (uint32_t i = 1; i < 16; ++i)
        if (e[i] != e[0]) return true;
    return false;
}

bool IsFatDirBlock(const uint8_t* data, uint32_t byteCount) {
    if (byteCount == 0) return true;
    if (!data) return false;

    // The grammar's states: between entries, inside a live long-name run, inside a deleted run, or
    // expecting the short entry that ends a run.
    enum class State { Entry, LiveRun, DeletedRun, RunShortEntry };
    State state = State::Entry;
    uint8_t checksum = 0;
    uint32_t expected = 0;  // the sequence number the next live run entry must count down from

    for (uint32_t pos = 0; byteCount - pos >= kEntrySize; pos += kEntrySize) {
        const uint8_t* e = data + pos;
        const uint8_t attr = e[kAttrOffset];

        if (state == State::Entry) {
            if (e[0] == 0) return AllZero(e, byteCount - pos);
            if (IsLabelAttr(attr)) {
                if (!IsValidLabelEntry(e)) return false;
                continue;
            }
            if (attr == kAttrLongName) {
                checksum = e[kChecksumOffset];
                if (e[0] == kDeletedMark) {
                    state = State::DeletedRun;
                } else {
                    state = State::LiveRun;
                    expected = (e[0] & 0x1F) + 1u;
                }
            } else {
                if (!IsValidFatShortEntry(e)) return false;
                continue;
            }
        }

        switch (state) {
            case State::LiveRun: {
                if (attr != kAttrLongName || e[kChecksumOffset] != checksum) return false;
                const uint8_t order = e[0];
                if (order == kDeletedMark) {
                    state = State::DeletedRun;
                    break;
                }
                // The order byte holds the sequence number (1 to 20) and the 0x40 flag of the
                // entry that comes first on disk; no other bit may be set.
                if ((order & ~0x5Fu) != 0) return false;
                const uint32_t sequence = order & 0x1F;
                if (sequence > kMaxLongNameEntries) return false;
                if (sequence <= 1) {
                    state = State::RunShortEntry;
                    break;
                }
                if (sequence != expected - 1) return false;
                expected = sequence;
                break;
            }
            case State::DeletedRun:
                if (e[0] != kDeletedMark) return false;
                if (attr != kAttrLongName) {
                    if (!IsValidFatShortEntry(e)) return false;
                    state = State::Entry;
                } else if (e[kChecksumOffset] != checksum) {
                    return false;
                }
                break;
            case State::RunShortEntry:
                if (!IsValidFatShortEntry(e)) return false;
                state = State::Entry;
                break;
            case State::Entry:
                break;
        }
    }
    return true;
}

std::unique_ptr<FatDirSectorInfo> AnalyzeFatDirSector(const uint8_t* sector) {
    if (!sector) return nullptr;
    auto info = std::make_unique<FatDirSectorInfo>();
    ClusterDuplicates duplicates;
    bool labelSeen = false;

    uint32_t i = 0;
    static constexpr uint8_t kDot[4] = {0x2E, 0x20, 0x20, 0x20};
    static constexpr uint8_t kDotDot[4] = {0x2E, 0x2E, 0x20, 0x20};
    bool dotEntries = true;
    for (uint32_t k = 0; k < 4; ++k)
        if (sector[k] != kDot[k] || sector[kEntrySize + k] != kDotDot[k]) dotEntries = false;
    if (dotEntries) {
        info->kind = FatDirSectorInfo::kKindDotDot;
        info->dotCluster = FatFirstCluster(sector);
        info->dotDotCluster = FatFirstCluster(sector + kEntrySize);
        for (uint32_t c : {info->dotCluster, info->dotDotCluster})
            if (c >= 2 && c <= 0xFFFFFFEFu && duplicates.SeenAgain(c)) return nullptr;
        i = 2;
    }

    for (; i < kEntriesPerSector; ++i) {
        const uint8_t* e = sector + i * kEntrySize;
        if (e[0] == 0) break;
        const uint8_t attr = e[kAttrOffset];
        if (IsLabelAttr(attr)) {
            if (i == 0) {
                info->kind = FatDirSectorInfo::kKindLabel;
            } else if (labelSeen || info->kind == FatDirSectorInfo::kKindDotDot) {
                return nullptr;
            }
            labelSeen = true;
            continue;
        }
        if (attr == kAttrLongName) {
            ++info->longNameCount;
            continue;
        }
        ++info->shortCount;
        if (attr & kAttrDirectory) ++info->directoryCount;
        info->time = PackedTime::FromFat(Le16(e + 16), Le16(e + 14));
        if (e[0] == kDeletedMark || (!(attr & kAttrDirectory) && Le32(e + 28) == 0)) continue;
        const uint32_t c = FatFirstCluster(e);
        if (c < 2 || c > kFat32ClusterMask) return nullptr;
        if (c > kFat32LastDataCluster) continue;  // reserved or end-of-chain values
        if (c > info->maxCluster) info->maxCluster = c;
        if (info->minCluster == 0 || c < info->minCluster) info->minCluster = c;
        if (duplicates.SeenAgain(c)) return nullptr;
    }
    if (info->shortCount == 0) return nullptr;
    return info;
}

bool IsFat32FirstSector(const uint32_t* values) {
    if (!values) return false;
    constexpr uint32_t kMarks = 0x0FFFFFF8;
    return (TableValue(values, 0) & kMarks) == kMarks && (TableValue(values, 1) & kMarks) == kMarks;
}

bool IsFat32TableSector(const uint32_t* values, uint32_t previousEstimate, uint32_t& estimate) {
    estimate = 0;
    if (!values) return false;
    const uint32_t first = TableValue(values, 0);
    // The first sector of a run: entry 0 of a sector is cluster 128 x s, so in a contiguous chain it
    // holds 128 x s + 1.
    if (previousEstimate == 0 && first >= 2 && first <= kFat32LastDataCluster && (first - 1) % 128 != 0)
        return false;

    uint32_t continued = 0, plusOne = 0, other = 0;
    uint32_t before = first;
    for (uint32_t k = 1; k < 128; ++k) {
        const uint32_t v = TableValue(values, k);
        const uint32_t prior = before;
        before = v;
        if (v == 0 || (v >= 0x0FFFFFF0 && v <= kFat32ClusterMask) || v == 0xFFFFFFFF) continue;
        if (v == 1 || v > kFat32ClusterMask) return false;
        if (previousEstimate != 0 && v == previousEstimate + 128 + k) {
            if (++continued == 2) {
                estimate = v - k;
                return true;
            }
        } else if (v == prior + 1) {
            if (++plusOne == 9) {
                estimate = v - k;
                return true;
            }
        } else if (++other == 9) {
            return false;
        }
    }
    return false;
}

bool IsExfatDirBlock(const uint8_t* sector, uint32_t startIndex) {
    if (!sector || startIndex >= kEntriesPerSector) return false;
    enum class State { None, Stream, Names };
    State state = State::None;
    int32_t remaining = 0;  // trusted secondary count; counting past 0 means the set never completes
    uint32_t complete = 0, files = 0, streamsAfterFile = 0;

    for (uint32_t i = startIndex; i < kEntriesPerSector; ++i) {
        const uint8_t* e = sector + i * kEntrySize;
        const uint8_t t = e[0];
        if (t == 0) break;
        if ((t == 0x81 && i == 1) || (t == 0x82 && i == 2)) continue;
        if (!IsExfatSetType(t)) return false;
        if (IsExfatLabel(t) && !IsValidExfatLabel(e)) return false;
        switch (state) {
            case State::None:
                if (IsExfatFile(t)) {
                    remaining = e[1];
                    ++files;
                    state = State::Stream;
                }
                break;
            case State::Stream:
                if (!IsExfatStream(t)) return false;
                --remaining;
                if (i != 0) ++streamsAfterFile;
                state = State::Names;
                break;
            case State::Names:
                if (!IsExfatName(t)) return false;
                if (--remaining == 0) {
                    ++complete;
                    state = State::None;
                }
                break;
        }
    }
    if (complete > 0) return true;
    if (files != 1 || streamsAfterFile != 1) return false;
    return IsSingleSetRunningOver(sector);
}

std::unique_ptr<ExfatDirSectorInfo> AnalyzeExfatDirSector(const uint8_t* data, uint32_t byteCount,
                                                          uint64_t lba) {
    auto info = std::make_unique<ExfatDirSectorInfo>();
    info->SetLba(lba);
    if (!data || byteCount < kEntrySize) return info;

    if (byteCount >= 3 * kEntrySize) {
        const uint8_t t0 = data[0], t1 = data[kEntrySize], t2 = data[2 * kEntrySize];
        if (IsExfatLabel(t0) && t1 == 0x81 && t2 == 0x82)
            info->kind = ExfatDirSectorInfo::kKindRoot;
        else if (IsExfatFile(t0) && IsExfatStream(t1) && IsExfatName(t2))
            info->kind = ExfatDirSectorInfo::kKindFileSet;
    }

    bool open = false;
    uint32_t remaining = 0;
    bool isDirectory = false;
    uint32_t created = 0, firstCluster = 0, size = 0;
    uint32_t examined = 0;
    const uint32_t entryCount = byteCount / kEntrySize;
    uint32_t earliest = 0, minCluster = 0, maxCluster = 0, dirSize = 0, dirSizeCount = 0;

    for (uint32_t j = 0; j < entryCount; ++j) {
        const uint8_t* e = data + size_t(j) * kEntrySize;
        const uint8_t t = e[0];
        if (!IsExfatSetType(t) && t != 0x81 && t != 0x82) break;
        ++examined;
        if (IsExfatFile(t)) {
            open = true;
            remaining = e[1];
            isDirectory = (Le32(e + 4) & 0x10) != 0;
            created = ExfatLocalTimeToUnix(Le16(e + 10), Le16(e + 8));
            // A set whose stream entry is missing must not take over the previous set's cluster and size.
            firstCluster = 0;
            size = 0;
        } else if (IsExfatStream(t) && open) {
            firstCluster = Le32(e + 20);
            size = uint32_t(Le64(e + 8));
            if (remaining != 0) --remaining;
        } else if (IsExfatName(t) && open) {
            if (remaining != 0) --remaining;
            if (remaining != 0) continue;
            open = false;
            if (created != 0 && (earliest == 0 || created < earliest)) earliest = created;
            if (firstCluster != 0) {
                if (minCluster == 0 || firstCluster < minCluster) minCluster = firstCluster;
                if (firstCluster > maxCluster) maxCluster = firstCluster;
            }
            if (isDirectory && IsPowerOfTwoDirectorySize(size)) {
                if (dirSize == 0 || size < dirSize) {
                    dirSize = size;
                    dirSizeCount = 1;
                } else if (size == dirSize) {
                    ++dirSizeCount;
                }
            }
        }
    }

    info->sectorsCovered = (examined + 15) / 16;
    info->earliestCreated = earliest;
    info->minCluster = minCluster;
    info->maxCluster = maxCluster;
    info->directorySize = dirSize;
    info->directorySizeCount = dirSizeCount;
    return info;
}

}  // namespace belkor
