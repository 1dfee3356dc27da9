/*
 * Routes tooltip calls from a host window to tooltip windows, and runs the common text tooltip. A
 * manager maps a control's address to its tooltip, with key 0 for the default: UpdateTip reaches
 * one tooltip, while messages and ClearTip go to all of them. In STooltipCmn, UpdateTip stores the
 * text and area, a mouse move starts the show timer, and that timer shows the tip and starts the
 * timer that hides it. A set of live managers lets a dying tooltip remove itself from every map.
 */
#include "MgrTooltip.h"

#include <algorithm>
#include <set>

#include "win/Monitor.h"
#include "win/Window.h"

using namespace win;

namespace SOUI {

namespace {

std::set<SMgrTooltip*>& LiveManagers() {
    static std::set<SMgrTooltip*> managers;
    return managers;
}

// The screen rectangle nearest to a window rectangle.
CRect ScreenRectNear(const CRect& r) {
    const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    MONITORINFO mi;
    // If the monitor cannot be read, the rectangle itself is returned, and KeepOnScreen then moves
    // nothing.
    return GetMonitorInfoW(MonitorFromPoint(centre, MONITOR_DEFAULTTOPRIMARY), &mi) ? CRect(mi.rcMonitor) : r;
}

}  // namespace

// ---- SMgrTooltip ----

SMgrTooltip::SMgrTooltip() {
    LiveManagers().insert(this);
    // Null when the window cannot be made; the routing methods therefore test each pointer before
    // use.
    default_ = CreateDefaultTooltipWindow();
    tips_[0] = default_;
}

SMgrTooltip::~SMgrTooltip() {
    // Leaves the live set first: destroying the default tooltip calls ForgetEverywhere, which must
    // not walk into this half-destroyed manager. Registered tooltips are not owned and stay alive.
    LiveManagers().erase(this);
    IToolTip* tip = default_;
    tips_.clear();
    default_ = nullptr;
    DestroyTooltipWindow(tip);
}

void SMgrTooltip::ForgetEverywhere(IToolTip* tip) {
    for (SMgrTooltip* m : LiveManagers()) {
        // The whole map is searched because one tooltip may be registered under several keys.
        for (auto it = m->tips_.begin(); it != m->tips_.end();)
            it = it->second == tip ? m->tips_.erase(it) : std::next(it);
        if (m->default_ == tip) m->default_ = nullptr;
    }
}

BOOL SMgrTooltip::PreTranslateMessage(MSG* msg) {
    // The loop runs over a copy because a tooltip may change tips_ while it handles the message.
    // The count test skips entries removed meanwhile, whose pointers may be dangling.
    for (auto& [key, tip] : std::map<std::uintptr_t, IToolTip*>(tips_))
        if (tip && tips_.count(key) && tip->PreTranslateMessage(msg)) return TRUE;
    return FALSE;
}

void SMgrTooltip::UpdateTip(const TIPID& id, const CRect& rect, const SStringW& text, int scale) {
    auto it = tips_.find(id.dwHi);
    // The default steps in only for a control without an entry. A control registered with a null
    // tooltip is found here and gets no tip at all.
    if (it == tips_.end()) it = tips_.find(0);
    if (it != tips_.end() && it->second) it->second->UpdateTip(id, rect, text, scale);
}

void SMgrTooltip::ClearTip() {
    for (auto& [key, tip] : std::map<std::uintptr_t, IToolTip*>(tips_))
        if (tip && tips_.count(key)) tip->ClearTip();
}

void SMgrTooltip::RelayEvent(const MSG* msg) {
    for (auto& [key, tip] : std::map<std::uintptr_t, IToolTip*>(tips_))
        if (tip && tips_.count(key)) tip->RelayEvent(msg);
}

void SMgrTooltip::SetCustomTooltip(SWindow* control, IToolTip* tip) {
    if (control) tips_[reinterpret_cast<std::uintptr_t>(control)] = tip;
}

IToolTip* SMgrTooltip::ExchangeTooltip(std::uintptr_t key, IToolTip* tip) {
    // operator[] adds a null entry for an unknown key, so the answer is then null. Exchanging key
    // 0 leaves default_ alone, and the destructor still destroys the original default.
    IToolTip*& slot = tips_[key];
    IToolTip* old = slot;
    slot = tip;
    return old;
}

void SMgrTooltip::RemoveTooltip(std::uintptr_t key) {
    tips_.erase(key);
}

IToolTip* SMgrTooltip::GetTooltip(std::uintptr_t key) const {
    auto it = tips_.find(key);
    return it == tips_.end() ? nullptr : it->second;
}

// ---- STooltipCmn ----

STooltipCmn::STooltipCmn(const SStringW& layout) : SDlgBaseWnd(layout) {
    ownTooltip_ = false;  // a tooltip window shows no tooltips itself
}

STooltipCmn::~STooltipCmn() {
    SMgrTooltip::ForgetEverywhere(this);
}

bool STooltipCmn::IsTipVisible() const {
    return m_hWnd && IsWindowVisible(m_hWnd);
}

BOOL STooltipCmn::PreTranslateMessage(MSG* msg) {
    if (m_hWnd) RelayEvent(msg);
    // The message is only observed; FALSE lets it go on to its normal handling.
    return FALSE;
}

void STooltipCmn::UpdateTip(const TIPID& id, const CRect& rect, const SStringW& text, int) {
    id_ = id;
    tool_ = rect;
    text_ = text;
    // A visible tip is refitted at once; a hidden one waits for the show timer.
    if (IsTipVisible()) ShowTip();
}

void STooltipCmn::ClearTip() {
    id_ = TIPID{};
    HideTip();
}

void STooltipCmn::HideTip() {
    if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
    // Without text the tip cannot come up again until the next UpdateTip. A show timer still
    // running then finds nothing to show.
    tool_ = CRect(0, 0, 0, 0);
    text_.clear();
}

void STooltipCmn::RelayEvent(const MSG* msg) {
    if (!m_hWnd || !msg) return;
    switch (msg->message) {
        case WM_MOUSEMOVE: {
            CPoint pt(GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam));
            const bool hasTool =
                !(tool_.left == 0 && tool_.top == 0 && tool_.right == 0 && tool_.bottom == 0);
            // An all-zero rectangle means no tool, and one without height has no area the mouse
            // could leave.
            if (hasTool && tool_.bottom != tool_.top && !tool_.PtInRect(pt)) {
                HideTip();
                KillTimer(m_hWnd, kPopTimer);
                return;
            }
            if (IsTipVisible() || text_.empty()) return;
            // Setting a running timer restarts it, so each move postpones the tip until the mouse
            // has rested for the whole delay.
            SetTimer(m_hWnd, kShowTimer, static_cast<UINT>(delay_));
            POINT screen{pt.x, pt.y};
            if (msg->hwnd) ClientToScreen(msg->hwnd, &screen);
            SetWindowPos(m_hWnd, nullptr, screen.x, screen.y + 24, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            HideTip();
            KillTimer(m_hWnd, kPopTimer);
            return;
        default:
            return;
    }
}

void STooltipCmn::ShowTip() {
    if (text_.empty() || !m_hWnd) return;
    // The text goes in before measuring, as the desired size depends on it.
    if (textBox_) textBox_->SetWindowText(text_);
    // Fit the window to the text now.
    CSize want = GetRoot()->GetDesiredSize(-1, -1);
    RECT wr;
    GetWindowRect(m_hWnd, &wr);
    CRect r(wr.left, wr.top, wr.left + want.cx, wr.top + want.cy);
    r = KeepOnScreen(r, ScreenRectNear(r));
    SetWindowPos(m_hWnd, HWND_TOPMOST, r.left, r.top, r.Width(), r.Height(), SWP_NOACTIVATE);
    ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    UpdateLayout();
}

bool STooltipCmn::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_TIMER:
            if (wp == kShowTimer) {
                // Windows timers repeat until killed; this makes it fire once for each rest of the
                // mouse.
                KillTimer(hwnd, kShowTimer);
                ShowTip();
                SetTimer(hwnd, kPopTimer, static_cast<UINT>(autoPop_));
            } else if (wp == kPopTimer) {
                HideTip();
                KillTimer(hwnd, kPopTimer);
            }
            result = 0;
            return true;
        case WM_INITDIALOG:
            textBox_ = FindChildByName(L"txt_tip");
            break;
        case WM_CREATE:
            // Set before the base class handles WM_CREATE, so the title is in place when the
            // tooltip factory is asked about this window.
            SetWindowTextW(hwnd, kTitle);
            break;
        case WM_CLOSE:
            // Swallowed, so a close request does not destroy the window; DestroyTooltipWindow
            // does.
            result = 0;
            return true;
        default:
            break;
    }
    return SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

void STooltipCmn::OnFinalMessage(HWND) {
    delete this;
}

CRect KeepOnScreen(CRect r, const CRect& screen) {
    // Right and bottom come first so that left and top have the last word. On a screen from 0 to
    // 1920, 1850 to 2050 moves by -130 to 1720 to 1920; 0 to 2000 moves by -80 and then back to 0.
    if (r.right > screen.right) r.OffsetRect(screen.right - r.right, 0);
    if (r.bottom > screen.bottom) r.OffsetRect(0, screen.bottom - r.bottom);
    if (r.left < screen.left) r.OffsetRect(screen.left - r.left, 0);
    if (r.top < screen.top) r.OffsetRect(0, screen.top - r.top);
    return r;
}

STooltipCmn* CreateDefaultTooltipWindow() {
    return CreateHiddenTooltipWindow<STooltipCmn>();
}

void DestroyTooltipWindow(IToolTip*& tip) {
    // A null pointer or another kind of tooltip fails the cast and is left as it is, pointer
    // included.
    if (auto* cmn = dynamic_cast<STooltipCmn*>(tip)) {
        if (HWND h = cmn->GetHwnd())
            DestroyWindow(h);  // the object deletes itself on its final message
        else
            delete cmn;
        tip = nullptr;
    }
}

IToolTip* ToolTipFactory::CreateToolTip(HWND host) {
    // Stops a recursion: a manager creates a tooltip window, which would otherwise get a manager
    // with a tooltip window of its own.
    if (GetWindowTextW(host) == STooltipCmn::kTitle) return nullptr;
    return new SMgrTooltip();
}

void ToolTipFactory::DestroyToolTip(IToolTip* tip) {
    delete dynamic_cast<SMgrTooltip*>(tip);
}

}  // namespace SOUI
