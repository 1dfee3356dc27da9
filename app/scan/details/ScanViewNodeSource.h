#pragma once
// The preview's node source over the engine's view: what the renderers and the preview dialog read of
// found files. The scan id names the scan whose results the view holds, so that a picture kept for a
// node id of one scan is never shown for the same id of the next.

#include <cstdint>

#include "app/preview/PreviewNodeSource.h"

class IScanView;

class ScanViewNodeSource : public IPreviewNodeSource {
public:
    ScanViewNodeSource(IScanView& view, uint64_t scanId) : view_(view), scanId_(scanId) {}

    uint64_t ScanId() const override { return scanId_; }
    bool GetNodeInfo(uint64_t part, uint32_t node, PreviewNodeInfo& out) const override;
    bool OpenPartReader(uint64_t part) override;
    uint32_t ReadNodeData(uint64_t part, uint32_t node, void* buffer, uint64_t offset,
                          uint32_t length) override;
    void ClosePartReader(uint64_t part) override;

private:
    IScanView& view_;
    const uint64_t scanId_;
};
