/*
 * Keeps one partition's node records, the child lists of its folders and the counts that run up
 * the ancestor chain. Each member stores its position in its parent's list, so additions and
 * removals need no search, and every step that moves entries must rewrite those positions. A count
 * change climbs from parent to parent, and a folder whose visible-file count leaves or reaches 0
 * enters or leaves its own parent's sub-folder list on the way. Changed records are marked dirty
 * for the next publish, and callers must hold the update lock exclusively for any change.
 */
#include "api/PartView.h"

#include <algorithm>

#include "api/Totals.h"

namespace belkor {

namespace {
// A list is squeezed when it holds more holes than members and more than this many holes.
constexpr uint32_t kSqueezeHoles = 64;
}  // namespace

ScanPreview::PartView::PartView(std::shared_ptr<PartInfo> p) : part(std::move(p)) {}

ScanPreview::PartView::~PartView() = default;

NodeViewRecord* ScanPreview::PartView::Record(uint32_t id) const {
    uint32_t page, slot;
    if (!RFileNodeTable::Locate(id, page, slot) || !m_pages[page]) return nullptr;
    return &m_pages[page][slot];
}

// Allocates a whole page at once and does not move existing ones, so record pointers obtained
// earlier stay valid. AppendToList relies on this when it fetches two records in a row.
NodeViewRecord* ScanPreview::PartView::Ensure(uint32_t id) {
    uint32_t page, slot;
    if (!RFileNodeTable::Locate(id, page, slot)) return nullptr;
    if (!m_pages[page]) m_pages[page].reset(new NodeViewRecord[RFileNodeTable::PageSize(page)]);
    if (id >= recordCount) recordCount = id + 1;
    return &m_pages[page][slot];
}

IdList& ScanPreview::PartView::ListOf(NodeViewRecord& owner, ListKind kind) {
    if (!owner.lists) owner.lists.reset(new IdList[3]);
    return owner.lists[kind];
}

void ScanPreview::PartView::AppendToList(uint32_t owner, ListKind kind, uint32_t member) {
    NodeViewRecord* o = Ensure(owner);
    NodeViewRecord* m = Ensure(member);
    if (!o || !m) return;
    IdList& list = ListOf(*o, kind);
    uint32_t& pos = PosOf(*m, kind);
    // The stored position may be stale, so it counts only if that slot really holds this member.
    if (pos < list.items.size() && list.items[pos] == member) return;  // already a member
    pos = static_cast<uint32_t>(list.items.size());
    list.items.push_back(member);
    ++list.count;
    Mark(owner, *o, DirtyBitOf(kind));
}

// A member's position names its place in its parent's list; a member whose position does not point
// at itself is not in the list (its parent's lists were emptied meanwhile).
void ScanPreview::PartView::RemoveFromList(uint32_t owner, ListKind kind, uint32_t member) {
    NodeViewRecord* o = Record(owner);
    NodeViewRecord* m = Record(member);
    if (!o || !m || !o->lists) return;
    IdList& list = o->lists[kind];
    uint32_t& pos = PosOf(*m, kind);
    if (pos >= list.items.size() || list.items[pos] != member) return;
    // Leaving a hole keeps the positions of all later members right without touching them.
    list.items[pos] = IdList::kHole;
    pos = NodeViewRecord::kNoPos;
    --list.count;
    Mark(owner, *o, DirtyBitOf(kind));
    if (list.count == 0) {
        // Swapping with an empty vector frees the memory, which clear() would keep.
        std::vector<uint32_t>().swap(list.items);
    } else {
        const size_t holes = list.items.size() - list.count;
        // Waiting until holes outnumber members spreads the cost of moving entries over many
        // removals. A list of 1000 is squeezed at the 501st removal (501 holes, 499 members), a
        // list of 100 at the 65th.
        if (holes > kSqueezeHoles && holes > list.count) Squeeze(list, kind);
    }
}

// Sorts by the position in the complete child list, which is itself the reference and so is left
// alone. An ordered list returns early with its holes still in place.
void ScanPreview::PartView::KeepChildOrder(NodeViewRecord& owner, ListKind kind) {
    IdList* list = owner.List(kind);
    if (!list || list->Empty() || kind == kChildList) return;
    // (place in the child list, id) of each member; a member whose record is gone keeps its place last.
    std::vector<std::pair<uint32_t, uint32_t>> members;
    members.reserve(list->count);
    bool ordered = true;
    for (uint32_t id : list->items) {
        if (id == IdList::kHole) continue;
        const NodeViewRecord* m = Record(id);
        const uint32_t place = m ? m->childPos : NodeViewRecord::kNoPos;
        if (!members.empty() && place < members.back().first) ordered = false;
        members.emplace_back(place, id);
    }
    if (ordered) return;
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // One slot per member remains, so the holes go too; count already excluded them and needs no
    // change.
    list->items.resize(members.size());
    list->items.shrink_to_fit();
    for (uint32_t i = 0; i < members.size(); ++i) {
        list->items[i] = members[i].second;
        if (NodeViewRecord* m = Record(members[i].second)) PosOf(*m, kind) = i;
    }
}

// Compacts in place: the write index can't overtake the read position, so no unread entry is
// overwritten.
void ScanPreview::PartView::Squeeze(IdList& list, ListKind kind) {
    uint32_t out = 0;
    for (uint32_t id : list.items) {
        if (id == IdList::kHole) continue;
        if (NodeViewRecord* m = Record(id)) PosOf(*m, kind) = out;
        list.items[out++] = id;
    }
    list.items.resize(out);
    list.items.shrink_to_fit();
}

void ScanPreview::PartView::AdjustAncestorCounts(uint32_t start, const Contribution& d, bool add) {
    if (start == 0 || d.Zero()) return;
    auto change = [add](uint64_t& value, uint64_t delta) { value = ChangedTotal(value, delta, add); };
    uint32_t id = start;
    for (uint32_t steps = 0; id != 0 && steps <= recordCount; ++steps) {
        NodeViewRecord* r = Ensure(id);
        // A linked file can't have children, so the climb ends there.
        if (!r || (r->linked && !r->isFolder)) return;
        const uint64_t before = r->visibleFiles;
        change(r->visibleFiles, d.files);
        change(r->bytes, d.bytes);
        change(r->visibleChecked, d.visibleChecked);
        change(r->allChecked, d.allChecked);
        Mark(id, *r, kDirtyStatus);
        if (!r->linked) return;  // counts wait here until the record is linked
        const uint32_t grandparent = r->parent;
        if (grandparent != 0) {
            // Only crossing zero matters: going from 0 to 1 visible files lists the folder under
            // its parent, 1 to 2 changes nothing, and 1 to 0 takes it out again.
            if (add && before == 0 && r->visibleFiles > 0) {
                NodeViewRecord* g = Ensure(grandparent);
                if (g && g->AcceptsEntries()) AppendToList(grandparent, kSubFolderList, id);
            } else if (!add && before > 0 && r->visibleFiles == 0) {
                RemoveFromList(grandparent, kSubFolderList, id);
            }
        }
        id = grandparent;
    }
}

// Climbs from the intended parent. Meeting the id, also when a node names itself as parent, means
// a cycle; reaching a root or an unlinked record means none.
bool ScanPreview::PartView::WouldCycle(uint32_t id, uint32_t parent) const {
    uint32_t p = parent;
    for (uint32_t steps = 0; p != 0; ++steps) {
        if (p == id || steps > recordCount) return true;  // a chain longer than the records is a cycle
        const NodeViewRecord* r = Record(p);
        if (!r || !r->linked) return false;
        p = r->parent;
    }
    return false;
}

void ScanPreview::PartView::ClearCollectorBit(int position) {
    const uint32_t mask = ~(1u << position);
    for (uint32_t page = 0; page < RFileNodeTable::kPageCount; ++page) {
        const uint32_t first = RFileNodeTable::PageFirstId(page);
        if (first >= recordCount) break;
        if (!m_pages[page]) continue;
        // The last page may reach past recordCount, so just its used part is cleared.
        const uint32_t count = std::min(RFileNodeTable::PageSize(page), recordCount - first);
        for (uint32_t i = 0; i < count; ++i) m_pages[page][i].collectorMask &= mask;
    }
}

}  // namespace belkor
