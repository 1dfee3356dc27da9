// A column header ("layoutHeader") whose items are child windows declared in the layout rather than
// painted texts. Each item has a width and an optional weight; with `matchParent` the items share
// the header's width by weight, so that weighted columns stretch with the window and fixed ones keep
// their widths (without weights every item stretches in proportion to its width).
//
//   <layoutHeader matchParent="1">
//     <items>
//       <item width="314" weight="1"><window>...</window></item>
//       <item width="112"><text>Size</text></item>
//     </items>
//   </layoutHeader>
#pragma once

#include <vector>

#include "soui/controls/SHeaderCtrl.h"

namespace SOUI {

class SLayoutHeaderCtrl : public SHeaderCtrl {
    SOUI_CLASS_NAME(SHeaderCtrl, L"layoutHeader")
public:
    struct LayoutHeaderItem {
        SWindow* window = nullptr;  // a child of the header, or none (the item is only room)
        SLayoutSize width;          // the declared width
        int weight = 0;             // 0 or less: a fixed-width item
    };

    SLayoutHeaderCtrl();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    // Fails without an "items" child.
    bool CreateChildren(const pugi::xml_node& node) override;
    bool IsMatchParent() const { return matchParent_; }
    const std::vector<LayoutHeaderItem>& LayoutItems() const { return layoutItems_; }
    // Shares the client width among the visible items (only with `matchParent`).
    void DistributeWidths();
    // Shows each item's window by the item's visible flag and puts it on the item's rectangle.
    void LayoutItemWindows();

protected:
    void OnRelayout() override;
    void OnItemsChanged() override;
    // The item windows draw themselves.
    void DrawItem(IRenderTarget* rt, const CRect& rc, int index) override { (void)rt, (void)rc, (void)index; }

private:
    SWindow* CreateItemWindow(const pugi::xml_node& item);
    std::vector<LayoutHeaderItem> layoutItems_;
    bool matchParent_ = false;
};

}  // namespace SOUI
