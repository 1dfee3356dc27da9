/*
 * Groups files by type with running counts and publishes them as snapshots. A writer changes a
 * file's Member and its type's bucket together under the data mutex and marks the type as changed;
 * Update then copies only the marked types into a new ReadView, which the category getters read. A
 * partition must be registered before its files can be added, and the getters see a change only
 * after the next Update. Check requests for a whole type go out through the owning ScanPreview.
 */
#include "api/VirtualFileTree.h"

#include <algorithm>

#include "api/ScanPreview.h"
#include "api/Totals.h"

// Never allocates: null means the id has no place in the table or its page was never needed. An
// entry that is found may still have present 0, so callers that need a counted file must test it.
VirtualFileTree::Member* VirtualFileTree::MemberTable::Find(uint32_t node) const {
    uint32_t page, slot;
    if (!RFileNodeTable::Locate(node, page, slot) || !pages[page]) return nullptr;
    return &pages[page][slot];
}

// Allocates the whole page on first use. Pages never move afterwards, so a Member pointer stays
// valid until the partition's table is dropped.
VirtualFileTree::Member* VirtualFileTree::MemberTable::Ensure(uint32_t node) {
    uint32_t page, slot;
    if (!RFileNodeTable::Locate(node, page, slot)) return nullptr;
    if (!pages[page]) pages[page].reset(new Member[RFileNodeTable::PageSize(page)]());
    return &pages[page][slot];
}

VirtualFileTree::VirtualFileTree(ScanPreview* owner) : m_owner(owner) {}

VirtualFileTree::~VirtualFileTree() {
    std::lock_guard lock(m_snapshotMutex);
    m_snapshot.reset();
}

VirtualFileTree::Member* VirtualFileTree::FindMember(const NodeRef& ref) const {
    if (ref.partition >= m_members.size() || !m_members[ref.partition]) return nullptr;
    return m_members[ref.partition]->Find(ref.node);
}

uint32_t VirtualFileTree::RegisterPartition(const std::shared_ptr<PartInfo>& part) {
    if (!part) return 0;
    std::lock_guard lock(m_dataMutex);
    if (auto it = m_partitionMap.find(part.get()); it != m_partitionMap.end()) return it->second;
    // The index is the position in both m_partitions and m_members, so the two must always grow
    // together.
    const auto index = static_cast<uint32_t>(m_partitions.size());
    m_partitions.push_back(part);
    m_members.push_back(std::make_unique<MemberTable>());
    m_partitionMap.emplace(part.get(), index);
    m_partitionsChanged = true;
    return index;
}

void VirtualFileTree::SyncPartitions(const PartitionVector& published) {
    std::unordered_set<const PartInfo*> present;
    for (const auto& part : published)
        if (part) present.insert(part.get());

    std::lock_guard lock(m_dataMutex);
    for (uint32_t index = 0; index < m_partitions.size(); ++index) {
        if (!m_partitions[index] || present.count(m_partitions[index].get())) continue;
        // The partition left the scan: its files leave every type, with what they were counted with.
        for (auto& [type, bucket] : m_types) {
            bool changed = false;
            // Runs backwards because TakeOut fills the gap with the last entry, which this loop
            // has then already looked at. With A, B, C where A and C leave, position 2 drops C, B
            // stays, and position 0 takes B in place of A. A forward loop would skip the entry
            // moved in.
            for (size_t pos = bucket.nodes.size(); pos-- > 0;) {
                const NodeRef ref = bucket.nodes[pos];
                if (ref.partition != index) continue;
                if (const Member* m = FindMember(ref)) {
                    bucket.fileCount = ChangedTotal(bucket.fileCount, 1, false);
                    bucket.totalBytes = ChangedTotal(bucket.totalBytes, m->size, false);
                    if (m->checked) bucket.checkedCount = ChangedTotal(bucket.checkedCount, 1, false);
                }
                TakeOut(bucket, static_cast<uint32_t>(pos));
                changed = true;
            }
            if (changed) m_changedTypes.insert(type);
        }
        // Only now may the members go: the loop above needed their sizes and check flags to take
        // back what was counted.
        m_members[index].reset();
        // The map key is the raw pointer, so it has to be erased before the reset below clears it.
        // A key left behind could also match a later partition allocated at the same address and
        // lead it to the emptied slot.
        m_partitionMap.erase(m_partitions[index].get());
        m_partitions[index].reset();  // the slot stays empty: its index is never reused
        m_partitionsChanged = true;
    }
    // A partition listed twice is registered once, as the first pass puts it in the map. One that
    // left and comes back gets a new index.
    for (const auto& part : published) {
        if (!part || m_partitionMap.count(part.get())) continue;
        m_partitionMap.emplace(part.get(), static_cast<uint32_t>(m_partitions.size()));
        m_partitions.push_back(part);
        m_members.push_back(std::make_unique<MemberTable>());
        m_partitionsChanged = true;
    }
}

// Removes in constant time by moving the last entry into the gap, so the order of a type's files
// is not kept. Taking position 1 out of five moves entry 4 to position 1 and updates that file's
// stored position. The bucket must not be empty, and the counters are left to the caller.
void VirtualFileTree::TakeOut(TypeBucket& bucket, uint32_t position) {
    const size_t last = bucket.nodes.size() - 1;
    if (position != last) {
        bucket.nodes[position] = bucket.nodes[last];
        if (Member* moved = FindMember(bucket.nodes[position])) moved->position = position;
    }
    bucket.nodes.pop_back();
}

void VirtualFileTree::AddNode(uint32_t partition, uint32_t node, FileTypeId type, uint64_t size,
                              bool checked) {
    if (partition >= m_members.size() || !m_members[partition]) return;  // not registered, or left
    Member* m = m_members[partition]->Ensure(node);
    if (!m) return;
    if (m->present) {
        // The size and check flag passed in are ignored here. To count a file with a new size,
        // remove it first; a changed check flag goes through AdjustCheckedCount.
        if (m->type == type) return;  // a file is counted once
        // Must run before the fields below are overwritten, since it uses the old type, position
        // and size to take the file out of its former bucket.
        RemoveNode(partition, node);
    }
    TypeBucket& bucket = m_types[type];
    m->present = 1;
    m->type = type;
    m->position = static_cast<uint32_t>(bucket.nodes.size());
    m->size = size;
    m->checked = checked ? 1 : 0;
    bucket.nodes.push_back({partition, node});
    bucket.fileCount = ChangedTotal(bucket.fileCount, 1, true);
    bucket.totalBytes = ChangedTotal(bucket.totalBytes, size, true);
    if (checked) bucket.checkedCount = ChangedTotal(bucket.checkedCount, 1, true);
    m_changedTypes.insert(type);
}

// Subtracts the size and flag stored in the Member, not current ones, so exactly what was added
// comes off. Clearing present first makes a second call do nothing.
void VirtualFileTree::RemoveNode(uint32_t partition, uint32_t node) {
    Member* m = FindMember({partition, node});
    if (!m || !m->present) return;
    m->present = 0;
    auto it = m_types.find(m->type);
    if (it == m_types.end()) return;
    TypeBucket& bucket = it->second;
    bucket.fileCount = ChangedTotal(bucket.fileCount, 1, false);
    bucket.totalBytes = ChangedTotal(bucket.totalBytes, m->size, false);
    if (m->checked) bucket.checkedCount = ChangedTotal(bucket.checkedCount, 1, false);
    // The entry is compared before it is taken out, so a position that does not name this file
    // cannot remove another one.
    if (m->position < bucket.nodes.size() && bucket.nodes[m->position] == NodeRef{partition, node})
        TakeOut(bucket, m->position);
    m_changedTypes.insert(m->type);
}

// Takes the data mutex, which is not recursive, so a caller already holding it must use AddNode or
// RemoveNode directly. When removing, type, size and checked are ignored.
void VirtualFileTree::AddOrRemoveNode(uint32_t partition, uint32_t node, FileTypeId type, uint64_t size,
                                      bool checked, bool add) {
    std::lock_guard lock(m_dataMutex);
    if (add)
        AddNode(partition, node, type, size, checked);
    else
        RemoveNode(partition, node);
}

void VirtualFileTree::AdjustCheckedCount(uint32_t partition, uint32_t node, bool checked) {
    std::lock_guard lock(m_dataMutex);
    Member* m = FindMember({partition, node});
    // A flag that already has the wanted value is left alone, so repeated calls count the file
    // once.
    if (!m || !m->present || (m->checked != 0) == checked) return;
    auto it = m_types.find(m->type);
    if (it == m_types.end()) return;
    m->checked = checked ? 1 : 0;
    if (checked)
        it->second.checkedCount += 1;
    else
        it->second.checkedCount = ChangedTotal(it->second.checkedCount, 1, false);
    m_changedTypes.insert(m->type);
}

void VirtualFileTree::Update() {
    std::shared_ptr<const ReadView> old = GetReadView();
    auto next = std::make_shared<ReadView>();

    std::lock_guard lock(m_dataMutex);
    if (!m_partitionsChanged && m_changedTypes.empty() && old) return;
    // Copies handles and counters, not the node lists: unchanged types go on sharing their lists
    // with the old snapshot.
    if (old) next->types = old->types;
    if (m_partitionsChanged || !old || !old->partitions) {
        next->partitions = std::make_shared<const PartitionVector>(m_partitions);
        m_partitionsChanged = false;
    } else {
        next->partitions = old->partitions;
    }
    for (FileTypeId type : m_changedTypes) {
        auto it = m_types.find(type);
        // The bucket of a type whose files all left stays in m_types with a count of zero; erasing
        // it here keeps it out of the snapshot.
        if (it == m_types.end() || it->second.fileCount == 0) {
            next->types.erase(type);
            continue;
        }
        const TypeBucket& b = it->second;
        // The type's full node list is copied even for one changed file, so it pays to call Update
        // once per batch rather than per file.
        next->types[type] = {std::make_shared<const std::vector<NodeRef>>(b.nodes), b.fileCount, b.totalBytes,
                             b.checkedCount};
    }
    m_changedTypes.clear();
    std::shared_ptr<const ReadView> published = std::move(next);
    {
        std::lock_guard snapshotLock(m_snapshotMutex);
        // The replaced snapshot ends up in `published` and is let go after the snapshot mutex is
        // released, so readers do not wait for it to be freed.
        m_snapshot.swap(published);
    }
}

std::shared_ptr<const VirtualFileTree::ReadView> VirtualFileTree::GetReadView() const {
    std::lock_guard lock(m_snapshotMutex);
    return m_snapshot;
}

std::vector<std::pair<FileTypeId, uint64_t>> VirtualFileTree::ListCategories() const {
    std::vector<std::pair<FileTypeId, uint64_t>> out;
    if (auto view = GetReadView()) {
        for (const auto& [type, t] : view->types)
            if (t.fileCount != 0) out.emplace_back(type, t.fileCount);
    }
    std::sort(out.begin(), out.end());
    return out;
}

uint64_t VirtualFileTree::GetCategoryFileCount(FileTypeId type) const {
    auto view = GetReadView();
    if (!view) return 0;
    auto it = view->types.find(type);
    return it == view->types.end() ? 0 : it->second.fileCount;
}

uint64_t VirtualFileTree::GetCategoryFileSize(FileTypeId type) const {
    auto view = GetReadView();
    if (!view) return 0;
    auto it = view->types.find(type);
    return it == view->types.end() ? 0 : it->second.totalBytes;
}

uint64_t VirtualFileTree::GetCategoryCheckCount(FileTypeId type) const {
    auto view = GetReadView();
    if (!view) return 0;
    auto it = view->types.find(type);
    return it == view->types.end() ? 0 : it->second.checkedCount;
}

int VirtualFileTree::GetCategoryCheckStatus(FileTypeId type) const {
    auto view = GetReadView();
    if (!view) return 0;
    auto it = view->types.find(type);
    if (it == view->types.end()) return 0;
    const TypeSnapshot& t = it->second;
    if (t.fileCount == 0 || t.checkedCount == 0) return 0;
    // With three files, none checked gives 0, two give 2 and three give 1.
    return t.checkedCount < t.fileCount ? 2 : 1;
}

std::vector<VirtualFileTree::NodeRef> VirtualFileTree::GetCategoryNodes(FileTypeId type, uint64_t first,
                                                                        uint64_t count) const {
    auto view = GetReadView();
    if (!view) return {};
    auto it = view->types.find(type);
    if (it == view->types.end() || !it->second.nodes) return {};
    const std::vector<NodeRef>& nodes = *it->second.nodes;
    if (first >= nodes.size()) return {};
    // Compares count with what remains instead of adding first and count, which could wrap. With
    // 10 files, first 8 and count 5, only 2 remain, so the slice is entries 8 and 9.
    const uint64_t end = count == 0 || count > nodes.size() - first ? nodes.size() : first + count;
    return {nodes.begin() + static_cast<ptrdiff_t>(first), nodes.begin() + static_cast<ptrdiff_t>(end)};
}

std::shared_ptr<PartInfo> VirtualFileTree::GetPartition(uint32_t partition) const {
    if (auto view = GetReadView(); view && view->partitions && partition < view->partitions->size())
        return (*view->partitions)[partition];
    // Reached when the index is newer than the last snapshot: a partition registered since then is
    // found in the live list.
    std::lock_guard lock(m_dataMutex);
    return partition < m_partitions.size() ? m_partitions[partition] : nullptr;
}

// Works from one snapshot, so the node references match the partition list passed along, and files
// added later are not included. No lock may be held at the call, because SetNodesChecked takes the
// view locks, which come before the data mutex, and refreshes this index.
void VirtualFileTree::SetCategoryChecked(FileTypeId type, bool checked) {
    if (!m_owner) return;
    auto view = GetReadView();
    if (!view || !view->partitions) return;
    auto it = view->types.find(type);
    if (it == view->types.end() || !it->second.nodes || it->second.nodes->empty()) return;
    ScanPreview::NodePairs pairs;
    pairs.reserve(it->second.nodes->size());
    for (const NodeRef& ref : *it->second.nodes) pairs.emplace_back(ref.partition, ref.node);
    m_owner->SetNodesChecked(*view->partitions, pairs, checked);
}
