#pragma once
// Turning the runs of a video-fragment scan of MPEG transport streams into files: runs are chained by
// the continuity counters at their ends, and every chain of more than 1 MiB becomes a file
// "0x<first sector>.mts" in the folder "MTS" of a found-files partition "视频文件".

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "core/ExtFindPartInfo.h"
#include "core/ScanItem.h"

namespace belkor {

struct MtsPartitionBuild {
    std::shared_ptr<ExtFindPartInfo> partition;
    uint32_t folderId = 0;  // of "MTS", 0 until made
};

constexpr uint32_t kMtsRootId = 5;
constexpr uint32_t kMtsLostFolderId = 4;
constexpr uint32_t kMtsFolderId = 88;
constexpr uint32_t kMtsFirstFileId = 256;
// A chain of this size or less is no file.
constexpr uint64_t kMtsMinFileBytes = 0x100000;

// A new partition "视频文件" on the device path, with its root "." and its empty lost-files folder.
int MakeMtsPartition(MtsPartitionBuild& out, const std::wstring& devicePath);

// Chains the fragment items (kind kItemVideoPiece, codes 8 and 9, each with its MtsFragmentRecord) into
// files of the partition and empties the list; the number of files made. Nothing is made without a
// partition or without fragments.
int GroupMtsFragments(MtsPartitionBuild& part, std::list<ScanItem>& fragments);

}  // namespace belkor
