/*
 * Turns the engine's growing node tables into a filtered folder view with running totals. Tick
 * matches its views to the published partition list, then spends a node budget first on
 * re-filtering records it already has and next on nodes new to the table. A node whose place
 * cannot be decided yet is parked until its parent arrives. Linking, moving, showing and removing
 * a record carry its counts and bytes to its ancestors, and files also into or out of the category
 * tree. Filters and collectors are replaced under their own locks, while a tick works on copies
 * taken at its start.
 */
#include "api/ScanPreview.h"

#include <algorithm>
#include <limits>
#include <shared_mutex>
#include <unordered_set>

#include "api/PartView.h"
#include "api/Totals.h"
#include "api/ViewSnapshot.h"
#include "api/VirtualFileTree.h"
#include "core/CarvedFileInfo.h"

namespace belkor {

namespace {
constexpr uint32_t kNoNode = 0xFFFFFFFF;

}  // namespace

// What one pass over a view works with: the filter and collector copies of the tick, and the node
// table's next id read when the pass began (ids from it on are not read: they may still be written).
struct ScanPreview::Pass {
    // The pass holds references only, so the view, filter and slots must outlive it, and the
    // caller must hold the view's updateLock exclusively while the pass changes records.
    PartView& view;
    PartInfo& part;
    const NodeFunction& filter;
    const Slots& slots;
    bool anyCollector;
    uint32_t limit;
    std::vector<uint32_t> work;  // children released from their parked parent, waiting for AddNode
    uint32_t lastNew = kNoNode;

    Pass(PartView& v, const NodeFunction& f, const Slots& s)
        : view(v), part(*v.part), filter(f), slots(s), limit(v.part->nodes.NextId()) {
        anyCollector = std::any_of(s.begin(), s.end(), [](const CollectorSlot& c) { return c.id != 0; });
    }
    // Null covers both an id at or past the limit and an id below it that the table has no node
    // for; callers treat the two alike.
    const RFileNode* Live(uint32_t id) const { return id < limit ? part.nodes.Find(id) : nullptr; }
    // The parent a node is linked under: none for a node that is its own parent, and none yet for a
    // parent on a node-table page that the engine has not written (a refilter links the node once it
    // has), so that parent ids read from a damaged volume cannot make the view allocate pages for
    // nodes that do not exist.
    uint32_t LinkableParent(uint32_t id, uint32_t parent) const {
        uint32_t page, slot;
        if (parent == id || !RFileNodeTable::Locate(parent, page, slot) || !part.nodes.HasPage(page))
            return 0;
        return parent;
    }
};

namespace {
// The first id after the node-table page that holds `id`.
uint32_t PageEnd(uint32_t id) {
    uint32_t page, slot;
    if (!RFileNodeTable::Locate(id, page, slot)) return RFileNodeTable::kMaxId + 1;
    return RFileNodeTable::PageFirstId(page) + RFileNodeTable::PageSize(page);
}
}  // namespace

// The initial filter accepts every node, so files show until SetFilter is called. m_components is
// split from the member m_wantedPath, because the parameter has been moved from by then;
// m_wantedPath must therefore stay declared before m_components. A null output is allowed and acts
// as an empty partition list.
ScanPreview::ScanPreview(std::wstring wantedPath, std::shared_ptr<ScanOutput> output, uint32_t targetKind)
    : m_output(std::move(output)),
      m_filter(std::make_shared<const NodeFunction>([](const RFileNode&) { return true; })),
      m_tree(std::make_unique<VirtualFileTree>(this)),
      m_wantedPath(std::move(wantedPath)),
      m_components(SplitWantedPath(m_wantedPath)),
      m_targetKind(targetKind) {}

// Defined here, where VirtualFileTree is a complete type, as the unique_ptr needs in order to
// delete it.
ScanPreview::~ScanPreview() = default;

// Filter and generation are read under the mutex that SetFilter holds to change both, so the
// caller never pairs a new generation number with the old function.
std::shared_ptr<const ScanPreview::NodeFunction> ScanPreview::CurrentFilter(uint64_t& generation) const {
    std::lock_guard lock(m_filterMutex);
    generation = m_requestedGeneration.load();
    return m_filter;
}

// Returns a copy whose shared pointers keep the collector functions alive, so a collector removed
// during a tick can still be called by that tick.
ScanPreview::Slots ScanPreview::CurrentSlots() const {
    std::lock_guard lock(m_slotMutex);
    return m_slots;
}

// Runs one update step over the partitions in list order. It returns true when work is left over,
// and also when a visited view had work waiting at the start, even if this step finished it; a
// caller that repeats until false thus makes one more step to confirm that nothing is left.
bool ScanPreview::Tick(uint32_t budget) {
    const ScanOutput::Snapshot list = m_output ? m_output->Partitions() : nullptr;
    static const PartitionList kNone;
    const PartitionList& parts = list ? *list : kNone;
    uint64_t generation = 0;
    const std::shared_ptr<const NodeFunction> filter = CurrentFilter(generation);
    const Slots slots = CurrentSlots();

    std::vector<std::shared_ptr<PartView>> views, dropped;
    {
        std::lock_guard lock(m_previewMutex);
        std::unordered_map<const PartInfo*, std::shared_ptr<PartView>> next;
        for (const auto& part : parts) {
            if (!part) continue;
            auto it = m_views.find(part.get());
            auto view = it != m_views.end() ? it->second : std::make_shared<PartView>(part);
            // A partition listed twice gets into the map once, so its nodes are not processed
            // twice in one tick.
            if (next.emplace(part.get(), view).second) views.push_back(std::move(view));
        }
        for (auto& [key, view] : m_views)
            if (!next.count(key)) dropped.push_back(view);
        m_views.swap(next);
    }
    // Done after m_previewMutex is released: DropView may wait for a view's updateLock, and
    // lookups through FindPartView should not wait with it.
    for (const auto& view : dropped) DropView(*view);

    m_tree->SyncPartitions(parts);
    // A view needs its tree index before its first pass, since SetVisible skips the category tree
    // for a view without one and the files shown then would be missing from it.
    for (const auto& view : views)
        if (view->treeIndex.load() == PartView::kNoTreeIndex)
            view->treeIndex = m_tree->RegisterPartition(view->part);

    // A budget of 0 means no limit. The remainder is shared by all views, so partitions late in
    // the list may have to wait for a later tick.
    uint32_t remaining = budget == 0 ? std::numeric_limits<uint32_t>::max() : budget;
    bool more = false, pending = false;
    for (const auto& view : views) {
        if (remaining == 0) {
            more = true;
            break;
        }
        const RFileNode* lastNew = nullptr;
        {
            std::unique_lock lock(view->updateLock);
            if (view->dropped) continue;  // another tick saw the partition leave
            // Read before the pass, which may move the cursor to the end and finish the refilter.
            if (view->nodeCursor < view->part->nodes.NextId() || view->refiltering) pending = true;
            Pass pass(*view, *filter, slots);
            if (ApplyPartitionChanges(pass, remaining, generation)) more = true;
            PublishReadView(*view);
            for (int k = 0; k < kCollectorSlots; ++k)
                view->publishedCounts[k].store(view->collectorCounts[k], std::memory_order_relaxed);
            if (pass.lastNew != kNoNode) lastNew = view->part->nodes.At(pass.lastNew);
        }
        if (lastNew) {
            // Built after updateLock is released, so that walking up the parents does not hold up
            // other users of the view. The path shown is that of the last new node in the last
            // visited partition that had one.
            std::wstring path = BuildNodePath(*view->part, lastNew);
            std::lock_guard lock(m_pathMutex);
            m_latestPath.swap(path);
        }
    }

    // The filter is settled once every view has re-filtered all its records towards it; a view that
    // this tick did not reach has not.
    bool settled = true;
    for (const auto& view : views) {
        std::shared_lock lock(view->updateLock);
        if (!view->dropped && (view->refiltering || view->doneGeneration != generation)) settled = false;
    }
    if (settled) {
        uint64_t current = m_settledGeneration.load();
        // The settled generation only rises. If a tick working with generation 4 ends after
        // another has stored 5, the loop finds 5 and leaves it; a failed exchange reloads current,
        // so the comparison is made again.
        while (current < generation && !m_settledGeneration.compare_exchange_weak(current, generation)) {
        }
    }
    m_tree->Update();
    return more || pending;
}

// Finishes a refilter before it takes in new nodes, and returns true if the budget ran out first.
// The budget is reduced in place, so the caller passes on what is left.
bool ScanPreview::ApplyPartitionChanges(Pass& pass, uint32_t& budget, uint64_t generation) {
    PartView& view = pass.view;
    pass.lastNew = kNoNode;

    // Start or restart a refilter: the filter changed, or the engine re-arranged the partition's tree.
    if (pass.part.treeBuilt.load() != 0 || generation != view.doneGeneration) {
        if (!view.refiltering) {
            // Cleared before any record is read: if the engine rebuilds the tree during the
            // refilter, the flag is set again and another refilter follows this one.
            pass.part.treeBuilt.exchange(0);
            view.refiltering = true;
            view.refilterCursor = 0;
            view.targetGeneration = generation;
        } else if (generation != view.targetGeneration) {
            // Verdicts reached so far belong to the replaced filter, so the refilter starts over
            // at id 0. When only treeBuilt is set during a running refilter, the flag stays set
            // and starts a fresh one after this one ends.
            view.refilterCursor = 0;
            view.targetGeneration = generation;
            pass.part.treeBuilt.exchange(0);
        }
    }

    if (view.refiltering) {
        const uint32_t count = view.recordCount;
        if (view.refilterCursor < count) {
            // With 1000 records and a budget of 300 per tick, the refilter stops at 300, 600 and
            // 900; the fourth tick examines the last 100 and has 200 left for new nodes. Taking
            // the minimum before adding keeps the sum from overflowing when the budget is
            // unlimited.
            const uint32_t end = view.refilterCursor + std::min(budget, count - view.refilterCursor);
            const uint32_t examined = RefilterRange(pass, view.refilterCursor, end);
            view.refilterCursor = end;
            budget -= std::min(budget, examined);
            if (view.refilterCursor < count) return true;  // new nodes wait for the next tick
        }
        view.doneGeneration = view.targetGeneration;
        view.refiltering = false;
        view.refilterCursor = 0;
    }

    const uint32_t next = pass.limit, cursor = view.nodeCursor;
    if (next <= cursor) return false;
    bool result = false;
    uint32_t end = next;
    // With the cursor at 100, a limit of 1000 and a budget of 300, this pass ends at 400 and
    // reports more work. With a budget of 2000 it ends at 1000 and leaves 1100 for the next
    // partition.
    if (budget < next - cursor) {
        end = cursor + budget;
        budget = 0;
        result = true;
    } else {
        budget -= next - cursor;
    }
    for (uint32_t id = cursor; id < end; ++id) {
        uint32_t page, slot;
        if (!RFileNodeTable::Locate(id, page, slot)) break;
        if (!pass.part.nodes.HasPage(page)) {
            // One less than the page's end because the loop adds one: for a page that ends before
            // id 1536, id becomes 1535 and the next round starts at 1536.
            id = std::min(end, PageEnd(id)) - 1;  // ids of a page never written: nothing to take in
            continue;
        }
        NodeViewRecord* rec = view.Ensure(id);
        if (!rec) continue;
        if (const RFileNode* node = pass.Live(id)) {
            AddNode(pass, id, *node);
            pass.lastNew = id;
        } else {
            // Children may already have left counts on the record of an id that has no live node;
            // RemoveNode returns at once if the record has nothing of its own.
            RemoveNode(view, id, *rec);
        }
    }
    view.nodeCursor = end;
    // Refilters look at every id below the cursor, also on pages that the engine writes only later.
    if (view.recordCount < end) view.recordCount = end;
    return result;
}

// Brings records already taken in back in line with the node table and the pass's filter. For each
// id it settles, in this order, whether the node is live, linked and of the same kind, then its
// parent, its visibility and size, and last its collectors.
uint32_t ScanPreview::RefilterRange(Pass& pass, uint32_t first, uint32_t end) {
    PartView& view = pass.view;
    for (uint32_t id = first; id < end; ++id) {
        // Ids from the cursor on are not taken in yet (a parent that children named before it arrived):
        // its record holds what they put there, and the node gets its turn as a new node.
        if (id >= view.nodeCursor) break;
        NodeViewRecord* rec = view.Record(id);
        if (!rec) {
            uint32_t page, slot;
            if (!RFileNodeTable::Locate(id, page, slot) || !pass.part.nodes.HasPage(page)) {
                id = std::min(end, PageEnd(id)) - 1;  // neither the view nor the engine has this page
                continue;
            }
            rec = view.Ensure(id);  // nodes the engine stored below the cursor after it passed
        }
        const RFileNode* node = pass.Live(id);
        if (!node) {
            RemoveNode(view, id, *rec);
            continue;
        }
        if (!rec->linked) {
            AddNode(pass, id, *node);
            continue;
        }
        if (node->IsFolder() != (rec->isFolder != 0)) {
            RemoveNode(view, id, *rec);  // a later refilter links it again
            continue;
        }
        // The parent is corrected before the verdict, so that a visibility or size change below is
        // counted in the new ancestors and not in those the node has left.
        uint32_t parent = pass.LinkableParent(id, node->parentId);
        if (parent != rec->parent) {
            // A parent that would close a cycle counts as none, as in LinkNode. The second
            // comparison avoids a pointless move for a node that is already a root.
            if (parent != 0 && view.WouldCycle(id, parent)) parent = 0;
            if (parent != rec->parent) MoveNode(view, id, *rec, parent);
        }
        const bool verdict = pass.filter(*node);
        if (rec->isFolder) {
            if (verdict != (rec->visible != 0)) SetVisible(view, id, *rec, verdict, 0);
        } else {
            const uint64_t size = node->size;
            const uint32_t type = node->typeId;
            if (rec->checked && rec->checkedBytes != size) {
                // The checked-bytes total follows the sizes that the engine completes after checking.
                AddChecked(view, rec->checkedBytes, false);
                AddChecked(view, size, true);
                rec->checkedBytes = size;
            }
            if (rec->visible && verdict) {
                UpdateVisibleFile(view, id, *rec, size, type);
            } else if (verdict) {
                // The type goes in first, because SetVisible adds the file to the category tree
                // under rec.typeId.
                rec->typeId = type;
                SetVisible(view, id, *rec, true, size);
            } else {
                // Here the order is reversed: the file has to leave the category tree under the
                // type it was added with, and only then may the record take the new one.
                if (rec->visible) SetVisible(view, id, *rec, false, 0);
                rec->typeId = type;
            }
        }
        EvaluateCollectors(pass, *rec, *node);
    }
    // The whole width is charged to the budget, including ids skipped with a missing page or after
    // the early break.
    return end - first;
}

// Adds a node and then everything that was waiting for it, directly or through other parked nodes.
// The work stack replaces recursion, so a long chain of parked descendants does not deepen the
// call stack.
void ScanPreview::AddNode(Pass& pass, uint32_t id, const RFileNode& node) {
    AddOneNode(pass, id, node);
    while (!pass.work.empty()) {
        const uint32_t next = pass.work.back();
        pass.work.pop_back();
        if (const RFileNode* child = pass.Live(next)) AddOneNode(pass, next, *child);
    }
}

void ScanPreview::AddOneNode(Pass& pass, uint32_t id, const RFileNode& node) {
    PartView& view = pass.view;
    NodeViewRecord* rec = view.Ensure(id);
    if (!rec) return;
    const bool placed =
        rec->placement == PlacementState::OnWantPath || rec->placement == PlacementState::Included;
    // A node already in place is not classified or linked a second time, which would count it
    // twice; only children parked on it since then are let go.
    if (placed && rec->linked) {
        ReleaseParkedChildren(pass, id);
        return;
    }
    const Placement placement = ClassifyPlacement(view, pass.part, id, node, pass.limit);
    if (placement.state == PlacementState::Unplaced) {
        rec->placement = PlacementState::Unplaced;
        rec->matched = 0;
        // parkedOn keeps an id from being queued twice for the same parent when it is classified
        // again. If a different parent is missing now, the id is queued there too, and the entry
        // under the old parent stays; a later release from it just classifies the node again.
        if (placement.missingParent != 0 && rec->parkedOn != placement.missingParent) {
            view.parked[placement.missingParent].push_back(id);
            rec->parkedOn = placement.missingParent;
        }
        return;
    }
    rec->placement = placement.state;
    rec->matched = placement.state == PlacementState::OnWantPath ? placement.matched : 0;
    if (placement.state != PlacementState::Excluded) LinkNode(pass, id, *rec, node);
    // Also done for an excluded node: its placement is decided now, and its children would
    // otherwise go on waiting for it.
    ReleaseParkedChildren(pass, id);
}

// The list is moved out and its map entry erased before any child is handled, since adding a child
// can park ids again and change the map. With 7 and 9 parked in that order, 9 is pushed first and
// 7 is popped first; children released by 7 land above 9 and are handled before it.
void ScanPreview::ReleaseParkedChildren(Pass& pass, uint32_t id) {
    PartView& view = pass.view;
    if (view.parked.empty()) return;
    auto it = view.parked.find(id);
    if (it == view.parked.end()) return;
    std::vector<uint32_t> children = std::move(it->second);
    view.parked.erase(it);
    // Last first onto the stack, so that they are added in the order they were parked, each with
    // the children released from it before the next.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        // Cleared only if the child still waits for this node, because it may have been parked on
        // another parent in the meantime.
        if (NodeViewRecord* rec = view.Record(*child); rec && rec->parkedOn == id) rec->parkedOn = 0;
        pass.work.push_back(*child);
    }
}

// Enters a placed node into its parent's lists and the totals. The record may already hold counts
// and lists from children that arrived earlier, so linking has to carry these upwards as well.
void ScanPreview::LinkNode(Pass& pass, uint32_t id, NodeViewRecord& rec, const RFileNode& node) {
    if (rec.linked) return;
    PartView& view = pass.view;
    uint32_t parent = pass.LinkableParent(id, node.parentId);
    // A parent whose chain of ancestors leads back to the node would close a cycle: the node stays a
    // root until the volume's tree is repaired and a refilter moves it.
    if (parent != 0 && view.WouldCycle(id, parent)) parent = 0;
    const bool folder = node.IsFolder();

    if (!folder) {
        // Counts that children left on the record while it was unlinked do not belong to a file.
        rec.visibleFiles = rec.bytes = rec.visibleChecked = rec.allChecked = 0;
        for (ListKind kind : {kSubFolderList, kVisibleFileList}) {
            if (IdList* list = rec.List(kind); list && !list->Empty()) {
                *list = IdList();
                view.Mark(id, rec, DirtyBitOf(kind));
            }
        }
    }
    rec.parent = parent;
    rec.isFolder = folder ? 1 : 0;
    view.Mark(id, rec, kDirtyStatus);

    if (folder && parent != 0) {
        // Children linked earlier added their counts to this folder while it had no parent, so the
        // counts went no further. If it holds 3 visible files with 600 bytes and is linked under
        // folder 5, then 5 and its ancestors gain 3 files and 600 bytes here, and 5 lists it as a
        // subfolder with visible files.
        const Contribution held{rec.visibleFiles, rec.bytes, rec.visibleChecked, rec.allChecked};
        if (!held.Zero()) {
            if (rec.visibleFiles > 0) {
                if (NodeViewRecord* p = view.Ensure(parent); p && p->AcceptsEntries())
                    view.AppendToList(parent, kSubFolderList, id);
            }
            view.AdjustAncestorCounts(parent, held, true);
        }
    }
    rec.linked = 1;
    if (parent != 0) {
        if (NodeViewRecord* p = view.Ensure(parent); p && p->AcceptsEntries())
            view.AppendToList(parent, kChildList, id);
    }
    uint64_t size = 0;
    if (!folder) {
        size = node.size;
        // Kept apart from bytes: RemoveNode takes this stored size out of the found totals, so
        // they balance even if node.size has changed since.
        rec.size = size;
        rec.bytes = 0;  // a file's bytes count while it is visible
        rec.typeId = node.typeId;
        // Found totals count a linked file whether or not the filter shows it.
        AddFound(view, size, true);
    }
    const bool verdict = pass.filter(node);
    if (verdict != (rec.visible != 0)) SetVisible(view, id, rec, verdict, size);
    EvaluateCollectors(pass, rec, node);
}

// Shows or hides a record. The callers compare the verdict with rec.visible first, since a
// repeated call for a file would count it twice in its ancestors.
void ScanPreview::SetVisible(PartView& view, uint32_t id, NodeViewRecord& rec, bool visible,
                             uint64_t showBytes) {
    if (rec.isFolder) {
        // A folder's own verdict changes nothing else: folder lists follow visible-file counts.
        rec.visible = visible ? 1 : 0;
        view.Mark(id, rec, kDirtyStatus);
        return;
    }
    // Hiding takes away the bytes that were counted, not the current size: a file shown with 500
    // bytes whose node now says 800 removes 500 from its ancestors. showBytes is ignored in that
    // case.
    const uint64_t bytes = visible ? showBytes : rec.bytes;
    rec.bytes = visible ? showBytes : 0;
    rec.visible = visible ? 1 : 0;
    view.Mark(id, rec, kDirtyStatus);
    if (const uint32_t index = view.treeIndex.load(); index != PartView::kNoTreeIndex)
        m_tree->AddOrRemoveNode(index, id, rec.typeId, bytes, rec.checked != 0, visible);
    const uint32_t parent = rec.parent;
    if (parent == 0) return;
    if (visible) {
        if (NodeViewRecord* p = view.Ensure(parent); p && p->AcceptsEntries())
            view.AppendToList(parent, kVisibleFileList, id);
    } else {
        view.RemoveFromList(parent, kVisibleFileList, id);
    }
    // The last field, allChecked, stays 0 because hiding a checked file does not uncheck it; only
    // the count of visible checked files changes.
    view.AdjustAncestorCounts(parent, {1, bytes, rec.checked ? 1u : 0u, 0}, visible);
}

// A visible file that stays visible whose size or type the engine changed: its folders' byte totals
// and its category follow, so that nothing drifts when it later leaves.
void ScanPreview::UpdateVisibleFile(PartView& view, uint32_t id, NodeViewRecord& rec, uint64_t size,
                                    uint32_t type) {
    if (size == rec.bytes && type == rec.typeId) return;
    if (const uint32_t index = view.treeIndex.load(); index != PartView::kNoTreeIndex) {
        // One lock spans removal and re-adding, so a reader holding the same mutex does not find
        // the file missing in between.
        std::lock_guard lock(m_tree->DataMutex());
        m_tree->RemoveNode(index, id);
        m_tree->AddNode(index, id, type, size, rec.checked != 0);
    }
    if (size != rec.bytes && rec.parent != 0) {
        // Only the byte field is set, so the file counts of the ancestors stay as they are. A
        // growth from 500 to 800 takes off 500 and adds 800.
        view.AdjustAncestorCounts(rec.parent, {0, rec.bytes, 0, 0}, false);
        view.AdjustAncestorCounts(rec.parent, {0, size, 0, 0}, true);
    }
    rec.bytes = size;
    rec.typeId = type;
    view.Mark(id, rec, kDirtyStatus);
}

// Keeps one bit per collector slot in the record, so a file is counted once however often it is
// examined. The result does not depend on the filter's verdict: hidden files are collected too,
// folders are not.
void ScanPreview::EvaluateCollectors(Pass& pass, NodeViewRecord& rec, const RFileNode& node) {
    if (!pass.anyCollector && rec.collectorMask == 0) return;
    PartView& view = pass.view;
    for (int k = 0; k < kCollectorSlots; ++k) {
        const CollectorSlot& slot = pass.slots[k];
        const bool accepted = slot.id != 0 && !rec.isFolder && slot.function && (*slot.function)(node);
        const uint32_t bit = 1u << k;
        // Only a changed answer gets past this line. For slot 2 the bit is 4: a mask of 1 becomes
        // 5 when the collector accepts the file and the count rises by one; when it later refuses,
        // the mask returns to 1 and the count falls by one. An emptied slot refuses everything,
        // which clears bits left over from it.
        if (accepted == ((rec.collectorMask & bit) != 0)) continue;
        rec.collectorMask ^= bit;
        if (accepted)
            view.collectorCounts[k] += 1;
        else
            view.collectorCounts[k] = ChangedTotal(view.collectorCounts[k], 1, false);
    }
}

// Takes back whatever the record has put into lists, totals and the category tree. It can be
// called for an id that was never linked, and a second call does nothing.
void ScanPreview::RemoveNode(PartView& view, uint32_t id, NodeViewRecord& rec) {
    if (!rec.linked && !rec.visible && !rec.checked && rec.collectorMask == 0) return;  // nothing of its own

    if (!rec.isFolder && rec.visible) {
        if (const uint32_t index = view.treeIndex.load(); index != PartView::kNoTreeIndex)
            m_tree->AddOrRemoveNode(index, id, rec.typeId, 0, false, false);
    }
    // Taken while the record is still intact: the fields cleared further down are what the
    // ancestors have to lose.
    const Contribution contribution = rec.OwnContribution();
    if (const uint32_t parent = rec.parent; parent != 0) {
        view.RemoveFromList(parent, kSubFolderList, id);
        view.RemoveFromList(parent, kVisibleFileList, id);
        if (rec.linked) view.RemoveFromList(parent, kChildList, id);
        view.AdjustAncestorCounts(parent, contribution, false);
    }
    for (int k = 0; k < kCollectorSlots; ++k)
        if (rec.collectorMask & (1u << k))
            view.collectorCounts[k] = ChangedTotal(view.collectorCounts[k], 1, false);
    rec.collectorMask = 0;
    if (rec.checked) {
        AddChecked(view, rec.checkedBytes, false);
        rec.checked = 0;
        rec.checkedBytes = 0;
    }
    if (rec.linked && !rec.isFolder) AddFound(view, rec.size, false);

    rec.visible = 0;
    rec.linked = 0;
    rec.parent = 0;
    rec.size = 0;
    // Back to Unplaced, so that AddOneNode classifies and links the node afresh if it returns.
    rec.placement = PlacementState::Unplaced;
    rec.matched = 0;
    if (!rec.isFolder) {
        rec.visibleFiles = rec.bytes = rec.visibleChecked = rec.allChecked = 0;
        for (ListKind kind : {kSubFolderList, kVisibleFileList, kChildList}) {
            if (IdList* list = rec.List(kind); list && !list->Empty()) {
                *list = IdList();
                view.Mark(id, rec, DirtyBitOf(kind));
            }
        }
    }
    // A folder keeps what its linked children put into it: they still name it as their parent, and
    // show again under it when it returns.
    view.Mark(id, rec, kDirtyStatus);
}

// Moves a record with everything it contributes from one parent to another; 0 makes it a root. The
// caller must have ruled out that newParent lies below the node, as RefilterRange does with
// WouldCycle.
void ScanPreview::MoveNode(PartView& view, uint32_t id, NodeViewRecord& rec, uint32_t newParent) {
    const Contribution contribution = rec.OwnContribution();
    const ListKind visibleList = rec.isFolder ? kSubFolderList : kVisibleFileList;
    if (const uint32_t old = rec.parent; old != 0) {
        view.RemoveFromList(old, visibleList, id);
        view.AdjustAncestorCounts(old, contribution, false);
        view.RemoveFromList(old, kChildList, id);
    }
    rec.parent = newParent;
    view.Mark(id, rec, kDirtyStatus);
    if (newParent == 0) return;
    if (NodeViewRecord* p = view.Ensure(newParent); p && p->AcceptsEntries()) {
        // A folder is listed as a subfolder only while it has visible files, and a file only while
        // it is visible itself; the child list takes either regardless.
        if (rec.isFolder ? rec.visibleFiles > 0 : rec.visible != 0)
            view.AppendToList(newParent, visibleList, id);
        view.AppendToList(newParent, kChildList, id);
    }
    view.AdjustAncestorCounts(newParent, contribution, true);
}

// Each amount goes into the model's total and into the view's own share, so that DropView can
// later subtract the share without visiting the records.
void ScanPreview::AddFound(PartView& view, uint64_t bytes, bool add) {
    ChangeTotal(m_foundFiles, 1, add);
    view.foundFiles = ChangedTotal(view.foundFiles, 1, add);
    ChangeTotal(m_foundBytes, bytes, add);
    view.foundBytes = ChangedTotal(view.foundBytes, bytes, add);
}

void ScanPreview::AddChecked(PartView& view, uint64_t bytes, bool add) {
    ChangeTotal(m_checkedBytes, bytes, add);
    view.checkedBytes = ChangedTotal(view.checkedBytes, bytes, add);
}

// The partition left the scan: what its view put into the model's totals goes with it.
void ScanPreview::DropView(PartView& view) {
    std::unique_lock lock(view.updateLock);
    if (view.dropped) return;
    // A tick or sweep may still hold the view. The flag, set under updateLock, makes it skip the
    // view, and keeps a second call from subtracting the shares twice.
    view.dropped = true;
    ChangeTotal(m_foundFiles, view.foundFiles, false);
    ChangeTotal(m_foundBytes, view.foundBytes, false);
    ChangeTotal(m_checkedBytes, view.checkedBytes, false);
    view.foundFiles = view.foundBytes = 0;
    view.checkedBytes = 0;
}

// Only stores the filter and raises the generation; the records follow in later ticks. The
// function must be callable, runs under a view's exclusive updateLock and so must not call
// anything that takes that lock, and may still be running in a tick after this returns.
void ScanPreview::SetFilter(NodeFunction filter) {
    auto next = std::make_shared<const NodeFunction>(std::move(filter));
    {
        std::lock_guard lock(m_filterMutex);
        m_filter.swap(next);
        m_requestedGeneration.fetch_add(1);
    }
    // the old filter is released here, outside the lock
}

bool ScanPreview::IsFilterSettled() const {
    return m_requestedGeneration.load() == m_settledGeneration.load();
}

// Re-examines all records of each partition at once, without a budget, so nodes that are no longer
// live leave the lists and totals. It does not touch the refilter cursor or generations, so a
// refilter in progress continues where it was.
void ScanPreview::SweepTombstones() {
    const ScanOutput::Snapshot list = m_output ? m_output->Partitions() : nullptr;
    if (!list) return;
    uint64_t generation = 0;
    const std::shared_ptr<const NodeFunction> filter = CurrentFilter(generation);
    const Slots slots = CurrentSlots();
    for (const auto& part : *list) {
        if (!part) continue;
        const std::shared_ptr<PartView> view = FindPartView(part);
        if (!view) continue;
        std::unique_lock lock(view->updateLock);
        for (uint32_t first = 0; first < view->recordCount && !view->dropped; first += kSweepChunk) {
            // A new pass for each chunk reads the node limit again, since the engine may have
            // added nodes while the lock was released.
            Pass pass(*view, *filter, slots);
            RefilterRange(pass, first, std::min(view->recordCount, first + kSweepChunk));
            lock.unlock();  // let checks and ticks of the partition in between
            lock.lock();
        }
    }
}

// Takes the first free slot and returns its id, or 0 when all slots are in use. Files already
// linked are tested only when a refilter or sweep reaches them, as adding a collector starts
// neither.
uint32_t ScanPreview::AddCollector(NodeFunction collector) {
    uint32_t id = 0;
    int position = -1;
    {
        std::lock_guard lock(m_slotMutex);
        for (int k = 0; k < kCollectorSlots; ++k) {
            if (m_slots[k].id == 0) {
                position = k;
                break;
            }
        }
        if (position < 0) return 0;
        id = m_nextSlotId++;
        // 0 marks a free slot and an invalid id, so a counter that has wrapped round skips it:
        // this collector gets 1 and the next one 2.
        if (id == 0) {
            id = 1;
            m_nextSlotId = 2;
        }
        m_slots[position].id = id;
        m_slots[position].function = std::make_shared<const NodeFunction>(std::move(collector));
    }
    std::vector<std::shared_ptr<PartView>> views;
    {
        std::lock_guard lock(m_previewMutex);
        for (auto& [key, view] : m_views) views.push_back(view);
    }
    for (const auto& view : views) {
        std::unique_lock lock(view->updateLock);
        view->collectorCounts[position] = 0;
    }
    return id;
}

void ScanPreview::RemoveCollector(uint32_t slotId) {
    if (slotId == 0) return;
    int position = -1;
    std::shared_ptr<const NodeFunction> released;
    {
        std::lock_guard lock(m_slotMutex);
        for (int k = 0; k < kCollectorSlots; ++k) {
            if (m_slots[k].id == slotId) {
                position = k;
                m_slots[k].id = 0;
                // Swapped out, so that the function and what it captured are not destroyed under
                // m_slotMutex.
                released.swap(m_slots[k].function);
                break;
            }
        }
    }
    if (position < 0) return;
    std::vector<std::shared_ptr<PartView>> views;
    {
        std::lock_guard lock(m_previewMutex);
        for (auto& [key, view] : m_views) views.push_back(view);
    }
    for (const auto& view : views) {
        std::unique_lock lock(view->updateLock);
        // Without this, a file accepted by the removed collector would look already counted to the
        // next one in the same position, and EvaluateCollectors would not add it.
        view->ClearCollectorBit(position);
        view->collectorCounts[position] = 0;
    }
}

int ScanPreview::FindCollectorSlot(uint32_t slotId) const {
    if (slotId == 0) return -1;
    std::lock_guard lock(m_slotMutex);
    for (int k = 0; k < kCollectorSlots; ++k)
        if (m_slots[k].id == slotId) return k;
    return -1;
}

// Returns the count that Tick last published, without taking updateLock, so a caller does not wait
// for a running pass. An unknown slot id, a null partition or a partition without a view gives 0.
uint64_t ScanPreview::GetCollectedCount(uint32_t slotId, const std::shared_ptr<PartInfo>& part) const {
    const int position = FindCollectorSlot(slotId);
    if (position < 0 || !part) return 0;
    const std::shared_ptr<PartView> view = FindPartView(part);
    return view ? view->publishedCounts[position].load(std::memory_order_relaxed) : 0;
}

std::shared_ptr<ScanPreview::PartView> ScanPreview::FindPartView(
    const std::shared_ptr<PartInfo>& part) const {
    if (!part) return nullptr;
    std::lock_guard lock(m_previewMutex);
    auto it = m_views.find(part.get());
    return it == m_views.end() ? nullptr : it->second;
}

std::wstring ScanPreview::GetLatestNodePath() const {
    std::lock_guard lock(m_pathMutex);
    return m_latestPath;
}

// Collects names from the node up to its root and joins them in reverse: "a.txt" under "docs"
// under a root without a name gives "docs\a.txt". If a parent is not live, the path starts at the
// highest ancestor found.
std::wstring ScanPreview::BuildNodePath(const PartInfo& part, const RFileNode* node) {
    if (!node) return {};
    const uint32_t limit = part.nodes.NextId();
    std::vector<std::shared_ptr<const std::wstring>> names;
    std::unordered_set<uint32_t> seen;
    uint32_t id = node->id;
    seen.insert(id);
    for (uint32_t depth = 0; node && depth < kMaxFolderDepth; ++depth) {
        if (auto name = NodeName(*node); name && !name->empty()) names.push_back(std::move(name));
        const uint32_t parent = node->parentId;
        // Parent ids may form a loop, so each id is visited once; the depth limit bounds the walk
        // as well.
        if (parent == 0 || parent == id || !seen.insert(parent).second) break;  // root, or a parent cycle
        node = parent < limit ? part.nodes.Find(parent) : nullptr;
        id = parent;
    }
    std::wstring path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty()) path += L'\\';
        path += **it;
    }
    return path;
}

}  // namespace belkor
