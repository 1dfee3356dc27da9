/*
 * Ties an edit's editing state to the focus and watches a message loop while it lasts. The focus
 * handlers call SetEditState, which installs or removes the edit as a message filter;
 * PreTranslateMessage then ends editing by giving up the focus, which leads back to SetEditState.
 * filterLoop_ remembers the loop in use, so removal reaches the right one even if the container
 * has changed.
 */
#include "app/ui/controls/SCtrlEditEx.h"

#include "soui/SApplication.h"
#include "soui/SHostWnd.h"
#include "win/Window.h"

namespace SOUI {

using namespace win;

SCtrlEditEx::SCtrlEditEx() = default;

SCtrlEditEx::~SCtrlEditEx() {
    // The loop may be a modal one that has ended; only a loop that still runs is told.
    if (filterLoop_ &&
        (filterLoop_ == &SApplication::getSingleton().GetMsgLoop() || filterLoop_ == MessageLoop::Current()))
        filterLoop_->RemoveMessageFilter(this);
    filterLoop_ = nullptr;
}

int SCtrlEditEx::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    // `accel` is the edit's own: the host's accelerators would act whether it edits or not.
    const SStringW n = ToLower(name);
    if (n == L"accel") {
        SetAccel(value);
        return S_FALSE;
    }
    if (n == L"cuetext" && value.rfind(L"@string/", 0) == 0)
        return SEdit::SetAttribute(name, SApplication::getSingleton().GetString(value.substr(8)), loading);
    return SEdit::SetAttribute(name, value, loading);
}

bool SCtrlEditEx::SetAccel(const SStringW& text) {
    accelRegistered_ = false;  // the old key goes first
    accel_ = ParseAccelKey(text);
    UpdateAccelRegistration();
    return true;
}

// The accelerator is just a flag read by PreTranslateMessage. It needs a non-zero key and a
// running edit, so it must be recomputed whenever either changes.
void SCtrlEditEx::UpdateAccelRegistration() {
    accelRegistered_ = accel_ != 0 && editing_;
}

MessageLoop* SCtrlEditEx::ContainerLoop() const {
    if (auto* host = dynamic_cast<SHostWnd*>(GetContainer())) return host->GetMsgLoop();
    return &SApplication::getSingleton().GetMsgLoop();
}

void SCtrlEditEx::AddMessageFilter(bool add) {
    if (add) {
        MessageLoop* loop = ContainerLoop();
        if (filterLoop_ && filterLoop_ != loop) filterLoop_->RemoveMessageFilter(this);
        filterLoop_ = loop;
        if (loop) loop->AddMessageFilter(this);
    } else if (filterLoop_) {
        filterLoop_->RemoveMessageFilter(this);
        filterLoop_ = nullptr;
    }
}

void SCtrlEditEx::FireEditStateChanged(bool editing) {
    SEvtEditStateChanged e(this, editing);
    FireEvent(e);
}

// editing_ is set before the event, so handlers already see the new state. The accelerator comes
// last and reads editing_ again, so it stays right if a handler changes the state meanwhile.
void SCtrlEditEx::SetEditState(bool editing) {
    editing_ = editing;
    SetCheck(editing);
    AddMessageFilter(editing);
    FireEditStateChanged(editing);
    UpdateAccelRegistration();
}

void SCtrlEditEx::OnSetFocus() {
    SEdit::OnSetFocus();
    SetEditState(true);
}

void SCtrlEditEx::OnKillFocus() {
    SEdit::OnKillFocus();
    SetEditState(false);
}

bool SCtrlEditEx::OnAcceleratorPressed(int) {
    if (editing_) KillFocus();
    return true;
}

bool SCtrlEditEx::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    // The filter goes before the base handles the message; the destructor then finds filterLoop_
    // null.
    if (msg == WM_DESTROY) AddMessageFilter(false);
    return SEdit::ProcessSwndMessage(msg, wp, lp, result);
}

void SCtrlEditEx::OnPaint(IRenderTarget* rt) {
    if (!IsDisabled(true)) return SEdit::OnPaint(rt);
    // Disabled: the cue text at 70 % of its colour's alpha for this paint.
    COLORREF saved = cueColor_;
    // A full alpha of 255 becomes 178; the colour bits stay as they are.
    unsigned alpha = static_cast<unsigned>((cueColor_ >> 24) * 0.7);
    cueColor_ = (cueColor_ & 0x00FFFFFF) | (alpha << 24);
    SEdit::OnPaint(rt);
    cueColor_ = saved;
}

// Returns TRUE only for the accelerator, so clicks still reach their target.
BOOL SCtrlEditEx::PreTranslateMessage(MSG* msg) {
    ISwndContainer* c = GetContainer();
    if (!c || !c->GetHostHwnd()) return FALSE;
    if (msg->message == WM_KEYDOWN && accelRegistered_ && msg->hwnd == c->GetHostHwnd()) {
        int key = static_cast<int>(msg->wParam);
        // Modifiers are added above the key code, so Ctrl+Shift+A gives 0x30041. The match is
        // exact: an extra modifier held down prevents it.
        if (GetKeyState(VK_CONTROL) < 0) key |= 0x10000;
        if (GetKeyState(VK_SHIFT) < 0) key |= 0x20000;
        if (GetKeyState(VK_MENU) < 0) key |= 0x40000;
        if (key == accel_) return OnAcceleratorPressed(key) ? TRUE : FALSE;
        return FALSE;
    }
    if (msg->message != WM_LBUTTONDOWN || !msg->hwnd) return FALSE;
    // The click may be in another window, so both sides are compared in screen coordinates. An
    // edit at (10, 20) in a host whose client origin is (300, 200) is moved to (310, 220).
    POINT pt{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)};
    ClientToScreen(msg->hwnd, &pt);
    CRect r = GetWindowRect();
    POINT tl{r.left, r.top};
    ClientToScreen(c->GetHostHwnd(), &tl);
    r.OffsetRect(tl.x - r.left, tl.y - r.top);
    if (!r.PtInRect(CPoint(pt.x, pt.y))) KillFocus();
    return FALSE;
}

}  // namespace SOUI
