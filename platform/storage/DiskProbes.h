#pragma once
// What the lists of places read of a disk (its partition table; its volumes' boot sectors, labels and
// allocation maps), read once for each medium. The lists are made again on every device event and every
// few seconds while some disk does not answer: a disk that fails or answers slowly would otherwise have
// each listing's reads queue beside a scan's, which then waits for them.
//
// The kernel gives a disk a new sequence number whenever a disk, a medium or a loop device's file is
// attached. What was read of a disk under one sequence number, size and set of partitions the kernel
// found on it (all told by sysfs, without asking the device), while udev has seen no event of the device
// read (its record in the udev database is as it was: a program that wrote to the device and closed it,
// such as one that made a new file system on a partition, makes one), is what the disk still holds, and
// is taken again instead of asking the device. A block device whose disk tells no sequence number is read each
// time, as is anything that is not a block device.
//
// A disk that a reader of this process holds open (a scan, a preview: RawDevice::Open) is never read for
// a listing: it shows what was read of it before, whatever medium it holds now, or goes without.

#include <functional>
#include <optional>
#include <string>

#include "storage/DeviceIdentity.h"
#include "storage/DeviceNames.h"
#include "storage/PartitionLayout.h"
#include "storage/VolumeStructures.h"

namespace storage {

// Marks, while it lives, that a reader of this process reads the disk that holds `device` (a
// partition's whole disk).
class DiskReadHold {
public:
    explicit DiskReadHold(const DeviceIdentity& device, const SystemPaths& paths = {});
    ~DiskReadHold();
    DiskReadHold(const DiskReadHold&) = delete;
    DiskReadHold& operator=(const DiskReadHold&) = delete;

private:
    dev_t m_disk = 0;
    bool m_held = false;
};

// What one read of a listing found: a partition table, or a volume's own facts.
struct DiskProbe {
    std::optional<DriveLayout> layout;
    VolumeStructureFacts volume;
    // The device could not be opened, or a read of it was not answered in time: what was found does not
    // tell what the disk holds, and is not kept.
    bool partial = false;
};

// The answer of `read` for the block device at `path` (a disk or a partition of one), where `what`
// names the read among those of the device: what was read before of the same medium, else what `read`
// answers now. While a reader holds the disk, what was read of it last, of whichever medium, and
// nothing when nothing was read of it.
std::optional<DiskProbe> ProbeDisk(const std::string& path, const std::string& what,
                                   const std::function<DiskProbe()>& read, const SystemPaths& paths = {});

}  // namespace storage
