// A node source over files held in memory, counting the calls the preview makes.
#pragma once

#include <map>
#include <vector>

#include "app/preview/PreviewNodeSource.h"

// Answers the preview's node queries from a map in memory, with two flags that make opening or
// reading fail. Add fills the map that both the info query and the reads look up. The counters
// rise before a call's outcome is decided, so failed calls count too, and a read needs no earlier
// open.
class FakeNodeSource : public IPreviewNodeSource {
public:
    struct File {
        PreviewNodeInfo info;
        std::vector<uint8_t> bytes;
    };

    uint64_t scanId = 1;
    std::map<uint32_t, File> files;  // partition 0 only
    bool openFails = false;
    bool readFails = false;
    mutable int infoCalls = 0;
    int opens = 0, reads = 0, closes = 0;

    void Add(uint32_t node, uint32_t type, std::vector<uint8_t> bytes, bool folder = false) {
        // The size is taken before the bytes are moved, since a braced list is evaluated left to
        // right.
        files[node] = {PreviewNodeInfo{type, 0, bytes.size(), folder, L"file"}, std::move(bytes)};
    }

    uint64_t ScanId() const override { return scanId; }
    bool GetNodeInfo(uint64_t part, uint32_t node, PreviewNodeInfo& out) const override {
        ++infoCalls;
        auto it = files.find(node);
        if (part != 0 || it == files.end()) return false;
        out = it->second.info;
        return true;
    }
    bool OpenPartReader(uint64_t) override {
        ++opens;
        return !openFails;
    }
    uint32_t ReadNodeData(uint64_t, uint32_t node, void* buffer, uint64_t offset, uint32_t length) override {
        ++reads;
        auto it = files.find(node);
        // Offsets at or past the end stop here, so the subtraction below cannot wrap.
        if (readFails || it == files.end() || offset >= it->second.bytes.size()) return 0;
        const uint32_t n = uint32_t(std::min<uint64_t>(length, it->second.bytes.size() - offset));
        std::copy_n(it->second.bytes.begin() + ptrdiff_t(offset), n, static_cast<uint8_t*>(buffer));
        return n;
    }
    void ClosePartReader(uint64_t) override { ++closes; }
};
