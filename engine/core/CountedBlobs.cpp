/*
 * Builds blobs of u32 values with a short byte prefix beside them, gathers them in a list made on
 * first use, and tests new values against the newest blob alone.
 */
#include "core/CountedBlobs.h"

#include <algorithm>

namespace belkor {

std::shared_ptr<CountedU32Blob> MakeCountedU32Blob(const std::vector<uint32_t>& values, uint32_t minCount) {
    if (values.size() < minCount) return nullptr;
    auto blob = std::make_shared<CountedU32Blob>();
    blob->values = values;
    // With minCount 3, the values 0x101, 2, 3, 4 give the tail 1, 2, 3, 0, 0.
    const size_t low = std::min<size_t>({minCount, blob->tail.size(), values.size()});
    for (size_t i = 0; i < low; ++i) blob->tail[i] = static_cast<uint8_t>(values[i]);
    return blob;
}

void AppendU64ToGrowArray(std::shared_ptr<CountedU32BlobList>& list, std::shared_ptr<CountedU32Blob> blob) {
    if (!blob) return;
    if (!list) list = std::make_shared<CountedU32BlobList>();
    list->blobs.push_back(std::move(blob));
}

bool IsValueNotInLastBlob(const CountedU32BlobList* list, const std::vector<uint32_t>& values) {
    if (!list || list->blobs.empty() || values.empty()) return true;
    const auto& last = list->blobs.back()->values;
    return last.empty() || std::find(last.begin(), last.end(), values.front()) == last.end();
}

}  // namespace belkor
