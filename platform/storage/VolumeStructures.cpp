#include "storage/VolumeStructures.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <vector>

#include "encoding/TextCodec.h"
#include "storage/FatTable.h"
#include "storage/LittleEndian.h"
#include "storage/RawDevice.h"

namespace storage {

namespace {

constexpr uint32_t kChunkBytes = 1u << 20;          // the allocation map is read in pieces of this size
constexpr uint32_t kMaxDirectoryBytes = 64u << 10;  // of a root directory, where the label entry lies

bool IsPowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Reads through the caller's function, refusing what would leave the volume.
class VolumeReader {
public:
    VolumeReader(const DeviceReadFn& read, uint64_t volumeBytes) : m_read(read), m_bytes(volumeBytes) {}

    bool Read(void* dst, uint64_t offset, uint64_t length) const {
        if (offset > m_bytes || length > m_bytes - offset) return false;
        for (uint64_t done = 0; done < length;) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length - done, kChunkBytes));
            if (!m_read(static_cast<uint8_t*>(dst) + done, offset + done, piece)) return false;
            done += piece;
        }
        return true;
    }
    // The set bits among the first `bits` bits of `bytes` bytes at `offset`, read a piece at a time.
    std::optional<uint64_t> CountSetBits(uint64_t offset, uint64_t bytes, uint64_t bits) const {
        std::vector<uint8_t> buffer(std::min<uint64_t>(bytes, kChunkBytes));
        uint64_t set = 0;
        for (uint64_t done = 0; done < bytes && bits != 0;) {
            const uint64_t piece = std::min<uint64_t>(bytes - done, buffer.size());
            if (!Read(buffer.data(), offset + done, piece)) return std::nullopt;
            for (uint64_t i = 0; i < piece && bits != 0; ++i) {
                const unsigned take = bits >= 8 ? 8u : static_cast<unsigned>(bits);
                set += std::popcount(static_cast<unsigned>(buffer[i] & ((1u << take) - 1)));
                bits -= take;
            }
            done += piece;
        }
        return set;
    }
    uint64_t Bytes() const { return m_bytes; }

private:
    const DeviceReadFn& m_read;
    uint64_t m_bytes;
};

std::string TrimmedLegacyLabel(const uint8_t* bytes, size_t length) {
    std::string raw(reinterpret_cast<const char*>(bytes), length);
    if (!raw.empty() && raw[0] == '\x05') raw[0] = '\xE5';  // a leading 0xE5 is stored as 0x05
    const size_t end = raw.find_last_not_of(' ');
    raw.resize(end == std::string::npos ? 0 : end + 1);
    return raw.empty() ? std::string() : EncodeUtf8(LegacyToWide(raw));
}

bool IsNtfsBoot(const uint8_t* s) {
    return std::memcmp(s + 3, "NTFS    ", 8) == 0;
}
bool IsExfatBoot(const uint8_t* s) {
    return std::memcmp(s + 3, "EXFAT   ", 8) == 0;
}
bool IsFat32Boot(const uint8_t* s) {
    return std::memcmp(s + 0x52, "FAT32   ", 8) == 0;
}
// The type strings of the three file systems (FAT12 and FAT16 name themselves "FAT..." at 0x36).
bool NamesFileSystem(const uint8_t* s) {
    return IsNtfsBoot(s) || IsExfatBoot(s) || IsFat32Boot(s) || std::memcmp(s + 0x36, "FAT", 3) == 0;
}

void SetSpace(VolumeStructureFacts& facts, uint64_t clusters, uint64_t freeClusters, uint64_t clusterBytes) {
    facts.totalBytes = clusters * clusterBytes;
    facts.freeBytes = std::min(freeClusters, clusters) * clusterBytes;
}

// ---- FAT ----

void ReadFat(const VolumeReader& volume, const uint8_t* boot, bool space, VolumeStructureFacts& facts) {
    const bool fat32Named = std::memcmp(boot + 0x52, "FAT32   ", 8) == 0;
    facts.fileSystem.fileSystem = fat32Named ? "FAT32" : "FAT";
    facts.fileSystem.serial = Le32(boot + (fat32Named ? 0x43 : 0x27));
    const uint32_t sectorBytes = Le16(boot + 0x0B), perCluster = boot[0x0D], reserved = Le16(boot + 0x0E);
    const uint32_t fats = boot[0x10], rootEntries = Le16(boot + 0x11);
    const uint64_t fatSectors = Le16(boot + 0x16) != 0 ? Le16(boot + 0x16) : Le32(boot + 0x24);
    const uint64_t sectors = Le16(boot + 0x13) != 0 ? Le16(boot + 0x13) : Le32(boot + 0x20);
    const bool fat32 = Le16(boot + 0x16) == 0;  // as the kernel tells them apart
    if (sectorBytes < 512 || sectorBytes > 4096 || !IsPowerOfTwo(sectorBytes) || !IsPowerOfTwo(perCluster) ||
        reserved == 0 || fats == 0 || fats > 4 || fatSectors == 0)
        return;
    const uint64_t clusterBytes = uint64_t(sectorBytes) * perCluster;
    const uint64_t rootSectors = (uint64_t(rootEntries) * 32 + sectorBytes - 1) / sectorBytes;
    const uint64_t fatStart = uint64_t(reserved) * sectorBytes;
    const uint64_t dataSector = reserved + fats * fatSectors + rootSectors;
    if (dataSector >= sectors || sectors * sectorBytes > volume.Bytes()) return;
    const uint64_t clusters = (sectors - dataSector) / perCluster;

    // The label: the root directory's volume entry, else the boot sector's.
    const uint64_t rootOffset =
        fat32 ? (dataSector + (uint64_t(Le32(boot + 0x2C)) - 2) * perCluster) * sectorBytes
              : (reserved + fats * fatSectors) * sectorBytes;
    const uint64_t rootBytes =
        std::min<uint64_t>(fat32 ? clusterBytes : rootSectors * sectorBytes, kMaxDirectoryBytes);
    std::vector<uint8_t> root(rootBytes);
    if ((!fat32 || Le32(boot + 0x2C) >= 2) && rootBytes != 0 &&
        volume.Read(root.data(), rootOffset, rootBytes)) {
        for (size_t at = 0; at + 32 <= root.size() && root[at] != 0; at += 32) {
            const uint8_t* e = root.data() + at;
            const uint8_t attributes = e[11];
            if (e[0] == 0xE5 || (attributes & 0x3F) == 0x0F || (attributes & 0x18) != 0x08) continue;
            facts.fileSystem.label = TrimmedLegacyLabel(e, 11);
            break;
        }
    }
    if (facts.fileSystem.label.empty()) {
        const std::string label = TrimmedLegacyLabel(boot + (fat32Named ? 0x47 : 0x2B), 11);
        if (label != "NO NAME") facts.fileSystem.label = label;
    }

    if (!space) return;
    // The free clusters: the entries that are 0, for clusters 2 to clusters + 1, of the table its copies give
    // together; a cluster whose entry no copy gives is not known to be free.
    const unsigned entryBits = fat32 ? 32 : clusters < 4085 ? 12 : 16;
    const uint64_t mapBytes = ((clusters + 2) * entryBits + 7) / 8;
    if (mapBytes > fatSectors * sectorBytes || mapBytes > kMaxAllocationMapBytes) return;
    const uint64_t mapSectors = (mapBytes + kFatTableSectorBytes - 1) / kFatTableSectorBytes;
    std::vector<uint8_t> table(mapSectors * kFatTableSectorBytes);
    const DeviceReadFn read = [&volume](void* dst, uint64_t offset, uint32_t length) {
        return volume.Read(dst, offset, length);
    };
    const std::vector<bool> unknown =
        ReadFatTable(read, fatStart / kFatTableSectorBytes, fatSectors * sectorBytes / kFatTableSectorBytes,
                     std::min(fats, 2u), mapSectors, table.data());
    uint64_t freeClusters = 0;
    for (uint64_t n = 2; n < clusters + 2; ++n) {
        uint32_t entry = 0;
        uint64_t first = 0, last = 0;  // the bytes the entry takes
        if (entryBits == 32) {
            entry = Le32(&table[n * 4]) & 0x0FFFFFFF;
            first = n * 4, last = first + 3;
        } else if (entryBits == 16) {
            entry = Le16(&table[n * 2]);
            first = n * 2, last = first + 1;
        } else {
            const uint16_t pair = Le16(&table[n * 3 / 2]);
            entry = n & 1 ? pair >> 4 : pair & 0x0FFF;
            first = n * 3 / 2, last = first + 1;
        }
        const bool known = unknown.empty() ||
                           (!unknown[first / kFatTableSectorBytes] && !unknown[last / kFatTableSectorBytes]);
        freeClusters += entry == 0 && known;
    }
    SetSpace(facts, clusters, freeClusters, clusterBytes);
}

// ---- exFAT ----

void ReadExfat(const VolumeReader& volume, const uint8_t* boot, bool space, VolumeStructureFacts& facts) {
    facts.fileSystem.fileSystem = "exFAT";
    facts.fileSystem.serial = Le32(boot + 0x64);
    const unsigned sectorShift = boot[0x6C], clusterShift = boot[0x6D];
    if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift) return;
    const uint64_t sectorBytes = 1ull << sectorShift, clusterBytes = sectorBytes << clusterShift;
    const uint64_t heap = uint64_t(Le32(boot + 0x58)) * sectorBytes;
    const uint64_t clusters = Le32(boot + 0x5C);
    const uint32_t rootCluster = Le32(boot + 0x60);
    const auto clusterOffset = [&](uint64_t cluster) { return heap + (cluster - 2) * clusterBytes; };
    if (rootCluster < 2 || rootCluster >= clusters + 2) return;

    std::vector<uint8_t> root(std::min<uint64_t>(clusterBytes, kMaxDirectoryBytes));
    if (!volume.Read(root.data(), clusterOffset(rootCluster), root.size())) return;
    uint64_t bitmapCluster = 0, bitmapBytes = 0;
    for (size_t at = 0; at + 32 <= root.size() && root[at] != 0; at += 32) {
        const uint8_t* e = root.data() + at;
        if (e[0] == 0x83 && e[1] <= 11) {
            facts.fileSystem.label = EncodeUtf8(Utf16LeToWide(e + 2, e[1]));
        } else if (e[0] == 0x81 && bitmapBytes == 0 && (e[1] & 1) == 0) {
            bitmapCluster = Le32(e + 20);
            bitmapBytes = Le64(e + 24);
        }
    }
    // The allocation bitmap, one bit per cluster, lies in consecutive clusters as formatted; the clusters
    // it counts lie within the volume.
    const uint64_t needed = (clusters + 7) / 8;
    if (!space || heap > volume.Bytes() || clusters > (volume.Bytes() - heap) / clusterBytes ||
        bitmapCluster < 2 || bitmapCluster >= clusters + 2 || bitmapBytes < needed ||
        needed > kMaxAllocationMapBytes)
        return;
    if (const auto used = volume.CountSetBits(clusterOffset(bitmapCluster), needed, clusters))
        SetSpace(facts, clusters, clusters - *used, clusterBytes);
}

// ---- NTFS ----

struct NtfsGeometry {
    uint64_t clusterBytes = 0;
    uint64_t clusters = 0;
    uint64_t mftOffset = 0;
    uint32_t recordBytes = 0;
};

// MFT record `number`, its update sequence checked and undone; empty when it does not check out.
std::vector<uint8_t> ReadMftRecord(const VolumeReader& volume, const NtfsGeometry& g, uint64_t number) {
    std::vector<uint8_t> record(g.recordBytes);
    if (!volume.Read(record.data(), g.mftOffset + number * g.recordBytes, record.size()) ||
        std::memcmp(record.data(), "FILE", 4) != 0)
        return {};
    const uint32_t usa = Le16(&record[4]), count = Le16(&record[6]);
    if (count < 2 || usa + uint64_t(count) * 2 > record.size() || record.size() % (count - 1) != 0) return {};
    const size_t stride = record.size() / (count - 1);
    for (uint32_t i = 1; i < count; ++i) {
        uint8_t* tail = &record[i * stride - 2];
        if (std::memcmp(tail, &record[usa], 2) != 0) return {};
        std::memcpy(tail, &record[usa + 2 * i], 2);
    }
    return record;
}

// The attribute of a type with no name in a record: its offset and length, or nothing.
std::optional<std::pair<size_t, size_t>> FindAttribute(const std::vector<uint8_t>& record, uint32_t type) {
    const size_t inUse = std::min<size_t>(Le32(&record[0x18]), record.size());
    size_t at = Le16(&record[0x14]);
    for (int steps = 0; steps < 256 && at + 16 <= inUse; ++steps) {
        const uint32_t found = Le32(&record[at]), length = Le32(&record[at + 4]);
        if (found == 0xFFFFFFFF || length < 16 || length > inUse - at) return std::nullopt;
        if (found == type && record[at + 9] == 0) return std::make_pair(at, size_t(length));
        at += length;
    }
    return std::nullopt;
}

void ReadNtfs(const VolumeReader& volume, const uint8_t* boot, bool space, VolumeStructureFacts& facts) {
    facts.fileSystem.fileSystem = "NTFS";
    facts.fileSystem.serial = Le32(boot + 0x48);
    const uint32_t sectorBytes = Le16(boot + 0x0B);
    const uint8_t perClusterCode = boot[0x0D];
    // Above 0x80 the byte is the negated shift of clusters of 64 KiB and more.
    const uint64_t perCluster = perClusterCode <= 0x80      ? perClusterCode
                                : 256 - perClusterCode < 16 ? 1ull << (256 - perClusterCode)
                                                            : 0;
    if (sectorBytes < 256 || sectorBytes > 4096 || !IsPowerOfTwo(sectorBytes) || !IsPowerOfTwo(perCluster))
        return;
    NtfsGeometry g;
    g.clusterBytes = sectorBytes * perCluster;
    const uint64_t sectors = Le64(boot + 0x28);
    if (g.clusterBytes > (2u << 20) || sectors > volume.Bytes() / sectorBytes) return;
    g.clusters = sectors / perCluster;
    const int8_t recordCode = static_cast<int8_t>(boot[0x40]);
    const uint64_t recordBytes =
        recordCode < 0 ? (-recordCode < 20 ? 1ull << -recordCode : 0) : uint64_t(recordCode) * g.clusterBytes;
    if (recordBytes < 256 || recordBytes > 65536 || !IsPowerOfTwo(recordBytes)) return;
    g.recordBytes = static_cast<uint32_t>(recordBytes);
    const uint64_t mftCluster = Le64(boot + 0x30);
    if (mftCluster >= g.clusters) return;
    g.mftOffset = mftCluster * g.clusterBytes;

    // The label: $Volume's (record 3) $VOLUME_NAME, resident.
    if (const std::vector<uint8_t> record = ReadMftRecord(volume, g, 3); !record.empty()) {
        if (const auto name = FindAttribute(record, 0x60);
            name && name->second >= 0x18 && record[name->first + 8] == 0) {
            const size_t length = Le32(&record[name->first + 0x10]), at = Le16(&record[name->first + 0x14]);
            if (at <= name->second && length <= name->second - at)
                facts.fileSystem.label = EncodeUtf8(Utf16LeToWide(&record[name->first + at], length / 2));
        }
    }

    if (!space) return;
    // The free clusters: the clear bits of $Bitmap's (record 6) data, one bit per cluster, read run by run.
    const std::vector<uint8_t> record = ReadMftRecord(volume, g, 6);
    if (record.empty()) return;
    const auto data = FindAttribute(record, 0x80);
    if (!data || record[data->first + 8] != 1 || data->second < 0x40) return;
    const uint64_t needed = (g.clusters + 7) / 8;
    if (Le64(&record[data->first + 0x30]) < needed || needed > kMaxAllocationMapBytes) return;
    size_t at = data->first + Le16(&record[data->first + 0x20]);
    const size_t end = data->first + data->second;
    uint64_t used = 0, bitsLeft = g.clusters, cluster = 0;
    while (bitsLeft != 0) {
        if (at >= end || record[at] == 0) return;  // the runs end before the bitmap does
        const unsigned lengthSize = record[at] & 0x0F, offsetSize = record[at] >> 4;
        if (lengthSize == 0 || lengthSize > 8 || offsetSize > 8 || end - at < 1 + lengthSize + offsetSize)
            return;
        uint64_t runClusters = 0;
        for (unsigned i = 0; i < lengthSize; ++i) runClusters |= uint64_t(record[at + 1 + i]) << (8 * i);
        int64_t delta = 0;
        for (unsigned i = 0; i < offsetSize; ++i)
            delta |= int64_t(uint64_t(record[at + 1 + lengthSize + i]) << (8 * i));
        if (offsetSize != 0 && offsetSize < 8 && (record[at + lengthSize + offsetSize] & 0x80))
            delta -= int64_t(1) << (8 * offsetSize);  // sign-extended
        at += 1 + lengthSize + offsetSize;
        if (runClusters > g.clusters) return;
        const uint64_t runBits = std::min<uint64_t>(bitsLeft, runClusters * g.clusterBytes * 8);
        if (offsetSize != 0) {
            cluster += static_cast<uint64_t>(delta);
            if (cluster >= g.clusters || runClusters > g.clusters - cluster) return;
            const auto set = volume.CountSetBits(cluster * g.clusterBytes, (runBits + 7) / 8, runBits);
            if (!set) return;
            used += *set;
        }  // a sparse run marks nothing in use
        bitsLeft -= runBits;
    }
    SetSpace(facts, g.clusters, g.clusters - std::min(used, g.clusters), g.clusterBytes);
}

}  // namespace

uint64_t BootSectorCopyOffset(const uint8_t* s) {
    uint64_t offset = 0;
    if (IsNtfsBoot(s)) {
        // The copy follows the sectors the volume counts, in its own sector size.
        if (__builtin_mul_overflow(Le64(s + 0x28), uint64_t{Le16(s + 0x0B)}, &offset)) return 0;
        return offset;
    }
    if (IsExfatBoot(s)) return s[0x6C] >= 9 && s[0x6C] <= 12 ? 12ull << s[0x6C] : 0;
    if (IsFat32Boot(s)) return uint64_t{Le16(s + 0x32)} * Le16(s + 0x0B);
    return 0;
}

BootSector ReadBootSector(const DeviceReadFn& read, uint64_t volumeBytes) {
    BootSector boot;
    const VolumeReader volume(read, volumeBytes != 0 ? volumeBytes : ~0ull);
    // Each request costs a disk with latency a round trip, whatever its size. So the first sector is read
    // with the copies near the start, in one piece of whole pages (the first 52 KiB, read through the page
    // cache), and the copies at the end, once the search gets there, in another. Where a piece cannot be
    // read whole (a sector in it fails), the first sector is read alone and each copy on its own, so that
    // none is lost for a failing sector beside it.
    struct Piece {
        uint64_t from = 0;
        std::vector<uint8_t> bytes;  // empty: it could not be read whole
        bool Holds(uint64_t at) const { return at >= from && at - from + 512 <= bytes.size(); }
    };
    constexpr uint64_t kHeadBytes = 13 * 4096;  // the first 52 KiB, which hold the copies near the start
    Piece head;
    head.bytes.resize(volumeBytes != 0 ? std::min(volumeBytes, kHeadBytes) : kHeadBytes);
    if (!volume.Read(head.bytes.data(), 0, head.bytes.size())) head.bytes.clear();
    bool firstRead = head.Holds(0);
    if (firstRead)
        std::memcpy(boot.bytes, head.bytes.data(), sizeof boot.bytes);
    else
        firstRead = volume.Read(boot.bytes, 0, sizeof boot.bytes);
    if (firstRead && NamesFileSystem(boot.bytes)) {
        boot.found = true;
        return boot;
    }
    // Where the copies lie in volumes of 512-byte and of 4096-byte sectors; NTFS's only where the volume's
    // length is known.
    std::vector<uint64_t> places = {6 * 512, 12 * 512, 6 * 4096, 12 * 4096};
    if (volumeBytes >= 2 * 512) places.push_back(volumeBytes - 512);
    if (volumeBytes >= 2 * 4096) places.push_back(volumeBytes / 4096 * 4096 - 4096);
    if (volumeBytes != 0) std::erase_if(places, [&](uint64_t at) { return at + 512 > volumeBytes; });
    uint64_t tailFrom = volumeBytes;  // where the copies beyond the first piece begin
    for (const uint64_t at : places)
        if (at >= kHeadBytes) tailFrom = std::min(tailFrom, at);
    std::optional<Piece> tail;
    const auto readCopy = [&](uint8_t* copy, uint64_t at) {
        // Where the first sector could not be read at all (the disk fails there), nothing more is read in
        // one piece.
        if (firstRead && at >= kHeadBytes && !tail) {
            tail.emplace();
            tail->from = tailFrom;
            tail->bytes.resize(volumeBytes - tailFrom);
            if (!volume.Read(tail->bytes.data(), tail->from, tail->bytes.size())) tail->bytes.clear();
        }
        const Piece* piece = at < kHeadBytes ? &head : tail ? &*tail : nullptr;
        if (piece == nullptr || !piece->Holds(at)) return volume.Read(copy, at, 512);
        std::memcpy(copy, piece->bytes.data() + (at - piece->from), 512);
        return true;
    };
    for (const uint64_t at : places) {
        uint8_t copy[512];
        if (!readCopy(copy, at) || !NamesFileSystem(copy)) continue;
        // FAT16 has no field that places a copy; one at sector 6, where FAT32 keeps its own, is taken.
        const bool fat16 = at == 6 * 512 && std::memcmp(copy + 0x36, "FAT16   ", 8) == 0;
        if (BootSectorCopyOffset(copy) != at && !fat16) continue;
        std::memcpy(boot.bytes, copy, sizeof copy);
        boot.offset = at;
        boot.found = true;
        return boot;
    }
    std::memset(boot.bytes, 0, sizeof boot.bytes);
    return boot;
}

VolumeStructureFacts ReadVolumeStructures(const DeviceReadFn& read, uint64_t volumeBytes,
                                          VolumeDetail detail) {
    const bool space = detail == VolumeDetail::LabelAndSpace;
    VolumeStructureFacts facts;
    const VolumeReader volume(read, volumeBytes);
    const BootSector found = ReadBootSector(read, volumeBytes);
    const uint8_t* boot = found.bytes;
    if (!found.found || boot[510] != 0x55 || boot[511] != 0xAA) return facts;
    if (IsNtfsBoot(boot))
        ReadNtfs(volume, boot, space, facts);
    else if (IsExfatBoot(boot))
        ReadExfat(volume, boot, space, facts);
    else if (IsFat32Boot(boot) || std::memcmp(boot + 0x36, "FAT", 3) == 0)
        ReadFat(volume, boot, space, facts);
    return facts;
}

VolumeStructureFacts ReadVolumeStructures(RawDevice& device, uint64_t offset, uint64_t volumeBytes,
                                          VolumeDetail detail) {
    const DeviceReadFn read = [&device, offset](void* dst, uint64_t at, uint32_t length) {
        using std::chrono::milliseconds;
        return device.Read(dst, offset + at, length, {milliseconds(4000), milliseconds(3000)}).Ok();
    };
    return ReadVolumeStructures(read, volumeBytes, detail);
}

}  // namespace storage
