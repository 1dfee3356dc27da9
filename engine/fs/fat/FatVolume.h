#pragma once
// FatVolume: the BIOS parameter block of a FAT12/16/32 volume, its allocation table and its cluster
// chains, and the FAT date-time format. Free functions without state.
//
// Units. Every LBA and every sector count called "LBA" here is a 512-byte device sector
// (DiskReader::kSectorSize), whatever the volume's own sector size; the fields marked "as stored"
// keep the boot sector's own units. On the usual 512-byte-sector volume both agree.
//
// Everything taken from a boot sector is bounded before use: sizes outside the FAT ranges are refused,
// the cluster range never exceeds what the FAT can describe or what the FAT type can number, and
// chains are followed with loop detection, so a damaged or hostile volume can neither hang a walk nor
// blow up a run list.

#include <cstdint>
#include <vector>

#include "belkor/RFileNode.h"

namespace belkor {

// The most FAT bytes held in memory (256 MiB); clusters whose entries lie beyond read as free.
inline constexpr uint32_t kFatMaxLoadedBytes = 0x10000000;
// The largest directory read (16 MiB); a bigger directory is listed without its entries.
inline constexpr uint32_t kFatMaxDirectoryBytes = 0x1000000;

struct FatBootInfo {
    uint16_t bytesPerSector = 0;     // as stored: 512, 1024, 2048 or 4096
    uint32_t sectorsPerCluster = 0;  // LBAs per cluster (bytes per cluster ÷ 512)
    uint32_t bytesPerCluster = 0;
    uint8_t fatCount = 0;
    uint32_t fatSize = 0;  // one FAT, as stored (volume sectors)
    uint16_t rootEntryCount = 0;
    uint32_t rootCluster = 0;
    uint64_t totalSectors = 0;  // as stored (volume sectors)
    uint64_t firstFatLba = 0;
    uint64_t secondFatLba = 0;
    uint64_t rootDirLba = 0;      // FAT12/16 root region
    uint64_t dataLba = 0;         // LBA of cluster 2
    uint32_t highestCluster = 0;  // cluster count + 1; 1 when the volume has no cluster
    uint32_t isFat32 = 0;

    uint32_t lbaPerSector = 1;  // bytes per sector ÷ 512
    uint64_t fatBytes = 0;      // one FAT's size in bytes
    uint32_t rootDirLbas = 0;   // LBAs of the FAT12/16 root region
    uint64_t totalLbas = 0;     // the volume's length in LBAs
    uint8_t fatBits = 16;       // 12, 16 or 32: the width of a FAT entry
};

// Tests the BPB and fills `out`. Refuses a null sector, an exFAT boot sector, a sector size other than
// 512, 1024, 2048 or 4096, a zero cluster size, FAT count, FAT size or total sector count, and on FAT32
// (FATSz16 = 0) a non-zero root entry count or a root cluster below 2. The 0xAA55 signature is not
// tested. The cluster count is bounded by the entries the FAT holds and by the FAT type's largest
// cluster number; a total sector count below the data start gives the clusters the FAT describes.
// A FAT16-typed volume of fewer than 4085 clusters is read with 12-bit entries, as every FAT
// implementation does.
bool FatParseBootSector(const uint8_t* sector, uint64_t baseLba, FatBootInfo& out);

// LBA of cluster c (c >= 2).
inline uint64_t FatClusterLba(const FatBootInfo& boot, uint32_t cluster) {
    return boot.dataLba + uint64_t(cluster - 2) * boot.sectorsPerCluster;
}

// The FAT entry of a cluster (FAT32: its low 28 bits); 0 (free) when it lies beyond the loaded bytes.
uint32_t FatEntry(const uint8_t* fat, uint32_t fatBytes, const FatBootInfo& boot, uint32_t cluster);
// The smallest end-of-chain value and the bad-cluster value of the volume's FAT type.
uint32_t FatEndOfChainValue(const FatBootInfo& boot);
uint32_t FatBadClusterValue(const FatBootInfo& boot);

// The sectors of a loaded FAT that no copy of the table gave (their bytes are zeros, not the volume's
// entries), one flag per 512 bytes from the table's start; empty when every sector was read.
using FatUnknownSectors = std::vector<bool>;
// Whether the entry of `cluster` lies, wholly or in part, on such a sector.
bool FatEntryUnknown(const FatUnknownSectors& unknown, const FatBootInfo& boot, uint32_t cluster);

// How a chain ends.
enum class FatChainEnd : uint8_t {
    EndOfChain,  // an end-of-chain value
    Broken,      // a free, bad or out-of-range value, or an entry beyond the loaded FAT
    Loop,        // the chain comes back to a cluster already on it
    Unknown,     // the last cluster's entry lies on a table sector that could not be read
};

// Follows a chain from `first` (which must be from 2 to the highest cluster) without storing it: how
// it ends and how many distinct clusters it holds (the first included). With `unknown`, the chain ends at
// the first cluster whose entry lies on a sector no copy of the table gave: that cluster is the chain's
// (the entry before it, or the directory entry, says so), what follows it is not known.
struct FatChainInfo {
    FatChainEnd end = FatChainEnd::Broken;
    uint32_t length = 0;
};
FatChainInfo FatMeasureChain(uint32_t first, const uint8_t* fat, uint32_t fatBytes, const FatBootInfo& boot,
                             const FatUnknownSectors* unknown = nullptr);

// The first `count` clusters of the chain from `first` (count at most the chain's distinct length),
// as runs: each stretch of consecutive clusters (s, k) becomes (LBA of s, k × sectors per cluster).
void FatChainPrefixToRuns(uint32_t first, uint32_t count, const uint8_t* fat, uint32_t fatBytes,
                          const FatBootInfo& boot, std::vector<ExtentRun>& out);

// The runs of a chain. Returns true only when the chain ends with an end-of-chain value. The runs
// hold every distinct cluster of the chain (a loop is cut where it closes), or only the first
// `maxClusters` of them; a chain that breaks still yields the clusters before the break. The output is
// empty when the first cluster is out of range or no FAT is given.
bool FatFatChainToRuns(uint32_t firstCluster, const uint8_t* fat, uint32_t fatBytes, const FatBootInfo& boot,
                       std::vector<ExtentRun>& out, uint32_t maxClusters = 0xFFFFFFFF);

// A FAT date and time as Unix seconds, read as UTC; 0 for date 0 (whatever the time) and for times
// before 1970.
uint64_t FatTimeToUnix(uint16_t date, uint16_t time);

}  // namespace belkor
