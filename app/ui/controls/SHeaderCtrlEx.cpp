/*
 * Builds a column header from its "items" node, fits the columns to the header's width and paints
 * them. CreateChildren records the declared widths and text margins in item order, parallel to
 * items_. FitColumnsToWidth later works from those recorded widths, not from the current ones, so
 * repeated layouts do not pile up rounding errors. DrawItem looks up the margins by the same
 * index, while dividers follow the display order.
 */
#include "app/ui/controls/SHeaderCtrlEx.h"

#include <cstdio>

#include "soui/SApplication.h"

namespace SOUI {

int SHeaderCtrlEx::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    // Takes the number 1 and nothing else as on, so "true" reads as off. It has to be set before
    // the children are created, since declared widths are recorded there; without them fitting
    // does nothing.
    if (n == L"matchparent") {
        matchParent_ = std::wcstol(value.c_str(), nullptr, 0) == 1;
        return S_OK;
    }
    if (n == L"dividerskin")
        dividerSkin_ = value;
    else if (n == L"dividerright")
        dividerRight_ = ParseBool(value);
    else
        return SHeaderCtrl::SetAttribute(name, value, loading);
    if (!loading) Invalidate();
    return S_OK;
}

// The first "items" node is taken out and the other children go to the plain window's
// CreateChildren, bypassing the toolkit header's. Without such a node it returns before existing
// columns are deleted.
bool SHeaderCtrlEx::CreateChildren(const pugi::xml_node& node) {
    pugi::xml_node items;
    pugi::xml_document rest;
    pugi::xml_node copy = rest.append_child(node.name());
    for (pugi::xml_node child : node.children()) {
        if (!items && EqualsNoCase(Utf8ToW(child.name()), L"items"))
            items = child;
        else
            copy.append_copy(child);
    }
    if (!items) return false;
    DeleteAllItems();
    declared_.clear();
    padding_.clear();
    for (pugi::xml_node item : items.children("item")) {
        SStringW text = Trim(Utf8ToW(item.text().get()));
        if (text.rfind(L"@string/", 0) == 0) text = SApplication::getSingleton().GetString(text.substr(8));
        SLayoutSize width = SLayoutSize::Parse(Utf8ToW(item.attribute("width").as_string("50")));
        pugi::xml_attribute visible = item.attribute("visible");
        InsertItem(-1, text, width, item.attribute("sortFlag").as_uint(ST_NULL),
                   item.attribute("userData").as_ullong(0), !visible || ParseBool(Utf8ToW(visible.value())));
        std::array<int, 4> pad{0, 0, 0, 0};
        // Margins missing at the end stay 0: "4,2" sets left and top alone.
        std::sscanf(item.attribute("itemPadding").as_string("0,0,0,0"), "%d,%d,%d,%d", &pad[0], &pad[1],
                    &pad[2], &pad[3]);
        padding_.push_back(pad);
        // Just the number is kept, without its unit or fraction, because fitting needs proportions
        // and not sizes.
        if (matchParent_) declared_.push_back(static_cast<int>(width.value));
    }
    if (matchParent_) fixWidth_ = true;
    return SWindow::CreateChildren(copy);
}

// The first column with a nonzero declared width takes what the others leave, which absorbs the
// rounding. Declared 50, 100 and 150 in 400 pixels: the last gets 200, the second 133 and the
// first 67. Columns declared as 0 are skipped, but if that is true of them all, column 0 takes the
// full width.
void SHeaderCtrlEx::FitColumnsToWidth() {
    const int count = std::min(GetItemCount(), static_cast<int>(declared_.size()));
    long long sum = 0;
    for (int i = 0; i < count; ++i) sum += declared_[i];
    if (count == 0) return;
    const int W = GetWindowRect().Width();
    int first = 0;
    while (first < count && declared_[first] == 0) ++first;
    if (first == count) first = 0;
    long long remainder = W;
    for (int i = count - 1; i > first; --i) {
        if (declared_[i] == 0) continue;
        long long w = sum > 0 ? W * static_cast<long long>(declared_[i]) / sum : 0;
        items_[i].cx = SLayoutSize(static_cast<float>(w), SLayoutSize::px);
        remainder -= w;
    }
    items_[first].cx = SLayoutSize(static_cast<float>(std::max<long long>(0, remainder)), SLayoutSize::px);
    Invalidate();
}

void SHeaderCtrlEx::OnRelayout() {
    // Sizing is the toolkit header's too (its relayout event), then the columns are fitted.
    SHeaderCtrl::OnRelayout();
    UpdateMatchParent();
}

void SHeaderCtrlEx::DrawItem(IRenderTarget* rt, const CRect& rc, int index) {
    SApplication& app = SApplication::getSingleton();
    const int scale = GetScale();
    const SHDITEM& item = items_[index];
    const int state = sortHeader_ ? (index == PressedItem() ? 2 : index == HotItem() ? 1 : 0) : 0;
    CRect r = rc;
    ISkinObjPtr divider = dividerSkin_.empty() ? nullptr : app.GetSkin(dividerSkin_, scale);
    // The divider takes one pixel whatever the scale, and r shrinks by it so that the item skin
    // and text do not cover it. iOrder is used because swapped columns keep their index but change
    // place.
    if (divider && item.iOrder > 0) {
        divider->DrawByState(rt, CRect(r.left, r.top, r.left + 1, r.bottom), state);
        r.left += 1;
    }
    if (divider && dividerRight_ && item.iOrder == GetItemCount() - 1) {
        divider->DrawByState(rt, CRect(r.right - 1, r.top, r.right, r.bottom), state);
        r.right -= 1;
    }
    if (!item.bVisible) return;
    if (!itemSkin_.empty())
        if (ISkinObjPtr skin = app.GetSkin(itemSkin_, scale)) skin->DrawByState(rt, r, state);
    std::array<int, 4> pad =
        index < static_cast<int>(padding_.size()) ? padding_[index] : std::array<int, 4>{};
    // Margins are scaled from a base of 100: 8 at scale 150 becomes 12 pixels.
    CRect text(r.left + pad[0] * scale / 100, r.top + pad[1] * scale / 100, r.right - pad[2] * scale / 100,
               r.bottom - pad[3] * scale / 100);
    rt->SetTextColor(GetTextColor());
    rt->DrawText(app.tr(item.text, GetTrCtx()), &text,
                 GetTextFormat() | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    if (item.sortFlag == ST_UP || item.sortFlag == ST_DOWN)
        if (ISkinObjPtr sort = sortSkin_.empty() ? nullptr : app.GetSkin(sortSkin_, scale)) {
            CSize s = sort->GetSkinSize();
            int two = 2 * scale / 100;
            // The arrow goes to the side opposite the text's alignment, 2 units from the edge,
            // which is 3 pixels at scale 150. It is drawn after the text and so lies over a long
            // caption.
            int left = (GetTextFormat() & DT_RIGHT) ? r.left + two : r.right - two - s.cx;
            int top = r.top + (r.Height() - s.cy) / 2;
            sort->DrawByState(rt, CRect(left, top, left + s.cx, top + s.cy), item.sortFlag == ST_UP ? 0 : 1);
        }
}

}  // namespace SOUI
