#pragma once
// NtfsCompressedStream: reading the data of an NTFS stream that is compressed.
//
// The stream is cut into compression units of 2^unit clusters (16 clusters as NTFS writes them). Its runs
// lay each unit out in one of three ways:
//   - every cluster sparse: the unit is zeros;
//   - clusters and then sparse ones up to the unit's end: the clusters hold the unit compressed (LZNT1);
//   - clusters up to the unit's end (or up to where the runs stop): the unit stored as it is.
// A read decompresses the units it touches, one at a time, into a buffer of one unit.
//
// Everything comes from the disk: the unit size is refused above kNtfsMaxCompressionUnitBytes, positions
// are checked for overflow, a unit's compressed bytes never exceed the unit, and data that does not
// decompress makes the read stop before that unit, so no byte of it is handed out.

#include <cstdint>
#include <vector>

#include "belkor/RFileNode.h"

namespace belkor {

class DiskReader;

// The largest compression unit read: 16 clusters of 4 KiB, the largest NTFS compresses.
inline constexpr uint32_t kNtfsMaxCompressionUnitBytes = 64 * 1024;
// A node's compression unit when its data is compressed in a way this reader does not know (another
// method than LZNT1, or a unit size it refuses): reads of it fail.
inline constexpr uint8_t kNtfsUnusableCompressionUnit = 0xFF;

// Why a read of a file's data gave fewer bytes than asked, or none.
enum class NtfsReadFailure : uint8_t {
    kNone = 0,
    kEncrypted,               // the data is encrypted (EFS); only the owner's key opens it
    kUnsupportedCompression,  // compressed with a method or unit size that is not read
    kDamagedCompression,      // a compression unit does not decompress
    kMissingRuns,             // the runs end before the file's data does
};

// A short English text for a failure, for messages.
const char* NtfsReadFailureText(NtfsReadFailure failure);

// The stream to read: its runs (512-byte sectors, in stream order), the cluster size in 512-byte sectors,
// log2 of the clusters per compression unit, and the size of its data in bytes.
struct NtfsCompressedStream {
    const std::vector<ExtentRun>& runs;
    uint32_t sectorsPerCluster = 0;
    uint8_t unitLog2 = 0;
    uint64_t size = 0;
};

// Whether a stream's unit can be read: a unit of 2 clusters or more, at most kNtfsMaxCompressionUnitBytes.
bool NtfsCompressionUnitUsable(uint32_t sectorsPerCluster, uint8_t unitLog2);

// Reads bytes [offset, offset + length) of the stream's data, cut to its size, into buffer. The number of
// bytes placed: fewer than asked when a unit cannot be read (then `failure` says why, and the bytes
// placed are those of the units before it), 0 when the offset is at or past the size. Sectors that
// cannot be read count as zeros, as they do for data that is not compressed: a compression unit with
// such a sector reads as zeros. When `unreadable` is given, it is set to how many of the bytes placed are
// zeros for that reason.
uint32_t NtfsReadCompressedStream(DiskReader* reader, const NtfsCompressedStream& stream, uint64_t offset,
                                  uint8_t* buffer, uint32_t length, NtfsReadFailure& failure,
                                  uint32_t* unreadable = nullptr);

}  // namespace belkor
