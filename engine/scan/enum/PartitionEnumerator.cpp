#include "scan/enum/PartitionEnumerator.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "carving/ParserRegistry.h"
#include "fs/FileSystemProbe.h"
#include "scan/enum/DevicePaths.h"
#include "scan/enum/PartitionNames.h"
#include "storage/DeviceNames.h"
#include "storage/PartitionLayout.h"

namespace belkor {

namespace {

constexpr size_t kMaxPhysicalDrives = 64;

bool IsDeletedOnlyTarget(uint32_t kind) {
    return IsFreeSpaceTarget(kind) || kind == kTargetListOnly;
}

}  // namespace

uint64_t RegionEndLba(uint64_t first, uint64_t count) {
    return count > ~0ull - first ? ~0ull : first + count;
}

bool ClipEntryToRegion(uint64_t startingOffset, uint64_t length, uint64_t firstLba, uint64_t endLba,
                       uint64_t& lba, uint64_t& sectorCount) {
    if (length == 0) return false;
    const uint64_t start = startingOffset / DiskReader::kSectorSize;
    if (start < firstLba || start >= endLba) return false;
    lba = start;
    sectorCount = std::min(endLba - start, length / DiskReader::kSectorSize);
    return true;
}

PartitionEnumerator::PartitionEnumerator(const ScanInput& input, ScanOutput& output, DiskReader& reader,
                                         Predicate goOn, Predicate stopped)
    : m_input(input),
      m_output(output),
      m_reader(reader),
      m_goOn(std::move(goOn)),
      m_stopped(std::move(stopped)) {}

void PartitionEnumerator::Run() {
    m_tableUnread = false;
    if (!m_goOn()) return;
    if (m_input.m_nTargetKind != kTargetListOnly && !m_reader.IsOpen()) return;

    if (!IsPhysicalDrivePath(m_input.m_strDiskSymlink) || m_input.m_nTargetKind != kTargetListOnly) {
        ForEachListedVolume([this](uint64_t lba, uint64_t sectorCount) {
            const size_t before = m_output.Partitions()->size();
            AddPartitionAt(&m_reader, lba, sectorCount, true, {});
            return m_output.Partitions()->size() != before;
        });
        return;
    }
    // List only: every physical drive, each through a reader of its own.
    const size_t drives = std::min(kMaxPhysicalDrives, storage::ListPhysicalDrives().size());
    for (size_t d = 0; d < drives; ++d) {
        if (!m_goOn() || m_stopped()) return;
        const std::wstring path = L"\\\\.\\PhysicalDrive" + std::to_wstring(d);
        DiskReader reader;
        if (!reader.OpenDevice(path)) continue;
        if (const auto device = reader.Identity()) reader.ShareKnownBad(m_output.AddScannedDevice(*device));
        const uint64_t sectors = reader.DeviceSize() / DiskReader::kSectorSize;
        if (sectors != 0) EnumerateDisk(&reader, path, 0, sectors);
        reader.Close();
    }
}

void PartitionEnumerator::ForEachListedVolume(const OpenFn& open) {
    const uint64_t first = m_input.m_nStartSector;
    const uint64_t end = RegionEndLba(first, m_input.m_nSectorCount);
    const bool disk = IsPhysicalDrivePath(m_input.m_strDiskSymlink);
    if (m_stopped()) return;
    // A volume, or an image of one: the scanned range is the one partition. An image of a whole disk
    // holds a partition table there instead, and its partitions are listed as a disk's are.
    if (!disk && (open(first, m_input.m_nSectorCount) || m_stopped())) return;
    ForEachDiskVolume(&m_reader, first, end, disk, open);
}

bool PartitionEnumerator::ForEachDiskVolume(DiskReader* reader, uint64_t firstLba, uint64_t endLba,
                                            bool wholeDisk, const OpenFn& open) {
    std::vector<ListedVolume> table;
    const bool listsPartitions = ReadTable(reader, firstLba, endLba, table);
    for (const ListedVolume& volume : table) {
        if (!m_goOn()) return listsPartitions;
        open(volume.lba, volume.sectorCount);
    }
    // A disk without a partition table may be formatted whole, as memory cards and USB sticks often
    // are: its one volume starts at the disk's first sector and is as live as a listed partition.
    if (wholeDisk && !listsPartitions && firstLba == 0 && endLba != 0 && !m_stopped()) open(0, endLba);
    return listsPartitions;
}

void PartitionEnumerator::NoteListedVolumes() {
    m_noted.clear();
    m_tableUnread = false;
    if (!m_goOn() || !m_reader.IsOpen()) return;
    ForEachListedVolume([this](uint64_t lba, uint64_t sectorCount) {
        std::unique_ptr<PartInfo> volume;
        if (!OpenPartition(&m_reader, lba, volume, sectorCount)) return false;
        m_noted.push_back({lba, sectorCount});
        return true;
    });
}

bool PartitionEnumerator::OpenNotedVolume(uint64_t lba, uint64_t sectorCount) {
    const auto noted =
        std::find_if(m_noted.begin(), m_noted.end(), [lba](const ListedVolume& v) { return v.lba == lba; });
    if (noted == m_noted.end() && !m_tableUnread) return false;
    if (AddPartitionAt(&m_reader, lba, noted != m_noted.end() ? noted->sectorCount : sectorCount, true, {}))
        return true;
    // A volume published whose tree could not be built, or whose build a stop ended, stays the volume
    // opened there; one that did not open at all is not.
    const ScanOutput::Snapshot published = m_output.Partitions();
    return std::any_of(published->begin(), published->end(), [lba](const std::shared_ptr<PartInfo>& part) {
        return part && part->listed && part->originLba == lba;
    });
}

void PartitionEnumerator::EnumerateDisk(DiskReader* reader, const std::wstring& devicePath, uint64_t firstLba,
                                        uint64_t endLba) {
    ForEachDiskVolume(reader, firstLba, endLba, true, [&](uint64_t lba, uint64_t sectorCount) {
        return AddPartitionAt(reader, lba, sectorCount, true, devicePath);
    });
}

bool PartitionEnumerator::EnumerateDiskPartitions(DiskReader* reader, const std::wstring& devicePath,
                                                  uint64_t firstLba, uint64_t endLba) {
    return ForEachDiskVolume(reader, firstLba, endLba, false, [&](uint64_t lba, uint64_t sectorCount) {
        return AddPartitionAt(reader, lba, sectorCount, true, devicePath);
    });
}

bool PartitionEnumerator::ReadTable(DiskReader* reader, uint64_t firstLba, uint64_t endLba,
                                    std::vector<ListedVolume>& out) {
    if (!reader || !reader->IsOpen()) return false;
    // The table is read through the reader's own handle, so that it is the table of the very disk the
    // partitions are then read from. It counts in the disk's logical sectors: those a block device
    // reports, or for an image file those the table tells; its byte offsets become 512-byte LBAs below.
    bool firstUnread = false;
    const storage::DeviceReadFn read = [reader, &firstUnread](void* dst, uint64_t offset, uint32_t length) {
        const bool ok = reader->ReadAt(dst, offset, length);
        firstUnread |= !ok && offset == 0;
        return ok;
    };
    const uint32_t sectorSize = reader->DeviceSectorSize();
    const storage::DriveLayout layout = storage::ReadDriveLayout(
        read, reader->DeviceSize(), sectorSize != 0 ? sectorSize : storage::kSectorSizeFromTable);
    // Only a disk whose table could not be read at all leaves nothing to say that a volume was deleted.
    if (reader == &m_reader && firstUnread && layout.partitions.empty()) m_tableUnread = true;
    for (const storage::LayoutPartition& entry : layout.partitions) {
        ListedVolume volume;
        if (ClipEntryToRegion(entry.startingOffset, entry.length, firstLba, endLba, volume.lba,
                              volume.sectorCount))
            out.push_back(volume);
    }
    return !layout.partitions.empty();
}

bool PartitionEnumerator::AddPartitionAt(DiskReader* reader, uint64_t lba, uint64_t sectorCount, bool listed,
                                         const std::wstring& devicePath) {
    if (!m_goOn() || !reader) return false;
    std::unique_ptr<PartInfo> opened;
    if (!OpenPartition(reader, lba, opened, sectorCount)) return false;
    if (!m_goOn()) return false;

    opened->listed = listed ? 1 : 0;
    opened->liveOnlyTimeRange = listed ? 1 : 0;
    opened->originLba = lba;
    opened->start = lba;
    opened->devicePath = devicePath.empty() ? m_input.m_strDiskSymlink : devicePath;
    if (listed) {
        const uint16_t letter = FindDriveLetter(opened->devicePath, lba);
        opened->displayName = MakeLocalDiskName(letter, opened->label);
        opened->driveLetter = letter;
    } else {
        opened->displayName = MakeNextDeletedPartitionName(*m_output.Partitions());
    }
    if (sectorCount != 0) {
        // A count that reaches past the device (a wrong request, a damaged structure) is cut at its end.
        const uint64_t deviceSectors = reader->DeviceSize() / DiskReader::kSectorSize;
        if (lba < deviceSectors) sectorCount = std::min(sectorCount, deviceSectors - lba);
        opened->sectorCount = sectorCount;
    }

    const std::shared_ptr<PartInfo> part(std::move(opened));
    m_output.AddPartition(part);  // from here on the user interface may see it

    // A pause holds the build and a stop aborts it.
    const ParseProgressFn progress = [this](const ParseProgress&) { return m_goOn() ? 1 : 0; };
    const bool built = BuildPartitionTree(reader, part.get(), progress, !listed,
                                          IsDeletedOnlyTarget(m_input.m_nTargetKind), RegistryHeaderTest());
    if (!built || m_stopped()) return false;
    m_output.foundFiles.fetch_add(part->fileCount.load());
    return true;
}

}  // namespace belkor
