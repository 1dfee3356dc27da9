#include "DlgOvRkInviteComment.h"

#include "app/ui/controls/SStarsRating.h"
#include "window/ControlHelpers.h"
#include "window/WindowHelpers.h"

namespace SOUI {

using namespace win;

SDlgOvRkInviteComment* SDlgOvRkInviteComment::instance_ = nullptr;
bool SDlgOvRkInviteComment::closedForGood_ = false;

SDlgOvRkInviteComment* SDlgOvRkInviteComment::GetInstance() {
    if (closedForGood_) {
        instance_ = nullptr;
        return nullptr;
    }
    if (!instance_) instance_ = new SDlgOvRkInviteComment();
    return instance_;
}

SDlgOvRkInviteComment::SDlgOvRkInviteComment() : SHostWnd(L"LAYOUTGLOBAL:XML_DLG_OVRK_INVITE_COMMENT") {
    // The start-up registers the star row already; that registration stays.
    SApplication::getSingleton().RegisterWindowClass<SStarsRating>(false);
}

SDlgOvRkInviteComment::~SDlgOvRkInviteComment() {
    if (instance_ == this) instance_ = nullptr;
}

void SDlgOvRkInviteComment::SetTexts(const SStringW& first, const SStringW& second) {
    if (&first != &first_) first_ = first;
    if (&second != &second_) second_ = second;
}

int SDlgOvRkInviteComment::AttachTo(HWND owner) {
    if (!owner) return bridge_.Unhook();
    auto before = [this](HWND ownerWnd, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_CLOSE || msg == WM_QUIT) {
            // The owner is going: this window closes too. Its WM_QUIT is the owner's loop's business and
            // is never passed on to our queue, where it would end the program's loop.
            if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
        } else if (msg == WM_WINDOWPOSCHANGED) {
            PlaceBy(ownerWnd);
        }
        return 1;
    };
    auto after = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; };
    return bridge_.Hook(owner, before, after);
}

void SDlgOvRkInviteComment::PlaceBy(HWND owner) {
    if (!owner || !IsWindow(owner) || !m_hWnd || !IsWindow(m_hWnd)) return;
    RECT o, me;
    GetWindowRect(owner, &o);
    GetWindowRect(m_hWnd, &me);
    const int w = me.Width(), h = me.Height();
    MoveWindow(m_hWnd, o.right - w - Px(kRightGap), o.bottom - h - Px(kBottomGap), w, h, TRUE);
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

bool SDlgOvRkInviteComment::CloseForGood() {
    closedForGood_ = true;
    bridge_.Unhook();
    if (!m_hWnd) {
        // No window to take the object with it.
        delete this;
        return true;
    }
    return DestroyWindow(m_hWnd);
}

void SDlgOvRkInviteComment::OnInitDialog() {
    SetTitle(second_);
    tipText_ = FindChildByName(L"txt_tip1");
    if (tipText_) {
        const int width = CalcWindowTextSize(tipText_, second_).cx;
        // A long name widens the window to the left; its right edge stays.
        if (width > Px(kNameWidth)) {
            RECT r;
            GetWindowRect(m_hWnd, &r);
            const int grow = width - Px(kNameWidth + 1);
            MoveWindow(m_hWnd, r.left - grow, r.top, r.Width() + grow, r.Height(), TRUE);
        }
        tipText_->SetWindowText(second_);
        tipText_->RequestRelayout();
    }
    BringWindowToFront(m_hWnd);
    SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

bool SDlgOvRkInviteComment::OnEvent(EventArgs* e) {
    if (e->id != EVT_CMD) return false;
    if (e->idFrom == IDOK) return true;  // the stars: nothing beyond their own display
    if (e->idFrom == IDCLOSE) {
        // The button's click is still running inside this window: the window goes once it returns.
        closedForGood_ = true;
        bridge_.Unhook();
        PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
        return true;
    }
    return false;
}

bool SDlgOvRkInviteComment::ProcessWindowMessage(HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_INITDIALOG:
            OnInitDialog();
            // Rescaled about its centre when its screen's scale differs, whatever the toolkit's unit.
            return dpi_.ProcessDpiMessage(msg, wp, lp, result);
        case WM_DESTROY:
            bridge_.Unhook();
            return false;
        default:
            return dpi_.ProcessDpiMessage(msg, wp, lp, result);
    }
}

void SDlgOvRkInviteComment::OnFinalMessage(HWND) {
    // The window went (close button, owner closed, or destroyed otherwise): the object goes with it and
    // is never handed out again.
    delete this;
}

}  // namespace SOUI
