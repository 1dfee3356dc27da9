/*
 * Builds the list of places to scan: whole disks, lettered volumes, partitions without a listed
 * volume, and unallocated gaps. The disks have to be listed first, because volumes and partitions
 * copy descriptions and flags from them; the volumes come next, so that EnumUnmountedPartitions
 * can leave out what is mounted. For each disk that function gathers the used byte ranges,
 * MergeByteRanges sorts and joins them, and AddUnallocatedLocations turns the space between them
 * into places. Nothing is kept between calls: the facts come from the StorageFacts passed in.
 */
#include "location/PlaceEnumeration.h"

#include <algorithm>

#include "text/TextConvert.h"

namespace {

constexpr const wchar_t* kLocalDiskName = L"本地磁盘";
constexpr const wchar_t* kUnallocatedName = L"未分配空间";
constexpr const wchar_t* kLockedDiskName = L"需要授权的磁盘";

std::wstring DrivePath(uint64_t number) {
    return L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
}

// Returns a pointer into the caller's vector, valid only while that vector is not changed; null
// when no disk has the number.
const ScanLocation* FindDisk(const std::vector<ScanLocation>& disks, uint64_t number) {
    for (const ScanLocation& disk : disks)
        if (disk.m_nDiskNumber == number) return &disk;
    return nullptr;
}

// What the storage layer needs to read a listed disk: the device it was listed with, never the one that
// carries its number now. Nothing for a disk listed without it.
std::optional<storage::DiskFacts> FactsOfListedDisk(const ScanLocation& disk) {
    if (disk.m_strDevicePath.empty()) return std::nullopt;
    storage::DiskFacts facts;
    facts.number = static_cast<uint32_t>(disk.m_nDiskNumber);
    facts.device = disk.m_strDevicePath;
    facts.size = disk.m_nSize;
    return facts;
}

// A location on disk D that takes D's description and device flags.
ScanLocation OnDisk(const ScanLocation& disk, int32_t kind, uint64_t offset, uint64_t size,
                    const wchar_t* name) {
    ScanLocation location;
    location.m_nKind = kind;
    location.m_nDiskNumber = disk.m_nDiskNumber;
    location.m_nOffset = offset;
    location.m_nSize = size;
    location.m_strName = name;
    location.m_strDesc = disk.m_strDesc;
    location.m_bExternal = disk.m_bExternal;
    location.m_bNoSeekPenalty = disk.m_bNoSeekPenalty;
    // Partitions and gaps carry the identity and path of the whole disk, so it is their offset and
    // size that place them.
    location.m_device = disk.m_device;
    location.m_strDevicePath = disk.m_strDevicePath;
    return location;
}

// [min(begin, size), min(begin + length, size)), when that is not empty.
void AddUsedRange(std::vector<ByteRange>& ranges, uint64_t begin, uint64_t length, uint64_t diskSize) {
    // begin + length could wrap round for a huge length; the end is then held at the largest
    // value, and the next line brings it back to the disk's size.
    const uint64_t end = length > ~0ull - begin ? ~0ull : begin + length;
    // On a disk of 1000 bytes, begin 900 with length 300 gives {900, 1000}; begin 1200 gives
    // {1000, 1000}, which is empty and dropped.
    const ByteRange range{std::min(begin, diskSize), std::min(end, diskSize)};
    if (range.first < range.second) ranges.push_back(range);
}

// The gaps of at least kMinUnallocatedBytes between the merged ranges and after the last, up to the
// disk's size.
void AddUnallocatedLocations(const ScanLocation& disk, const std::vector<ByteRange>& merged,
                             std::vector<ScanLocation>& out) {
    // The end of the used space seen so far. addGap captures it by reference as the start of the
    // gap, so it has to be called before the cursor moves on.
    uint64_t cursor = 0;
    const auto addGap = [&](uint64_t gap) {
        if (gap >= kMinUnallocatedBytes)
            out.push_back(OnDisk(disk, kLocationUnallocated, cursor, gap, kUnallocatedName));
    };
    // Needs sorted ranges that do not overlap. With size 1000 and ranges {100, 300} and {500,
    // 900}, the gaps are 100 bytes at 0, 200 at 300 and 100 at 900, each listed only if it is
    // large enough.
    for (const ByteRange& range : merged) {
        if (range.first > cursor) addGap(range.first - cursor);
        cursor = std::max(cursor, range.second);
    }
    // The min keeps the subtraction from wrapping below zero should the cursor lie beyond the
    // disk's size.
    addGap(disk.m_nSize - std::min(cursor, disk.m_nSize));
}

}  // namespace

std::wstring FormatVolumeName(wchar_t letter, const std::wstring& label, const std::wstring& fileSystem) {
    // Letter D, label "Data" and file system "ext4" give "Data (D:ext4)".
    return label + L" (" + std::wstring(1, letter) + L":" + fileSystem + L")";
}

std::vector<ByteRange> MergeByteRanges(std::vector<ByteRange> ranges) {
    // Once sorted by start, a range can only meet the last merged one, so a single pass is enough.
    std::sort(ranges.begin(), ranges.end());
    std::vector<ByteRange> merged;
    for (const ByteRange& range : ranges) {
        // Ranges that merely touch are joined too: {0, 100} and {100, 200} become {0, 200}. The
        // max keeps the outer end when a range lies inside the last one: {0, 300} and {50, 100}
        // stay {0, 300}.
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    return merged;
}

ScanLocation DiskLocation(const storage::DiskFacts& disk, const storage::StorageFacts& facts, bool identify) {
    ScanLocation location;
    location.m_nKind = kLocationDisk;
    location.m_nDiskNumber = disk.number;
    location.m_nSize = disk.size;
    std::string model = disk.vendor;
    // The space goes in only between two parts that are both there, so a vendor or a model alone
    // gets none.
    if (!model.empty() && !disk.model.empty()) model += ' ';
    model += disk.model;
    // With neither vendor nor model, the disk is named by its number, as in \\.\PhysicalDrive0.
    location.m_strName = model.empty() ? DrivePath(disk.number) : Utf8ToWideString(model);
    location.m_strDesc = location.m_strName;
    location.m_bExternal = disk.external;
    location.m_bNoSeekPenalty = disk.noSeekPenalty;
    location.m_strDevicePath = disk.device;
    // Without identify, m_device keeps its default value and the paths are not consulted.
    if (identify) location.m_device = storage::IdentifyPath(disk.device, facts.Paths());
    return location;
}

std::vector<ScanLocation> EnumPhysicalDisks(const storage::StorageFacts& facts) {
    std::vector<ScanLocation> out;
    for (const storage::DiskFacts& disk : facts.Disks()) out.push_back(DiskLocation(disk, facts, true));
    return out;
}

ScanLocation FillVolumeLocation(const std::vector<ScanLocation>& disks, const storage::VolumeFacts& volume) {
    ScanLocation location;
    location.m_nKind = kLocationVolume;
    location.m_chDrive = static_cast<uint16_t>(volume.letter);
    // A volume made of several extents is placed by its first one, while its size is the sum of
    // them all.
    if (!volume.extents.empty()) {
        location.m_nDiskNumber = volume.extents.front().diskNumber;
        location.m_nOffset = volume.extents.front().startingOffset;
    }
    for (const storage::DiskExtent& extent : volume.extents) location.m_nSize += extent.extentLength;
    // A known total that is not zero replaces the sum of the extents: extents of 60 and 40 give
    // 100, and a total of 95 makes it 95. The free bytes are taken only along with such a total.
    if (volume.totalBytes && *volume.totalBytes > 0) {
        location.m_nSize = *volume.totalBytes;
        location.m_nFreeBytes = volume.freeBytes;
    }
    location.m_strFileSystem = Utf8ToWideString(volume.fileSystem.fileSystem);
    location.m_nSerial = volume.fileSystem.serial;
    const std::wstring label = Utf8ToWideString(volume.fileSystem.label);
    location.m_strName =
        FormatVolumeName(volume.letter, label.empty() ? kLocalDiskName : label, location.m_strFileSystem);
    // The volume takes its disk's description and flags. When that disk is not in the list, it is
    // described by its own path, such as \\.\D:, and the flags keep their defaults.
    if (const ScanLocation* disk = FindDisk(disks, location.m_nDiskNumber)) {
        location.m_strDesc = disk->m_strDesc;
        location.m_bExternal = disk->m_bExternal;
        location.m_bNoSeekPenalty = disk->m_bNoSeekPenalty;
    } else {
        location.m_strDesc = std::wstring(L"\\\\.\\") + volume.letter + L":";
    }
    return location;
}

ScanLocation VolumeLocation(const std::vector<ScanLocation>& disks, const storage::VolumeFacts& volume,
                            const storage::StorageFacts& facts, bool identify) {
    ScanLocation location = FillVolumeLocation(disks, volume);
    location.m_strDevicePath = volume.device;
    // Identified by the volume's own device, not by that of the disk it lies on.
    if (identify) location.m_device = storage::IdentifyPath(volume.device, facts.Paths());
    return location;
}

std::vector<ScanLocation> EnumVolumes(const std::vector<ScanLocation>& disks,
                                      const storage::StorageFacts& facts) {
    std::vector<ScanLocation> out;
    // A volume without extents has no disk number or offset to be placed by, so it is passed over.
    for (const storage::VolumeFacts& volume : facts.Volumes())
        if (!volume.extents.empty()) out.push_back(VolumeLocation(disks, volume, facts, true));
    return out;
}

std::vector<ScanLocation> EnumUnmountedPartitions(const std::vector<ScanLocation>& disks,
                                                  const std::vector<ScanLocation>& volumes,
                                                  const storage::StorageFacts& facts) {
    std::vector<ScanLocation> out;
    for (const ScanLocation& disk : disks) {
        std::vector<ByteRange> used;
        const std::optional<storage::DiskFacts> known = FactsOfListedDisk(disk);
        // Without a device path no layout is asked for, and the disk is handled by its listed
        // volumes, as when the layout cannot be had.
        const std::optional<storage::DriveLayout> layout =
            known ? facts.Layout(*known) : std::optional<storage::DriveLayout>();
        if (layout) {
            // The layout lists partitions only: an MBR's extended partition and the EBRs that chain its
            // logical partitions are containers, and the logical partitions are the places.
            for (const storage::LayoutPartition& partition : layout->partitions) {
                // A forged table may name ranges beyond the disk: places stay on it.
                if (partition.length == 0 || partition.startingOffset >= disk.m_nSize) continue;
                // Cannot wrap, since the test above has let through only starts below the disk's
                // size.
                const uint64_t room = disk.m_nSize - partition.startingOffset;
                // Comes before the test for mounted partitions, because their space is used as
                // well; otherwise it would be listed as unallocated.
                AddUsedRange(used, partition.startingOffset, partition.length, disk.m_nSize);
                // A partition counts as mounted when a volume starts at the same byte of the same
                // disk, the place FillVolumeLocation took from the first extent.
                const bool mounted = std::any_of(volumes.begin(), volumes.end(), [&](const ScanLocation& v) {
                    return v.m_nKind == kLocationVolume && v.m_nDiskNumber == disk.m_nDiskNumber &&
                           v.m_nOffset == partition.startingOffset;
                });
                if (mounted) continue;
                // Starts with the length from the partition table, cut to the disk's end, and the
                // plain name; both stand when nothing more is known about the partition.
                ScanLocation location = OnDisk(disk, kLocationPartition, partition.startingOffset,
                                               std::min(partition.length, room), kLocalDiskName);
                std::wstring label;
                if (const auto found = facts.Partition(*known, partition.startingOffset)) {
                    // The total found for the partition is preferred to the table's length, but is
                    // held to the disk's end as well: with room for 500 bytes, a total of 800
                    // becomes 500.
                    if (found->totalBytes && *found->totalBytes > 0)
                        location.m_nSize = std::min(*found->totalBytes, room);
                    location.m_nFreeBytes = found->freeBytes;
                    location.m_strFileSystem = Utf8ToWideString(found->fileSystem.fileSystem);
                    location.m_nSerial = found->fileSystem.serial;
                    label = Utf8ToWideString(found->fileSystem.label);
                }
                // Named as a lettered volume is, by its own label where it has one, so that volumes of
                // one file system can be told apart.
                if (!location.m_strFileSystem.empty())
                    location.m_strName = FormatVolumeName(L'*', label.empty() ? kLocalDiskName : label,
                                                          location.m_strFileSystem);
                out.push_back(std::move(location));
            }
        } else {
            // Without a layout, the listed volumes are all that is known of the used space. Their
            // ranges are cut to the disk's size in the same way.
            for (const ScanLocation& volume : volumes) {
                if (volume.m_nKind == kLocationVolume && volume.m_nDiskNumber == disk.m_nDiskNumber &&
                    volume.m_chDrive != 0 && volume.m_nSize > 0)
                    AddUsedRange(used, volume.m_nOffset, volume.m_nSize, disk.m_nSize);
            }
            // What a disk the user may not read holds is not known: it is offered whole, as a disk that
            // needs authorisation (asked for when it is scanned), never as empty space.
            if (used.empty() && known && facts.ReadRefused(*known)) {
                out.push_back(OnDisk(disk, kLocationPartition, 0, disk.m_nSize, kLockedDiskName));
                // Skips the search for gaps, which without used ranges would take the whole disk
                // for one.
                continue;
            }
        }
        // Reached with a layout or without one. A disk with no used ranges gives a single gap of
        // its full size, if that is large enough.
        AddUnallocatedLocations(disk, MergeByteRanges(std::move(used)), out);
    }
    return out;
}
