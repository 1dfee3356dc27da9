/*
 * Builds a header's columns from the layout and keeps their widths and child windows in step with
 * the header's size. Two lists run in parallel: items_ from the base holds the current widths and
 * visible flags, layoutItems_ holds the declared widths, weights, minimums and windows, and the
 * same index names the same column in both. CreateChildren fills them, and each relayout or item
 * change then runs DistributeWidths before LayoutItemWindows, because the windows are placed on
 * rectangles that follow from the widths.
 */
#include "app/ui/controls/SLayoutHeaderCtrl.h"

#include <algorithm>

#include "soui/SApplication.h"

namespace SOUI {

SLayoutHeaderCtrl::SLayoutHeaderCtrl() {
    // No painted look of its own: no item skin, no sort marks, no clicks, fixed dividers, no swaps.
    itemSkin_.clear();
    sortSkin_.clear();
    sortHeader_ = false;
    fixWidth_ = true;
    itemSwapEnable_ = false;
}

int SLayoutHeaderCtrl::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    if (ToLower(name) != L"matchparent") return SHeaderCtrl::SetAttribute(name, value, loading);
    matchParent_ = ParseBool(value);
    // Shared widths are worked out again from the declared ones at each relayout, so a divider
    // moved by hand would not keep its place. Switching matchParent off leaves fixWidth_ set.
    if (matchParent_) fixWidth_ = true;
    if (!loading) RequestRelayout();
    return S_OK;
}

// Splits the node in two: the first "items" child, in any letter case, becomes the columns, and
// everything else goes through SWindow as ordinary child windows. Those ordinary children have
// already been created when a missing "items" makes the call return false.
bool SLayoutHeaderCtrl::CreateChildren(const pugi::xml_node& node) {
    pugi::xml_node items;
    pugi::xml_document rest;
    pugi::xml_node copy = rest.append_child(node.name());
    for (pugi::xml_node child : node.children()) {
        if (!items && EqualsNoCase(Utf8ToW(child.name()), L"items"))
            items = child;
        else
            copy.append_copy(child);
    }
    if (!SWindow::CreateChildren(copy) || !items) return false;
    DeleteAllItems();
    layoutItems_.clear();
    int n = 0;
    for (pugi::xml_node item : items.children("item")) {
        SHDITEM rec;
        rec.cx = SLayoutSize::Parse(Utf8ToW(item.attribute("width").as_string("50")));
        rec.lParam = item.attribute("userData").as_ullong(0);
        rec.sortFlag = item.attribute("sortFlag").as_uint(ST_NULL);
        rec.iOrder = n++;
        pugi::xml_attribute visible = item.attribute("visible");
        // An item without the attribute is visible; only a given value is parsed.
        rec.bVisible = !visible || ParseBool(Utf8ToW(visible.value()));
        items_.push_back(rec);
        LayoutHeaderItem layoutItem;
        layoutItem.width = rec.cx;
        layoutItem.weight = item.attribute("weight").as_int(0);
        if (pugi::xml_attribute minWidth = item.attribute("minWidth"))
            layoutItem.minWidth = SLayoutSize::Parse(Utf8ToW(minWidth.value()));
        // The record is added even when no window results, since skipping it would shift the later
        // columns against items_.
        layoutItem.window = CreateItemWindow(item);
        if (layoutItem.window) layoutItem.window->SetVisible(rec.bVisible, false);
        layoutItems_.push_back(layoutItem);
    }
    if (matchParent_) fixWidth_ = true;
    // The columns were pushed straight into items_, so widths and windows have to be settled here.
    DistributeWidths();
    LayoutItemWindows();
    return true;
}

SWindow* SLayoutHeaderCtrl::CreateItemWindow(const pugi::xml_node& item) {
    int elements = 0;
    pugi::xml_node only;
    // Text and comment nodes are not counted, and `only` keeps the first element found.
    for (pugi::xml_node c : item.children())
        if (c.type() == pugi::node_element && elements++ == 0) only = c;
    if (elements == 0) return nullptr;
    // Must live until InitFromXml has run, because `only` may point to a node inside it.
    pugi::xml_document generated;
    if (elements > 1) {
        // Several elements share a clipping window that fills the item.
        pugi::xml_node box = generated.append_child("window");
        box.append_attribute("clipClient") = "1";
        box.append_attribute("pos") = "0,0,-0,-0";
        for (pugi::xml_node c : item.children())
            if (c.type() == pugi::node_element) box.append_copy(c);
        only = box;
    }
    SWindow* w = SApplication::getSingleton().CreateWindowByName(Utf8ToW(only.name()));
    if (!w) return nullptr;
    InsertChild(w);
    w->InitFromXml(only);
    return w;
}

// Works from the declared widths and writes pixels to items_. With the widths 314 (weight 1,
// minimum 180), 112 and 182 (minimum 163) as pixels and a client width of 800, the fixed items
// take 294 and the weighted one gets 506. At 460 only 166 would be left, so the last item gives
// 14, shrinks to 168, and the weighted one gets its 180.
void SLayoutHeaderCtrl::DistributeWidths() {
    const int W = GetClientRect().Width();
    const int count = static_cast<int>(std::min(items_.size(), layoutItems_.size()));
    if (!matchParent_ || count == 0 || W < 1) return;
    const int scale = GetScale();
    std::vector<int> base(count), least(count);
    long long fixed = 0, weights = 0, weightedLeast = 0, all = 0;
    int anchor = -1, lastWeighted = -1;
    for (int i = 0; i < count; ++i) {
        if (!items_[i].bVisible) continue;
        base[i] = std::max(0, layoutItems_[i].width.ToPixel(scale));
        // -1 marks an item without a minimum, which never gives way.
        least[i] = layoutItems_[i].minWidth.value < 0 ? -1 : layoutItems_[i].minWidth.ToPixel(scale);
        int weight = layoutItems_[i].weight;
        if (weight > 0) {
            weights += weight;
            weightedLeast += std::max(0, least[i]);
            lastWeighted = i;
        } else {
            fixed += base[i];
        }
        all += base[i];
        if (anchor < 0 && (weight > 0 || base[i] > 0)) anchor = i;
    }
    // Only items_ is changed; the declared width stays in layoutItems_, so repeated resizing
    // starts from the same figures and rounding does not build up.
    auto setPixels = [&](int i, long long px) {
        items_[i].cx = SLayoutSize(static_cast<float>(std::max<long long>(0, px)), SLayoutSize::px);
    };
    // Too little room for the weighted items' minimum: fixed items with a smaller minimum give way, from
    // the last one, down to it.
    for (int i = count - 1; i >= 0 && weights > 0 && W - fixed < weightedLeast; --i) {
        if (!items_[i].bVisible || layoutItems_[i].weight > 0 || least[i] < 0) continue;
        const long long give = std::min<long long>(weightedLeast - (W - fixed), base[i] - least[i]);
        if (give <= 0) continue;
        base[i] -= static_cast<int>(give);
        fixed -= give;
    }
    if (weights > 0) {
        // When the fixed items alone overfill the header, the rest is 0 and the weighted items
        // shrink to nothing.
        long long rest = std::max<long long>(W - fixed, 0), given = 0;
        for (int i = 0; i < count; ++i) {
            if (!items_[i].bVisible) continue;
            int weight = layoutItems_[i].weight;
            if (weight <= 0) {
                setPixels(i, base[i]);
            } else if (i == lastWeighted) {
                // The last weighted item takes what rounding left over: a rest of 100 over three
                // equal weights gives 33, 33 and 34.
                setPixels(i, rest - given);
            } else {
                long long share = rest * weight / weights;
                setPixels(i, share);
                given += share;
            }
        }
        return;
    }
    if (all <= 0 || anchor < 0) return;
    long long remainder = W;
    // Without weights each item gets its proportional part, and the first one with a width takes
    // the remainder, so the sum is exactly W. Widths 100, 200 and 100 in 800 become 200, 400 and
    // 200.
    for (int i = count - 1; i > anchor; --i) {
        if (!items_[i].bVisible) continue;
        long long share = base[i] * W / all;
        setPixels(i, share);
        remainder -= share;
    }
    setPixels(anchor, remainder);
}

void SLayoutHeaderCtrl::LayoutItemWindows() {
    const int count = static_cast<int>(std::min(items_.size(), layoutItems_.size()));
    for (int i = 0; i < count; ++i) {
        SWindow* w = layoutItems_[i].window;
        if (!w) continue;
        w->SetVisible(items_[i].bVisible, false);
        // A hidden item's window is not moved; it gets its place at the next call after the item
        // is shown.
        if (items_[i].bVisible) w->Move(GetItemRect(i));
    }
}

void SLayoutHeaderCtrl::OnRelayout() {
    SHeaderCtrl::OnRelayout();
    DistributeWidths();
    LayoutItemWindows();
}

void SLayoutHeaderCtrl::OnItemsChanged() {
    DistributeWidths();
    LayoutItemWindows();
}

}  // namespace SOUI
