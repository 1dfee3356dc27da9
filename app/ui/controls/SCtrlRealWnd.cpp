#include "app/ui/controls/SCtrlRealWnd.h"

#include "soui/SApplication.h"
#include "win/Window.h"
#include "window/WindowProcess.h"

namespace SOUI {

using namespace win;

SCtrlRealWnd::SCtrlRealWnd() {
    // The real window floats over the host: it is never made a child window.
    params_.style = 0;
}

SCtrlRealWnd::~SCtrlRealWnd() {
    OnDestroy();
}

int SCtrlRealWnd::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"setparent") {
        setParent_ = ParseInt(value) != 0;
        return S_OK;
    }
    if (n == L"style") {
        params_.style = static_cast<DWORD>(ParseInt(value));
        return S_OK;
    }
    return SRealWnd::SetAttribute(name, value, loading);
}

bool SCtrlRealWnd::InitFromXml(const pugi::xml_node& node) {
    // The toolkit's loading copies the `params` child and makes the real window at once with `init`.
    return SRealWnd::InitFromXml(node);
}

bool SCtrlRealWnd::InitRealWnd() {
    if (realHwnd_) return true;
    IRealWndHandler* handler = SApplication::getSingleton().GetRealWndHandler();
    HWND real = handler ? handler->OnRealWndCreate(this) : nullptr;
    ISwndContainer* c = GetContainer();
    HWND host = c ? c->GetHostHwnd() : nullptr;
    POINT origin{0, 0};
    if (host) ClientToScreen(host, &origin);
    if (!real || !IsWindow(real)) return false;
    realHwnd_ = real;
    hookedHost_ = host;
    hostGone_ = false;
    // Never top-most: the window stays with its host in the z-order instead of over every program.
    SetWindowPos(realHwnd_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (!init_ && !handler->OnRealWndSize(this)) PlaceAt(origin);
    handler->OnRealWndInit(this);
    HookHost(host);
    SyncShown();
    return true;
}

void SCtrlRealWnd::HookHost(HWND host) {
    if (!host || bridge_.Window() == host) return;
    hookedHost_ = host;
    bridge_.Hook(
        host,
        [this](HWND, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
            OnHostMessage(msg, wp, lp);
            return 1;
        },
        [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
}

void SCtrlRealWnd::PlaceAt(POINT hostOrigin) {
    if (!realHwnd_) return;
    CRect r = GetWindowRect();
    SetWindowPos(realHwnd_, nullptr, hostOrigin.x + r.left, hostOrigin.y + r.top, r.Width(), r.Height(),
                 SWP_NOACTIVATE | SWP_NOZORDER);
}

bool SCtrlRealWnd::ShouldShow() const {
    if (!IsVisible(true) || hostGone_) return false;
    if (hookedHost_ && (!IsWindowVisible(hookedHost_) || IsIconic(hookedHost_))) return false;
    return true;
}

void SCtrlRealWnd::SyncShown() {
    if (!realHwnd_ || !IsWindow(realHwnd_)) return;
    if (ShouldShow()) {
        ShowWindow(realHwnd_, SW_SHOWNOACTIVATE);
        KeepAboveHost();
    } else {
        ShowWindow(realHwnd_, SW_HIDE);
    }
}

void SCtrlRealWnd::KeepAboveHost() {
    if (!realHwnd_ || !IsWindowVisible(realHwnd_)) return;
    SetWindowPos(realHwnd_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void SCtrlRealWnd::OnHostMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_MOVE:
            SSendMessage(WM_MOVE, wp, lp);
            break;
        case WM_SIZE:
            // Minimised: the real window goes with the host; restored or maximised: it comes back.
            if (wp == SIZE_MINIMIZED) {
                if (realHwnd_) ShowWindow(realHwnd_, SW_HIDE);
            } else if (realHwnd_ && IsVisible(true) && IsWindowVisible(hookedHost_)) {
                ShowWindow(realHwnd_, SW_SHOWNOACTIVATE);
                KeepAboveHost();
            }
            break;
        case WM_SHOWWINDOW:
            // The host's visibility changes after its procedure; decide from the message itself.
            if (!realHwnd_) break;
            if (wp && IsVisible(true) && !IsIconic(hookedHost_)) {
                ShowWindow(realHwnd_, SW_SHOWNOACTIVATE);
                KeepAboveHost();
            } else if (!wp) {
                ShowWindow(realHwnd_, SW_HIDE);
            }
            break;
        case WM_ACTIVATE:
        case WM_WINDOWPOSCHANGED:
            // The host came to the front: the real window comes along, just above it.
            if (msg == WM_WINDOWPOSCHANGED || LOWORD(wp) != WA_INACTIVE) KeepAboveHost();
            break;
        case WM_DESTROY:
            // The host is closing: the real window must not stay behind on its own.
            hostGone_ = true;
            if (realHwnd_ && IsWindow(realHwnd_)) ShowWindow(realHwnd_, SW_HIDE);
            break;
        default:
            break;
    }
}

void SCtrlRealWnd::OnRelayout() {
    SWindow::OnRelayout();
    // A control shown from the start makes its window at its first layout in a host.
    if (!realHwnd_ && !init_ && IsVisible(true) && GetContainer() && GetContainer()->GetHostHwnd())
        InitRealWnd();
    if (!realHwnd_) return;
    IRealWndHandler* handler = SApplication::getSingleton().GetRealWndHandler();
    if (!handler) return;
    ISwndContainer* c = GetContainer();
    HWND host = c ? c->GetHostHwnd() : nullptr;
    // A window made while the layout loaded (`init`) had no host yet: it follows the host from now on.
    HookHost(host);
    if (!handler->OnRealWndPosition(this, GetWindowRect())) {
        POINT origin{0, 0};
        if (host) ClientToScreen(host, &origin);
        PlaceAt(origin);
    }
    SyncShown();
}

void SCtrlRealWnd::OnPaint(IRenderTarget* rt) {
    CRect rc = GetClientRect();
    CPoint round = GetRound();
    const bool clip = round.x != 0 || round.y != 0;
    if (clip) {
        IRegion region;
        region.CombineRect(rc, IRegion::RGN_COPY);
        region.CombineRoundRect(rc, round, IRegion::RGN_AND);
        rt->PushClipRegion(region);
    }
    rt->ClearRect(rc, kClearColor);
    if (ISkinObjPtr skin = GetSkin()) {
        int state = 0;
        if (IsDisabled(true))
            state = 3;
        else if ((GetState() & WndState_PushDown) || IsChecked())
            state = 2;
        else if (GetState() & WndState_Hover)
            state = 1;
        if (state >= skin->GetStates()) state = 0;
        skin->DrawByState(rt, rc, state);
    }
    if (clip) rt->PopClip();
}

void SCtrlRealWnd::OnDestroy() {
    // Let go of the host first, locally or over the host's process pipe.
    if (HWND hooked = bridge_.Window()) {
        if (uint32_t pid = GetWindowThreadProcessId(hooked)) {
            if (pid == GetCurrentProcessId())
                bridge_.UnhookLocal();
            else
                bridge_.UnhookRemote();
        }
    }
    DestroyRealWnd();
    hookedHost_ = nullptr;
}

bool SCtrlRealWnd::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_MOVE: {
            // The host moved: lParam is its new client origin on the screen.
            PlaceAt(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            result = 0;
            return true;
        }
        case WM_SHOWWINDOW:
            if (IsVisible(true) && !realHwnd_) InitRealWnd();
            SyncShown();
            result = 0;
            return true;
        case WM_DESTROY:
            OnDestroy();
            result = 0;
            return true;
        default:
            // WM_PAINT reaches OnPaint through the toolkit's window map.
            return SWindow::ProcessSwndMessage(msg, wp, lp, result);
    }
}

}  // namespace SOUI
