// How the preview reads found files: the scan's results as the preview needs them. The scan page
// implements it over the engine's view, so the preview does not depend on the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PreviewNodeInfo {
    uint32_t type = 0;  // FileTypeId
    uint64_t startSector = 0;
    uint64_t size = 0;
    bool isFolder = false;
    std::wstring name;
};

// A found file: its partition and node.
struct PreviewNodeRef {
    uint64_t part = 0;
    uint32_t node = 0;
    bool operator==(const PreviewNodeRef&) const = default;
};

class IPreviewNodeSource {
public:
    virtual ~IPreviewNodeSource() = default;
    // Names the scan whose results the source reads: a new scan gives a new value, so that pictures
    // made for the node ids of an earlier scan are never shown for the same ids of a later one.
    virtual uint64_t ScanId() const = 0;
    // False when the node is not a live node of the partition.
    virtual bool GetNodeInfo(uint64_t part, uint32_t node, PreviewNodeInfo& out) const = 0;
    // Reading a file: OpenPartReader, ReadNodeData, ClosePartReader. ReadNodeData copies up to `length`
    // bytes from `offset` and returns how many it copied.
    virtual bool OpenPartReader(uint64_t part) = 0;
    virtual uint32_t ReadNodeData(uint64_t part, uint32_t node, void* buffer, uint64_t offset,
                                  uint32_t length) = 0;
    virtual void ClosePartReader(uint64_t part) = 0;
};

// The largest file the preview reads into memory.
inline constexpr uint64_t kMaxPreviewFileBytes = 0x4000000;  // 64 MiB

// Reads a file's whole content into `out`. False for a file above kMaxPreviewFileBytes (out untouched),
// when the partition's reader cannot be opened, or when fewer than `size` bytes come (out emptied).
bool ReadWholeNode(IPreviewNodeSource& source, uint64_t part, uint32_t node, uint64_t size,
                   std::vector<uint8_t>& out);
