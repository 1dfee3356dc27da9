/*
 * Keeps one tip window beside its owner and lets the tip delete itself once its window is gone.
 * The owner's messages arrive through bridge_ in OnOwnerMessage, which turns them into moves,
 * hides, shows or a posted close. The tip's own buttons and check box come in through OnEvent and
 * end in WriteSetting. Both closing methods store the time, set closedOnce_ and unhook before the
 * window goes; OnFinalMessage then deletes the object and the destructor clears instance_.
 */
#include "DlgUserInfoCompletionTip.h"

#include <ctime>

#include "app/ui/controls/SStarsRating.h"
#include "window/WindowHelpers.h"

using namespace win;
using namespace SOUI;

namespace {

// A function-local static is constructed on first use, so the writer can be set at any point of
// the start-up.
SDlgUserInfoCompletionTip::SettingWriter& Writer() {
    static SDlgUserInfoCompletionTip::SettingWriter writer;
    return writer;
}

void WriteSetting(const std::wstring& key, int64_t value) {
    // Calling an empty std::function throws, so a missing writer is tested for here, once for all
    // callers.
    if (Writer()) Writer()(key, value);
}

}  // namespace

SDlgUserInfoCompletionTip* SDlgUserInfoCompletionTip::instance_ = nullptr;
bool SDlgUserInfoCompletionTip::closedOnce_ = false;

void SDlgUserInfoCompletionTip::SetSettingWriter(SettingWriter writer) {
    Writer() = std::move(writer);
}

SDlgUserInfoCompletionTip* SDlgUserInfoCompletionTip::GetInstance() {
    // closedOnce_ is tested before instance_, so a tip that is closing but not yet deleted is no
    // longer handed out.
    if (closedOnce_) return nullptr;
    if (!instance_) instance_ = new SDlgUserInfoCompletionTip();
    return instance_;
}

SDlgUserInfoCompletionTip::SDlgUserInfoCompletionTip()
    : SHostWnd(L"LAYOUTGLOBAL:XML_USERINFO_COMPLETION_TIP") {
    // The start-up registers the star row already; that registration stays.
    SApplication::getSingleton().RegisterWindowClass<SStarsRating>(false);
}

SDlgUserInfoCompletionTip::~SDlgUserInfoCompletionTip() {
    // The pointer is cleared here because deletion starts inside the object, in OnFinalMessage or
    // CloseTip, where no caller could reset it.
    if (instance_ == this) instance_ = nullptr;
}

void SDlgUserInfoCompletionTip::FollowOwner(HWND owner) {
    if (!owner) {
        bridge_.Unhook();
        return;
    }
    // The callback captures `this`, so the hook must be released before the object dies; the
    // closing methods and WM_DESTROY do that.
    bridge_.Hook(
        owner, [this](HWND o, UINT m, WPARAM w, LPARAM l) { return OnOwnerMessage(o, m, w, l); },
        [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
}

void SDlgUserInfoCompletionTip::SetOffsets(int32_t x, int32_t y) {
    if (x == 0 && y == 0) return;
    offsetX_ = x;
    offsetY_ = y;
}

void SDlgUserInfoCompletionTip::SetNotTopmost() {
    if (m_hWnd)
        SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

void SDlgUserInfoCompletionTip::PositionNearOwner(HWND owner) {
    if (!owner || !IsWindow(owner) || !m_hWnd || !IsWindow(m_hWnd)) return;
    // Minimising moves the owner as well, so a move can arrive for an owner that is not on screen.
    // The tip then hides instead of following it; this method never shows it again, ShowNearOwner
    // does.
    if (IsIconic(owner) || !IsWindowVisible(owner)) {
        HideByOwner();
        return;
    }
    RECT o, me;
    GetWindowRect(owner, &o);
    GetWindowRect(m_hWnd, &me);
    const int w = me.Width(), h = me.Height();
    // offsetX_ points at the tip's centre, offsetY_ at its top edge. With the owner at (100, 50),
    // offsets (300, 40) and a tip 200 wide, the tip lands at x = 100 + 300 - 100 = 300, y = 90.
    MoveWindow(m_hWnd, o.left + offsetX_ - w / 2, o.top + offsetY_, w, h, TRUE);
    if (topmost_) SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void SDlgUserInfoCompletionTip::ShowNearOwner(HWND owner) {
    if (!m_hWnd || !IsWindow(m_hWnd) || !owner || !IsWindow(owner)) return;
    if (IsIconic(owner) || !IsWindowVisible(owner)) return;
    // Placed before it is shown, so it does not appear at its old position first.
    PositionNearOwner(owner);
    // Back with its owner wherever the cursor is.
    hiddenByOwner_ = false;
    ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
}

void SDlgUserInfoCompletionTip::HideByOwner() {
    hiddenByOwner_ = true;
    if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
}

bool SDlgUserInfoCompletionTip::IsCursorOver() const {
    POINT pt;
    RECT r;
    // The test uses the window rectangle in screen coordinates and does not ask for visibility: a
    // hidden tip still has a rectangle and can answer true.
    if (!m_hWnd || !GetWindowRect(m_hWnd, &r) || !GetCursorPos(&pt)) return false;
    return r.Contains(pt);
}

void SDlgUserInfoCompletionTip::CloseTip() {
    // Whole seconds since 1970, not cut to 32 bits.
    WriteSetting(kLastShowTimeStamp, static_cast<int64_t>(std::time(nullptr)));
    closedOnce_ = true;
    bridge_.Unhook();
    if (!m_hWnd) {
        delete this;  // no window to take the object with it
        return;
    }
    // Destroying the window leads to OnFinalMessage and `delete this`, so no member may be touched
    // after this call.
    DestroyWindow(m_hWnd);
}

void SDlgUserInfoCompletionTip::CloseTipLater() {
    WriteSetting(kLastShowTimeStamp, static_cast<int64_t>(std::time(nullptr)));
    closedOnce_ = true;
    bridge_.Unhook();
    // Posted, not sent: OnEvent is still running on this object, and destroying the window now
    // would delete it under its caller.
    if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

LRESULT SDlgUserInfoCompletionTip::OnOwnerMessage(HWND owner, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CLOSE:
        case WM_QUIT:
            if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
            break;
        case UM_SET_OFFSETS:
            // The casts keep the low 32 bits, so negative offsets survive: -10 sent as a 64-bit
            // wParam comes back as -10. The new offsets take effect at the next positioning.
            SetOffsets(static_cast<int32_t>(wp), static_cast<int32_t>(lp));
            break;
        case WM_WINDOWPOSCHANGED:
            PositionNearOwner(owner);
            break;
        case WM_SIZE:
            if (wp == SIZE_MINIMIZED)
                HideByOwner();
            else if (IsWindowVisible(owner))
                ShowNearOwner(owner);
            break;
        case WM_SHOWWINDOW:
            if (wp)
                ShowNearOwner(owner);
            else
                HideByOwner();
            break;
        default:
            break;
    }
    return 1;  // the owner's own procedure and later handlers still run
}

void SDlgUserInfoCompletionTip::OnOk() {
    CloseTipLater();
}

void SDlgUserInfoCompletionTip::OnDoNotRemindChanged(bool ticked) {
    WriteSetting(kDoNotShowRecently, ticked ? 1 : 0);
}

bool SDlgUserInfoCompletionTip::OnEvent(EventArgs* e) {
    if (e->id == EVT_CMD) {
        if (e->idFrom == IDOK) {
            OnOk();
            return true;
        }
        if (e->idFrom == IDCLOSE) {
            CloseTipLater();
            return true;
        }
        // Other commands stay unhandled, so the caller can still deal with them.
        return false;
    }
    if (e->id == EVT_STATECHANGED && e->sender && e->sender->GetName() == L"chk_donottip" &&
        e->sender->IsClass(L"check")) {
        // The cast relies on the event id tested above. The XOR leaves the bits that differ: going
        // from checked and hovered to checked leaves no check bit, so nothing is written.
        auto* change = static_cast<EventSwndStateChanged*>(e);
        // Hover and press change the state too; only a change of the tick is recorded.
        if ((change->dwOldState ^ change->dwNewState) & WndState_Check)
            OnDoNotRemindChanged(change->dwNewState & WndState_Check);
    }
    return false;
}

bool SDlgUserInfoCompletionTip::ProcessWindowMessage(HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_INITDIALOG:
            if (topmost_) {
                BringWindowToFront(m_hWnd);
                SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            }
            // ProcessDpiMessage answers false for WM_INITDIALOG, so the host's own initialisation
            // still follows.
            return dpi_.ProcessDpiMessage(msg, wp, lp, result);
        case WM_DESTROY:
            // Covers a window destroyed without CloseTip; after CloseTip this is a second Unhook.
            bridge_.Unhook();
            return false;
        default:
            return dpi_.ProcessDpiMessage(msg, wp, lp, result);
    }
}

void SDlgUserInfoCompletionTip::OnFinalMessage(HWND) {
    delete this;
}
