/*
 * Reads a whole node into memory between opening and closing its part reader, treating a short
 * read as failure.
 */
#include "app/preview/PreviewNodeSource.h"

bool ReadWholeNode(IPreviewNodeSource& source, uint64_t part, uint32_t node, uint64_t size,
                   std::vector<uint8_t>& out) {
    if (size > kMaxPreviewFileBytes) return false;
    if (!source.OpenPartReader(part)) return false;
    out.assign(size, 0);
    // An empty node succeeds without a read.
    const bool read = size == 0 || source.ReadNodeData(part, node, out.data(), 0, uint32_t(size)) == size;
    source.ClosePartReader(part);
    if (!read) out.clear();
    return read;
}
