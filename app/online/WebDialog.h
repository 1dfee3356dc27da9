// The web dialogs that show the account pages, and the web login dialog. Until the web view is built
// they show nothing: a modal run ends at once with 0, which every caller takes as "closed without a
// result".
#pragma once

#include <string>

#include "win/Types.h"

namespace SOUI {

class SDlgWke {
public:
    // The account pages.
    enum PageKind {
        kLoginPage = 1,
        kUserCenterPage = 4,
        kAboutPage = 5,
        kTitledLoginPage = 7,
        kOverseasUserCenterPage = 9,
    };
    // The page's result when the user signed out on the user-centre page.
    static constexpr int kSignedOut = -2;

    void SetPageKind(int kind) { pageKind_ = kind; }
    int GetPageKind() const { return pageKind_; }
    // Goes into the login page's address.
    void SetLoginFlag(int flag) { loginFlag_ = flag; }
    // The login address that the login page handed over for a web login.
    const std::wstring& GetLoginUrl() const { return loginUrl_; }

    // Runs the dialog over the owner until its page or its owner ends it; the result.
    int DoModal(win::HWND owner);
    // Switches an open dialog to another page.
    void OpenPage(int kind) { pageKind_ = kind; }
    // Ends the modal run with a result.
    void EndDialog(int result) { result_ = result; }

private:
    int pageKind_ = kLoginPage;
    int loginFlag_ = 0;
    int result_ = 0;
    std::wstring loginUrl_;
};

// The web login that a login page asks for: shows the login address it is given.
class SDlgQQLogin {
public:
    void SetUrl(const std::wstring& url) { url_ = url; }
    int DoModal(win::HWND owner);
    void EndDialog(int result) { result_ = result; }

private:
    std::wstring url_;
    int result_ = 0;
};

}  // namespace SOUI
