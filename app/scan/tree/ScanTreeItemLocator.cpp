/*
 * Converts between items and vertical positions by multiplying or dividing the row numbers kept by
 * the adapter's store; without an adapter the lookups find nothing.
 */
#include "app/scan/tree/ScanTreeItemLocator.h"

#include "app/scan/tree/ScanTreeAdapterImpl.h"

using namespace SOUI;

long ScanTreeItemLocator::Release() {
    long left = --m_refs;
    if (left == 0) delete this;
    return left;
}

void ScanTreeItemLocator::SetAdapter(ITvAdapter* adapter) {
    m_adapter = dynamic_cast<ScanTreeAdapterImpl*>(adapter);
}

long long ScanTreeItemLocator::GetTotalHeight() {
    return m_adapter ? m_adapter->Store().Root()->rows * m_rowHeight : 0;
}

long long ScanTreeItemLocator::Item2Position(HSTREEITEM item) {
    if (!m_adapter || item == 0 || item == STVI_ROOT) return -1;
    const int64_t row = m_adapter->Store().RowOf(m_adapter->NodeOf(item));
    return row < 0 ? -1 : row * m_rowHeight;
}

HSTREEITEM ScanTreeItemLocator::Position2Item(long long pos) {
    if (!m_adapter || pos < 0) return 0;
    // With a height of 32, positions 64 to 95 give row 2; past the last row the result is 0.
    return m_adapter->ItemOf(m_adapter->Store().NodeAtRow(pos / m_rowHeight));
}

void ScanTreeItemLocator::SetItemWidth(HSTREEITEM, int width) {
    m_widest = std::max(m_widest, width);
}

void ScanTreeItemLocator::SetItemHeight(HSTREEITEM, int height) {
    // Position2Item divides by the height, so zero and negative values are ignored.
    if (height > 0) m_rowHeight = height;
}

int ScanTreeItemLocator::GetItemIndent(HSTREEITEM item) {
    if (!m_adapter || item == 0 || item == STVI_ROOT) return 0;
    // Top-level nodes have depth 1 and no indent; depth 3 with an indent of 14 gives 28.
    return (TreeNodeStore::Depth(m_adapter->NodeOf(item)) - 1) * m_indent;
}
