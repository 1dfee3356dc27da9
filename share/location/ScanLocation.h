#pragma once
// A place to scan, as the home page offers it and the scan page takes it: a whole disk, a volume with
// a drive letter, an unallocated area or a partition without a letter on a disk, or a disk image file.
// A plain value: copied and compared as a whole. The default location (kind 0, everything 0 or empty)
// stands for "no device": the fixed places of the home page and the Recycle Bin scan carry it.

#include <cstdint>
#include <optional>
#include <string>

#include "storage/DeviceIdentity.h"

enum ScanLocationKind : int32_t {
    kLocationDisk = 0,         // a whole physical disk
    kLocationVolume = 1,       // a volume mounted with a drive letter
    kLocationUnallocated = 2,  // an unallocated area of a disk, at least 50 MiB
    kLocationPartition = 3,    // a partition of a disk's layout that no lettered volume starts at
    kLocationImage = 4,        // a disk image file; m_strDesc is its path
};

struct ScanLocation {
    int32_t m_nKind = kLocationDisk;
    uint64_t m_nDiskNumber = 0;  // N of "\\.\PhysicalDriveN"; for a volume, the disk of its first extent
    uint64_t m_nOffset = 0;      // bytes from the start of that disk; 0 for a whole disk
    // The disk's model for kinds 0, 2 and 3 and for a volume on a listed disk; the volume path
    // ("\\.\D:") for a volume on no listed disk; the image's path for kind 4.
    std::wstring m_strDesc;
    std::wstring m_strName;        // display name in the source language (translated when shown)
    uint64_t m_nSize = 0;          // bytes
    uint8_t m_bExternal = 0;       // removable, or on a USB, SD or MMC bus
    uint8_t m_bNoSeekPenalty = 0;  // the device has no seek penalty
    uint16_t m_chDrive = 0;        // upper-case drive letter of a mounted volume; 0 otherwise
    uint64_t m_nFreeBytes = 0;     // free bytes of its file system; 0 when not known
    std::wstring m_strFileSystem;  // "NTFS", "FAT32" ...; empty when not known
    uint32_t m_nSerial = 0;        // volume serial number; 0 when not known
    // The device a scan of the place reads (its disk, or a lettered volume's own device) as it was
    // found when the place was listed: the number or letter that names it may name another one later.
    std::optional<storage::DeviceIdentity> m_device;
    // The host path of the device as it was listed: a disk's ("/dev/sdb", what its layout and the places
    // on it are read through), a lettered volume's own.
    std::string m_strDevicePath;
    // Its device did not answer while the place was listed: it is shown with what the system tells
    // without asking the device (a disk's name and size, a volume's letter and extents), and no identity.
    bool m_bNotAnswering = false;

    bool operator==(const ScanLocation&) const = default;
};

// What a scan of a place looks for: the scan mode the main window hands on, which the scan start makes
// the engine's target kind (ScanInput::m_nTargetKind; saved scans keep the number).
enum class ScanTargetKind : uint32_t {
    Deep = 1,        // every sector of the place
    Deleted = 2,     // a quick scan of deleted files; lost files only
    Formatted = 3,   // a formatted volume
    Card = 4,        // a USB drive or a memory card
    RecycleBin = 8,  // lists the partitions of every disk; lost files only
    Video = 9,       // video fragments of one container format
};

// The program's hand-over of a place to scan: the scan page takes it, with the scan mode and the path
// the user wants to look at, and answers true when the scan started.
class IScanLocationTarget {
public:
    virtual ~IScanLocationTarget() = default;
    virtual bool StartScan(const ScanLocation& location, ScanTargetKind scanMode,
                           const std::wstring& wantedPath) = 0;
};
