/*
 * Draws a row of equally wide heads and shows one child beneath them. Everything hangs on cur_,
 * the index of the shown child: clicks and keys go through SetCurSel, which changes it, switches
 * visibility, asks for layout and painting and then fires the change event. Painting and hit
 * testing both take a head's place from GetItemRect, so what is drawn is what can be clicked.
 */
#include "soui/controls/STabCtrl.h"

#include "soui/SApplication.h"
#include "win/Window.h"

namespace SOUI {

int STabPage::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    if (ToLower(name) != L"title") return SWindow::SetAttribute(name, value, loading);
    title_ = value;
    return S_OK;
}

STabCtrl::STabCtrl() {
    SetAttribute(L"focusable", L"1", true);
}

int STabCtrl::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"cursel")
        cur_ = ParseInt(value);
    else if (n == L"tabheight")
        tabHeight_ = SLayoutSize::Parse(value);
    else if (n == L"tabwidth")
        tabWidth_ = SLayoutSize::Parse(value);
    else
        return SWindow::SetAttribute(name, value, loading);
    // While loading, the value is stored unchecked, and CreateChildren calls ShowCurrent once the
    // pages exist. A later change of cursel also goes through ShowCurrent but fires no
    // EventTabSelChanged; that is left to SetCurSel.
    if (!loading) {
        ShowCurrent();
        UpdateLayout();
        Invalidate();
    }
    return S_OK;
}

bool STabCtrl::CreateChildren(const pugi::xml_node& node) {
    bool ok = SWindow::CreateChildren(node);
    ShowCurrent();
    return ok;
}

void STabCtrl::ShowCurrent() {
    // An index outside the pages falls back to the first page, or to -1 when there are none: with
    // 3 pages, cursel 5 becomes 0.
    if (cur_ < 0 || cur_ >= GetItemCount()) cur_ = GetItemCount() > 0 ? 0 : -1;
    for (int i = 0; i < GetItemCount(); ++i) GetChild(i)->SetVisible(i == cur_, false);
}

bool STabCtrl::SetCurSel(int index) {
    if (index < 0 || index >= GetItemCount()) return false;
    // Selecting the current page again succeeds without an event.
    if (index == cur_) return true;
    int old = cur_;
    cur_ = index;
    ShowCurrent();
    UpdateLayout();
    Invalidate();
    // Fired last, so a handler that calls GetCurSel already gets the new index.
    EventTabSelChanged e(this, old, index);
    FireEvent(e);
    return true;
}

CRect STabCtrl::GetItemRect(int index) const {
    CRect client = GetClientRect();
    int n = std::max(1, GetItemCount());
    // A negative tabwidth shares the width out: 400 pixels and 3 pages give heads of 133, with 1
    // pixel left over at the right. n is at least 1, so the division holds without pages.
    int w = tabWidth_.value >= 0 ? tabWidth_.ToPixel(GetScale()) : client.Width() / n;
    int left = client.left + index * w;
    return CRect(left, client.top, left + w, client.top + tabHeight_.ToPixel(GetScale()));
}

void STabCtrl::OnRelayout() {
    CRect area = GetClientRect();
    area.top += tabHeight_.ToPixel(GetScale());
    for (int i = 0; i < GetItemCount(); ++i) GetChild(i)->Move(i == cur_ ? area : CRect());
}

void STabCtrl::OnPaint(IRenderTarget* rt) {
    SWindow::OnPaint(rt);
    rt->SelectFont(GetFont());
    CRect client = GetClientRect();
    int headBottom = client.top + tabHeight_.ToPixel(GetScale());
    // Drawn before the heads, so that the 3 pixel accent bar of the current one covers its part of
    // the line.
    rt->DrawLine(CPoint(client.left, headBottom - 1), CPoint(client.right, headBottom - 1),
                 RGBA(0xDA, 0xDC, 0xE0, 255));
    for (int i = 0; i < GetItemCount(); ++i) {
        CRect r = GetItemRect(i);
        SWindow* page = GetChild(i);
        // A child of another class still gets a head, with no text in it.
        SStringW title =
            page->IsClass(STabPage::GetClassName()) ? static_cast<STabPage*>(page)->GetTitle() : SStringW();
        if (i == cur_) {
            const COLORREF accent = SApplication::getSingleton().GetAccentColor();
            rt->FillSolidRect(CRect(r.left, r.bottom - 3, r.right, r.bottom), accent);
            rt->SetTextColor(accent);
        } else {
            rt->SetTextColor(GetTextColor());
        }
        CRect t = r;
        rt->DrawText(title, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
}

void STabCtrl::OnLButtonDown(UINT flags, CPoint pt) {
    SWindow::OnLButtonDown(flags, pt);
    for (int i = 0; i < GetItemCount(); ++i)
        if (GetItemRect(i).PtInRect(pt)) SetCurSel(i);
}

void STabCtrl::OnKeyDown(UINT key, UINT, UINT) {
    using namespace win;
    int n = GetItemCount();
    if (n == 0) return SetMsgHandled(false);
    switch (key) {
        case VK_LEFT:
            // At either end the clamped index equals cur_, so SetCurSel does nothing, yet the key
            // still counts as handled.
            SetCurSel(std::max(0, cur_ - 1));
            break;
        case VK_RIGHT:
            SetCurSel(std::min(n - 1, cur_ + 1));
            break;
        case VK_HOME:
            SetCurSel(0);
            break;
        case VK_END:
            SetCurSel(n - 1);
            break;
        default:
            SetMsgHandled(false);
    }
}

}  // namespace SOUI
