#pragma once
// The on-disk structures of exFAT: the boot sector, the FAT, directory entry sets, date and time
// words, and the allocation bitmap. Readers of these structures for the volume parser
// (ExfatPartInfo) and for the rebuilders of damaged volumes.
//
// Every position handed out here is a 512-byte device LBA, whatever the volume's own sector size:
// a volume with 4096-byte sectors has its boot-sector counts scaled by 8 when they are parsed.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "belkor/RFileNode.h"

namespace belkor {

class DiskReader;
struct UnreadSectors;
struct VolumeAllocationBitmap;

// The parsed boot sector. Sector counts and LBAs are in 512-byte device sectors.
struct ExfatBootInfo {
    uint32_t bytesPerSector = 0;     // the volume's own sector size, 512 to 4096
    uint32_t sectorsPerCluster = 0;  // device sectors per cluster
    uint32_t bytesPerCluster = 0;    // at most 32 MiB
    uint8_t fatCount = 0;            // kept, not used
    uint64_t fatSectors = 0;         // length of the first FAT
    uint64_t fatLba = 0;             // first sector of the first FAT
    uint64_t heapLba = 0;            // first sector of the cluster heap (cluster 2)
    uint32_t clusterCount = 0;
    uint32_t rootCluster = 0;
    uint64_t volumeSectors = 0;  // the volume's length
    uint64_t bootLba = 0;
    uint32_t deviceSectorsPerSector = 1;  // 512-byte sectors per volume sector

    // Cluster c (c >= 2) starts here.
    uint64_t ClusterLba(uint32_t c) const { return heapLba + uint64_t(c - 2) * sectorsPerCluster; }
    // Whether c names a cluster of the heap.
    bool InHeap(uint32_t c) const { return c >= 2 && c - 2 < clusterCount; }
    // The backup boot sector (sector 12 of the volume), or 0 when the volume is too short for one.
    uint64_t BackupBootLba() const {
        return volumeSectors / deviceSectorsPerSector > 12 ? bootLba + 12ull * deviceSectorsPerSector : 0;
    }
};

// One entry set of a directory: a file entry with its stream extension and name entries.
struct ExfatDirEntry {
    uint32_t firstCluster = 0;
    uint64_t dataLength = 0;  // the valid data length
    uint32_t attributes = 0;
    uint32_t isDirectory = 0;
    uint32_t isDeleted = 0;     // the file entry's type byte is 0x05
    uint32_t usesFatChain = 0;  // the stream extension's flags are not "contiguous, allocation possible"
    std::wstring name;
    uint64_t created = 0;   // Unix seconds, 0 = none
    uint64_t modified = 0;  // Unix seconds, 0 = none
};

// Largest directory read into memory.
constexpr uint64_t kExfatMaxDirectoryBytes = 0x1000000;  // 16 MiB

// Tests a boot sector and parses it; baseLba is the LBA the sector was read at. Refuses a sector
// whose fields could not describe a volume: besides the signature and the zero fields, clusters
// above 32 MiB, more clusters than exFAT can number, a FAT reaching into the cluster heap, a heap
// reaching past the volume's end, and a volume whose end lies beyond 64-bit LBAs.
bool ExfatParseBootSector(const uint8_t* sector, uint64_t baseLba, ExfatBootInfo& out);

// Follows the chain of firstCluster through the FAT (fatBytes bytes loaded) and emits one run per
// stretch of consecutive clusters. True only when the chain ends in an end-of-chain entry; a chain
// that breaks off (a free or bad-cluster entry, a cluster outside the heap or beyond the loaded FAT)
// keeps the runs before the break, a chain that comes back to one of its clusters gives no run at
// all. Each step spends one unit of *stepBudget when one is given; an exhausted
// budget ends the walk as a broken chain.
bool ExfatFatChainToRuns(uint32_t firstCluster, const uint8_t* fat, uint32_t fatBytes,
                         const ExfatBootInfo& boot, std::vector<ExtentRun>& runs,
                         uint64_t* stepBudget = nullptr);

// Clusters of directories already read during a walk, so that no directory cluster is read twice.
using ExfatClusterSet = std::unordered_set<uint32_t>;

// Reads a directory's data into out (zeros where a read fails): a contiguous directory by its
// length, a chained one through the FAT (its first cluster only when no FAT is loaded). A chain
// that breaks off gives the clusters before the break. Reading stops before the first cluster that
// is in `seen` or in `avoid`, and every cluster passed is added to `seen` (a chain that loops thus
// ends where it comes back). False when nothing was read: the first cluster is outside the heap or
// already seen, or the data would exceed 16 MiB (or one cluster, when clusters are larger), or none of
// it could be read. The sectors of the device that could not be read are added to `unreadSectors`, and
// where they lie in `out` is set in `gaps` (when given).
bool ExfatReadDirectoryData(DiskReader* reader, const uint8_t* fat, uint32_t fatBytes,
                            const ExfatBootInfo& boot, uint32_t firstCluster, uint64_t length,
                            bool usesFatChain, std::vector<uint8_t>& out, ExfatClusterSet* seen = nullptr,
                            const ExfatClusterSet* avoid = nullptr, uint64_t* stepBudget = nullptr,
                            uint64_t* unreadSectors = nullptr, UnreadSectors* gaps = nullptr);

// Parses the entry sets of a directory's data in order, live and deleted alike, until a 0x00 type
// byte. A set is emitted when its last secondary entry is a name entry. Clears out first; false only
// for a null buffer or fewer than 32 bytes.
// `gaps` names the sectors of the data that could not be read (their zeros are no end marker): no set is
// joined across them. A set they cut after its stream entry is kept with what was read of its name,
// marked as cut (CutEntryName); one they cut before it, and the entries after them whose file entry they
// took, give nothing. Each such file or folder adds one to `cut` (when given).
bool ExfatParseDirEntries(const uint8_t* data, uint32_t byteCount, std::vector<ExfatDirEntry>& out,
                          const UnreadSectors* gaps = nullptr, uint32_t* cut = nullptr);

// A FAT-layout date and time word pair read as a UTC calendar time; 0 when both words are 0 or the
// time lies before 1970. The 10-millisecond and UTC-offset fields of exFAT are not looked at.
uint64_t ExfatTimeToUnix(uint16_t date, uint16_t time);

// Reads the allocation bitmap of the volume whose boot sector is at bootLba. Bit k of the result
// stands for cluster k + 2; bits the volume does not supply read as free. False when the boot
// sector does not parse or the root directory's first cluster names no bitmap before its end.
bool ExfatReadAllocationBitmap(DiskReader* reader, uint64_t bootLba, VolumeAllocationBitmap& bitmap);

}  // namespace belkor
