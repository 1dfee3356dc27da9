#pragma once
// Detail records of video pieces: a counted list of u32 values (`CountedU32Blob`) and a growing list
// of such blobs (`CountedU32BlobList`).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ScanItem.h"

namespace belkor {

struct CountedU32Blob : ScanItemDetail {
    std::vector<uint32_t> values;
    // The low byte of each of the first min(k, 5, n) values, zero-filled behind them.
    std::array<uint8_t, 5> tail{};
};

struct CountedU32BlobList : ScanItemDetail {
    std::vector<std::shared_ptr<CountedU32Blob>> blobs;
};

// A blob of the values; null when there are fewer than minCount of them.
std::shared_ptr<CountedU32Blob> MakeCountedU32Blob(const std::vector<uint32_t>& values, uint32_t minCount);
// Appends a blob to the list, creating the list when it is null; a null blob is ignored.
void AppendU64ToGrowArray(std::shared_ptr<CountedU32BlobList>& list, std::shared_ptr<CountedU32Blob> blob);
// True when the list is empty, the values are empty, or the list's last blob lacks the first value.
bool IsValueNotInLastBlob(const CountedU32BlobList* list, const std::vector<uint32_t>& values);

}  // namespace belkor
