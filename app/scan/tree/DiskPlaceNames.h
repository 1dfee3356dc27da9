#pragma once
// The names the home page gives the volumes on this machine's disks, for the partitions of a scan that
// reads whole disks (a disk, a partition without a letter, the Recycle Bin over every disk): a partition
// is shown by the name of the volume that starts where it starts on its disk, with its label, letter and
// file system ("Data (D:NTFS)", "本地磁盘 (*:FAT32)"), so that partitions of several disks can be told
// apart, each known by the name the user saw it by.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

struct PartBrief;
struct PlaceListing;

class DiskPlaceNames {
public:
    DiskPlaceNames() = default;
    // The lettered volumes and the partitions without a letter of a listing of the places.
    explicit DiskPlaceNames(const PlaceListing& listing);
    // The home page's name of the volume a listed partition is, translated; empty for a partition on no
    // disk (an image, a volume named by its letter), or where the home page lists no volume.
    std::wstring NameOf(const PartBrief& part) const;

private:
    std::map<std::pair<uint64_t, uint64_t>, std::wstring> m_names;  // (disk number, byte offset) -> name
};
