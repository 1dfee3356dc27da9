#pragma once
// The partition layout of a disk or a disk image, read from the device itself: the stand-in for the
// drive-layout query.
//
// MBR disks list their primary partitions in slot order, then the logical partitions of the extended
// partition in the order of its EBR chain. GPT disks (recognised by the protective MBR entry) list the
// used entries of the primary table, or of the backup table at the disk's last sector when the primary
// header or its entry array fails its CRC or cannot be read; a disk whose first sector cannot be read is
// taken for a GPT disk when one of those tables lists a partition. Containers (the extended partition, EBR
// links, the protective entry) hold no volume and are not listed. Every value read from the disk is checked
// before use: an entry that starts beyond the device is skipped, one that reaches past its end is cut there,
// the EBR chain is followed with a visited set and a length bound, GPT sizes and counts are bounded, and at
// most kMaxLayoutPartitions are listed.
//
// Tables count in the disk's logical sectors. A block device reports its sector size; an image file has
// none to ask, so the table itself tells: a GPT header sits in the disk's second sector (byte 512 on a
// disk of 512-byte sectors, byte 4096 on one of 4096-byte sectors), and an MBR's entries point at boot
// sectors only when read in the units the disk was partitioned in. Offsets handed out are in bytes.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace storage {

class RawDevice;

inline constexpr size_t kMaxLayoutPartitions = 128;
// The sector size to pass for an image file: the table tells it.
inline constexpr uint32_t kSectorSizeFromTable = 0;

enum class PartitionStyle : uint8_t {
    Raw,  // no partition table recognised
    Mbr,
    Gpt,
};

struct LayoutPartition {
    uint64_t startingOffset = 0;        // bytes from the start of the device
    uint64_t length = 0;                // bytes
    uint8_t mbrType = 0;                // MBR partition type; 0 in a GPT layout
    std::array<uint8_t, 16> gptType{};  // GPT partition type GUID as stored; zeros in an MBR layout
};

struct DriveLayout {
    PartitionStyle style = PartitionStyle::Raw;
    uint32_t sectorSize = 512;  // the logical sector size the table was read in
    std::vector<LayoutPartition> partitions;
};

// Reads length bytes at a byte offset of the device into dst; false when the read failed.
using DeviceReadFn = std::function<bool(void* dst, uint64_t offset, uint32_t length)>;

// The layout of a device of deviceBytes bytes whose logical sectors are sectorSize bytes (512, 1024,
// 2048 or 4096), read through read; with kSectorSizeFromTable, the sector size the table was written in
// (see above; 512 when it does not tell). An unknown size (0), an unsupported sector size, or an
// unreadable first sector without a GPT that lists a partition, give a Raw layout without partitions.
DriveLayout ReadDriveLayout(const DeviceReadFn& read, uint64_t deviceBytes, uint32_t sectorSize = 512);

// The same for an open device, sized and read through its own handle: a block device in the sector size
// it reports, anything else in the one its table tells. Empty when the device answers no size.
std::optional<DriveLayout> QueryDriveLayout(RawDevice& device);

// CRC-32 as GPT headers and entry arrays use it (reflected, polynomial 0xEDB88320).
uint32_t Crc32(const uint8_t* data, size_t length);

}  // namespace storage
