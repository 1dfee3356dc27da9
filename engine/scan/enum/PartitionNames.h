#pragma once
// Display names the engine gives partitions. They are data: the user interface translates them.

#include <cstdint>
#include <string>

#include "core/ScanOutput.h"

namespace belkor {

// The name of a volume listed on a disk: its label where it has one, else "本地磁盘"; followed by "(X:)"
// for a letter.
std::wstring MakeLocalDiskName(uint16_t letter, const std::wstring& label = {});
// "已删除的分区" followed by n in decimal.
std::wstring MakeDeletedPartitionName(uint32_t n);
// "重构的文件": the partition of files found by signature.
std::wstring MakeReconstructedFilesName();

// The name is longer than the deleted-partition prefix and begins with it.
bool HasDeletedPartitionPrefix(const std::wstring& name);
// The deleted-partition name that follows the ones in the list: number k + 1 for k such names.
std::wstring MakeNextDeletedPartitionName(const ScanOutput::PartitionList& partitions);

}  // namespace belkor
