/*
 * Passes a renderer's reads of a found file straight on to the engine's view, translating only the
 * node's record into the preview's own struct.
 */
#include "app/scan/details/ScanViewNodeSource.h"

#include "belkor/ScanView.h"

bool ScanViewNodeSource::GetNodeInfo(uint64_t part, uint32_t node, PreviewNodeInfo& out) const {
    NodeBrief brief;
    // On failure `out` is left as the caller had it.
    if (!view_.GetNodeBrief(part, node, brief)) return false;
    // The values go by position, so their order has to follow PreviewNodeInfo.
    out = PreviewNodeInfo{brief.typeId, brief.startSector, brief.size, brief.isFolder != 0, brief.name};
    return true;
}

bool ScanViewNodeSource::OpenPartReader(uint64_t part) {
    return view_.OpenPartReader(part);
}

uint32_t ScanViewNodeSource::ReadNodeData(uint64_t part, uint32_t node, void* buffer, uint64_t offset,
                                          uint32_t length) {
    return view_.ReadNodeData(part, node, buffer, offset, length);
}

void ScanViewNodeSource::ClosePartReader(uint64_t part) {
    view_.ClosePartReader(part);
}
