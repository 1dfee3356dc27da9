/*
 * Shows and hides a QR code tip in answer to mouse messages. UpdateTip stores the control's
 * rectangle and host window, PreTranslateMessage passes messages to RelayEvent, and the first move
 * inside the rectangle calls ShowTip, which measures the window and places it. The contact text is
 * settled at WM_INITDIALOG, so a text or position key meant for the QR code has to be set before
 * that. Hiding also clears the rectangle, so the tip stays away until the next UpdateTip.
 */
#include "TooltipCustomer.h"

#include "MgrTooltip.h"
#include "app/ui/controls/SQrCode.h"
#include "settings/FileIni.h"
#include "win/Monitor.h"
#include "win/Window.h"

using namespace win;

namespace SOUI {

namespace {

// Built on first use, so it does not depend on the order of static initialisation; empty until
// SetLinkProvider is called.
STooltipCustomer::LinkProvider& Provider() {
    static STooltipCustomer::LinkProvider provider;
    return provider;
}

// The centre decides, so a control lying across two monitors belongs to the one holding its
// middle. The whole monitor counts, taskbar included.
CRect MonitorNearest(const CRect& r) {
    const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    MONITORINFO mi;
    return GetMonitorInfoW(MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST), &mi) ? CRect(mi.rcMonitor) : r;
}

}  // namespace

STooltipCustomer::STooltipCustomer(const SStringW& layout) : SDlgBaseWnd(layout) {}

STooltipCustomer::~STooltipCustomer() {
    SMgrTooltip::ForgetEverywhere(this);
}

void STooltipCustomer::SetLinkProvider(LinkProvider provider) {
    Provider() = std::move(provider);
}

STooltipCustomer::LinkProvider STooltipCustomer::SettingsLinkProvider(const std::wstring& iniFile) {
    // The path is captured by copy, so the provider may outlive the caller's string.
    return [iniFile](const SStringW& key) -> SStringW {
        CFileIni ini;
        ini.SetFile(iniFile.c_str());
        ini.SetSection(L"CustomerService");
        return ini.GetString(key, L"");
    };
}

bool STooltipCustomer::IsTipVisible() const {
    return m_hWnd && IsWindowVisible(m_hWnd);
}

// FALSE lets the message go on to its window; the tip only watches.
BOOL STooltipCustomer::PreTranslateMessage(MSG* msg) {
    if (m_hWnd) RelayEvent(msg);
    return FALSE;
}

void STooltipCustomer::UpdateTip(const TIPID& id, const CRect& rect, const SStringW&, int) {
    id_ = id;
    tool_ = rect;
    // dwHi carries the control's SWindow pointer, so the control must be alive during this call.
    // Its host window is kept because `rect` is relative to that window's client area.
    auto* control = reinterpret_cast<SWindow*>(id.dwHi);
    ISwndContainer* c = control ? control->GetContainer() : nullptr;
    host_ = c ? c->GetHostHwnd() : nullptr;
    if (IsTipVisible()) ShowTip();
}

void STooltipCustomer::ClearTip() {
    id_ = TIPID{};
    HideTip();
}

void STooltipCustomer::HideTip() {
    if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
    tool_ = CRect(0, 0, 0, 0);
}

void STooltipCustomer::RelayEvent(const MSG* msg) {
    if (!m_hWnd || !msg) return;
    switch (msg->message) {
        case WM_MOUSEMOVE: {
            const CPoint pt(GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam));
            const bool allZero = tool_.left == 0 && tool_.top == 0 && tool_.right == 0 && tool_.bottom == 0;
            // A rectangle without height contains no point, so it skips the test, which would
            // otherwise hide the tip at every move.
            if (!allZero && tool_.bottom != tool_.top && !tool_.PtInRect(pt)) {
                HideTip();
                return;
            }
            if (IsTipVisible() || allZero || !host_) return;
            ShowTip();
            return;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MOUSELEAVE:
            HideTip();
            return;
        default:
            return;
    }
}

// A tip of 80x100 over a tool at (100,200,140,220) gets left 120-40=80 and top 200-4-100=96. With
// the tool at top 50 and bottom 70 on a monitor starting at 0, top would be -54, so it moves below
// to 74. The sides are left to KeepOnScreen.
CRect STooltipCustomer::ComputePosition(const CRect& tool, CSize tip, const CRect& mon) {
    const int centre = (tool.left + tool.right) / 2;
    CRect r(centre - tip.cx / 2, tool.top - 4 - tip.cy, 0, 0);
    r.right = r.left + tip.cx;
    r.bottom = r.top + tip.cy;
    if (r.top < mon.top) {
        // No room above: below the control.
        r.top = tool.bottom + 4;
        r.bottom = r.top + tip.cy;
    }
    return KeepOnScreen(r, mon);
}

void STooltipCustomer::ShowTip() {
    if (contact_.empty() || !m_hWnd) return;
    // Requested before measuring, so that the size reflects the present content.
    GetRoot()->RequestRelayout();
    CSize want = GetRoot()->GetDesiredSize(-1, -1);
    CRect tool = tool_;
    if (host_ && IsWindow(host_)) {
        POINT o{0, 0};
        ClientToScreen(host_, &o);
        tool.OffsetRect(o.x, o.y);
    }
    CRect r = ComputePosition(tool, want, MonitorNearest(tool));
    // SWP_NOACTIVATE leaves the keyboard focus in the window the user is working in.
    SetWindowPos(m_hWnd, HWND_TOPMOST, r.left, r.top, r.Width(), r.Height(), SWP_NOACTIVATE | SWP_SHOWWINDOW);
    UpdateLayout();
    UpdateWindow(m_hWnd);
}

bool STooltipCustomer::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_CREATE:
            SetWindowTextW(hwnd, kTitle);
            break;
        case WM_INITDIALOG:
            // A tooltip window has no tooltip of its own.
            if (IToolTip* own = GetToolTip()) {
                // The filter is removed before the tooltip is destroyed, so that the message loop
                // keeps no pointer to a dead object.
                GetMsgLoop()->RemoveMessageFilter(own);
                if (IToolTipFactory* f = SApplication::getSingleton().GetToolTipFactory())
                    f->DestroyToolTip(own);
                SetToolTip(nullptr);
            }
            // A text set beforehand wins; the provider is asked only when there is none.
            if (contact_.empty() && !positionKey_.empty() && Provider()) {
                SStringW link = Provider()(positionKey_);
                if (!link.empty()) contact_ = link;
            }
            if (!contact_.empty())
                if (auto* qr = FindChildByName(L"img_qrcode"); qr && qr->IsClass(SQrCode::GetClassName())) {
                    auto* code = static_cast<SQrCode*>(qr);
                    if (code->GetText() != contact_) code->SetText(contact_);
                }
            break;
        // Consumed because default handling would destroy the window, and with it this object
        // through OnFinalMessage.
        case WM_CLOSE:
            result = 0;
            return true;
        default:
            break;
    }
    return SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

// The object owns itself, so it must come from `new` and must not be touched once its window is
// gone.
void STooltipCustomer::OnFinalMessage(HWND) {
    delete this;
}

STooltipCustomer* CreateCustomerTooltipWindow() {
    return CreateHiddenTooltipWindow<STooltipCustomer>();
}

}  // namespace SOUI
