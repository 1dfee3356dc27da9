/*
 * Turns a boot sector into volume geometry, reads entries of the loaded allocation table in all
 * three widths, and follows cluster chains into runs of device sectors. FatParseBootSector comes
 * first, since the table functions take the entry width and cluster range from the FatBootInfo it
 * fills. A chain is handled in two passes: FatMeasureChain checks every link and counts the
 * distinct clusters, then FatChainPrefixToRuns walks that many again without checks. The date
 * conversion at the end stands apart. No state is kept between calls.
 */
#include "fs/fat/FatVolume.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/LittleEndian.h"

namespace belkor {

namespace {

// The largest cluster numbers the entry widths can address (the values above are bad and end marks).
constexpr uint32_t kFat12MaxCluster = 0xFF6;
constexpr uint32_t kFat16MaxCluster = 0xFFF6;
constexpr uint32_t kFat32MaxCluster = 0x0FFFFFF6;
// Fewer clusters than this make a FAT12 volume, whatever the type text says.
constexpr uint64_t kFat12ClusterLimit = 4085;

}  // namespace

// Reads as far as byte 47 of `s`. The fields are gathered in a local copy, so `out` keeps its old
// content on every refusal.
bool FatParseBootSector(const uint8_t* s, uint64_t baseLba, FatBootInfo& out) {
    if (!s) return false;
    if (std::memcmp(s + 3, "EXFAT   ", 8) == 0) return false;
    const uint16_t bytesPerSector = Le16(s + 11);
    const uint8_t secPerClus = s[13];
    const uint16_t reserved = Le16(s + 14);
    const uint8_t fatCount = s[16];
    const uint16_t rootEntries = Le16(s + 17);
    const uint16_t totSec16 = Le16(s + 19);
    const uint16_t fatSz16 = Le16(s + 22);
    const uint32_t totSec32 = Le32(s + 32);
    const uint32_t fatSz32 = Le32(s + 36);
    const uint32_t rootCluster = Le32(s + 44);

    if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096)
        return false;
    if (secPerClus == 0 || fatCount == 0) return false;
    const bool fat32 = fatSz16 == 0;
    const uint32_t fatSize = fat32 ? fatSz32 : fatSz16;
    const uint64_t totalSectors = totSec16 ? totSec16 : totSec32;
    if (fatSize == 0 || totalSectors == 0) return false;
    if (fat32 && (rootEntries != 0 || rootCluster < 2)) return false;

    FatBootInfo b;
    b.bytesPerSector = bytesPerSector;
    // The scale from volume sectors to LBAs: with 4096-byte sectors and 2 sectors per cluster it
    // is 8, and a cluster is 16 LBAs.
    b.lbaPerSector = bytesPerSector / 512;
    b.sectorsPerCluster = uint32_t(secPerClus) * b.lbaPerSector;
    b.bytesPerCluster = uint32_t(secPerClus) * bytesPerSector;
    b.fatCount = fatCount;
    b.fatSize = fatSize;
    b.rootEntryCount = rootEntries;
    b.rootCluster = fat32 ? rootCluster : 0;
    b.totalSectors = totalSectors;
    b.totalLbas = totalSectors * b.lbaPerSector;
    b.isFat32 = fat32 ? 1 : 0;
    b.fatBytes = uint64_t(fatSize) * bytesPerSector;

    // Volume sectors, in 64 bits: FAT count × FAT size alone can pass 32 bits.
    const uint64_t rootDirSectors = (uint64_t(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
    // The root region is rounded up to whole sectors. With 1 reserved sector, 2 FATs of 9 and 224
    // root entries in 512-byte sectors it takes 14, so data starts at sector 1 + 18 + 14 = 33.
    const uint64_t dataStart = reserved + uint64_t(fatCount) * fatSize + rootDirSectors;
    b.firstFatLba = baseLba + uint64_t(reserved) * b.lbaPerSector;
    b.secondFatLba = b.firstFatLba + uint64_t(fatSize) * b.lbaPerSector;
    b.rootDirLba = b.firstFatLba + uint64_t(fatCount) * fatSize * b.lbaPerSector;
    b.rootDirLbas = uint32_t(rootDirSectors * b.lbaPerSector);
    b.dataLba = baseLba + dataStart * b.lbaPerSector;

    // The cluster range: what the sizes give, but never more than the FAT has entries for (a total
    // sector count below the data start, or a damaged one, would otherwise give billions of clusters).
    const uint64_t declared = totalSectors > dataStart ? (totalSectors - dataStart) / secPerClus : 0;
    // The all-ones count makes the minimum below pick the FAT's own entry count. The type choice
    // tests the same condition, because a declared count of 0 would otherwise pass for a FAT12
    // volume.
    uint64_t clusters = totalSectors > dataStart ? declared : ~0ull;
    uint64_t fatEntries;
    uint32_t maxCluster;
    if (fat32) {
        b.fatBits = 32;
        fatEntries = b.fatBytes / 4;
        maxCluster = kFat32MaxCluster;
    } else if (declared < kFat12ClusterLimit && totalSectors > dataStart) {
        b.fatBits = 12;
        // Three bytes hold two entries: 9 sectors of 512 bytes give 4608 × 2 / 3 = 3072.
        fatEntries = b.fatBytes * 2 / 3;
        maxCluster = kFat12MaxCluster;
    } else {
        b.fatBits = 16;
        fatEntries = b.fatBytes / 2;
        maxCluster = kFat16MaxCluster;
    }
    // The first two entries belong to no cluster, as numbering starts at 2.
    clusters = std::min(clusters, fatEntries >= 2 ? fatEntries - 2 : 0);
    // The highest number is the count plus 1: 2847 clusters are numbered 2 to 2848. With no
    // cluster it is 1, so the range test in FatMeasureChain refuses every start.
    b.highestCluster = uint32_t(std::min<uint64_t>(clusters + 1, maxCluster));
    out = b;
    return true;
}

// The cluster number is not checked against the volume's range; only the byte offset is bounded,
// in 64 bits so that a large number cannot wrap back into the table. The 0 for an entry beyond the
// loaded bytes makes a chain that gets there end as Broken.
uint32_t FatEntry(const uint8_t* fat, uint32_t fatBytes, const FatBootInfo& boot, uint32_t cluster) {
    if (!fat) return 0;
    switch (boot.fatBits) {
        case 32: {
            const uint64_t at = uint64_t(cluster) * 4;
            // The top four bits are not part of the cluster number; left in, they would upset the
            // comparisons with the end and bad marks.
            return at + 4 <= fatBytes ? Le32(fat + at) & 0x0FFFFFFF : 0;
        }
        case 12: {
            const uint64_t at = uint64_t(cluster) + cluster / 2;
            if (at + 2 > fatBytes) return 0;
            const uint16_t v = Le16(fat + at);
            // Neighbouring entries share a byte: cluster 2 is the low 12 bits of the word at byte
            // 3, cluster 3 the high 12 bits of the word at byte 4.
            return cluster & 1 ? v >> 4 : v & 0x0FFF;
        }
        default: {
            const uint64_t at = uint64_t(cluster) * 2;
            return at + 2 <= fatBytes ? Le16(fat + at) : 0;
        }
    }
}

uint32_t FatEndOfChainValue(const FatBootInfo& boot) {
    return boot.fatBits == 32 ? 0x0FFFFFF8 : boot.fatBits == 12 ? 0xFF8 : 0xFFF8;
}

uint32_t FatBadClusterValue(const FatBootInfo& boot) {
    return boot.fatBits == 32 ? 0x0FFFFFF7 : boot.fatBits == 12 ? 0xFF7 : 0xFFF7;
}

bool FatEntryUnknown(const FatUnknownSectors& unknown, const FatBootInfo& boot, uint32_t cluster) {
    if (unknown.empty()) return false;
    const uint64_t first = boot.fatBits == 32   ? uint64_t(cluster) * 4
                           : boot.fatBits == 12 ? uint64_t(cluster) + cluster / 2
                                                : uint64_t(cluster) * 2;
    // The entry's last byte may lie in the next sector: the 12-bit entry of cluster 341 covers
    // bytes 511 and 512, so sectors 0 and 1 are both tested.
    const uint64_t last = first + (boot.fatBits == 32 ? 3 : 1);
    for (uint64_t s = first / 512; s <= last / 512; ++s)
        if (s < unknown.size() && unknown[s]) return true;
    return false;
}

FatChainInfo FatMeasureChain(uint32_t first, const uint8_t* fat, uint32_t fatBytes, const FatBootInfo& boot,
                             const FatUnknownSectors* unknown) {
    FatChainInfo info;
    if (!fat || first < 2 || first > boot.highestCluster) return info;
    const uint32_t eoc = FatEndOfChainValue(boot), bad = FatBadClusterValue(boot);
    auto next = [&](uint32_t c) { return FatEntry(fat, fatBytes, boot, c); };
    auto isLink = [&](uint32_t n) { return n >= 2 && n <= boot.highestCluster && n != bad; };

    // Brent's cycle detection: constant memory, and a loop is found within a few rounds of it.
    uint32_t steps = 1;  // clusters visited so far (the first included)
    uint32_t saved = first, power = 1, lambda = 1;
    uint32_t c = first;
    for (;;) {
        // Tested before the entry is read: the zeros standing in for an unread sector would look
        // like a free entry and report the chain as Broken.
        if (unknown && FatEntryUnknown(*unknown, boot, c)) {
            info.end = FatChainEnd::Unknown;
            info.length = steps;
            return info;
        }
        const uint32_t n = next(c);
        if (n >= eoc) {
            info.end = FatChainEnd::EndOfChain;
            // A chain that reaches an end has met no cluster twice, so the step count is the
            // distinct count. In a loop the steps also count repeats, hence the separate
            // calculation after it.
            info.length = steps;
            return info;
        }
        if (!isLink(n)) {
            info.end = FatChainEnd::Broken;
            info.length = steps;
            return info;
        }
        if (n == saved) break;  // a loop of length lambda
        // The saved cluster moves up after 1, 2, 4, ... steps, so it ends up inside the loop with
        // a stride long enough to come round to it. For 2→3→4→5→3 it is 3, then 5, and 5 is met
        // again with lambda = 3.
        if (power == lambda) {
            saved = n;
            power *= 2;
            lambda = 0;
        }
        ++lambda;
        ++steps;
        c = n;
    }
    // The loop's start: walk two cursors lambda apart from the first cluster until they meet. The
    // distinct clusters are those before the start plus the loop itself.
    uint32_t ahead = first;
    // These walks need no link tests, as the first pass has checked every entry they read. In the
    // example above, `ahead` starts at 5 and `behind` at 2; both step to 3, so mu = 1 and the
    // length is 1 + 3 = 4.
    for (uint32_t i = 0; i < lambda; ++i) ahead = next(ahead);
    uint32_t behind = first, mu = 0;
    while (behind != ahead) {
        behind = next(behind);
        ahead = next(ahead);
        ++mu;
    }
    info.end = FatChainEnd::Loop;
    info.length = mu + lambda;
    return info;
}

// Appends to `out` without clearing it. Links are taken unchecked, so `count` must come from
// FatMeasureChain: a larger one would turn end marks or free entries into runs. With 8 LBAs per
// cluster, the chain 5, 6, 9 gives 16 LBAs from cluster 5 and 8 from cluster 9.
void FatChainPrefixToRuns(uint32_t first, uint32_t count, const uint8_t* fat, uint32_t fatBytes,
                          const FatBootInfo& boot, std::vector<ExtentRun>& out) {
    if (count == 0) return;
    uint32_t start = first, length = 1, c = first;
    auto emit = [&] {
        out.push_back({FatClusterLba(boot, start), uint64_t(length) * boot.sectorsPerCluster});
    };
    for (uint32_t i = 1; i < count; ++i) {
        const uint32_t n = FatEntry(fat, fatBytes, boot, c);
        if (n == c + 1) {
            ++length;
        } else {
            emit();
            start = n;
            length = 1;
        }
        c = n;
    }
    // The last stretch has no following jump to close it.
    emit();
}

bool FatFatChainToRuns(uint32_t firstCluster, const uint8_t* fat, uint32_t fatBytes, const FatBootInfo& boot,
                       std::vector<ExtentRun>& out, uint32_t maxClusters) {
    out.clear();
    if (!fat || fatBytes == 0 || boot.highestCluster == 0) return false;
    const FatChainInfo chain = FatMeasureChain(firstCluster, fat, fatBytes, boot);
    if (chain.length == 0) return false;
    FatChainPrefixToRuns(firstCluster, std::min(chain.length, maxClusters), fat, fatBytes, boot, out);
    // The answer is about the whole chain, even when `maxClusters` cut the runs short.
    return chain.end == FatChainEnd::EndOfChain;
}

uint64_t FatTimeToUnix(uint16_t date, uint16_t time) {
    if (date == 0) return 0;
    std::tm t{};
    // The date counts years from 1980 and tm_year from 1900: 0x5A64 holds 45, 3 and 4, which gives
    // tm_year 125, tm_mon 2 and day 4, that is 4 March 2025.
    t.tm_year = 80 + (date >> 9);
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 0x3F;
    // Five bits cannot hold 60 seconds, so they are stored in steps of two.
    t.tm_sec = (time & 0x1F) * 2;
    const time_t v = timegm(&t);
    return v < 0 ? 0 : uint64_t(v);
}

}  // namespace belkor
