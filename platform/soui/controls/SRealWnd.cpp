/*
 * Keeps a native window, made by the application's handler, placed and shown in step with a
 * control in the layout. InitRealWnd obtains it at load when init_ is set, otherwise at a layout
 * or show in a host, or on request through GetRealHwnd. PlaceRealWnd also hooks the host's window
 * procedure, which passes the host's moves and shows back to the control until Unhook.
 * DestroyRealWnd tells the handler and forgets the window.
 */
#include "soui/controls/SRealWnd.h"

#include "soui/SApplication.h"
#include "win/Window.h"

namespace SOUI {

using namespace win;

SRealWnd::SRealWnd() {
    params_.style = WS_CHILD;
    SetAttribute(L"msgTransparent", L"1", true);
}

SRealWnd::~SRealWnd() {
    DestroyRealWnd();
}

// The creation values are stored for the handler to read; nothing here passes a later change on to
// a window already made. WS_CHILD is added to whatever style is given.
int SRealWnd::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"wndclass")
        params_.wndClass = value;
    else if (n == L"wndname")
        params_.wndName = value;
    else if (n == L"style")
        params_.style = static_cast<DWORD>(ParseInt(value)) | WS_CHILD;
    else if (n == L"exstyle")
        params_.exStyle = static_cast<DWORD>(ParseInt(value));
    else if (n == L"init")
        init_ = ParseBool(value);
    else if (n == L"setparent")
        setParent_ = ParseInt(value) != 0;
    else
        return SWindow::SetAttribute(name, value, loading);
    return S_OK;
}

bool SRealWnd::InitFromXml(const pugi::xml_node& node) {
    if (!SWindow::InitFromXml(node)) return false;
    params_.params.reset();
    if (pugi::xml_node p = node.child("params")) params_.params.append_copy(p);
    // The base has read the attributes by now, so init_ is known, and the params copy is ready for
    // the handler. A failed creation does not fail the load.
    if (init_) InitRealWnd();
    return true;
}

bool SRealWnd::InitRealWnd() {
    if (realHwnd_) return true;
    IRealWndHandler* handler = SApplication::getSingleton().GetRealWndHandler();
    if (!handler) return false;
    HWND h = handler->OnRealWndCreate(this);
    if (!h || !IsWindow(h)) return false;
    realHwnd_ = h;
    // realHwnd_ is set before this, so the handler's callbacks can already ask for it. A window
    // made at load has no layout yet and is placed by OnRelayout; otherwise the handler may place
    // it, and returning false leaves that to PlaceRealWnd.
    if (!init_ && !handler->OnRealWndSize(this)) PlaceRealWnd();
    handler->OnRealWndInit(this);
    ShowRealWnd();
    return true;
}

HWND SRealWnd::GetRealHwnd(bool create) {
    if (create && !init_ && !realHwnd_) InitRealWnd();
    return realHwnd_;
}

void SRealWnd::PlaceRealWnd() {
    ISwndContainer* c = GetContainer();
    HWND host = c ? c->GetHostHwnd() : nullptr;
    if (!realHwnd_ || !host) return;
    if (host != host_) HookHost(host);
    POINT o{0, 0};
    ClientToScreen(host, &o);
    CRect r = GetWindowRect();
    // A host origin of (100, 50) and a rectangle at (10, 20) put the window at (110, 70).
    SetWindowPos(realHwnd_, nullptr, o.x + r.left, o.y + r.top, r.Width(), r.Height(),
                 SWP_NOACTIVATE | SWP_NOZORDER);
}

void SRealWnd::ShowRealWnd() {
    if (!realHwnd_) return;
    bool show = IsVisible(true) && (!host_ || IsWindowVisible(host_)) && !GetWindowRect().IsEmpty();
    ShowWindow(realHwnd_, show ? SW_SHOWNOACTIVATE : SW_HIDE);
}

void SRealWnd::OnRelayout() {
    SWindow::OnRelayout();
    // A control shown from the start makes its window at its first layout in a host.
    if (!realHwnd_ && !init_ && IsVisible(true) && GetContainer() && GetContainer()->GetHostHwnd())
        InitRealWnd();
    if (!realHwnd_) return;
    IRealWndHandler* handler = SApplication::getSingleton().GetRealWndHandler();
    if (!handler || !handler->OnRealWndPosition(this, GetWindowRect())) PlaceRealWnd();
    ShowRealWnd();
}

// The installed procedure can outlive the control, so it holds a weak reference to a cell rather
// than the control's address. Once Unhook empties the cell, the procedure just passes messages on.
void SRealWnd::HookHost(HWND host) {
    Unhook();
    host_ = host;
    hook_ = std::make_shared<SRealWnd*>(this);
    std::weak_ptr<SRealWnd*> cell = hook_;
    WndProc old = GetWindowProc(host);
    // The host's moves and shows reach the control before the host handles them.
    SetWindowProc(host, [cell, old](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (auto c = cell.lock(); c && *c) {
            if (msg == WM_MOVE) (*c)->SSendMessage(WM_MOVE, wp, lp);
            if (msg == WM_SHOWWINDOW) {
                LRESULT r = CallWindowProcW(old, h, msg, wp, lp);
                (*c)->ShowRealWnd();
                return r;
            }
        }
        return CallWindowProcW(old, h, msg, wp, lp);
    });
}

void SRealWnd::Unhook() {
    // The forwarding procedure stays in the host's chain (others may have hooked after it); it only
    // stops reaching this control.
    if (hook_) *hook_ = nullptr;
    hook_.reset();
    host_ = nullptr;
}

// The handler is told while realHwnd_ is still set, so it can reach the window through the
// control. A second call finds no window and tells nobody. The application is looked up by pointer
// because it may already be gone.
void SRealWnd::DestroyRealWnd() {
    Unhook();
    if (!realHwnd_) return;
    if (SApplication* app = SApplication::getSingletonPtr())
        if (IRealWndHandler* handler = app->GetRealWndHandler()) handler->OnRealWndDestroy(this);
    realHwnd_ = nullptr;
}

bool SRealWnd::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_MOVE: {
            // The host moved: lParam is its client origin on the screen.
            if (!realHwnd_) return true;
            // The origin is taken from the message, as the move is forwarded before the host
            // handles it. The macros read signed values, so a host on a monitor left of the
            // primary one keeps its negative coordinates.
            CRect r = GetWindowRect();
            SetWindowPos(realHwnd_, nullptr, GET_X_LPARAM(lp) + r.left, GET_Y_LPARAM(lp) + r.top, r.Width(),
                         r.Height(), SWP_NOACTIVATE | SWP_NOZORDER);
            return true;
        }
        case WM_SHOWWINDOW:
            if (wp && !realHwnd_ && !init_) InitRealWnd();
            ShowRealWnd();
            return true;
        case WM_DESTROY:
            DestroyRealWnd();
            return true;
        default:
            return SWindow::ProcessSwndMessage(msg, wp, lp, result);
    }
}

}  // namespace SOUI
