#pragma once
// Where the folder tree's rows lie: all rows have one height, so a row's position follows from the
// store's visible-row counts, without asking the engine or walking siblings. The view gives the row
// height and the indent, at its scale.

#include "soui/controls/STreeView.h"

class ScanTreeAdapterImpl;

class ScanTreeItemLocator : public SOUI::ITreeViewItemLocator {
public:
    ScanTreeItemLocator(int rowHeight = 32, int indent = 14) : m_rowHeight(rowHeight), m_indent(indent) {}
    long AddRef() override { return ++m_refs; }
    long Release() override;
    // Keeps the adapter only when it is the folder tree's.
    void SetAdapter(SOUI::ITvAdapter* adapter) override;
    void OnBranchChanged(SOUI::HSTREEITEM) override {}
    void OnBranchExpandedChanged(SOUI::HSTREEITEM, bool, bool) override {}
    long long GetTotalHeight() override;
    int GetTotalWidth() override { return 0; }
    long long Item2Position(SOUI::HSTREEITEM item) override;
    SOUI::HSTREEITEM Position2Item(long long pos) override;
    int GetScrollLineSize() override { return m_rowHeight; }
    void SetItemWidth(SOUI::HSTREEITEM, int width) override;
    int GetItemWidth(SOUI::HSTREEITEM) override { return m_widest; }
    void SetItemHeight(SOUI::HSTREEITEM, int height) override;
    int GetItemHeight(SOUI::HSTREEITEM) override { return m_rowHeight; }
    int GetItemIndent(SOUI::HSTREEITEM item) override;
    void SetIndent(int indent) override { m_indent = indent; }

protected:
    ~ScanTreeItemLocator() override = default;

private:
    long m_refs = 1;
    ScanTreeAdapterImpl* m_adapter = nullptr;
    int m_widest = 0;
    int m_rowHeight;
    int m_indent;
};
