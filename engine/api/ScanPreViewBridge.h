#pragma once
// ScanPreViewBridge: the engine's IScanView. It owns no results: each call takes the engine's published
// partition list, resolves the caller's partition index against it, and reads the partition record
// and its node table directly or forwards to the live result model of the current scan. To read file
// data it keeps one raw sector reader per partition index, opened on demand and counted.
//
// Readers belong to the scan they were opened in and to the partition they were opened for: a new
// scan drops them all, and a reader is never used for another partition that has come to stand at
// its index.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "belkor/ScanView.h"
#include "core/DiskReader.h"
#include "core/PartInfo.h"
#include "core/ScanOutput.h"

namespace belkor {

class ScanEngineImpl;

class ScanPreViewBridge : public IScanView {
public:
    explicit ScanPreViewBridge(ScanEngineImpl& owner);
    ~ScanPreViewBridge() override;

    uint64_t GetPartCount() const override;
    bool GetPartBrief(uint64_t part, PartBrief& out) const override;
    bool GetNodeBrief(uint64_t part, uint32_t node, NodeBrief& out) const override;
    uint64_t GetChildCount(uint64_t part, uint32_t node) const override;
    uint32_t GetChildAt(uint64_t part, uint32_t node, uint64_t index) const override;
    uint64_t GetSubFolderCount(uint64_t part, uint32_t node) const override;
    uint64_t GetAllChildCount(uint64_t part, uint32_t node) const override;
    uint32_t GetAllChildAt(uint64_t part, uint32_t node, uint64_t index) const override;
    uint32_t GetSubFolderAt(uint64_t part, uint32_t node, uint64_t index) const override;
    void SetNodeChecked(uint64_t part, uint32_t node, bool checked) override;
    void SetNodesChecked(const uint64_t* parts, const uint32_t* nodes, int count, bool checked) override;
    std::wstring GetLatestNodePath() const override;
    int64_t GetCheckedFileSize() const override;
    bool GetNodeStatus(uint64_t part, uint32_t node, NodeStatusBrief& out) const override;
    bool OpenPartReader(uint64_t part) override;
    uint32_t ReadNodeData(uint64_t part, uint32_t node, void* buffer, uint64_t offset,
                          uint32_t length) override;
    void ClosePartReader(uint64_t part) override;
    uint32_t ReadNodeDataCounted(uint64_t part, uint32_t node, void* buffer, uint64_t offset, uint32_t length,
                                 uint32_t& unreadable) override;
    uint64_t GetNodeBytesBeyondEnd(uint64_t part, uint32_t node) override;
    uint64_t GetNodeBytesWithoutSectors(uint64_t part, uint32_t node) override;
    void GetChildren(uint64_t part, uint32_t node, std::vector<uint32_t>& out) const override;

    // Closes every reader: the scan they were opened in has been replaced.
    void DropReaders();

private:
    bool IsScannedDevice(const std::optional<storage::DeviceIdentity>& device) const;
    struct ReaderEntry {
        std::shared_ptr<DiskReader> reader;
        std::weak_ptr<PartInfo> part;  // the partition the reader was opened for
    };

    // The partition at the index of the current list (the list is kept so the partition stays
    // alive for the call); null when the index does not resolve.
    std::shared_ptr<PartInfo> Resolve(uint64_t part) const;

    // A live node of a partition whose reader is open, with that reader and the partition; nothing when
    // the index now names another partition than the one the reader was opened for. Under m_mutex.
    struct OpenNode {
        DiskReader* reader;
        std::shared_ptr<PartInfo> part;  // kept alive for the call
        const RFileNode* node;
    };
    std::optional<OpenNode> FindOpenNode(uint64_t part, uint32_t node) const;

    ScanEngineImpl& m_owner;
    std::mutex m_mutex;  // guards both maps; a read holds it while the device is read
    std::map<uint64_t, ReaderEntry> m_readers;
    std::map<uint64_t, uint64_t> m_openCounts;
};

}  // namespace belkor
