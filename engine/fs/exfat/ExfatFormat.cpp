#include "fs/exfat/ExfatFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/DiskReader.h"
#include "core/LittleEndian.h"
#include "core/PartInfo.h"
#include "encoding/TextCodec.h"
#include "fs/TreeRules.h"

namespace belkor {

namespace {

constexpr uint32_t kSector = DiskReader::kSectorSize;
constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
constexpr uint32_t kBadCluster = 0xFFFFFFF7;
// Highest cluster count exFAT can number (clusters 2 to 0xFFFFFFF6).
constexpr uint32_t kMaxClusterCount = 0xFFFFFFF5;
// Largest cluster exFAT allows: BytesPerSectorShift + SectorsPerClusterShift <= 25.
constexpr uint32_t kMaxClusterShift = 25;
// Sectors read at once when the root directory's first cluster is searched for the bitmap entry.
constexpr uint32_t kBitmapSearchSectors = 128;

constexpr uint8_t kTypeEnd = 0x00;
constexpr uint8_t kTypeFile = 0x05;
constexpr uint8_t kTypeStream = 0x40;
constexpr uint8_t kTypeName = 0x41;
constexpr uint8_t kTypeBitmap = 0x81;
constexpr uint8_t kInUse = 0x80;
constexpr uint8_t kFlagsContiguous = 3;  // allocation possible, no FAT chain
constexpr uint32_t kAttrDirectory = 0x10;
constexpr size_t kMaxNameUnits = 260;

enum class Link { Next, End, Broken };

// The FAT entry of cluster c: the next cluster, the end of the chain, or a break (beyond the loaded
// FAT, a free or bad-cluster entry, a cluster outside the heap).
Link FollowLink(const uint8_t* fat, uint32_t fatBytes, const ExfatBootInfo& boot, uint32_t c,
                uint32_t& next) {
    if (uint64_t(c) * 4 + 4 > fatBytes) return Link::Broken;
    next = Le32(fat + uint64_t(c) * 4);
    if (next == kEndOfChain) return Link::End;
    if (next == kBadCluster || !boot.InHeap(next)) return Link::Broken;
    return Link::Next;
}

bool SpendStep(uint64_t* budget) {
    if (!budget) return true;
    if (*budget == 0) return false;
    --*budget;
    return true;
}

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d (m 1 to 12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

bool ExfatParseBootSector(const uint8_t* s, uint64_t baseLba, ExfatBootInfo& out) {
    if (!s) return false;
    if (std::memcmp(s + 3, "EXFAT   ", 8) != 0 || Le16(s + 510) != 0xAA55) return false;

    const uint8_t sectorShift = s[108], clusterShift = s[109];
    if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25) return false;
    if (sectorShift + clusterShift > kMaxClusterShift) return false;

    const uint64_t volumeLength = Le64(s + 72);
    const uint32_t fatOffset = Le32(s + 80), fatLength = Le32(s + 84);
    const uint32_t heapOffset = Le32(s + 88), clusterCount = Le32(s + 92), rootCluster = Le32(s + 96);
    if (fatOffset == 0 || fatLength == 0 || heapOffset == 0 || clusterCount == 0 || rootCluster < 2 ||
        volumeLength == 0)
        return false;
    if (clusterCount > kMaxClusterCount) return false;
    // The regions must lie in order inside the volume: the FAT before the heap, the heap inside it.
    if (uint64_t(fatOffset) + fatLength > heapOffset) return false;
    if (volumeLength < heapOffset || (volumeLength - heapOffset) >> clusterShift < clusterCount) return false;

    const uint32_t scale = 1u << (sectorShift - 9);
    if (volumeLength > (std::numeric_limits<uint64_t>::max() - baseLba) / scale) return false;

    out = ExfatBootInfo{};
    out.bytesPerSector = 1u << sectorShift;
    out.sectorsPerCluster = scale << clusterShift;
    out.bytesPerCluster = out.sectorsPerCluster * kSector;
    out.fatCount = s[110];
    out.fatSectors = uint64_t(fatLength) * scale;
    out.fatLba = baseLba + uint64_t(fatOffset) * scale;
    out.heapLba = baseLba + uint64_t(heapOffset) * scale;
    out.clusterCount = clusterCount;
    out.rootCluster = rootCluster;
    out.volumeSectors = volumeLength * scale;
    out.bootLba = baseLba;
    out.deviceSectorsPerSector = scale;
    return true;
}

bool ExfatFatChainToRuns(uint32_t firstCluster, const uint8_t* fat, uint32_t fatBytes,
                         const ExfatBootInfo& boot, std::vector<ExtentRun>& runs, uint64_t* stepBudget) {
    runs.clear();
    if (!fat || fatBytes == 0 || boot.clusterCount == 0 || !boot.InHeap(firstCluster)) return false;

    uint32_t runStart = firstCluster;
    uint64_t runLength = 1;
    auto emit = [&] { runs.push_back({boot.ClusterLba(runStart), runLength * boot.sectorsPerCluster}); };

    // A chain that loops is found by comparing with a saved cluster that moves to the current one
    // after 1, 2, 4, ... steps: the loop shows within a few times the chain's own length, however
    // large the cluster count.
    uint32_t saved = firstCluster;
    uint64_t power = 1, sinceSaved = 0, steps = 0;
    for (uint32_t c = firstCluster;;) {
        uint32_t next = 0;
        const Link link = FollowLink(fat, fatBytes, boot, c, next);
        if (link != Link::Next) {
            emit();
            return link == Link::End;
        }
        if (next == c + 1) {
            ++runLength;
        } else {
            emit();
            runStart = next;
            runLength = 1;
        }
        if (!SpendStep(stepBudget)) return false;
        if (++steps >= boot.clusterCount || next == saved) {  // the chain loops: no run is trusted
            runs.clear();
            return false;
        }
        if (++sinceSaved == power) {
            saved = next;
            power *= 2;
            sinceSaved = 0;
        }
        c = next;
    }
}

bool ExfatReadDirectoryData(DiskReader* reader, const uint8_t* fat, uint32_t fatBytes,
                            const ExfatBootInfo& boot, uint32_t firstCluster, uint64_t length,
                            bool usesFatChain, std::vector<uint8_t>& out, ExfatClusterSet* seen,
                            const ExfatClusterSet* avoid, uint64_t* stepBudget, uint64_t* unreadSectors,
                            UnreadSectors* gaps) {
    out.clear();
    if (gaps) gaps->Clear();
    if (!reader || boot.bytesPerCluster == 0 || !boot.InHeap(firstCluster)) return false;

    const uint64_t bytesPerCluster = boot.bytesPerCluster;
    // At most 16 MiB, yet always one cluster, so that volumes with 32 MiB clusters still list.
    const uint64_t maxClusters = std::max<uint64_t>(kExfatMaxDirectoryBytes / bytesPerCluster, 1);
    ExfatClusterSet local;
    ExfatClusterSet& marked = seen ? *seen : local;
    // Takes c into the directory unless it was met before.
    auto fresh = [&](uint32_t c) { return !(avoid && avoid->count(c)) && marked.insert(c).second; };

    std::vector<std::pair<uint32_t, uint32_t>> stretches;  // (first cluster, cluster count)
    uint64_t clusters = 0;
    auto take = [&](uint32_t c) {
        if (!stretches.empty() && stretches.back().first + stretches.back().second == c)
            ++stretches.back().second;
        else
            stretches.emplace_back(c, 1);
        ++clusters;
    };

    if (!usesFatChain || !fat || fatBytes == 0) {
        uint64_t want = 1;
        if (!usesFatChain && length != 0) want = length / bytesPerCluster + (length % bytesPerCluster != 0);
        if (want > maxClusters) return false;
        want = std::min<uint64_t>(want, uint64_t(boot.clusterCount) + 2 - firstCluster);  // stays in the heap
        for (uint32_t c = firstCluster; clusters < want && fresh(c); ++c) take(c);
    } else {
        for (uint32_t c = firstCluster;;) {
            if (!fresh(c)) break;  // read before, by this directory or another
            if (clusters == maxClusters) return false;
            take(c);
            uint32_t next = 0;
            if (!SpendStep(stepBudget) || FollowLink(fat, fatBytes, boot, c, next) != Link::Next) break;
            c = next;
        }
    }
    if (clusters == 0) return false;

    out.assign(clusters * bytesPerCluster, 0);
    uint8_t* at = out.data();
    UnreadSectors lost;  // the sectors of `out` that could not be read
    for (const auto& [first, count] : stretches) {
        const uint64_t lba = boot.ClusterLba(first);
        const uint32_t sectors = count * boot.sectorsPerCluster;
        UnreadSectors unread;
        reader->ReadSectors(at, lba, sectors, &unread);
        if (unreadSectors) *unreadSectors += UnreadOnDevice(*reader, lba, sectors, unread);
        const uint32_t before = uint32_t((at - out.data()) / kSector);
        for (const UnreadSectors::Run& r : unread.runs) lost.Add(before + r.first, r.count);
        at += uint64_t(count) * bytesPerCluster;
    }
    // The entries on sectors that could not be read are lost; the parser is told where they lie, so that
    // their zeros neither end the directory nor join the entries on either side.
    if (lost.Count() == out.size() / kSector) {
        out.clear();
        return false;
    }
    if (gaps) *gaps = std::move(lost);
    return true;
}

bool ExfatParseDirEntries(const uint8_t* data, uint32_t byteCount, std::vector<ExfatDirEntry>& out,
                          const UnreadSectors* gaps, uint32_t* cut) {
    out.clear();
    if (!data || byteCount < 32) return false;

    bool open = false;
    bool streamSeen = false;
    bool afterGap =
        false;  // a gap came since the last file entry: the secondaries up to the next are not ours
    uint32_t remaining = 0;
    ExfatDirEntry set;
    std::u16string name;
    auto countCut = [&] {
        if (cut && *cut != UINT32_MAX) ++*cut;
    };
    for (uint32_t at = 0; at + 32 <= byteCount; at += 32) {
        const uint8_t* e = data + at;
        if (gaps && gaps->BytesIn(at, 32) != 0) {
            // A set the gap cuts keeps what was read of it: with its stream entry its data and a name marked
            // as cut; without it nothing, as its data and size were lost with the rest.
            if (open) {
                if (streamSeen) {
                    set.name = CutEntryName(Utf16ToWide(name));
                    out.push_back(std::move(set));
                }
                countCut();
                open = false;
            }
            afterGap = true;
            continue;
        }
        const uint8_t type = e[0];
        if (type == kTypeEnd) break;
        const uint8_t code = type & uint8_t(~kInUse);
        if (code == kTypeFile) {
            set = ExfatDirEntry{};
            name.clear();
            remaining = e[1];
            set.attributes = Le32(e + 4);
            set.isDirectory = (set.attributes & kAttrDirectory) != 0;
            set.isDeleted = type == kTypeFile;
            set.created = ExfatTimeToUnix(Le16(e + 10), Le16(e + 8));
            set.modified = ExfatTimeToUnix(Le16(e + 14), Le16(e + 12));
            open = true;
            streamSeen = false;
            afterGap = false;
        } else if (code == kTypeStream && open) {
            set.usesFatChain = e[1] != kFlagsContiguous;
            set.dataLength = Le64(e + 8);
            set.firstCluster = Le32(e + 20);
            streamSeen = true;
            if (remaining) --remaining;
        } else if (code == kTypeStream && afterGap) {
            countCut();  // the rest of a set whose file entry lay on the gap
        } else if (code == kTypeName && open) {
            size_t units = 0;
            while (units < 15 && Le16(e + 2 + 2 * units) != 0) ++units;
            if (name.size() + units < kMaxNameUnits)
                for (size_t i = 0; i < units; ++i) name.push_back(char16_t(Le16(e + 2 + 2 * i)));
            if (remaining) --remaining;
            if (remaining == 0) {
                // Decoded once the set is whole, so that a surrogate pair split over two name
                // entries stays one character.
                set.name = Utf16ToWide(name);
                out.push_back(std::move(set));
                open = false;
            }
        }
    }
    return true;
}

uint64_t ExfatTimeToUnix(uint16_t date, uint16_t time) {
    if (date == 0 && time == 0) return 0;
    int64_t year = 1980 + (date >> 9);
    int64_t month = (date >> 5) & 0x0F;
    const int64_t day = date & 0x1F;
    const int64_t hour = time >> 11, minute = (time >> 5) & 0x3F, second = (time & 0x1F) * 2;
    // Fields out of range carry over as a calendar conversion does (month 0 is the December before).
    year += (month - 1 >= 0 ? month - 1 : month - 12) / 12;
    month = ((month - 1) % 12 + 12) % 12 + 1;
    const int64_t days = DaysFromCivil(year, month, 1) + day - 1;
    const int64_t t = days * 86400 + hour * 3600 + minute * 60 + second;
    return t < 0 ? 0 : uint64_t(t);
}

bool ExfatReadAllocationBitmap(DiskReader* reader, uint64_t bootLba, VolumeAllocationBitmap& bitmap) {
    if (!reader) return false;
    uint8_t sector[kSector] = {};
    if (!reader->ReadSectors(sector, bootLba, 1)) return false;
    ExfatBootInfo boot;
    if (!ExfatParseBootSector(sector, bootLba, boot)) return false;

    // The bitmap entry sits among the first entries of the root directory: search its first cluster
    // piece by piece, up to an end marker.
    uint32_t bitmapCluster = 0;
    uint64_t bitmapLength = 0;
    std::vector<uint8_t> piece;
    bool found = false, ended = false;
    const uint64_t rootLba = boot.ClusterLba(boot.rootCluster);
    for (uint32_t done = 0; done < boot.sectorsPerCluster && !found && !ended;) {
        const uint32_t n = std::min(kBitmapSearchSectors, boot.sectorsPerCluster - done);
        piece.assign(size_t(n) * kSector, 0);
        reader->ReadSectors(piece.data(), rootLba + done, n);
        for (size_t at = 0; at < piece.size(); at += 32) {
            const uint8_t* e = piece.data() + at;
            if (e[0] == kTypeEnd) {
                ended = true;
                break;
            }
            if (e[0] == kTypeBitmap) {
                bitmapCluster = Le32(e + 20);
                bitmapLength = Le64(e + 24);
                found = true;
                break;
            }
        }
        done += n;
    }
    if (!found || bitmapCluster < 2 || bitmapLength == 0) return false;

    // The record holds a bit per cluster; bytes that lie beyond the device could only read as zeros,
    // so they are not allocated (a missing byte reads as free clusters, as a zero byte would).
    uint64_t bytes = (uint64_t(boot.clusterCount) + 7) / 8;
    const uint64_t last = reader->LastReadableSector();
    if (last != ~0ull) {
        const uint64_t onDevice =
            last >= boot.heapLba ? (last - boot.heapLba + 1) / boot.sectorsPerCluster + 1 : 0;
        bytes = std::min(bytes, (onDevice + 7) / 8);
    }
    bitmap.clusterCount = boot.clusterCount;
    bitmap.firstLba = boot.heapLba;
    bitmap.sectorsPerCluster = boot.sectorsPerCluster;
    bitmap.bits.assign(bytes, 0);

    const uint64_t copy = std::min(bytes, bitmapLength);
    if (copy == 0) return true;
    const uint32_t sectors = uint32_t((copy + kSector - 1) / kSector);
    const uint64_t lba = boot.ClusterLba(bitmapCluster);
    std::vector<uint8_t> data(size_t(sectors) * kSector, 0);
    reader->ReadSectors(data.data(), lba, sectors);  // sectors that could not be read are zeros
    std::memcpy(bitmap.bits.data(), data.data(), copy);
    return true;
}

}  // namespace belkor
