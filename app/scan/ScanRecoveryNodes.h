#pragma once
// The recovery's reading of a scan, over the engine's view: what app/recovery needs of the results and
// no more, so that the recovery does not depend on the engine. The files of a type come from the engine
// itself; without it (a view alone) there are none.

#include "app/recovery/RecoveryNodeSource.h"
#include "app/recovery/RecoverySource.h"

class IScanView;
class ScanEngine;

class ScanRecoveryNodes : public IRecoveryNodeSource {
public:
    explicit ScanRecoveryNodes(IScanView& view, const ScanEngine* engine = nullptr);

    // `program` (the settings file, the usage event, the dialogs) with this scan's side filled in: these
    // nodes, their full paths, and with the engine the devices the scan read, as the engine opened them.
    RecoverySource MakeSource(RecoverySource program);

    uint64_t GetPartCount() const override;
    bool GetPartInfo(uint64_t part, RecoveryPartInfo& out) const override;
    bool GetNodeInfo(uint64_t part, uint32_t node, RecoveryNodeInfo& out) const override;
    bool GetNodeState(uint64_t part, uint32_t node, RecoveryNodeState& out) const override;
    uint64_t GetShownChildCount(uint64_t part, uint32_t folder) const override;
    uint32_t GetShownChildAt(uint64_t part, uint32_t folder, uint64_t index) const override;
    uint64_t GetChildCount(uint64_t part, uint32_t folder) const override;
    uint32_t GetChildAt(uint64_t part, uint32_t folder, uint64_t index) const override;
    uint64_t GetCheckedBytes() const override;
    uint64_t GetTypeFileCount(int fileType) const override;
    uint64_t GetTypeFileBytes(int fileType) const override;
    bool GetTypeFileAt(int fileType, uint64_t index, ScanNodeRef& out) const override;
    bool OpenPartReader(uint64_t part) override;
    uint32_t ReadNodeData(uint64_t part, uint32_t node, void* buffer, uint64_t offset, uint32_t length,
                          uint32_t& unreadable) override;
    void ClosePartReader(uint64_t part) override;
    uint64_t GetBytesBeyondEnd(uint64_t part, uint32_t node) override;
    uint64_t GetBytesWithoutSectors(uint64_t part, uint32_t node) override;

private:
    IScanView& m_view;
    const ScanEngine* m_engine;
};
