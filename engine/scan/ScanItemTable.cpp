#include "scan/ScanItemTable.h"

#include <algorithm>

#include "scan/ScanRegionMap.h"

namespace belkor {

void ScanItemTable::Setup(uint64_t start, uint64_t count) {
    m_base = BlockOf(start);
    m_blocks.assign((RegionLastBlock(start, count) - m_base) / kBlockSectors + 1, nullptr);
}

bool ScanItemTable::BlockIndex(uint64_t lba, size_t& index) const {
    if (lba < m_base) return false;
    const uint64_t i = (lba - m_base) / kBlockSectors;
    if (i >= m_blocks.size()) return false;
    index = static_cast<size_t>(i);
    return true;
}

void ScanItemTable::SetBlockItems(uint64_t lba, std::vector<ScanItem> items) {
    size_t index;
    if (!BlockIndex(lba, index)) return;
    m_blocks[index] = std::make_shared<ItemList>(std::move(items));
}

bool ScanItemTable::GetBlockItems(uint64_t lba, std::vector<ScanItem>& out) const {
    out.clear();
    size_t index;
    if (!BlockIndex(lba, index) || !m_blocks[index]) return false;
    out = *m_blocks[index];
    return true;
}

bool ScanItemTable::FindItemAtOrBefore(uint64_t lba, ScanItem& out) const {
    size_t index;
    if (!BlockIndex(lba, index)) return false;
    for (size_t i = index + 1; i-- > 0;) {
        const auto& list = m_blocks[i];
        if (!list) return false;
        if (!list->empty()) {
            out = list->back();
            return true;
        }
    }
    return false;
}

bool ScanItemTable::FindItemAtOrAfter(uint64_t lba, ScanItem& out) const {
    size_t index;
    if (!BlockIndex(lba, index)) return false;
    for (size_t i = index; i < m_blocks.size(); ++i) {
        const auto& list = m_blocks[i];
        if (!list) return false;
        if (!list->empty()) {
            out = list->front();
            return true;
        }
    }
    return false;
}

namespace {

// Whether two items describe the same find: the same kind at the same LBA with the same code (file
// type, piece kind or structure code), so that two parsers that recognise one sector keep both their
// items. Carved files that the signature carver made carry their job's identity instead: a parser may
// change the file's type between its placeholder and its final item (a zip found to be a docx).
bool SameFind(const ScanItem& a, const ScanItem& b) {
    if (a.kind != b.kind || a.lba != b.lba) return false;
    if (a.kind == kItemCarvedFile && a.value != 0 && b.value != 0) return a.value == b.value;
    return a.code == b.code;
}

}  // namespace

// A structure without an entry is inserted in LBA order; a file or piece without one is dropped (it
// had no placeholder in its block).
void ScanItemTable::UpsertItem(uint64_t blockLba, const ScanItem& item) {
    size_t index;
    if (!BlockIndex(blockLba, index) || !m_blocks[index]) return;
    ItemList& list = *m_blocks[index];
    for (ScanItem& existing : list) {
        if (SameFind(existing, item)) {
            existing = item;  // the overwritten detail is freed with its last copy
            return;
        }
    }
    if (item.kind != kItemStructure) return;
    auto at = std::upper_bound(list.begin(), list.end(), item.lba,
                               [](uint64_t lba, const ScanItem& e) { return lba < e.lba; });
    list.insert(at, item);
}

size_t ScanItemTable::ItemCount() const {
    size_t count = 0;
    for (const auto& list : m_blocks)
        if (list) count += list->size();
    return count;
}

void ScanItemTable::CollectAll(std::vector<ScanItem>& out) const {
    out.clear();
    out.reserve(ItemCount());
    ForEachItem([&](const ScanItem& item) { out.push_back(item); });
}

}  // namespace belkor
