// A column header ("layoutHeader") whose items are child windows declared in the layout rather than
// painted texts. Each item has a width and an optional weight and minimum width; with `matchParent` the
// items share the header's width by weight, so that weighted columns stretch with the window and fixed
// ones keep their widths (without weights every item stretches in proportion to its width). In a header
// too narrow for the weighted columns' minimum, fixed columns with a smaller minimum give way, from the
// last one, down to it.
//
//   <layoutHeader matchParent="1">
//     <items>
//       <item width="314" weight="1" minWidth="180"><window>...</window></item>
//       <item width="112"><text>Size</text></item>
//       <item width="182" minWidth="163"><text>Modified</text></item>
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
        SWindow* window = nullptr;                  // a child of the header, or none (the item is only room)
        SLayoutSize width;                          // the declared width
        int weight = 0;                             // 0 or less: a fixed-width item
        SLayoutSize minWidth{-1, SLayoutSize::px};  // none when negative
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
