// The caption bar's account area: whether a user is signed in to the product's online account, and the
// user's way into the account pages. The area is the head image "img_head" and the sign button
// "btn_sign"; the account itself lives in the account component, which every decision here asks at that
// moment: the caption keeps no sign-in state of its own. The caption bar derives from this class; it
// finds the two controls, wires the button's click and hover, and hands the component's notifications
// to HandleAccountNotify. All on the UI thread.
#pragma once

#include <string>

#include "app/ui/dialogs/CtrlPart.h"

namespace SOUI {
class SDlgTipChina;
class SDlgWke;
class SDlgQQLogin;
}  // namespace SOUI

// Sent (not posted) to the main window with 0, 0 after every sign-in state change, for any window or
// plug-in that watches the main window.
inline constexpr win::UINT kAccountChangedMessage = 1144;

class SPartCaptionSignIn : public SOUI::ISCtrlPartHandler {
public:
    using ISCtrlPartHandler::ISCtrlPartHandler;

    // Runs the login page modally with a login flag (it goes into the page's address); the page's
    // result. m_pWebDlg holds the dialog while it runs.
    virtual int ShowLoginPage(int loginFlag);
    // Runs the user centre; a user who signed out there is signed out here too.
    virtual void ShowUserCenter();
    // Gives the account area the look of the component's present state.
    virtual void UpdateUserInfo();
    // The sign button's click (true) and hover (false, no visible effect).
    virtual bool OnSignButton(SOUI::EventArgs* e);
    virtual bool OnSignButtonHover(SOUI::EventArgs* e);

    // Signs the user out and has the main window handle the change before returning.
    void SignOut();
    // wParam 1: a user signed in; lParam: an account error code, 0 for none.
    void OnLoginStateChanged(win::WPARAM wp, win::LPARAM lp);
    // Explains an account error code in a tip offering to log in again, then signs the user out; true
    // when the user chose to log in again. Code 1 (no error), or a tip already open: false, nothing else.
    bool ShowAccountError(int code);
    // The account component's notifications (LoginStateChanged, OpenLoginPage, AccountError): true
    // when `msg` was one of them.
    bool HandleAccountNotify(win::UINT msg, win::WPARAM wp, win::LPARAM lp);

    // The message of an account error code; the table of messages is translated when first needed.
    static std::wstring AccountErrorText(int code);
    // The account-error tip open now, else null.
    static SOUI::SDlgTipChina* OpenAccountErrorTip();

protected:
    win::HWND MainWindow() const;

    SOUI::SWindow* m_pImgHead = nullptr;
    SOUI::SWindow* m_pBtnSign = nullptr;
    SOUI::SDlgWke* m_pWebDlg = nullptr;        // the login page while ShowLoginPage runs
    SOUI::SDlgQQLogin* m_pLoginDlg = nullptr;  // the web login while it runs
};
