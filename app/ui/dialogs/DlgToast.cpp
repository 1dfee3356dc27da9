#include "DlgToast.h"

#include <cmath>

#include "win/Window.h"

namespace SOUI {

using namespace win;

SDlgToastBase::SDlgToastBase(const SStringW& layoutId) : SDlgBaseWnd(layoutId) {}

void SDlgToastBase::CreateToastWindow() {
    if (m_hWnd) return;
    // Never activated: the user keeps typing in the window under the toast.
    if (!Create(nullptr, WS_POPUP | WS_CLIPCHILDREN, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, 0, 0, 0, 0)) return;
    SendMessageW(m_hWnd, WM_INITDIALOG, 0, 0);
    ShowWindow(m_hWnd, SW_HIDE);
}

void SDlgToastBase::ShowToast() {
    // Showing needs the window and its children: a toast shown before anyone made them makes them now.
    CreateToastWindow();
    if (!m_hWnd) return;
    remaining_ = duration_;
    step_ = static_cast<float>(kTickMs);
    SetTimer(m_hWnd, kTimerId, kTickMs);
    RefreshContent();
    // A toast shown again during or after its fade starts at full opacity.
    fadeAlpha_ = 255;
    SetWindowOpacity(m_hWnd, alpha_);
    ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

void SDlgToastBase::OnTimer(UINT_PTR id) {
    if (id != kTimerId || !m_hWnd) return;
    remaining_ -= step_;
    if (remaining_ <= 0) {
        ShowWindow(m_hWnd, SW_HIDE);
        KillTimer(m_hWnd, kTimerId);
        remaining_ = duration_;
    }
    const float fadeSpan = 0.2f * duration_;
    if (fadeSpan > 0 && remaining_ <= fadeSpan) {
        // The window's image as it is, pushed with a constant alpha: nothing is repainted.
        fadeAlpha_ = static_cast<int>((1.0f - (fadeSpan - remaining_) / fadeSpan) * 255.0f);
        SetWindowOpacity(m_hWnd, fadeAlpha_);
    }
}

bool SDlgToastBase::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    // The tick is counted and then handled by the base as any timer.
    if (msg == WM_TIMER) OnTimer(wp);
    return SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

SDlgToast::SDlgToast() : SDlgToastBase(L"LAYOUTGLOBAL:dlg_toast") {}

SDlgToast& SDlgToast::EnsureCreated() {
    CreateToastWindow();
    return *this;
}

SDlgToast& SDlgToast::AddText(const SStringW& text, bool clearFirst) {
    if (clearFirst) lines_.clear();
    if (!text.empty()) lines_.push_back(text);
    return *this;
}

SDlgToast& SDlgToast::SetIconSkin(const SStringW& skin) {
    iconSkin_ = skin;
    return *this;
}

SDlgToast& SDlgToast::ShowText(const SStringW& text, const SStringW& iconSkin) {
    AddText(text, true);
    iconSkin_ = iconSkin;
    ShowToast();
    return *this;
}

SDlgToast& SDlgToast::ShowText(const SStringW& text1, const SStringW& text2, const SStringW& iconSkin) {
    AddText(text1, true);
    AddText(text2, false);
    iconSkin_ = iconSkin;
    ShowToast();
    return *this;
}

SWindow* SDlgToast::CreateLine(const SStringW& text) {
    if (!wndTip_) return nullptr;
    SWindow* w = wndTip_->CreateChildren(SStringW(L"<edit class=\"toastcls_txt\"/>"));
    if (w) w->SetWindowText(text);
    return w;
}

void SDlgToast::OnInitDialog() {
    wndTip_ = FindChildByName(L"wnd_tip");
    SWindow* img = FindChildByName(L"img_tip");
    imgTip_ = img && img->IsClass(L"img") ? img : nullptr;
    RefreshContent();
}

void SDlgToast::RefreshContent() {
    // Without the window's children there is nothing to fill (ShowToast makes them first).
    if (!wndTip_) return;
    if (imgTip_) imgTip_->SetAttribute(L"skin", iconSkin_);
    for (SWindow* w : lineWindows_) wndTip_->DestroyChild(w);
    lineWindows_.clear();
    for (const SStringW& line : lines_)
        if (SWindow* w = CreateLine(line)) lineWindows_.push_back(w);
    GetRoot()->Invalidate();
    GetRoot()->RequestRelayout();
    if (!m_hWnd) return;
    // The host is sized by its content.
    CSize want = GetRoot()->GetDesiredSize(-1, -1);
    RECT r;
    GetWindowRect(m_hWnd, &r);
    if (want.cx != r.Width() || want.cy != r.Height())
        SetWindowPos(m_hWnd, nullptr, r.left, r.top, want.cx, want.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateLayout();
    CenterWindow(CDlgModalRegistry::Instance().GetOwnerWindow());
}

bool SDlgToast::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (msg == WM_INITDIALOG) OnInitDialog();  // then the base's own initialisation
    return SDlgToastBase::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

namespace {
std::unique_ptr<SDlgToast>& ToastSlot() {
    static std::unique_ptr<SDlgToast> toast;
    return toast;
}
}  // namespace

SDlgToast& GetToastInstance() {
    if (!ToastSlot()) ToastSlot() = std::make_unique<SDlgToast>();
    return *ToastSlot();
}

void ReleaseToastInstance() {
    std::unique_ptr<SDlgToast>& toast = ToastSlot();
    if (toast && toast->GetHwnd() && win::IsWindow(toast->GetHwnd())) win::DestroyWindow(toast->GetHwnd());
    toast.reset();
}

}  // namespace SOUI
