// Check states and view queries of the live result model.
//
// The check flag lives only on file records; a folder's state follows from the counts that checking
// its files keeps up to date along the ancestor chain: visible checked (checked files the filter
// shows) and all checked (hidden ones included). Checking changes a view under its update lock and
// publishes it; queries read the published snapshot and never wait for a tick.

#include <map>
#include <mutex>
#include <shared_mutex>

#include "api/PartView.h"
#include "api/ScanPreview.h"
#include "api/ViewSnapshot.h"
#include "api/VirtualFileTree.h"

namespace belkor {

// Walks an explicit stack rather than recursing, so a deep folder tree can't exhaust the call
// stack. The caller holds the view's update lock exclusively and publishes afterwards; this method
// only changes records and marks them dirty. A dropped view is left as it is.
void ScanPreview::SetNodeChecked(const PartInfo& part, PartView& view, uint32_t id, bool checked) {
    if (view.dropped) return;
    const uint32_t limit = part.nodes.NextId();
    // A folder passes the check on to the folders that show files and to its visible files, depth first
    // in list order. The view's tree has no cycles; the count of folders is bounded all the same.
    std::vector<uint32_t> stack{id};
    // In a tree each folder comes off the stack once, so more folders than records means some
    // folder came round again, and the walk stops.
    uint64_t folders = 0;
    const uint64_t maxFolders = uint64_t{view.recordCount} + 1;
    while (!stack.empty()) {
        const uint32_t current = stack.back();
        stack.pop_back();
        NodeViewRecord* rec = view.Record(current);
        // A node that the filter hides can be neither checked nor unchecked.
        if (!rec || !rec->visible) continue;
        // The id limit was read once at the start, so an id at or beyond it is skipped without a
        // look in the node table.
        const RFileNode* node = current < limit ? part.nodes.Find(current) : nullptr;
        if (!node) continue;
        if (rec->isFolder) {
            if (++folders > maxFolders) break;
            // The stack hands back the last push first, so files go on before sub-folders and each
            // list goes on backwards. With sub-folders 5, 6 and files 8, 9 the pushes are 9, 8, 6,
            // 5, and the nodes come off as 5, 6, 8, 9, with everything under 5 handled before 6.
            for (ListKind kind : {kVisibleFileList, kSubFolderList}) {
                if (const IdList* list = rec->List(kind)) {
                    for (auto it = list->items.rbegin(); it != list->items.rend(); ++it)
                        if (*it != IdList::kHole) stack.push_back(*it);
                }
            }
            continue;
        }
        // A file already in the wanted state must be skipped, or its count and bytes would be
        // added or taken off twice. This also covers a selection that names both a folder and a
        // file inside it.
        if ((rec->checked != 0) == checked) continue;
        rec->checked = checked ? 1 : 0;
        view.Mark(current, *rec, kDirtyStatus);
        if (checked) {
            // The size is remembered at check time, so that unchecking takes off the same amount
            // even if the node's size has changed since.
            rec->checkedBytes = node->size;
            AddChecked(view, rec->checkedBytes, true);
        } else {
            // The total is lowered first, because the next line clears the remembered size.
            AddChecked(view, rec->checkedBytes, false);
            rec->checkedBytes = 0;
        }
        if (const uint32_t index = view.treeIndex.load(); index != PartView::kNoTreeIndex)
            m_tree->AdjustCheckedCount(index, current, checked);
        // The file is visible here, so it counts as one visible checked file and one checked file
        // overall; the zeros leave the ancestors' file and byte counts alone.
        view.AdjustAncestorCounts(rec->parent, {0, 0, 1, 1}, checked);
    }
}

// Sorts the pairs by partition first, so that each view is locked and published once however many
// of its nodes are named. Pairs with a partition index out of range are dropped.
void ScanPreview::SetNodesChecked(const PartitionList& parts, const NodePairs& pairs, bool checked) {
    if (pairs.empty() || parts.empty()) return;
    std::map<uint32_t, std::vector<uint32_t>> groups;
    for (const auto& [partition, node] : pairs)
        if (partition < parts.size()) groups[partition].push_back(node);
    for (const auto& [partition, nodes] : groups) {
        const std::shared_ptr<PartInfo>& part = parts[partition];
        if (!part) continue;
        const std::shared_ptr<PartView> view = FindPartView(part);
        if (!view) continue;
        // Taken per partition and released at the end of each round, so two views are not locked
        // together here.
        std::unique_lock lock(view->updateLock);
        for (uint32_t node : nodes) SetNodeChecked(*part, *view, node, checked);
        PublishReadView(*view);
    }
    // Runs after the loop, when no update lock taken here is still held.
    m_tree->Update();
}

// Caps the unsigned total at INT64_MAX, since a larger value would turn negative in the signed
// result.
int64_t ScanPreview::GetCheckedFileSize() const {
    const uint64_t total = m_checkedBytes.load(std::memory_order_relaxed);
    return int64_t(std::min<uint64_t>(total, INT64_MAX));
}

// Returns null when the partition has no view or nothing is published yet. The shared pointer
// keeps the snapshot alive for the caller even if a newer one replaces it meanwhile.
std::shared_ptr<const ScanPreview::ReadView> ScanPreview::SnapshotOf(
    const std::shared_ptr<PartInfo>& part) const {
    const std::shared_ptr<PartView> view = FindPartView(part);
    return view ? view->Snapshot() : nullptr;
}

namespace {
size_t LengthOf(const std::vector<uint32_t>* list) {
    return list ? list->size() : 0;
}
// Gives 0 for a missing list or an index past its end, which callers must read as no node.
uint32_t EntryOf(const std::vector<uint32_t>* list, uint64_t index) {
    return list && index < list->size() ? (*list)[index] : 0;
}
}  // namespace

// Counts what the filter shows: sub-folders plus visible files, the same two lists that ChildAt
// indexes.
uint64_t ScanPreview::CountChildren(const std::shared_ptr<PartInfo>& part, uint32_t node) const {
    const auto snapshot = SnapshotOf(part);
    if (!snapshot) return 0;
    return LengthOf(snapshot->List(node, kSubFolderList)) + LengthOf(snapshot->List(node, kVisibleFileList));
}

// Treats the two lists as one, folders first. With 2 sub-folders and 3 files, index 3 gives the
// file at 3 - 2 = 1, and index 5 gives 0. Each call takes its own snapshot, so a count fetched
// earlier may no longer match.
uint32_t ScanPreview::ChildAt(const std::shared_ptr<PartInfo>& part, uint32_t node, uint64_t index) const {
    const auto snapshot = SnapshotOf(part);
    if (!snapshot) return 0;
    const std::vector<uint32_t>* folders = snapshot->List(node, kSubFolderList);
    if (index < LengthOf(folders)) return (*folders)[index];
    return EntryOf(snapshot->List(node, kVisibleFileList), index - LengthOf(folders));
}

// Appends to the output without clearing it, in the order ChildAt uses. Both lists come from one
// snapshot, so the copy is consistent, unlike a loop over ChildAt.
void ScanPreview::CopyChildren(const std::shared_ptr<PartInfo>& part, uint32_t node,
                               std::vector<uint32_t>& out) const {
    const auto snapshot = SnapshotOf(part);
    if (!snapshot) return;
    for (const ListKind kind : {kSubFolderList, kVisibleFileList})
        if (const std::vector<uint32_t>* list = snapshot->List(node, kind))
            out.insert(out.end(), list->begin(), list->end());
}

uint64_t ScanPreview::CountSubFolders(const std::shared_ptr<PartInfo>& part, uint32_t node) const {
    const auto snapshot = SnapshotOf(part);
    return snapshot ? LengthOf(snapshot->List(node, kSubFolderList)) : 0;
}

uint32_t ScanPreview::SubFolderAt(const std::shared_ptr<PartInfo>& part, uint32_t node,
                                  uint64_t index) const {
    const auto snapshot = SnapshotOf(part);
    return snapshot ? EntryOf(snapshot->List(node, kSubFolderList), index) : 0;
}

// Reads the complete child list, which includes children the filter hides, so it can exceed
// CountChildren.
uint64_t ScanPreview::CountAllChildren(const std::shared_ptr<PartInfo>& part, uint32_t node) const {
    const auto snapshot = SnapshotOf(part);
    return snapshot ? LengthOf(snapshot->List(node, kChildList)) : 0;
}

uint32_t ScanPreview::AllChildAt(const std::shared_ptr<PartInfo>& part, uint32_t node, uint64_t index) const {
    const auto snapshot = SnapshotOf(part);
    return snapshot ? EntryOf(snapshot->List(node, kChildList), index) : 0;
}

// Resets the output before any lookup, so a false return leaves default values and nothing from an
// earlier call.
bool ScanPreview::GetNodeStatus(const std::shared_ptr<PartInfo>& part, uint32_t node,
                                NodeStatusBrief& out) const {
    out = NodeStatusBrief();
    const auto snapshot = SnapshotOf(part);
    if (!snapshot) return false;
    const NodeStatusEntry* e = snapshot->Entry(node);
    if (!e || e->IsZero()) return false;
    out.valid = 1;
    out.isFolder = e->isFolder ? 1 : 0;
    out.visible = e->visible ? 1 : 0;
    out.parentId = e->parent;
    out.visibleFiles = e->visibleFiles;
    out.visibleBytes = e->visibleBytes;
    out.visibleChecked = e->visibleChecked;
    out.allChecked = e->allChecked;
    // A folder's state compares visible counts alone: of 5 visible files, 0 checked gives 0, 2
    // checked gives 2 (partly) and 5 checked gives 1. Checked files that are hidden don't affect
    // it, and a folder without visible files is 0.
    if (e->isFolder)
        out.checkState = e->visibleFiles == 0 || e->visibleChecked == 0 ? 0
                         : e->visibleChecked < e->visibleFiles          ? 2
                                                                        : 1;
    else
        out.checkState = e->checked ? 1 : 0;
    return true;
}

}  // namespace belkor
