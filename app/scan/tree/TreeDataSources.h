#pragma once
// Where the folder tree gets its shape and its row texts: a data store that lists the top-level
// entries and the children of a key, and an accessor that reads one key's row data. Both are asked
// one key at a time, so the tree never copies the result model. The implementations here read the
// engine's live IScanView: the partitions that hold anything are the top level, and only folders are
// children.

#include <cstdint>
#include <map>
#include <string>

#include "app/recovery/ScanNodeRef.h"
#include "app/ui/controls/CheckState.h"

class DiskPlaceNames;
class IScanView;
struct PartBrief;

// What one row of the folder tree shows.
struct ScanTreeNodeViewData {
    std::wstring name;
    uint64_t visibleFiles = 0;  // files below the node that the node filter shows
    CheckState checkState = CheckState::None;
};

class ITreeDataStore {
public:
    virtual ~ITreeDataStore() = default;
    // Rebuilds the list of top-level entries from the current results.
    virtual void Reload() = 0;
    virtual uint64_t GetRootCount() = 0;
    virtual ScanNodeKey GetRootKey(uint64_t index) = 0;
    virtual uint64_t GetChildCount(ScanNodeKey key) = 0;
    virtual ScanNodeKey GetChildKey(ScanNodeKey key, uint64_t index) = 0;  // 0 when there is none
};

template <class Data>
class ITreeNodeDataAccessor {
public:
    virtual ~ITreeNodeDataAccessor() = default;
    virtual bool GetNodeData(ScanNodeKey key, Data& out) = 0;
};

// The partitions that hold something, in the engine's order, and their sub-folders.
class ScanViewTreeDataProvider : public ITreeDataStore {
public:
    // The view may change when the engine starts a new scan; the controller sets it before each refresh.
    void SetView(const IScanView* view) { m_view = view; }
    void Reload() override;
    uint64_t GetRootCount() override { return m_roots.size(); }
    ScanNodeKey GetRootKey(uint64_t index) override;
    uint64_t GetChildCount(ScanNodeKey key) override;
    ScanNodeKey GetChildKey(ScanNodeKey key, uint64_t index) override;

private:
    const IScanView* m_view = nullptr;
    std::map<uint64_t, uint64_t> m_roots;  // top-level index -> partition index
};

// A row's name, count of visible files below and check state, read from the view. A partition is named
// by its volume where the place names know one (not owned; none: by the engine's name).
class ScanViewTreeNodeProjector : public ITreeNodeDataAccessor<ScanTreeNodeViewData> {
public:
    void SetView(const IScanView* view) { m_view = view; }
    void SetPlaceNames(const DiskPlaceNames* names) { m_placeNames = names; }
    bool GetNodeData(ScanNodeKey key, ScanTreeNodeViewData& out) override;

private:
    const IScanView* m_view = nullptr;
    const DiskPlaceNames* m_placeNames = nullptr;
};

// The folder a key names: its partition and node id, node id 0 replaced by the partition's root
// folder. False for key 0 or a partition the view does not know.
bool ResolveScanNodeKey(const IScanView& view, ScanNodeKey key, uint64_t& part, uint32_t& node);
