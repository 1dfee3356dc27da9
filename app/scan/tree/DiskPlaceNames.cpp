#include "app/scan/tree/DiskPlaceNames.h"

#include "app/scan/ScanInputFill.h"
#include "belkor/ScanView.h"
#include "location/PlaceListing.h"
#include "names/VolumeNames.h"

DiskPlaceNames::DiskPlaceNames(const PlaceListing& listing) {
    for (const std::vector<ScanLocation>& places : {listing.volumes, listing.partitions})
        for (const ScanLocation& place : places)
            // A partition whose file system is not known is "本地磁盘" there too; a disk that needs the
            // user's authorisation is no volume.
            if (place.m_nKind == kLocationVolume ||
                (place.m_nKind == kLocationPartition && !place.m_strFileSystem.empty()))
                m_names.emplace(std::pair(place.m_nDiskNumber, place.m_nOffset), place.m_strName);
}

std::wstring DiskPlaceNames::NameOf(const PartBrief& part) const {
    const uint32_t disk = PhysicalDriveNumber(part.devicePath);
    if (!part.listed || disk == kNoPhysicalDrive || part.startSector > UINT64_MAX / 512) return {};
    const auto it = m_names.find({disk, part.startSector * 512});
    return it == m_names.end() ? std::wstring() : TranslateDiskName(it->second);
}
