#pragma once
// The records that the FAT and exFAT directory-sector tests attach to the structure candidates of a
// scan. The raw structure detector makes them, the scan progress file stores them byte for byte, and
// the rebuilders of damaged volumes read them to infer lost volumes.

#include <cstddef>
#include <cstdint>

namespace belkor {

// A FAT short entry's creation date and time packed into 32 bits, with each field forced into its
// valid range so that the rebuilders can compare and order them directly:
// bits 26-31 year field (years since 1980; 0 when 100 or more, else taken modulo 64),
// bits 22-25 month (1 to 12), bits 17-21 day (1 to 31), bits 12-16 hour (0 to 23),
// bits 6-11 minute (0 to 59), bits 0-5 two-second count as stored (0 to 31).
struct PackedTime {
    uint32_t value = 0;

    static PackedTime FromFat(uint16_t date, uint16_t time);

    uint32_t Year() const { return value >> 26; }
    uint32_t Month() const { return (value >> 22) & 0x0F; }
    uint32_t Day() const { return (value >> 17) & 0x1F; }
    uint32_t Hour() const { return (value >> 12) & 0x1F; }
    uint32_t Minute() const { return (value >> 6) & 0x3F; }
    uint32_t TwoSeconds() const { return value & 0x3F; }
};
static_assert(sizeof(PackedTime) == 4);

// What a FAT directory sector tells about its volume. Stored byte for byte in the scan progress file:
// the layout is fixed (28 bytes, no padding).
struct FatDirSectorInfo {
    static constexpr uint32_t kKindLabel = 1;   // starts with a volume-label entry (a root directory)
    static constexpr uint32_t kKindDotDot = 2;  // starts with "." and ".." (a subdirectory's first sector)
    static constexpr uint32_t kKindOther = 3;

    uint32_t kind = kKindOther;
    PackedTime time;             // creation time of the last short entry seen
    uint32_t dotCluster = 0;     // first cluster of "." (kind 2 only)
    uint32_t dotDotCluster = 0;  // first cluster of ".." (kind 2 only)
    uint32_t minCluster = 0;     // lowest first cluster of the live entries, 0 when none
    uint32_t maxCluster = 0;     // highest first cluster of the live entries, 0 when none
    uint8_t shortCount = 0;      // short entries, live and deleted ("." "..", labels not counted)
    uint8_t longNameCount = 0;   // long-name entries
    uint8_t directoryCount = 0;  // short entries with the directory attribute
    uint8_t reserved = 0;
};
static_assert(sizeof(FatDirSectorInfo) == 28);
static_assert(offsetof(FatDirSectorInfo, shortCount) == 24);

// What an exFAT directory sector tells about its volume. Stored byte for byte in the scan progress
// file: the layout is fixed (352 bytes). The u64 LBA sits unaligned at offset 4, so it is kept as two
// 32-bit halves (little-endian order) rather than in a packed struct, whose misaligned member could
// be bound to a reference by accident.
struct ExfatDirSectorInfo {
    static constexpr uint32_t kKindRoot = 1;     // volume label, allocation bitmap, up-case table
    static constexpr uint32_t kKindFileSet = 2;  // starts with a file entry, stream extension, name
    static constexpr uint32_t kKindOther = 3;

    uint32_t kind = kKindOther;
    uint32_t lbaLow = 0;  // LBA of the sector, low and high halves
    uint32_t lbaHigh = 0;
    uint32_t sectorsCovered = 0;      // 512-byte sectors the examined entries cover
    uint32_t earliestCreated = 0;     // Unix seconds (creation stamps read as local time), 0 when none
    uint32_t minCluster = 0;          // lowest non-zero first cluster of the complete sets, 0 when none
    uint32_t maxCluster = 0;          // highest first cluster of the complete sets
    uint32_t directorySize = 0;       // smallest power-of-two directory size seen (512 to 8 MiB)
    uint32_t directorySizeCount = 0;  // complete directory sets of exactly that size
    uint8_t reserved[316] = {};

    uint64_t Lba() const { return uint64_t(lbaHigh) << 32 | lbaLow; }
    void SetLba(uint64_t lba) {
        lbaLow = uint32_t(lba);
        lbaHigh = uint32_t(lba >> 32);
    }
};
static_assert(sizeof(ExfatDirSectorInfo) == 352);
static_assert(offsetof(ExfatDirSectorInfo, lbaLow) == 4 &&
              offsetof(ExfatDirSectorInfo, sectorsCovered) == 12);
static_assert(offsetof(ExfatDirSectorInfo, directorySizeCount) == 32);

}  // namespace belkor
