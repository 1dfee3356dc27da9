#pragma once
// ScanPreview: the live result model of one scan. It turns the engine's growing node tables into
// per-partition views that the user interface reads at any time without waiting: folder trees whose
// visible lists hold only what the node filter lets through, per-folder counts of visible files,
// bytes and checked files, per-collector counts, the path of the node most recently taken in, and the
// category index (VirtualFileTree).
//
// The model never runs on the engine's threads. It advances when the main program ticks it (with a
// budget of node ids), checks nodes, or changes the filter or the collectors. Each tick compares every
// partition's view with its node table, applies what is new or changed, and publishes an immutable
// snapshot of the view (ReadView) that queries read without a lock.
//
// Lock order: a view's update lock, then the category index's data mutex, then its snapshot mutex. A
// view's publish mutex is taken inside its update lock or alone. The preview, filter, slot and path
// mutexes are each held only to copy or swap their data.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/NodeViewRecord.h"
#include "api/WantedPath.h"
#include "belkor/ScanView.h"
#include "core/PartInfo.h"
#include "core/ScanOutput.h"

namespace belkor {

class VirtualFileTree;

class ScanPreview {
public:
    static constexpr int kCollectorSlots = 32;
    static constexpr uint32_t kSweepChunk = 8192;

    using NodeFunction = std::function<bool(const RFileNode&)>;
    using PartitionList = ScanOutput::PartitionList;
    // (partition index into a given partition list, node id)
    using NodePairs = std::vector<std::pair<uint32_t, uint32_t>>;

    class PartView;
    struct ReadView;
    struct ReadBlock;
    struct ListBlock;

    ScanPreview(std::wstring wantedPath, std::shared_ptr<ScanOutput> output, uint32_t targetKind);
    ~ScanPreview();
    ScanPreview(const ScanPreview&) = delete;
    ScanPreview& operator=(const ScanPreview&) = delete;

    // One tick with a budget of node ids (0: no limit); true when there was or is work left.
    bool Tick(uint32_t budget);
    void SetFilter(NodeFunction filter);
    bool IsFilterSettled() const;
    // Re-filters every view completely, releasing each view's lock every kSweepChunk ids.
    void SweepTombstones();

    // A collector slot for the function; its id, or 0 when all slots are taken.
    uint32_t AddCollector(NodeFunction collector);
    void RemoveCollector(uint32_t slotId);
    // The slot position 0..31 holding the id; -1 for 0 and for ids that no slot holds.
    int FindCollectorSlot(uint32_t slotId) const;
    // The published count of the slot in the partition's view; 0 without slot or view.
    uint64_t GetCollectedCount(uint32_t slotId, const std::shared_ptr<PartInfo>& part) const;

    std::shared_ptr<PartView> FindPartView(const std::shared_ptr<PartInfo>& part) const;
    // Publishes the view's pending changes; the caller holds the view's update lock exclusively.
    static void PublishReadView(PartView& view);

    std::wstring GetLatestNodePath() const;
    uint64_t FoundFiles() const { return m_foundFiles.load(std::memory_order_relaxed); }
    uint64_t FoundBytes() const { return m_foundBytes.load(std::memory_order_relaxed); }
    // Names from the topmost named ancestor down to the node, joined by "\".
    static std::wstring BuildNodePath(const PartInfo& part, const RFileNode* node);

    VirtualFileTree* Tree() const { return m_tree.get(); }
    const std::vector<std::wstring>& WantedComponents() const { return m_components; }
    uint32_t TargetKind() const { return m_targetKind; }

    // Check states. SetNodeChecked: the caller holds the view's update lock exclusively and publishes
    // afterwards. SetNodesChecked takes the locks itself, publishes and refreshes the category index.
    void SetNodeChecked(const PartInfo& part, PartView& view, uint32_t node, bool checked);
    void SetNodesChecked(const PartitionList& parts, const NodePairs& pairs, bool checked);
    int64_t GetCheckedFileSize() const;

    // Queries of the published snapshot; they never wait for a tick.
    uint64_t CountChildren(const std::shared_ptr<PartInfo>& part, uint32_t node) const;
    uint32_t ChildAt(const std::shared_ptr<PartInfo>& part, uint32_t node, uint64_t index) const;
    // Appends the visible children (sub-folders, then files) of one snapshot.
    void CopyChildren(const std::shared_ptr<PartInfo>& part, uint32_t node, std::vector<uint32_t>& out) const;
    uint64_t CountSubFolders(const std::shared_ptr<PartInfo>& part, uint32_t node) const;
    uint32_t SubFolderAt(const std::shared_ptr<PartInfo>& part, uint32_t node, uint64_t index) const;
    uint64_t CountAllChildren(const std::shared_ptr<PartInfo>& part, uint32_t node) const;
    uint32_t AllChildAt(const std::shared_ptr<PartInfo>& part, uint32_t node, uint64_t index) const;
    bool GetNodeStatus(const std::shared_ptr<PartInfo>& part, uint32_t node, NodeStatusBrief& out) const;

    // The placement of a live node from its chain of ancestors; nodes at or above `limit` (the node
    // table's next id when the pass began) count as not live yet. The caller holds the update lock.
    Placement ClassifyPlacement(PartView& view, const PartInfo& part, uint32_t id, const RFileNode& node,
                                uint32_t limit) const;

private:
    struct CollectorSlot {
        uint32_t id = 0;  // 0: free
        std::shared_ptr<const NodeFunction> function;
    };
    using Slots = std::array<CollectorSlot, kCollectorSlots>;
    struct Pass;

    std::shared_ptr<const ReadView> SnapshotOf(const std::shared_ptr<PartInfo>& part) const;
    bool ApplyPartitionChanges(Pass& pass, uint32_t& budget, uint64_t generation);
    uint32_t RefilterRange(Pass& pass, uint32_t first, uint32_t end);
    void AddNode(Pass& pass, uint32_t id, const RFileNode& node);
    void AddOneNode(Pass& pass, uint32_t id, const RFileNode& node);
    void LinkNode(Pass& pass, uint32_t id, NodeViewRecord& rec, const RFileNode& node);
    void ReleaseParkedChildren(Pass& pass, uint32_t id);
    void RemoveNode(PartView& view, uint32_t id, NodeViewRecord& rec);
    void MoveNode(PartView& view, uint32_t id, NodeViewRecord& rec, uint32_t newParent);
    void SetVisible(PartView& view, uint32_t id, NodeViewRecord& rec, bool visible, uint64_t showBytes);
    void UpdateVisibleFile(PartView& view, uint32_t id, NodeViewRecord& rec, uint64_t size, uint32_t type);
    void EvaluateCollectors(Pass& pass, NodeViewRecord& rec, const RFileNode& node);
    // One file of `bytes` found (add) or gone (not add); the totals neither wrap nor go below zero.
    void AddFound(PartView& view, uint64_t bytes, bool add);
    void AddChecked(PartView& view, uint64_t bytes, bool add);
    void DropView(PartView& view);
    std::shared_ptr<const NodeFunction> CurrentFilter(uint64_t& generation) const;
    Slots CurrentSlots() const;

    std::shared_ptr<ScanOutput> m_output;

    mutable std::mutex m_previewMutex;
    std::unordered_map<const PartInfo*, std::shared_ptr<PartView>> m_views;

    mutable std::mutex m_filterMutex;
    std::shared_ptr<const NodeFunction> m_filter;
    std::atomic<uint64_t> m_requestedGeneration{0};
    std::atomic<uint64_t> m_settledGeneration{0};

    mutable std::mutex m_pathMutex;
    std::wstring m_latestPath;

    std::unique_ptr<VirtualFileTree> m_tree;

    mutable std::mutex m_slotMutex;
    Slots m_slots;
    uint32_t m_nextSlotId = 1;

    std::wstring m_wantedPath;
    std::vector<std::wstring> m_components;

    std::atomic<uint64_t> m_checkedBytes{0};
    std::atomic<uint64_t> m_foundBytes{0};
    std::atomic<uint64_t> m_foundFiles{0};

    uint32_t m_targetKind;
};

}  // namespace belkor
