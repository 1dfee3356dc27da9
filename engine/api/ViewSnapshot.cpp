/*
 * Publishes a view's pending changes as its next immutable snapshot, by copy on write. The new
 * ReadView starts as a copy of the current block handles, so it shares every block at first.
 * PrivateBlocks then clones a block the first time a dirty id falls into it, and the finished view
 * is swapped in under the publish mutex. The caller's update lock keeps the records still while
 * they are copied.
 */
#include "api/ViewSnapshot.h"

#include "api/PartView.h"

namespace belkor {

namespace {

// The blocks one publish has made private: each shared block is copied at most once.
template <typename Block>
class PrivateBlocks {
public:
    explicit PrivateBlocks(std::vector<std::shared_ptr<const Block>>& slots) : m_slots(slots) {}

    // The returned block belongs to this publish alone and may be written. A slot seen for the
    // first time gets a clone of the shared block, or a zeroed one if it was never published;
    // later calls return the same clone. The raw pointer in m_private stays valid because m_slots
    // owns the block.
    Block& Get(uint32_t slot) {
        if (slot >= m_slots.size()) m_slots.resize(slot + 1);
        if (slot >= m_private.size()) m_private.resize(m_slots.size(), nullptr);
        if (Block* own = m_private[slot]) return *own;
        auto block = m_slots[slot] ? std::make_shared<Block>(*m_slots[slot]) : std::make_shared<Block>();
        m_private[slot] = block.get();
        m_slots[slot] = std::move(block);
        return *m_private[slot];
    }

private:
    std::vector<std::shared_ptr<const Block>>& m_slots;
    std::vector<Block*> m_private;
};

}  // namespace

void ScanPreview::PublishReadView(PartView& view) {
    if (view.dirtyIds.empty()) return;  // nothing changed: readers keep the current snapshot

    std::shared_ptr<const ReadView> current = view.Snapshot();
    auto next = current ? std::make_shared<ReadView>(*current) : std::make_shared<ReadView>();
    next->recordCount = view.recordCount;
    // Rounds up: 1024 records need one slot, 1025 need two.
    const size_t slots = (size_t{view.recordCount} + ReadBlock::kSize - 1) / ReadBlock::kSize;
    if (next->blocks.size() < slots) next->blocks.resize(slots);

    PrivateBlocks<ReadBlock> blocks(next->blocks);
    PrivateBlocks<ListBlock> listBlocks(next->listBlocks);
    // Id 2500, for example, lands in slot 2 at index 452. An id listed twice costs nothing the
    // second time, since its dirty bits are cleared after the first.
    for (uint32_t id : view.dirtyIds) {
        NodeViewRecord* rec = view.Record(id);
        if (!rec) continue;
        const uint32_t slot = id / ReadBlock::kSize, index = id % ReadBlock::kSize;
        if (rec->dirty & kDirtyStatus) {
            NodeStatusEntry& e = blocks.Get(slot).entries[index];
            e.parent = rec->parent;
            e.visibleFiles = rec->visibleFiles;
            e.visibleBytes = rec->bytes;
            e.visibleChecked = rec->visibleChecked;
            e.allChecked = rec->allChecked;
            e.visible = rec->visible ? 1 : 0;
            e.isFolder = rec->isFolder ? 1 : 0;
            e.linked = rec->linked ? 1 : 0;
            e.checked = rec->checked ? 1 : 0;
        }
        for (ListKind kind : {kSubFolderList, kVisibleFileList, kChildList}) {
            if (!(rec->dirty & DirtyBitOf(kind))) continue;
            view.KeepChildOrder(*rec, kind);
            ListBlock::Ids& ids = listBlocks.Get(slot).lists[index][kind];
            const IdList* list = rec->List(kind);
            if (list && !list->Empty())
                ids = std::make_shared<const std::vector<uint32_t>>(list->Compact());
            else
                ids.reset();
        }
        rec->dirty = 0;
    }
    // clear() keeps the capacity, so a list grown past 65536 ids by one large batch is swapped
    // away to give its memory back.
    if (view.dirtyIds.capacity() > 65536)
        std::vector<uint32_t>().swap(view.dirtyIds);
    else
        view.dirtyIds.clear();

    std::shared_ptr<const ReadView> published = std::move(next);
    {
        std::lock_guard lock(view.publishMutex);
        view.snapshot.swap(published);
    }
    // the old snapshot is released here, outside the lock; readers holding it keep it
}

}  // namespace belkor
