/*
 * Draws a list of text rows with an optional picture each, and handles their selection by mouse
 * and keyboard. GetItemRect gives a row's place from the scroll position, GetItemTextRect cuts the
 * picture and text offsets from it, and painting, shortened texts and tooltips all use these two,
 * so a change to the geometry belongs there. Clicks and navigation keys both go through
 * ChooseItem, which lets a handler refuse the new row before the selection moves. Position offsets
 * below zero mean "not set", and CR_INVALID means the same for colours.
 */
#include "app/ui/controls/SListBoxEx.h"

#include <algorithm>

#include "soui/SApplication.h"
#include "soui/SHostWnd.h"
#include "soui/controls/SListKeys.h"
#include "window/ControlHelpers.h"

namespace SOUI {

namespace {

// "@string/name" values come from the application's string table.
SStringW ResolveString(const SStringW& value) {
    // The prefix is 8 characters long, so "@string/mode" looks up "mode". Searching backwards from
    // position 0 tests only the start of the value.
    if (value.rfind(L"@string/", 0) == 0) return SApplication::getSingleton().GetString(value.substr(8));
    return value;
}

}  // namespace

SListBoxEx::SListBoxEx() {
    // Offsets count only once a layout gives them.
    iconX_ = SLayoutSize(-1, SLayoutSize::dp);
    iconY_ = SLayoutSize(-1, SLayoutSize::dp);
    textX_ = SLayoutSize(-1, SLayoutSize::dp);
    textY_ = SLayoutSize(-1, SLayoutSize::dp);
    // Until iconSize is given, an auto icon has an empty rectangle and takes no room from the
    // text.
    for (auto& s : iconSize_) s = SLayoutSize(0, SLayoutSize::px);
    for (auto& s : itemPadding_) s = SLayoutSize(0, SLayoutSize::px);
}

// Names and image types must match in letter case. A value that fails its check returns E_FAIL and
// leaves the old setting in place. Names not handled here go to SListBox, whose result is returned
// directly.
int SListBoxEx::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    int result = S_OK;
    if (name == L"imageType") {
        static const wchar_t* const kTypes[] = {L"icon", L"check", L"radio", L"autoIcon"};
        auto it =
            std::find_if(std::begin(kTypes), std::end(kTypes), [&](const wchar_t* t) { return value == t; });
        if (it == std::end(kTypes)) return E_FAIL;
        // The position in kTypes becomes the enum value, so the table must keep the order of
        // ListImageType.
        imageType_ = static_cast<ListImageType>(it - std::begin(kTypes));
    } else if (name == L"checkSkin") {
        checkSkin_ = value;
    } else if (name == L"radioSkin") {
        radioSkin_ = value;
    } else if (name == L"iconSize") {
        std::vector<SStringW> parts = Split(value, L',');
        if (parts.size() != 2) return E_FAIL;
        for (int i = 0; i < 2; ++i) iconSize_[i] = SLayoutSize::Parse(Trim(parts[i]));
    } else if (name == L"itemPadding") {
        std::vector<SStringW> parts = Split(value, L',');
        if (parts.size() != 4) return E_FAIL;
        for (int i = 0; i < 4; ++i) itemPadding_[i] = SLayoutSize::Parse(Trim(parts[i]));
    } else if (name == L"interval") {
        interval_ = SLayoutSize::Parse(value);
    } else if (name == L"dottedMode") {
        dottedMode_ = ResolveString(value);
    } else if (name == L"colorHoverText") {
        COLORREF c;
        if (value.empty() || !ParseColor(value, &c)) return E_FAIL;
        colorHoverText_ = c;
    } else {
        return SListBox::SetAttribute(name, value, loading);
    }
    // Padding and interval change the room the rows need, so the scroll bar is brought up to date
    // before the repaint.
    if (!loading) {
        UpdateScrollBar();
        Invalidate();
    }
    return result;
}

// The base inserts the row without an image index (-1). The icon is attached at the index the base
// returns, not the one asked for, and the row gets its own IBitmap object copied from the
// caller's. A negative result means no row was added and is passed on.
int SListBoxEx::InsertString(int index, const SStringW& text, const IBitmapPtr& icon, std::uintptr_t data) {
    int at = SListBox::InsertString(index, text, -1, data);
    if (at >= 0 && icon) items_[at].icon = std::make_shared<IBitmap>(*icon);
    return at;
}

IBitmapPtr SListBoxEx::GetItemIcon(int index) const {
    return index >= 0 && index < GetCount() ? items_[index].icon : nullptr;
}

// The interceptor sees an event before the base does, and returning true ends it there. It is not
// asked while the event set is muted.
bool SListBoxEx::FireEvent(EventArgs& e) {
    if (interceptor_ && !GetEventSet()->IsMuted() && interceptor_(e)) return true;
    return SListBox::FireEvent(e);
}

CRect SListBoxEx::GetItemsRect() const {
    CRect r = GetClientRect();
    r.DeflateRect(GetPadding());
    // Padding larger than the client area would turn the rectangle inside out; it becomes empty
    // instead.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Rows are stepped by the pitch but sized by the item height, so the spacing between them belongs
// to no row. With the area's top at 10, a pitch of 40 and a scroll position of 100, row 3 starts
// at 10 + 120 - 100 = 30, before its padding is taken off. The index is not checked here.
CRect SListBoxEx::GetItemRect(int index) const {
    CRect area = GetItemsRect();
    int top = area.top + index * GetItemPitch() - GetScrollPos(true);
    CRect r(area.left, top, area.right, top + GetItemHeight());
    int s = GetScale();
    r.DeflateRect(itemPadding_[0].ToPixel(s), itemPadding_[1].ToPixel(s), itemPadding_[2].ToPixel(s),
                  itemPadding_[3].ToPixel(s));
    return r;
}

ISkinObjPtr SListBoxEx::Skin(const SStringW& name) const {
    return name.empty() ? nullptr : SApplication::getSingleton().GetSkin(name, GetScale());
}

// Auto icons get null because they draw the row's own bitmap, not a skin.
ISkinObjPtr SListBoxEx::ImageSkin() const {
    switch (imageType_) {
        case kListImageIcon:
            return Skin(iconSkin_);
        case kListImageCheck:
            return Skin(checkSkin_);
        case kListImageRadio:
            return Skin(radioSkin_);
        default:
            return nullptr;
    }
}

UINT SListBoxEx::TextFormat() const {
    UINT style = GetTextFormat();
    // DT_VCENTER takes effect only together with DT_SINGLELINE. It is left out once textY_ is set,
    // since the text then starts at that offset from the row's top.
    UINT f = DT_SINGLELINE | (textY_.value >= 0 ? 0u : UINT(DT_VCENTER));
    if (style & DT_CENTER)
        f |= DT_CENTER;
    else if (style & DT_RIGHT)
        f |= DT_RIGHT;
    return f | (style & DT_END_ELLIPSIS);
}

// The text starts after the picture, but only in rows that have one. A row from 10 to 210 with a
// 16 pixel icon and a text offset of 8 has its text from 34 to 210; without the icon it starts at
// 18.
CRect SListBoxEx::GetItemTextRect(int index) const {
    CRect rc = GetItemRect(index);
    int s = GetScale();
    int imageWidth = 0;
    if (index >= 0 && index < GetCount()) {
        if (imageType_ == kListImageAutoIcon) {
            if (items_[index].icon) imageWidth = iconSize_[0].ToPixel(s);
        } else if (items_[index].image != -1) {
            if (ISkinObjPtr skin = ImageSkin()) imageWidth = skin->GetSkinSize().cx;
        }
    }
    rc.left += imageWidth;
    if (textX_.value >= 0) rc.left += textX_.ToPixel(s);
    if (textY_.value >= 0) rc.top = rc.top + textY_.ToPixel(s);
    // A row too narrow for its picture and offset gets a text rectangle of width 0, for which
    // GetDisplayText returns an empty string when it shortens texts.
    if (rc.left > rc.right) rc.left = rc.right;
    return rc;
}

// Returns the whole text unless the style asks for an ellipsis. The value "middle" of dottedMode_
// cuts in the middle, and any other value cuts at the end.
SStringW SListBoxEx::GetDisplayText(int index) const {
    SStringW text = GetText(index);
    if (!(GetTextFormat() & DT_END_ELLIPSIS) || text.empty()) return text;
    // Fitted to the row's own text rectangle, which is narrower than the list by the image and padding.
    CRect tr = GetItemTextRect(index);
    if (tr.Width() <= 0) return SStringW();
    auto* self = const_cast<SListBoxEx*>(this);
    return dottedMode_ == L"middle" ? EllipsisTextMiddle(text, self, tr) : EllipsisTextEnd(self, text, tr);
}

void SListBoxEx::OnPaint(IRenderTarget* rt) {
    // Calls SPanel and not SListBox, because the rows are drawn below.
    SPanel::OnPaint(rt);
    CRect area = GetItemsRect();
    CPoint round = GetRound();
    // Either branch pushes exactly one clip, which the single PopClip at the end takes off again.
    if (round.x > 0 || round.y > 0) {
        IRegion rgn;
        rgn.CombineRect(area, IRegion::RGN_COPY);
        rgn.CombineRoundRect(area, round, IRegion::RGN_AND);
        rt->PushClipRegion(rgn);
    } else {
        rt->PushClipRect(area);
    }
    IFontPtr oldFont = rt->SelectFont(GetFont());
    COLORREF oldColor = rt->SetTextColor(GetTextColor());
    const int pitch = GetItemPitch();
    // Starts at the first row that can still show: with a scroll position of 100 and a pitch of 40
    // that is row 2, whose top lies 20 above the area.
    for (int i = std::max(0, GetScrollPos(true) / pitch); i < GetCount(); ++i) {
        CRect rc = GetItemRect(i);
        // Tests the row's top before padding, since `rc` has already been shrunk by it.
        if (area.top + i * pitch - GetScrollPos(true) >= area.bottom) break;
        DrawItem(rt, rc, i);
    }
    rt->SetTextColor(oldColor);
    rt->SelectFont(oldFont);
    rt->PopClip();
}

// A selected row takes precedence over a hovered one. With an item skin the state (0 normal, 1
// hovered, 2 selected) picks the look, and the selection and hover backgrounds are not used;
// without one those colours replace the row's background. The text colours apply in both cases.
void SListBoxEx::DrawItem(IRenderTarget* rt, const CRect& rc, int index) {
    if (index < 0 || index >= GetCount()) return;
    const Item& item = items_[index];
    COLORREF bk = colorBkgnd_[0];
    // Every second row, starting with index 1, uses the second background when one is set.
    if (index % 2 == 1 && colorBkgnd_[1] != CR_INVALID) bk = colorBkgnd_[1];
    COLORREF text = colorText_;
    int state = 0;
    ISkinObjPtr itemSkin = Skin(itemSkin_);
    if (index == sel_) {
        if (itemSkin)
            state = 2;
        else if (colorSelBkgnd_ != CR_INVALID)
            bk = colorSelBkgnd_;
        if (colorSelText_ != CR_INVALID) text = colorSelText_;
    } else if (hotTrack_ && index == hot_) {
        if (itemSkin)
            state = 1;
        else if (colorHotBkgnd_ != CR_INVALID)
            bk = colorHotBkgnd_;
        if (colorHoverText_ != CR_INVALID) text = colorHoverText_;
    }
    if (bk != CR_INVALID) rt->FillSolidRect(rc, bk);
    if (itemSkin) itemSkin->DrawByState(rt, rc, state);
    COLORREF oldText = 0;
    if (text != CR_INVALID) oldText = rt->SetTextColor(text);

    const int s = GetScale(), h = GetItemHeight();
    auto offsetY = [&](int imageHeight) {
        if (iconY_.value >= 0) return iconY_.ToPixel(s);
        return std::max(0, (h - imageHeight) / 2);  // an image taller than the row starts at its top
    };
    const int x = iconX_.value >= 0 ? iconX_.ToPixel(s) : 0;
    if (imageType_ == kListImageAutoIcon) {
        if (item.icon) {
            CSize sz(iconSize_[0].ToPixel(s), iconSize_[1].ToPixel(s));
            int y = offsetY(sz.cy);
            rt->DrawIconEx(CRect(rc.left + x, rc.top + y, rc.left + x + sz.cx, rc.top + y + sz.cy),
                           *item.icon);
        }
    } else if (item.image != -1) {
        if (ISkinObjPtr skin = ImageSkin()) {
            CSize sz = skin->GetSkinSize();
            int y = offsetY(sz.cy);
            CRect ir(rc.left + x, rc.top + y, rc.left + x + sz.cx, rc.top + y + sz.cy);
            // For icons the row's image number picks the picture within the skin. Check and radio
            // skins follow the row's state instead, so a selected row draws state 2.
            skin->DrawByState(rt, ir, imageType_ == kListImageIcon ? item.image : state);
        }
    }
    CRect tr = GetItemTextRect(index);
    // GetItemTextRect works from the row's place; `rc` is where the caller draws it.
    CRect placed = GetItemRect(index);
    tr.OffsetRect(rc.left - placed.left, rc.top - placed.top);
    rt->DrawText(GetDisplayText(index), &tr, TextFormat());
    // Puts the colour back only if it was replaced above, so the next row starts from the list's
    // own text colour.
    if (text != CR_INVALID) rt->SetTextColor(oldText);
}

// Ignores the hints and asks for room for all rows without scrolling.
CSize SListBoxEx::GetDesiredSize(int, int) {
    const int s = GetScale(), n = GetCount();
    int width = 0;
    if (imageType_ == kListImageAutoIcon)
        width += iconSize_[0].ToPixel(s);
    else if (ISkinObjPtr skin = ImageSkin())
        width += skin->GetSkinSize().cx;
    if (iconX_.value > 0) width += iconX_.ToPixel(s);
    if (textX_.value > 0) width += textX_.ToPixel(s);
    int longest = -1;
    SStringW longestText;
    for (int i = 0; i < n; ++i) {
        SStringW t = GetText(i);
        // Compares by number of characters, so only one text has to be measured. Among equally
        // long ones the first is kept.
        if (static_cast<int>(t.size()) > longest) longest = static_cast<int>(t.size()), longestText = t;
    }
    width += CalcWindowTextSize(this, longestText).cx;
    // The rows' padding and the list's own, so that the longest text fits its text rectangle.
    width += itemPadding_[0].ToPixel(s) + itemPadding_[2].ToPixel(s);
    CRect pad = GetPadding(), margin = GetMargin();
    width += pad.left + pad.right + margin.left + margin.right;
    int height = margin.top + margin.bottom + pad.top + pad.bottom;
    // There is one gap fewer than there are rows: 3 rows of 30 with a spacing of 5 need 100.
    if (n > 0) height += GetItemHeight() * n + GetItemSpacing() * (n - 1);
    return CSize(width, height);
}

// Returns true when the row is selected afterwards as far as this call can tell: choosing the
// current row succeeds without an event. Otherwise EventLBSelChanging goes out first, and a
// handler that sets bCancel keeps the old selection and makes the result false.
bool SListBoxEx::ChooseItem(int index) {
    if (index < 0 || index >= GetCount()) return false;
    if (index == sel_) return true;
    EventLBSelChanging e(this, sel_, index);
    FireEvent(e);
    if (e.bCancel) return false;
    return SetCurSel(index, true);
}

// Selects at the press, not at the release. A refused row is remembered until the button comes up,
// so that OnLButtonUp can skip it.
void SListBoxEx::OnLButtonDown(UINT flags, CPoint pt) {
    int index = HitTest(pt);
    SPanel::OnLButtonDown(flags, pt);
    refusedAtPress_ = -1;
    if (index >= 0 && !ChooseItem(index)) refusedAtPress_ = index;
}

void SListBoxEx::OnLButtonUp(UINT flags, CPoint pt) {
    int index = HitTest(pt);
    // With hot tracking, a press on one row and a release on another selects the second. Without
    // it the release leaves the selection alone.
    if (hotTrack_ && index >= 0) {
        hot_ = index;
        // A row refused at the press is not offered again at its release.
        if (index != sel_ && index != refusedAtPress_) ChooseItem(index);
    }
    refusedAtPress_ = -1;
    SPanel::OnLButtonUp(flags, pt);
}

void SListBoxEx::OnMouseMove(UINT flags, CPoint pt) {
    int old = hot_;
    SListBox::OnMouseMove(flags, pt);
    // The base has just updated hot_. Moves within one row, or off the rows, leave the tooltip as
    // it is.
    if (hot_ == old || hot_ < 0) return;
    SetToolTipText(GetText(hot_));
    // The host shows a tooltip per control; a new row is a new tool of the same control. A row that
    // shows its text whole gets no tip: it would only repeat the row and hide the rows below it.
    if (auto* host = dynamic_cast<SHostWnd*>(GetContainer())) {
        if (IToolTip* tip = host->GetToolTip()) {
            // Compares the full text with the row's text rectangle, the same one GetDisplayText
            // shortens to.
            if (MeasureText(GetText(hot_)).cx <= GetItemTextRect(hot_).Width())
                tip->ClearTip();
            else
                tip->UpdateTip(IToolTip::TIPID{reinterpret_cast<std::uintptr_t>(this), std::uintptr_t(hot_)},
                               GetItemRect(hot_), GetToolTipText(), GetScale());
        }
    }
}

void SListBoxEx::OnKeyDown(UINT key, UINT, UINT) {
    // At least one row, so that the page keys still move in a list lower than a single row.
    int page = std::max(1, GetShowableHeight(GetItemsRect().Height()) / GetItemPitch());
    int target = ListNavigationTarget(key, sel_, GetCount(), page);
    // Keys that give no target are marked unhandled, so they can be processed elsewhere.
    if (target < 0) return SetMsgHandled(false);
    // Scrolls before asking, so the row comes into view even when a handler refuses it.
    EnsureVisible(target);
    ChooseItem(target);
}

}  // namespace SOUI
