#include "storage/PartitionLayout.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include "storage/LittleEndian.h"
#include "storage/RawDevice.h"

namespace storage {

namespace {

constexpr uint32_t kMbrBytes = 512;
constexpr uint32_t kMbrEntries = 446;  // offset of the four 16-byte entries
constexpr uint8_t kProtectiveType = 0xEE;
// An extended partition is followed through at most this many EBRs, whatever the chain says.
constexpr size_t kMaxEbrChain = 256;
// A GPT entry array larger than this is not believed (the usual one is 16 KiB).
constexpr uint64_t kMaxGptArrayBytes = 1u << 20;
constexpr uint32_t kMaxGptEntrySize = 4096;


bool IsExtendedType(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

struct MbrEntry {
    uint8_t boot;
    uint8_t type;
    uint32_t start;  // sectors, relative to the table's base
    uint32_t count;
};

MbrEntry EntryAt(const uint8_t* sector, int slot) {
    const uint8_t* e = sector + kMbrEntries + 16 * slot;
    return {e[0], e[4], Le32(e + 8), Le32(e + 12)};
}

bool HasBootSignature(const uint8_t* sector) {
    return Le16(sector + 510) == 0xAA55;
}

constexpr uint32_t kSectorSizes[] = {512, 1024, 2048, 4096};

bool IsSectorSize(uint32_t size) {
    return std::find(std::begin(kSectorSizes), std::end(kSectorSizes), size) != std::end(kSectorSizes);
}

class LayoutReader {
public:
    LayoutReader(const DeviceReadFn& read, uint64_t deviceBytes, uint32_t sectorSize)
        : m_read(read), m_sectorSize(sectorSize), m_sectors(deviceBytes / sectorSize) {}

    // The layout, from the MBR sector already read (signature and boot flags checked).
    DriveLayout Read(const MbrEntry (&entries)[4], bool protective) {
        DriveLayout layout;
        layout.sectorSize = m_sectorSize;
        if (m_sectors == 0) return layout;
        if (protective) {
            layout.style = PartitionStyle::Gpt;
            // The primary header at LBA 1; the backup at the last sector when the primary fails.
            if (!ReadGpt(1, layout.partitions) && m_sectors > 2) ReadGpt(m_sectors - 1, layout.partitions);
            return layout;
        }
        layout.style = PartitionStyle::Mbr;
        for (const MbrEntry& e : entries) {
            if (e.type != 0 && !IsExtendedType(e.type)) Add(layout.partitions, e.start, e.count, e.type);
        }
        std::set<uint64_t> visited;  // shared, so that two extended entries cannot walk one chain twice
        for (const MbrEntry& e : entries) {
            if (IsExtendedType(e.type)) ReadLogicalPartitions(e, visited, layout.partitions);
        }
        return layout;
    }

    // Whether a GPT header, the primary (LBA 1) or the backup (last sector), passes every check when
    // the disk is taken to have sectors of this reader's size.
    bool HasGptHeader(bool backup) {
        std::vector<LayoutPartition> ignored;
        if (!backup) return ReadGpt(1, ignored);
        return m_sectors > 2 && ReadGpt(m_sectors - 1, ignored);
    }

    // How many MBR entries, counted in this reader's sectors, start inside the device at a sector with
    // a boot signature (a volume's boot sector, or the first EBR of an extended partition); outside
    // tells whether any used entry starts beyond the device.
    size_t EntriesAtBootSectors(const MbrEntry (&entries)[4], bool& outside) {
        size_t found = 0;
        outside = false;
        std::vector<uint8_t> sector(kMbrBytes);
        for (const MbrEntry& e : entries) {
            if (e.type == 0 || e.count == 0) continue;
            if (e.start >= m_sectors) {
                outside = true;
                continue;
            }
            if (e.start != 0 && ReadSectors(sector.data(), e.start, kMbrBytes) &&
                HasBootSignature(sector.data()))
                ++found;
        }
        return found;
    }

private:
    bool ReadSectors(void* dst, uint64_t lba, uint64_t bytes) {
        if (lba >= m_sectors || bytes > (m_sectors - lba) * m_sectorSize) return false;
        return m_read(dst, lba * m_sectorSize, static_cast<uint32_t>(bytes));
    }

    // Lists a partition of count sectors at start: skipped when empty or beyond the device, cut at the
    // device's end.
    void Add(std::vector<LayoutPartition>& out, uint64_t start, uint64_t count, uint8_t mbrType,
             const uint8_t* gptType = nullptr) {
        if (out.size() >= kMaxLayoutPartitions || count == 0 || start >= m_sectors) return;
        count = std::min(count, m_sectors - start);
        LayoutPartition p;
        p.startingOffset = start * m_sectorSize;
        p.length = count * m_sectorSize;
        p.mbrType = mbrType;
        if (gptType) std::memcpy(p.gptType.data(), gptType, p.gptType.size());
        out.push_back(p);
    }

    // The EBR chain of one extended partition: each EBR's first entry is a logical partition relative to
    // the EBR, its second entry links to the next EBR relative to the extended partition's start.
    void ReadLogicalPartitions(const MbrEntry& extended, std::set<uint64_t>& visited,
                               std::vector<LayoutPartition>& out) {
        const uint64_t base = extended.start;
        const uint64_t end = std::min<uint64_t>(base + extended.count, m_sectors);
        std::vector<uint8_t> ebr(kMbrBytes);
        uint64_t lba = base;
        for (size_t step = 0; step < kMaxEbrChain && out.size() < kMaxLayoutPartitions; ++step) {
            if (lba < base || lba >= end || !visited.insert(lba).second) return;
            if (!ReadSectors(ebr.data(), lba, kMbrBytes) || !HasBootSignature(ebr.data())) return;
            const MbrEntry logical = EntryAt(ebr.data(), 0);
            if (logical.type != 0 && !IsExtendedType(logical.type))
                Add(out, lba + logical.start, logical.count, logical.type);
            const MbrEntry link = EntryAt(ebr.data(), 1);
            if (!IsExtendedType(link.type) || link.count == 0) return;
            lba = base + link.start;
        }
    }

    // One GPT header at lba with its entry array; false when either fails a check, and then nothing is
    // added.
    bool ReadGpt(uint64_t lba, std::vector<LayoutPartition>& out) {
        std::vector<uint8_t> header(m_sectorSize);
        if (!ReadSectors(header.data(), lba, m_sectorSize)) return false;
        if (std::memcmp(header.data(), "EFI PART", 8) != 0) return false;
        const uint32_t headerSize = Le32(&header[12]);
        if (headerSize < 92 || headerSize > m_sectorSize) return false;
        const uint32_t headerCrc = Le32(&header[16]);
        std::memset(&header[16], 0, 4);
        if (Crc32(header.data(), headerSize) != headerCrc) return false;
        if (Le64(&header[24]) != lba) return false;  // a header copied elsewhere is not this disk's

        const uint64_t entriesLba = Le64(&header[72]);
        const uint32_t entryCount = Le32(&header[80]);
        const uint32_t entrySize = Le32(&header[84]);
        if (entrySize < 128 || entrySize > kMaxGptEntrySize || entrySize % 128 != 0) return false;
        const uint64_t arrayBytes = uint64_t(entryCount) * entrySize;
        if (arrayBytes > kMaxGptArrayBytes) return false;
        std::vector<uint8_t> array(arrayBytes);
        if (arrayBytes != 0 && !ReadSectors(array.data(), entriesLba, arrayBytes)) return false;
        if (Crc32(array.data(), array.size()) != Le32(&header[88])) return false;

        static constexpr uint8_t kUnused[16] = {};
        for (uint32_t i = 0; i < entryCount && out.size() < kMaxLayoutPartitions; ++i) {
            const uint8_t* e = &array[size_t(i) * entrySize];
            if (std::memcmp(e, kUnused, 16) == 0) continue;
            const uint64_t first = Le64(e + 32), last = Le64(e + 40);
            if (last < first || first >= m_sectors) continue;
            Add(out, first, std::min(last, m_sectors - 1) - first + 1, 0, e);
        }
        return true;
    }

    const DeviceReadFn& m_read;
    const uint32_t m_sectorSize;
    const uint64_t m_sectors;
};

// The sector size a GPT was written in: the first size at which a header passes every check, the
// primary headers tried before the backups; 512 when none does.
uint32_t GptSectorSize(const DeviceReadFn& read, uint64_t deviceBytes) {
    for (const bool backup : {false, true}) {
        for (const uint32_t size : kSectorSizes)
            if (LayoutReader(read, deviceBytes, size).HasGptHeader(backup)) return size;
    }
    return 512;
}

// The sector size an MBR was written in: 512, unless none of its entries points at a boot sector in
// 512-byte units while, in 4096-byte units, every entry starts on the device and one does.
uint32_t MbrSectorSize(const DeviceReadFn& read, uint64_t deviceBytes, const MbrEntry (&entries)[4]) {
    bool outside = false;
    if (LayoutReader(read, deviceBytes, 512).EntriesAtBootSectors(entries, outside) != 0) return 512;
    const size_t in4k = LayoutReader(read, deviceBytes, 4096).EntriesAtBootSectors(entries, outside);
    return in4k != 0 && !outside ? 4096 : 512;
}

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t length) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

DriveLayout ReadDriveLayout(const DeviceReadFn& read, uint64_t deviceBytes, uint32_t sectorSize) {
    if (!read || (sectorSize != kSectorSizeFromTable && !IsSectorSize(sectorSize))) return {};
    // The MBR (or the protective MBR) fills the first 512 bytes whatever the sector size.
    std::vector<uint8_t> mbr(kMbrBytes);
    if (deviceBytes < kMbrBytes) return {};
    if (!read(mbr.data(), 0, kMbrBytes)) {
        // A GPT disk whose first sector fails still lists its partitions in its GPT headers (the
        // backup one at its last sector, far from a damaged start): a header that passes every check
        // says the disk is one, protective MBR or not.
        if (sectorSize == kSectorSizeFromTable) sectorSize = GptSectorSize(read, deviceBytes);
        const MbrEntry none[4] = {};
        DriveLayout layout = LayoutReader(read, deviceBytes, sectorSize).Read(none, true);
        return layout.partitions.empty() ? DriveLayout{} : layout;
    }
    if (!HasBootSignature(mbr.data())) return {};
    MbrEntry entries[4];
    bool protective = false;
    for (int i = 0; i < 4; ++i) {
        entries[i] = EntryAt(mbr.data(), i);
        // A boot sector of a volume (a disk without a table) has code here, not boot flags.
        if (entries[i].boot != 0 && entries[i].boot != 0x80) return {};
        protective |= entries[i].type == kProtectiveType;
    }
    if (sectorSize == kSectorSizeFromTable)
        sectorSize =
            protective ? GptSectorSize(read, deviceBytes) : MbrSectorSize(read, deviceBytes, entries);
    return LayoutReader(read, deviceBytes, sectorSize).Read(entries, protective);
}

std::optional<DriveLayout> QueryDriveLayout(RawDevice& device) {
    const std::optional<Geometry> geometry = device.QueryGeometry();
    if (!geometry) return std::nullopt;
    const DeviceReadFn read = [&device](void* dst, uint64_t offset, uint32_t length) {
        using std::chrono::milliseconds;
        return device.Read(dst, offset, length, {milliseconds(4000), milliseconds(3000)}).Ok();
    };
    return ReadDriveLayout(read, geometry->diskSize,
                           device.IsBlockDevice() ? geometry->sectorSize : kSectorSizeFromTable);
}

}  // namespace storage
