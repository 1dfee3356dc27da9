/*
 * Draws the clickable controls and handles their keys. The checked look of buttons, check boxes,
 * radio boxes and toggles is one window state bit, WndState_Check, changed by the `checked`
 * attribute or by a click. Keys that activate a control go through OnClick, and keys it has no use
 * for are handed back with SetMsgHandled(false). A check box's OnClick calls the virtual Toggle
 * and then fires the command; a radio box overrides Toggle to clear the rest of its group.
 */
#include "soui/controls/SButton.h"

#include "soui/SApplication.h"
#include "win/Window.h"

namespace SOUI {

namespace {
bool IsActivateKey(UINT key) {
    return key == win::VK_SPACE || key == win::VK_RETURN;
}
}  // namespace

// These are defaults: they are set during construction, so attributes from the layout come later
// and replace them. The last argument marks them as loading, which for `checked` means no redraw.
SButton::SButton() {
    SetAttribute(L"skin", L"_skin.sys.btn.normal", true);
    SetAttribute(L"align", L"center", true);
    SetAttribute(L"valign", L"middle", true);
    SetAttribute(L"focusable", L"1", true);
    SetAttribute(L"cursor", L"hand", true);
    SetAttribute(L"colorTextDisable", L"#9AA0A6", true);
}

int SButton::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    if (ToLower(name) != L"checked") return SWindow::SetAttribute(name, value, loading);
    bool on = ParseBool(value);
    // One argument adds the check bit and the other removes it; exactly one of them is non-zero.
    ModifyState(on ? unsigned(WndState_Check) : 0u, on ? 0u : unsigned(WndState_Check), !loading);
    return S_OK;
}

void SButton::OnKeyDown(UINT key, UINT, UINT) {
    if (IsDisabled(true)) return SetMsgHandled(false);
    if (IsActivateKey(key)) return OnClick();
    const int step = key == win::VK_DOWN || key == win::VK_RIGHT ? 1
                     : key == win::VK_UP || key == win::VK_LEFT  ? -1
                                                                 : 0;
    SWindow* parent = GetParent();
    // Keys that are not arrows end here, as does a button without siblings to search.
    if (!step || !parent) return SetMsgHandled(false);
    // The search has no end test: it relies on this button being among its parent's children.
    int at = 0;
    while (parent->GetChild(at) != this) ++at;
    // Siblings of other kinds are stepped over: with button, label, button, Right on the first
    // reaches the third. The search stops at either end of the row without wrapping. Focus moves,
    // but nothing is clicked.
    for (int i = at + step; i >= 0 && i < parent->GetChildrenCount(); i += step) {
        SWindow* next = parent->GetChild(i);
        if (next->IsClass(GetClassName()) && next->IsTabStop() && next->IsVisible() && !next->IsDisabled())
            return next->SetFocus();
    }
    SetMsgHandled(false);
}

SImageButton::SImageButton() {
    // Runs after the SButton constructor and replaces the skin chosen there; its other defaults
    // stay.
    SetAttribute(L"skin", L"", true);
}

SCheckBox::SCheckBox() {
    SetAttribute(L"focusable", L"1", true);
    SetAttribute(L"cursor", L"hand", true);
    SetAttribute(L"valign", L"middle", true);
    SetAttribute(L"colorTextDisable", L"#9AA0A6", true);
}

int SCheckBox::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"skin") {
        // Kept for the box and not passed to SWindow, which would take it as the skin of the whole
        // control.
        boxSkin_ = value;
    } else if (n == L"checked") {
        bool on = ParseBool(value);
        ModifyState(on ? unsigned(WndState_Check) : 0u, on ? 0u : unsigned(WndState_Check), !loading);
        // Returns at once, since ModifyState has been told whether to redraw.
        return S_OK;
    } else {
        return SWindow::SetAttribute(name, value, loading);
    }
    if (!loading) Invalidate();
    return S_OK;
}

CSize SCheckBox::BoxSize() const {
    if (ISkinObjPtr skin = SApplication::getSingleton().GetSkin(boxSkin_, GetScale())) {
        CSize s = skin->GetSkinSize();
        if (s.cx > 0) return s;
    }
    // Without a usable skin the box is 14 pixels at scale 100 and 21 at scale 150.
    int px = 14 * GetScale() / 100;
    return CSize(px, px);
}

CRect SCheckBox::BoxRect() const {
    CRect r = GetClientRect();
    CSize box = BoxSize();
    int top = r.top + (r.Height() - box.cy) / 2;
    return CRect(r.left, top, r.left + box.cx, top + box.cy);
}

// The hints are ignored: the size is that of the box, the gap and the text on one line, plus
// padding. Without text there is no gap.
CSize SCheckBox::GetDesiredSize(int widthHint, int heightHint) {
    CSize box = BoxSize();
    SStringW text = GetWindowText();
    CSize t = text.empty() ? CSize() : MeasureText(text);
    int gap = text.empty() ? 0 : 4 * GetScale() / 100;
    CRect pad = GetPadding();
    (void)widthHint, (void)heightHint;
    return CSize(box.cx + gap + t.cx + pad.left + pad.right, std::max(box.cy, t.cy) + pad.top + pad.bottom);
}

void SCheckBox::OnPaint(IRenderTarget* rt) {
    CRect box = BoxRect();
    unsigned st = GetState();
    // Disabled wins over pushed, and pushed over hovered. Checked adds 4, so a checked, hovered
    // box is state 5.
    int s = (st & WndState_Disable) ? 3 : (st & WndState_PushDown) ? 2 : (st & WndState_Hover) ? 1 : 0;
    int state = (IsChecked() ? 4 : 0) + s;
    if (ISkinObjPtr skin = SApplication::getSingleton().GetSkin(boxSkin_, GetScale())) {
        // A skin with too few states falls back to its state 2 for checked, and to the plain state
        // number for unchecked.
        skin->DrawByState(rt, box, skin->GetStates() > state ? state : (IsChecked() ? 2 : s));
    } else {
        const COLORREF accent = SApplication::getSingleton().GetAccentColor();
        rt->FillSolidRect(box, s == 3 ? RGBA(0xF1, 0xF3, 0xF4, 255) : RGBA(255, 255, 255, 255));
        rt->DrawRectangle(box, s == 1 ? accent : RGBA(0x80, 0x86, 0x8B, 255));
        if (IsChecked()) {
            CRect in = box;
            in.DeflateRect(CRect(3, 3, 3, 3));
            rt->FillSolidRect(in, accent);
        }
    }
    SStringW text = GetWindowText();
    if (text.empty()) return;
    CRect tr = GetClientRect();
    // The same gap as in GetDesiredSize; if the two differ, the text no longer fits the size asked
    // for.
    tr.left = box.right + 4 * GetScale() / 100;
    rt->SelectFont(GetFont());
    rt->SetTextColor(GetTextColor());
    DrawText(rt, text, tr, GetTextFormat() | DT_VCENTER | DT_SINGLELINE);
    if (IsFocused()) {
        // The focus frame hugs the text, not the whole control: text 16 high in a control 20 high
        // gets a frame from 1 to 19.
        CRect f = tr;
        CSize ts = MeasureText(text);
        f.right = std::min(f.right, f.left + ts.cx + 2);
        f.top = tr.top + (tr.Height() - ts.cy) / 2 - 1;
        f.bottom = f.top + ts.cy + 2;
        rt->DrawRectangle(f, SApplication::getSingleton().GetAccentShade());
    }
}

void SCheckBox::Toggle() {
    SetCheck(!IsChecked());
}

void SCheckBox::OnClick() {
    // The state changes before the command fires, so a command handler reads the new check.
    Toggle();
    FireCommand();
}

void SCheckBox::OnKeyDown(UINT key, UINT, UINT) {
    // Enter is passed on here, unlike in SButton and SLink.
    if (key != win::VK_SPACE || IsDisabled(true)) return SetMsgHandled(false);
    OnClick();
}

SRadioBox::SRadioBox() {
    boxSkin_ = L"_skin.sys.radio";
}

int SRadioBox::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    if (ToLower(name) == L"group") {
        group_ = value;
        return S_OK;
    }
    return SCheckBox::SetAttribute(name, value, loading);
}

// The radio boxes under the same parent with an equal group name, in child order and including
// this one. Boxes that set no group form one together.
std::vector<SRadioBox*> SRadioBox::GroupMembers() {
    std::vector<SRadioBox*> out;
    SWindow* p = GetParent();
    if (!p) return {this};
    for (int i = 0; i < p->GetChildrenCount(); ++i) {
        SWindow* c = p->GetChild(i);
        if (c->IsClass(GetClassName()) && static_cast<SRadioBox*>(c)->group_ == group_)
            out.push_back(static_cast<SRadioBox*>(c));
    }
    return out;
}

void SRadioBox::Toggle() {
    // The others are cleared first, so two boxes of a group are not checked at once on the way. A
    // click on a checked box leaves it checked.
    for (SRadioBox* r : GroupMembers())
        if (r != this && r->IsChecked()) r->SetCheck(false);
    SetCheck(true);
}

void SRadioBox::OnKeyDown(UINT key, UINT a, UINT b) {
    int step = key == win::VK_DOWN || key == win::VK_RIGHT ? 1
               : key == win::VK_UP || key == win::VK_LEFT  ? -1
                                                           : 0;
    if (!step) return SCheckBox::OnKeyDown(key, a, b);
    std::vector<SRadioBox*> group = GroupMembers();
    int n = static_cast<int>(group.size());
    int at = static_cast<int>(std::find(group.begin(), group.end(), this) - group.begin());
    // Wraps round the group: with three members, Down on index 2 gives 3 % 3 = 0, and Up on index
    // 0 gives -1, which the added n turns into 2. Stopping before n keeps the search from
    // returning to this box.
    for (int i = 1; i < n; ++i) {
        SRadioBox* next = group[((at + step * i) % n + n) % n];
        if (next->IsDisabled(true) || !next->IsVisible(true)) continue;
        next->SetFocus();
        // Clicking the neighbour checks it and fires its command, so an arrow key chooses as well
        // as moves.
        next->OnClick();
        return;
    }
}

SToggle::SToggle() {
    SetAttribute(L"skin", L"_skin.sys.tree.toggle", true);
    SetAttribute(L"cursor", L"hand", true);
}

int SToggle::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    if (ToLower(name) != L"checked") return SWindow::SetAttribute(name, value, loading);
    SetToggle(ParseBool(value), !loading);
    return S_OK;
}

void SToggle::OnPaint(IRenderTarget* rt) {
    ISkinObjPtr skin = GetSkin();
    int state = (IsChecked() ? 2 : 0) + ((GetState() & WndState_Hover) ? 1 : 0);
    CRect r = GetClientRect();
    if (skin) {
        skin->DrawByState(rt, r, state);
        return;
    }
    // Without a skin: a small triangle pointing right (collapsed) or down (expanded).
    CPoint c((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    // For a 16 pixel square h is 4: the lines start 9 pixels long and lose 2 per step until a
    // single pixel forms the tip.
    int h = std::max(2, std::min(r.Width(), r.Height()) / 4);
    for (int i = 0; i <= h; ++i) {
        if (IsChecked())
            rt->DrawLine(CPoint(c.x - h + i, c.y - h / 2 + i), CPoint(c.x + h - i + 1, c.y - h / 2 + i),
                         RGBA(0x5F, 0x63, 0x68, 255));
        else
            rt->DrawLine(CPoint(c.x - h / 2 + i, c.y - h + i), CPoint(c.x - h / 2 + i, c.y + h - i + 1),
                         RGBA(0x5F, 0x63, 0x68, 255));
    }
}

void SToggle::OnClick() {
    // As with the check box, the state is changed before the command is fired.
    SetToggle(!GetToggle());
    FireCommand();
}

SLink::SLink() {
    SetAttribute(L"cursor", L"hand", true);
    SetAttribute(L"colorText", L"#1A73E8", true);
    SetAttribute(L"focusable", L"1", true);
}

void SLink::OnPaint(IRenderTarget* rt) {
    SStringW text = GetWindowText();
    CRect r = GetClientRect();
    r.DeflateRect(GetPadding());
    IFontPtr font = GetFont();
    if ((GetState() & WndState_Hover) || IsFocused()) {
        // Underlines a copy of the font's description, so the control's own font stays as it is. A
        // missing font gives a default description.
        SFont::Desc d = font ? font->desc() : SFont::Desc{};
        d.underline = true;
        font = std::make_shared<SFont>(d, GetScale(), SApplication::getSingleton().GetFontLanguage());
    }
    rt->SelectFont(font);
    rt->SetTextColor(GetTextColor());
    DrawText(rt, text, r, GetTextFormat());
}

void SLink::OnKeyDown(UINT key, UINT, UINT) {
    if (!IsActivateKey(key) || IsDisabled(true)) return SetMsgHandled(false);
    OnClick();
}

}  // namespace SOUI
