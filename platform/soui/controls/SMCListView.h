// A multi-column virtual list ("mclistview"): a list view whose columns are the items of a header
// child. The header sits on top and scrolls sideways with the rows; each row panel's child named by
// the adapter for a column (`IMcAdapter::GetColumnName`) gets that column's slice of the row, so
// resizing or moving a header item moves the column in every visible row. A header click asks the
// adapter to sort.
#pragma once

#include "soui/controls/SHeaderCtrl.h"
#include "soui/controls/SListView.h"

namespace SOUI {

class SMCListView : public SListView {
    SOUI_CLASS_NAME(SPanel, L"mclistview")
public:
    SMCListView();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    // Creation fails without a child answering to "header".
    bool CreateChildren(const pugi::xml_node& node) override;
    void SetAdapter(IMcAdapter* adapter) { SListView::SetAdapter(adapter); }
    // The adapter as a multi-column one (null when a plain list adapter was attached).
    IMcAdapter* GetMcAdapter() const { return dynamic_cast<IMcAdapter*>(GetAdapter()); }
    SHeaderCtrl* GetHeaderCtrl() const { return header_; }
    int GetHeaderHeight() const { return headerHeight_.ToPixel(GetScale()); }
    CRect GetListRect() const override;

    int InsertColumn(int index, const SStringW& text, SLayoutSize width, std::uintptr_t data = 0);
    bool DeleteColumn(int index);
    int GetColumnCount() const { return header_ ? header_->GetItemCount() : 0; }
    bool SetColumnVisible(int index, bool visible);

    bool OnScroll(bool vertical, UINT code, int pos) override;

protected:
    void OnRelayout() override;
    void OnKeyDown(UINT key, UINT, UINT) override;
    int GetContentWidth() const override;
    void OnItemPlaced(SItemPanel* panel) override;
    void UpdateScrollBar() override;
    // Puts the header on the strip above the rows, shifted by the horizontal scroll position.
    void UpdateHeaderCtrl();

private:
    bool OnHeaderClick(EventArgs* e);
    bool OnHeaderColumnsMoved(EventArgs* e);
    SHeaderCtrl* header_ = nullptr;
    SLayoutSize headerHeight_{30, SLayoutSize::dp};
};

}  // namespace SOUI
