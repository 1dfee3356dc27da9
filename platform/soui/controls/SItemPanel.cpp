/*
 * Turns mouse and keyboard input on one list row into the row's events and command, and paints its
 * background from its state. A left press goes through OnAnyPress, which tells the list first and
 * then fires the click event; the command waits for the release in OnLButtonUp. The keyboard
 * methods raise the same events without a press. OnRecycled ends a row's use by clearing its hover
 * and pressed states and hiding it, so the panel has to be shown again when it is reused.
 */
#include "soui/controls/SItemPanel.h"

#include <vector>

#include "soui/SControls.h"
#include "soui/controls/SButton.h"
#include "win/Window.h"

namespace SOUI {

SItemPanel::SItemPanel(IItemContainer* container, int viewType)
    : itemContainer_(container), viewType_(viewType) {
    SubscribeEvent(EVT_LBUTTONDOWN, Subscriber(&SItemPanel::OnAnyPress, this));
}

int SItemPanel::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    int i = n == L"colornormal" ? 0 : n == L"colorselected" ? 1 : n == L"colorhover" ? 2 : -1;
    if (i < 0) return SWindow::SetAttribute(name, value, loading);
    COLORREF c;
    // A value that does not parse switches the colour off: OnPaint takes CR_INVALID as not set.
    colors_[i] = ParseColor(value, &c) ? c : CR_INVALID;
    if (!loading) Invalidate();
    return S_OK;
}

bool SItemPanel::OnAnyPress(EventArgs* e) {
    (void)e;
    // The list hears of the press before the click event goes out, so click handlers run after the
    // list has dealt with it.
    if (itemContainer_) itemContainer_->OnItemPress(this);
    EventItemPanelClick click(EVT_ITEMPANEL_CLICK, this);
    FireEvent(click);
    return false;
}

// Fires event and command together, since no release follows a key. OnItemPress is not called
// here.
void SItemPanel::ClickByKey() {
    EventItemPanelClick click(EVT_ITEMPANEL_CLICK, this);
    FireEvent(click);
    FireCommand();
}

void SItemPanel::DoubleClickByKey() {
    EventItemPanelDbclick open(EVT_ITEMPANEL_DBCLICK, this);
    FireEvent(open);
}

bool SItemPanel::CheckByKey() {
    // Depth-first search with a stack. A hidden or disabled window is dropped with its whole
    // subtree, and the panel itself is tested too, so a disabled row gives false.
    std::vector<SWindow*> todo{this};
    while (!todo.empty()) {
        SWindow* w = todo.back();
        todo.pop_back();
        if (!w->IsVisible() || w->IsDisabled()) continue;
        if (dynamic_cast<SCheckBox*>(w)) {
            bool handled = false;
            // The box gets a Space key press of its own, and the search ends here even if it
            // leaves the key unhandled.
            w->SSendMessage(win::WM_KEYDOWN, win::VK_SPACE, 0, &handled);
            return handled;
        }
        // Pushed last to first so that the first child is popped first: children A, B, C go on as
        // C, B, A and are visited as A, B, C.
        for (int i = w->GetChildrenCount() - 1; i >= 0; --i) todo.push_back(w->GetChild(i));
    }
    return false;
}

void SItemPanel::OnPaint(IRenderTarget* rt) {
    COLORREF c = colors_[0];
    // Selected wins over hover. A selected row without a selected colour still takes the hover
    // colour under the pointer, then the normal one; with none set, nothing is filled.
    if ((GetState() & WndState_Check) && colors_[1] != CR_INVALID)
        c = colors_[1];
    else if ((GetState() & WndState_Hover) && colors_[2] != CR_INVALID)
        c = colors_[2];
    if (c != CR_INVALID) rt->FillSolidRect(GetWindowRect(), c);
    SWindow::OnPaint(rt);
}

void SItemPanel::OnLButtonUp(UINT flags, CPoint pt) {
    // A release on the panel after a press on it is the row's command, name or not.
    bool pushed = GetState() & WndState_PushDown;
    ReleaseCapture();
    // The pressed state was read above because it is cleared here, before the command fires, so
    // command handlers see the row already released. A release outside the panel ends the press
    // without a command.
    ModifyState(0, WndState_PushDown);
    if (pushed && GetWindowRect().PtInRect(pt)) FireCommand();
    (void)flags;
}

void SItemPanel::OnLButtonDblClk(UINT flags, CPoint pt) {
    // The second press of a double-click is handled as an ordinary press first, then reported as a
    // double-click.
    SWindow::OnLButtonDown(flags, pt);
    EventItemPanelDbclick e(EVT_ITEMPANEL_DBCLICK, this);
    FireEvent(e);
}

void SItemPanel::OnMouseHover(UINT flags, CPoint pt) {
    SWindow::OnMouseHover(flags, pt);
    EventArgs e(EVT_ITEMPANEL_HOVER, this);
    FireEvent(e);
}

void SItemPanel::OnMouseLeave() {
    SWindow::OnMouseLeave();
    EventArgs e(EVT_ITEMPANEL_LEAVE, this);
    FireEvent(e);
}

void SItemPanel::OnRecycled() {
    // The panel or any control in it (a row's check box, its text) may show the pointer over it, or a
    // press the host will no longer release (a double-click that opened a folder): the panel comes back
    // for another row, most likely somewhere else, so none of it shows a hover or a press now.
    std::vector<SWindow*> todo{this};
    while (!todo.empty()) {
        SWindow* w = todo.back();
        todo.pop_back();
        // Hover is ended by a leave message, so a control runs its own leave handling, while the
        // pressed flag is simply cleared and raises no command. Hidden and disabled children are
        // visited too.
        if (w->GetState() & WndState_Hover) w->SSendMessage(win::WM_MOUSELEAVE);
        w->ModifyState(0, WndState_PushDown);
        for (int i = 0; i < w->GetChildrenCount(); ++i) todo.push_back(w->GetChild(i));
    }
    if (ISwndContainer* c = GetContainer()) c->OnWindowGone(this);
    SetVisible(false, false);
}

bool SItemPanel::PreviewMouseMessage(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != win::WM_LBUTTONDBLCLK) return false;
    SWindow* hit = SwndFromPoint(CPoint(win::GET_X_LPARAM(lp), win::GET_Y_LPARAM(lp)));
    // Double-clicks on other controls, such as a check box, stay with them; one on the bare panel
    // needs no redirecting.
    if (!hit || hit == this || !hit->IsClass(SImageWnd::GetClassName())) return false;
    SSendMessage(msg, wp, lp);
    return true;
}

bool SItemPanel::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (msg == win::WM_RBUTTONDOWN) {
        // Same order as for a left press: the list first, then the event. The base class does not
        // see this message.
        if (itemContainer_) itemContainer_->OnItemPress(this);
        EventItemPanelRclick e(EVT_ITEMPANEL_RCLICK, this);
        FireEvent(e);
        result = 0;
        return true;
    }
    return SWindow::ProcessSwndMessage(msg, wp, lp, result);
}

}  // namespace SOUI
