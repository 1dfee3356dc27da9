#include "storage/StorageFacts.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <system_error>

#include "storage/DiskProbes.h"
#include "storage/DriveLetters.h"
#include "storage/RawDevice.h"
#include "storage/Sysfs.h"
#include "storage/UdevDatabase.h"

namespace storage {

namespace {

namespace fs = std::filesystem;

// The kernel lists an MBR extended partition as a device of at most 4 KiB; no volume fits there.
constexpr uint64_t kContainerStandInBytes = 4096;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Property(const UdevProperties& udev, const std::string& name) {
    const auto it = udev.find(name);
    return it == udev.end() ? std::string() : it->second;
}

// A device text from udev (its encoded form keeps blanks), else from sysfs. A sysfs vendor that is a
// bus number ("0x1af4") is no text.
std::string DeviceText(const UdevProperties& udev, const char* udevName, const fs::path& sysfsFile) {
    std::string text = DecodeUdevString(Property(udev, std::string(udevName) + "_ENC"));
    if (text.empty()) text = Property(udev, udevName);
    if (text.empty()) text = ReadSysfsLine(sysfsFile).value_or("");
    if (text.rfind("0x", 0) == 0) text.clear();
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The 32-bit serial of a FAT or exFAT ("1234-ABCD") or NTFS ("0123456789ABCDEF", the low half) volume.
uint32_t SerialFromUuid(std::string uuid) {
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    if ((uuid.size() != 8 && uuid.size() != 16) || !std::all_of(uuid.begin(), uuid.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        }))
        return 0;
    return static_cast<uint32_t>(std::stoul(uuid.substr(uuid.size() - 8), nullptr, 16));
}

FileSystemFacts FileSystemOf(const UdevProperties& udev, const std::string& mountType) {
    FileSystemFacts facts;
    facts.label = DecodeUdevString(Property(udev, "ID_FS_LABEL_ENC"));
    if (facts.label.empty()) facts.label = Property(udev, "ID_FS_LABEL");
    const std::string type = Property(udev, "ID_FS_TYPE");
    facts.fileSystem =
        DisplayFileSystemName(type.empty() ? mountType : type, Property(udev, "ID_FS_VERSION"));
    facts.serial = SerialFromUuid(Property(udev, "ID_FS_UUID"));
    return facts;
}

bool IsExtendedType(const std::string& type) {
    const std::string t = Lower(type);
    return t == "0x5" || t == "0x05" || t == "0xf" || t == "0x0f" || t == "0x85";
}

// The partitions the kernel found on a disk, with the number of each.
struct KernelPartition {
    fs::path node;
    uint64_t start = 0;  // bytes
    uint64_t size = 0;
};

std::vector<KernelPartition> KernelPartitions(const fs::path& diskNode) {
    std::vector<KernelPartition> out;
    std::error_code ec;
    for (fs::directory_iterator it(diskNode, ec), end; !ec && it != end; it.increment(ec)) {
        if (!fs::exists(it->path() / "partition", ec)) continue;
        const std::optional<uint64_t> start = ReadSysfsSectors(it->path() / "start");
        const std::optional<uint64_t> size = ReadSysfsSectors(it->path() / "size");
        if (!start || !size) continue;
        out.push_back({it->path(), *start * 512, *size * 512});
    }
    std::sort(out.begin(), out.end(),
              [](const KernelPartition& a, const KernelPartition& b) { return a.start < b.start; });
    return out;
}

// A read of a disk for the listing, once per medium (DiskProbes.h).
std::optional<DiskProbe> Probe(const std::string& device, const std::string& what,
                               const std::function<void(RawDevice&, const Geometry&, DiskProbe&)>& read,
                               const SystemPaths& paths) {
    return ProbeDisk(
        device, what,
        [&] {
            DiskProbe probe;
            uint32_t winError = 0;
            const std::shared_ptr<RawDevice> raw = RawDevice::OpenHostPath(device, &winError);
            probe.partial = !raw;
            if (!raw) return probe;
            // A device that answers no size (or 0) has nothing to read.
            const std::optional<Geometry> geometry = raw->QueryGeometry();
            if (geometry && geometry->diskSize > 0) read(*raw, *geometry, probe);
            probe.partial = raw->UnansweredReads() != 0;
            return probe;
        },
        paths);
}

// What the volume at a byte offset of a device says of itself (storage/VolumeStructures.h), `room` bytes
// of the device being its at most; nothing known when the device cannot be opened.
VolumeStructureFacts VolumeAt(const std::string& device, uint64_t offset, uint64_t room, VolumeDetail detail,
                              const SystemPaths& paths) {
    const std::string what = "volume at " + std::to_string(offset) + ", " + std::to_string(room) +
                             (detail == VolumeDetail::Label ? " bytes, label" : " bytes, label and space");
    const std::optional<DiskProbe> probe = Probe(
        device, what,
        [&](RawDevice& raw, const Geometry& geometry, DiskProbe& found) {
            if (offset < geometry.diskSize)
                found.volume =
                    ReadVolumeStructures(raw, offset, std::min(room, geometry.diskSize - offset), detail);
        },
        paths);
    return probe ? probe->volume : VolumeStructureFacts();
}

// Fills in what the system did not tell of a volume from what the volume tells of itself.
void AddWhatTheVolumeTells(FileSystemFacts& facts, const FileSystemFacts& own) {
    if (own.fileSystem.empty()) return;
    const bool same = facts.fileSystem.empty() || facts.fileSystem == own.fileSystem;
    if (facts.fileSystem.empty()) facts.fileSystem = own.fileSystem;
    if (!same) return;  // another file system than the one the system knows: its facts are not these
    if (facts.label.empty()) facts.label = own.label;
    if (facts.serial == 0) facts.serial = own.serial;
}

}  // namespace

std::string DisplayFileSystemName(const std::string& type, const std::string& version) {
    const std::string t = Lower(type);
    if (t == "ntfs" || t == "ntfs3") return "NTFS";
    if (t == "vfat" || t == "msdos") return version == "FAT32" ? "FAT32" : "FAT";
    if (t == "exfat") return "exFAT";
    if (t == "fuseblk") return {};  // a FUSE driver's mount says nothing of the file system
    return type;
}

std::vector<DiskFacts> StorageFacts::Disks(const std::vector<std::string>& drives) const {
    std::vector<DiskFacts> out;
    for (size_t n = 0; n < drives.size(); ++n) {
        DiskFacts disk;
        disk.number = static_cast<uint32_t>(n);
        disk.device = drives[n];
        const std::string name = fs::path(drives[n]).filename().string();
        const fs::path node = fs::path(m_paths.sysBlock) / name;
        disk.size = ReadSysfsSectors(node / "size").value_or(0) * 512;
        if (disk.size == 0) continue;
        const UdevProperties udev = ReadUdevProperties(node.string(), m_paths);
        const bool mmc = name.rfind("mmcblk", 0) == 0;
        disk.vendor = DeviceText(udev, "ID_VENDOR", node / "device" / "vendor");
        disk.model = DeviceText(udev, "ID_MODEL", node / "device" / (mmc ? "name" : "model"));
        std::error_code ec;
        const std::string real = fs::canonical(node, ec).string();
        const bool usb = Lower(Property(udev, "ID_BUS")) == "usb" || real.find("/usb") != std::string::npos;
        disk.external = ReadSysfsLine(node / "removable").value_or("0") == "1" || usb || mmc;
        disk.noSeekPenalty = ReadSysfsLine(node / "queue" / "rotational").value_or("1") == "0";
        out.push_back(std::move(disk));
    }
    return out;
}

std::vector<VolumeFacts> StorageFacts::Volumes(const std::vector<std::string>& drives) const {
    std::vector<VolumeFacts> out;
    for (const DriveLetter& letter : DriveLetterMap(m_paths))
        if (std::optional<VolumeFacts> volume = Volume(letter, drives)) out.push_back(std::move(*volume));
    return out;
}

std::optional<VolumeFacts> StorageFacts::Volume(const DriveLetter& letter,
                                                const std::vector<std::string>& drives, VolumeAsk ask) const {
    if (letter.device.empty()) return std::nullopt;  // not on a block device: it lies on no disk
    VolumeFacts volume;
    volume.letter = letter.letter;
    volume.device = letter.device;
    volume.mountPoint = letter.mountPoint;
    volume.extents = VolumeDiskExtents(letter.device, drives, m_paths);
    if (volume.extents.empty()) return std::nullopt;
    if (const auto space = ask == VolumeAsk::Mount ? SpaceOf(letter.mountPoint) : std::nullopt) {
        volume.totalBytes = space->first;
        volume.freeBytes = space->second;
    }
    const fs::path node = SysfsNodeOf(fs::path(letter.device).filename().string(), m_paths);
    volume.fileSystem = FileSystemOf(ReadUdevProperties(node.string(), m_paths), letter.fsType);
    // A FUSE driver's mount (NTFS through ntfs-3g) names no file system, and udev keeps no record of
    // many devices (loop devices, containers): the volume itself tells, its label too.
    if (ask != VolumeAsk::System && volume.fileSystem.fileSystem.empty())
        AddWhatTheVolumeTells(volume.fileSystem,
                              VolumeAt(letter.device, 0, ~0ull, VolumeDetail::Label, m_paths).fileSystem);
    return volume;
}

std::optional<DriveLayout> StorageFacts::Layout(const DiskFacts& disk) const {
    std::optional<DriveLayout> layout = TableLayout(disk);
    if (layout && !layout->partitions.empty()) return layout;
    // A disk formatted whole, as many USB sticks and memory cards are, holds one volume that covers it.
    // Of a disk that cannot be read and is mounted whole, the mounted volume tells what it uses.
    const std::optional<PartitionFacts> volume = PartitionAt(disk, 0, VolumeDetail::Label);
    if (!volume || (!layout && volume->totalBytes)) return layout;
    if (!layout) layout.emplace();
    LayoutPartition whole;
    whole.length = disk.size;
    layout->partitions.push_back(whole);
    return layout;
}

std::optional<DriveLayout> StorageFacts::TableLayout(const DiskFacts& disk) const {
    const std::optional<DiskProbe> read = Probe(
        disk.device, "partition table",
        [](RawDevice& device, const Geometry&, DiskProbe& found) { found.layout = QueryDriveLayout(device); },
        m_paths);
    if (read && read->layout) return read->layout;
    // The kernel read the table when the disk appeared, and sysfs shows what it found to everyone.
    const fs::path diskNode = fs::path(m_paths.sysBlock) / fs::path(disk.device).filename();
    const std::vector<KernelPartition> partitions = KernelPartitions(diskNode);
    if (partitions.empty()) return std::nullopt;
    DriveLayout layout;
    const std::string table =
        Lower(Property(ReadUdevProperties(diskNode.string(), m_paths), "ID_PART_TABLE_TYPE"));
    layout.style = table == "gpt" ? PartitionStyle::Gpt : PartitionStyle::Mbr;
    for (const KernelPartition& p : partitions) {
        if (layout.partitions.size() >= kMaxLayoutPartitions) break;
        const UdevProperties udev = ReadUdevProperties(p.node.string(), m_paths);
        if (IsExtendedType(Property(udev, "ID_PART_ENTRY_TYPE")) || p.size <= kContainerStandInBytes)
            continue;
        if (p.start >= disk.size || p.size == 0) continue;
        LayoutPartition entry;
        entry.startingOffset = p.start;
        entry.length = std::min(p.size, disk.size - p.start);
        layout.partitions.push_back(entry);
    }
    return layout;
}

bool StorageFacts::ReadRefused(const DiskFacts& disk) const {
    uint32_t winError = 0;
    int sysError = 0;
    if (RawDevice::OpenHostPath(disk.device, &winError, &sysError)) return false;
    return sysError == EACCES || sysError == EPERM;
}

std::optional<PartitionFacts> StorageFacts::Partition(const DiskFacts& disk, uint64_t offset) const {
    return PartitionAt(disk, offset, VolumeDetail::LabelAndSpace);
}

std::optional<PartitionFacts> StorageFacts::PartitionAt(const DiskFacts& disk, uint64_t offset,
                                                        VolumeDetail detail) const {
    if (offset >= disk.size) return std::nullopt;
    const fs::path diskNode = fs::path(m_paths.sysBlock) / fs::path(disk.device).filename();
    const std::vector<KernelPartition> partitions = KernelPartitions(diskNode);
    const auto listed = std::find_if(partitions.begin(), partitions.end(),
                                     [offset](const KernelPartition& p) { return p.start == offset; });
    // A disk the kernel found no partitions on is one volume when a file system covers it whole, and a
    // partition the kernel did not list is known by its volume alone.
    const bool known = listed != partitions.end() || (partitions.empty() && offset == 0);
    PartitionFacts facts = listed != partitions.end() ? DeviceFacts(listed->node)
                           : known                    ? DeviceFacts(diskNode)
                                                      : PartitionFacts();
    const uint64_t room = listed != partitions.end() ? listed->size : disk.size - offset;
    // What the system did not tell, the volume does: a mounted one its label, one that no mount answers
    // for its free space too, as its allocation map counts it. Its size stays the partition's: the
    // place is scanned to its end, not only as far as the file system's clusters reach.
    const bool mounted = facts.totalBytes.has_value();
    if (mounted && !facts.fileSystem.fileSystem.empty()) return facts;
    const VolumeStructureFacts own =
        VolumeAt(disk.device, offset, room, mounted ? VolumeDetail::Label : detail, m_paths);
    AddWhatTheVolumeTells(facts.fileSystem, own.fileSystem);
    if (!mounted && own.totalBytes && facts.fileSystem.fileSystem == own.fileSystem.fileSystem)
        facts.freeBytes = own.freeBytes;
    if (listed == partitions.end() && facts.fileSystem.fileSystem.empty()) return std::nullopt;
    return facts;
}

PartitionFacts StorageFacts::DeviceFacts(const fs::path& node) const {
    PartitionFacts facts;
    std::string mountType;
    const std::string device = m_paths.dev + "/" + node.filename().string();
    for (const DriveLetter& letter : DriveLetterMap(m_paths)) {
        if (letter.device != device) continue;
        mountType = letter.fsType;
        if (const auto space = SpaceOf(letter.mountPoint)) {
            facts.totalBytes = space->first;
            facts.freeBytes = space->second;
        }
    }
    facts.fileSystem = FileSystemOf(ReadUdevProperties(node.string(), m_paths), mountType);
    return facts;
}

std::optional<std::pair<uint64_t, uint64_t>> StorageFacts::SpaceOf(const std::string& mountPoint) const {
    struct statvfs vfs {};
    if (mountPoint.empty() || ::statvfs(mountPoint.c_str(), &vfs) != 0) return std::nullopt;
    return std::make_pair(static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize,
                          static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize);
}

}  // namespace storage
