#include "carving/OleCompoundFile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "carving/HeaderBytes.h"
#include "core/LittleEndian.h"

namespace belkor {

namespace {

constexpr size_t kHeaderBytes = 512;
constexpr size_t kEntryBytes = 128;
constexpr size_t kMiniSectorBytes = 64;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;

int32_t Le32s(const uint8_t* p) {
    return static_cast<int32_t>(Le32(p));
}

// Where a sector lies for a read: inside the bytes at hand, beyond them but within reach, or out of reach.
enum class SectorPlace { kHeld, kAhead, kOutOfReach };

struct OleFile {
    const uint8_t* data;
    size_t held;  // bytes at hand
    uint32_t sectorBytes;

    OleFile(const uint8_t* d, const uint8_t* end)
        : data(d), held(d && end > d ? size_t(end - d) : 0), sectorBytes(OleSectorBytes(d)) {}

    SectorPlace Place(int64_t n) const {
        if (n < 0) return SectorPlace::kOutOfReach;
        const uint64_t last = (uint64_t(n) + 2) * sectorBytes;
        if (last > kOleMaxFileBytes) return SectorPlace::kOutOfReach;
        return last <= held ? SectorPlace::kHeld : SectorPlace::kAhead;
    }
    const uint8_t* Sector(int64_t n) const { return data + (uint64_t(n) + 1) * sectorBytes; }
    int32_t HeaderI32(size_t at) const { return Le32s(data + at); }
};

ParseStatus StatusOf(SectorPlace place) {
    return place == SectorPlace::kAhead ? kParseNeedMore : kParseInvalid;
}

// The name of a directory entry when it passes the name check: a length field of 1 to 64 that matches
// the name up to its first zero unit (at most 31 units), and only 0x05 or printable ASCII in it.
bool EntryName(const uint8_t* entry, std::u16string& name) {
    name.clear();
    const uint32_t length = Le16(entry + 64);
    if (length < 1 || length > 64) return false;
    for (size_t i = 0; i < 31; ++i) {
        const char16_t c = char16_t(Le16(entry + 2 * i));
        if (c == 0) break;
        name.push_back(c);
    }
    if ((name.size() + 1) * 2 != length) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char16_t c) { return c == 0x05 || (c >= 0x20 && c <= 0x7E); });
}

bool IsRootEntry(const uint8_t* entry) {
    std::u16string name;
    return Le16(entry + 64) == 22 && EntryName(entry, name) && name == u"Root Entry";
}

// The Office kinds by stream name, in the order they are compared.
struct OfficeKind {
    std::u16string_view name;
    uint32_t typeId;
};
constexpr OfficeKind kOfficeKinds[] = {
    {u"WordDocument", 36},        {u"Workbook", 87}, {u"Book", 87}, {u"Props", 91}, {u"VisioDocument", 96},
    {u"PowerPoint Document", 90}, {u"Pictures", 90},
};

// The directory's bytes: the chain from the header's first directory sector, sector by sector; a
// sector beyond the bytes at hand answers NeedMore, so that a document whose directory lies past the
// end of its first block is measured once the following blocks are there.
ParseStatus ReadDirectory(const OleFile& f, const std::vector<int32_t>& fat, std::vector<uint8_t>& out) {
    std::vector<int32_t> chain;
    if (!OleWalkChain(fat.data(), fat.size(), f.HeaderI32(48), 0, chain)) return kParseInvalid;
    if (uint64_t(chain.size()) * f.sectorBytes > kOleMaxFileBytes) return kParseInvalid;
    bool ahead = false;
    for (int32_t n : chain) {
        const SectorPlace place = f.Place(n);
        if (place == SectorPlace::kOutOfReach) return kParseInvalid;
        ahead |= place == SectorPlace::kAhead;
    }
    if (ahead) return kParseNeedMore;
    out.resize(chain.size() * f.sectorBytes);
    for (size_t i = 0; i < chain.size(); ++i)
        std::memcpy(out.data() + i * f.sectorBytes, f.Sector(chain[i]), f.sectorBytes);
    return kParseComplete;
}

}  // namespace

bool IsOleHeader(const uint8_t* sector, uint32_t length) {
    return sector && length >= 8 && BytesAre(sector, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

uint32_t OleSectorBytes(const uint8_t* header) {
    return header && Le16(header + 30) == 12 ? 4096 : 512;
}

ParseStatus OleReadDifat(const uint8_t* data, const uint8_t* end, std::vector<int32_t>& list) {
    list.clear();
    if (!data || end - data < ptrdiff_t(kHeaderBytes)) return kParseInvalid;
    const OleFile f(data, end);
    for (size_t i = 0; i < 109; ++i) {
        const int32_t n = f.HeaderI32(76 + 4 * i);
        if (n < 0) break;
        list.push_back(n);
    }
    // The DIFAT sector chain. A sector met again would repeat the chain for as long as the header's count
    // says (up to 2^32 sectors): it ends the read instead.
    const uint32_t perSector = f.sectorBytes / 4 - 1;
    const uint32_t count = Le32(data + 72);
    int64_t next = f.HeaderI32(68);
    std::vector<bool> seen;  // by sector number; every sector read lies within the first 96 MiB
    for (uint32_t i = 0; i < count; ++i) {
        const SectorPlace place = f.Place(next);
        if (place != SectorPlace::kHeld) return StatusOf(place);
        if (seen.empty()) seen.resize(kOleMaxFileBytes / f.sectorBytes);
        if (seen[size_t(next)]) return kParseInvalid;
        seen[size_t(next)] = true;
        const uint8_t* s = f.Sector(next);
        for (uint32_t k = 0; k < perSector; ++k) {
            const uint32_t v = Le32(s + 4 * k);
            if (v == kFreeSector) continue;
            list.push_back(int32_t(v));
            if (list.size() >= kOleMaxTableEntries) return kParseInvalid;
        }
        next = Le32s(s + 4 * perSector);
    }
    std::vector<int32_t> sorted;
    for (int32_t n : list)
        if (n >= 0) sorted.push_back(n);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return kParseInvalid;
    return kParseComplete;
}

ParseStatus OleReadFat(const uint8_t* data, const uint8_t* end, const std::vector<int32_t>& list,
                       std::vector<int32_t>& fat) {
    fat.clear();
    if (!data || end - data < ptrdiff_t(kHeaderBytes)) return kParseInvalid;
    const OleFile f(data, end);
    const uint32_t perSector = f.sectorBytes / 4;
    if (uint64_t(list.size()) * perSector > kOleMaxTableEntries) return kParseInvalid;
    if (Le32(data + 44) != list.size()) return kParseInvalid;
    for (int32_t n : list) {
        const SectorPlace place = f.Place(n);
        if (place != SectorPlace::kHeld) return StatusOf(place);
    }
    fat.resize(list.size() * perSector);
    for (size_t i = 0; i < list.size(); ++i) {
        const uint8_t* s = f.Sector(list[i]);
        for (uint32_t k = 0; k < perSector; ++k) fat[i * perSector + k] = Le32s(s + 4 * k);
    }
    return OleCheckChainTable(fat.data(), fat.size()) ? kParseComplete : kParseInvalid;
}

bool OleCheckChainTable(const int32_t* table, size_t n) {
    if (!table || n == 0) return false;
    std::vector<bool> used(n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = table[i];
        if (v < -4) return false;
        if (v <= 0) continue;
        if (size_t(v) >= n || used[size_t(v)]) return false;
        used[size_t(v)] = true;
    }
    return true;
}

bool OleWalkChain(const int32_t* table, size_t n, int64_t start, uint32_t limit,
                  std::vector<int32_t>& chain) {
    chain.clear();
    if (!table || start < 0 || uint64_t(start) >= n) return false;
    // The table may point back into a chain (several entries may name sector 0): a sector met twice
    // would repeat the chain until its length bound, so it fails the walk at once.
    std::vector<bool> seen(n);
    chain.push_back(int32_t(start));
    seen[size_t(start)] = true;
    while (table[size_t(chain.back())] >= 0) {
        if (limit > 0 && chain.size() >= limit) return true;
        const int32_t next = table[size_t(chain.back())];
        if (size_t(next) >= n || seen[size_t(next)]) return false;
        seen[size_t(next)] = true;
        chain.push_back(next);
        if (chain.size() >= kOleMaxChainSectors) return false;
    }
    return true;
}

bool OleReadChain(const uint8_t* data, const uint8_t* end, const std::vector<int32_t>& fat, int64_t start,
                  int64_t limit, std::vector<uint8_t>& out) {
    out.clear();
    if (!data || end - data < ptrdiff_t(kHeaderBytes)) return false;
    const OleFile f(data, end);
    if (limit < 1 || limit > kOleMaxChainSectors) limit = kOleMaxChainSectors;
    std::vector<int32_t> chain;
    if (!OleWalkChain(fat.data(), fat.size(), start, uint32_t(limit), chain)) return false;
    if (uint64_t(chain.size()) * f.sectorBytes > kOleMaxFileBytes) return false;
    for (int32_t n : chain)
        if (f.Place(n) != SectorPlace::kHeld) return false;
    out.resize(chain.size() * f.sectorBytes);
    for (size_t i = 0; i < chain.size(); ++i)
        std::memcpy(out.data() + i * f.sectorBytes, f.Sector(chain[i]), f.sectorBytes);
    return true;
}

ParseStatus OleDetectKind(const uint8_t* data, const uint8_t* end, const std::vector<int32_t>& fat,
                          uint32_t& typeId) {
    if (!data || end - data < ptrdiff_t(kHeaderBytes)) return kParseInvalid;
    const OleFile f(data, end);
    std::vector<uint8_t> dir;
    const ParseStatus read = ReadDirectory(f, fat, dir);
    if (read != kParseComplete) return read;
    if (dir.size() < kEntryBytes || !IsRootEntry(dir.data())) return kParseInvalid;
    std::u16string name;
    for (size_t at = 0; at + kEntryBytes <= dir.size(); at += kEntryBytes) {
        if (!EntryName(dir.data() + at, name)) continue;
        for (const OfficeKind& kind : kOfficeKinds) {
            if (name == kind.name) {
                typeId = kind.typeId;
                return kParseComplete;
            }
        }
    }
    return kParseInvalid;
}

ParseStatus OleMeasure(const uint8_t* data, const uint8_t* end, uint32_t& typeId, uint64_t& size) {
    if (!data || end - data < ptrdiff_t(kHeaderBytes) || !IsOleHeader(data, kHeaderBytes))
        return kParseInvalid;
    std::vector<int32_t> list, fat;
    ParseStatus status = OleReadDifat(data, end, list);
    if (status != kParseComplete) return status;
    status = OleReadFat(data, end, list, fat);
    if (status != kParseComplete) return status;

    const uint32_t sectorBytes = OleSectorBytes(data);
    size_t used = fat.size();
    while (used > 0 && uint32_t(fat[used - 1]) == kFreeSector) --used;
    // The end of the last sector in use (the FAT and DIFAT sectors count); the header alone when none is.
    size = used == 0 ? sectorBytes : (uint64_t(used - 1) + 2) * sectorBytes;
    return OleDetectKind(data, end, fat, typeId);
}

bool OleReadStream(const uint8_t* data, const uint8_t* end, std::u16string_view name,
                   std::vector<uint8_t>& out) {
    out.clear();
    if (!data || end - data < ptrdiff_t(kHeaderBytes) || !IsOleHeader(data, kHeaderBytes)) return false;
    const OleFile f(data, end);
    std::vector<int32_t> list, fat;
    if (OleReadDifat(data, end, list) != kParseComplete) return false;
    if (OleReadFat(data, end, list, fat) != kParseComplete) return false;

    // The mini FAT, or none when it cannot be read.
    std::vector<int32_t> miniFat;
    if (const uint32_t count = Le32(data + 64); count != 0) {
        std::vector<uint8_t> bytes;
        if (OleReadChain(data, end, fat, f.HeaderI32(60), count, bytes)) {
            miniFat.resize(std::min<size_t>(bytes.size() / 4, kOleMaxTableEntries));
            for (size_t i = 0; i < miniFat.size(); ++i) miniFat[i] = Le32s(bytes.data() + 4 * i);
            if (!OleCheckChainTable(miniFat.data(), miniFat.size())) miniFat.clear();
        }
    }

    std::vector<uint8_t> dir;
    if (!OleReadChain(data, end, fat, f.HeaderI32(48), 0, dir)) return false;
    if (dir.size() < kEntryBytes || !IsRootEntry(dir.data())) return false;

    // The mini stream: the root entry's chain. Its start is a sector like any other (sector 0 included);
    // a negative start or a zero size means there is none.
    std::vector<uint8_t> miniStream;
    const int32_t rootStart = Le32s(dir.data() + 116);
    const uint32_t rootSize = Le32(dir.data() + 120);
    if (rootStart >= 0 && rootSize != 0) {
        const int64_t sectors = (int64_t(rootSize) + f.sectorBytes - 1) / f.sectorBytes;
        if (!OleReadChain(data, end, fat, rootStart, sectors, miniStream)) miniStream.clear();
    }
    uint32_t cutoff = Le32(data + 56);
    if (cutoff == 0) cutoff = 4096;

    std::u16string entryName;
    for (size_t at = 0; at + kEntryBytes <= dir.size(); at += kEntryBytes) {
        const uint8_t* entry = dir.data() + at;
        if (!EntryName(entry, entryName) || entryName != name) continue;
        const int32_t start = Le32s(entry + 116);
        const uint32_t streamSize = Le32(entry + 120);
        if (streamSize >= cutoff) {
            const int64_t sectors = (int64_t(streamSize) + f.sectorBytes - 1) / f.sectorBytes;
            return OleReadChain(data, end, fat, start, sectors, out);
        }
        if (miniStream.empty() || miniFat.empty()) return false;
        const uint32_t wanted = std::max<uint32_t>(1, uint32_t((uint64_t(streamSize) + 63) / 64));
        std::vector<int32_t> chain;
        if (!OleWalkChain(miniFat.data(), miniFat.size(), start, wanted, chain)) return false;
        out.resize(chain.size() * kMiniSectorBytes);
        for (size_t i = 0; i < chain.size(); ++i) {
            const uint64_t from = uint64_t(chain[i]) * kMiniSectorBytes;
            if (from + kMiniSectorBytes > miniStream.size()) {
                out.clear();
                return false;
            }
            std::memcpy(out.data() + i * kMiniSectorBytes, miniStream.data() + from, kMiniSectorBytes);
        }
        return true;
    }
    return false;
}

}  // namespace belkor
