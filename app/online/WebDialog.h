// The web dialogs: SDlgWke shows one account page (sign-in, user centre, about, registration,
// feedback) of the web base in a web view, with a loading box until the page has loaded and an error
// box when it cannot; the page talks back through page functions that post actions to the dialog or
// messages to the main window. SDlgQQLogin shows an outside provider's https sign-in page, without page
// functions. With no web base configured (the default) a page has no address: the dialog shows its
// error box at once and nothing is loaded.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/dialogs/DlgBase.h"

namespace SOUI {

class SWkeWebkit;

// Posted to the dialog by the page functions: wParam the action code.
constexpr UINT kWebPageActionMessage = 1157;
// Posted to the main window: the user signed in from the user centre (wParam the page kind), and the
// sign-in page asks for the provider sign-in dialog (wParam the SDlgWke).
constexpr UINT kWebSignedInMessage = 1166;
constexpr UINT kWebProviderLoginMessage = 1168;

// The pairs a page's parameters end with for the program's language ("from_where", "show_lang"); the
// shell sets it at start-up, nothing is added before.
using WebPageRegionParams = std::function<void(std::vector<std::pair<std::wstring, std::wstring>>&)>;
void SetWebPageRegionParams(WebPageRegionParams add);

// Parameter objects of the page addresses, as compact JSON text with their members in order.
std::string LoginPageParameters(int loginMethod);
std::string UserCenterPageParameters();
std::string AboutPageParameters();
std::string RegistrationPageParameters();
// The addresses the account component makes of the web base, the page path and the parameters;
// empty when no web base is configured.
SStringW BuildLoginPageUrl(int loginMethod, const SStringW& base);
SStringW BuildUserCenterPageUrl(const SStringW& base);
SStringW BuildAboutPageUrl(const SStringW& base);

// What both web dialogs share: their window messages (initialisation, the page's load report, close,
// a DPI change that sizes the dialog again by its load state) and the error box's buttons.
class SWebPageDialog : public SDlgBase {
public:
    using SDlgBase::SDlgBase;
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    bool OnEvent(EventArgs* e) override;
    virtual void OnPageLoaded(int state) = 0;
    virtual void OpenCustomerService() = 0;

protected:
    virtual void OnInitDialog() = 0;
    // The error box's refresh.
    virtual void Refresh() = 0;
    virtual int CloseResult() const = 0;
    int Px(int units) const { return (units * GetScale() + 50) / 100; }
    HWND ParentWindow() const;
    // The root's padding (its shadow), which the frame holds around what the root lays out.
    CRect RootMargins() const;
    // The window's size for the error box `error`: 160 x 160, or larger to hold the box's texts.
    CSize ErrorWindowSize(SWindow* error) const;

    bool initialised_ = false;
    int loadState_ = -9999;
};

class SDlgWke : public SWebPageDialog {
public:
    enum PageKind {
        kLoginPage = 1,
        kUserCenterPage = 4,
        kAboutPage = 5,
        kTitledLoginPage = 7,
        kRegistrationPage = 8,
        kOverseasUserCenterPage = 9,
        kFeedbackPage = 10,
    };
    // The page's result when the user signed out on the user-centre page.
    static constexpr int kSignedOut = -2;
    // The dialog's result when it is closed.
    static constexpr int kClosed = 2;
    // The page actions the dialog acts on itself; any other ends it with its code (OnPageAction).
    static constexpr int kActionClose = -1;         // ends it with kDlgClose
    static constexpr int kActionOk = -3;            // ends it with kDlgOk
    static constexpr int kActionFeedback = -7;      // opens the feedback page over it
    static constexpr int kActionRegistration = 12;  // switches to the registration page
    static constexpr int kActionTitledLogin = 14;   // switches to the sign-in page with a title
    // The codes with which the page functions open their text as a link instead of posting an action.
    static constexpr int kLoginOpenLink = 11;  // of the sign-in pages
    static constexpr int kPageOpenLink = 2;    // of the user-centre and about pages

    SDlgWke();

    void SetPageKind(int kind) { pageKind_ = kind; }
    int GetPageKind() const { return pageKind_; }
    // 1 wechat, 2 phone, 3 email, 4 qq; other values name none.
    void SetLoginMethod(int method) { loginMethod_ = method; }
    void SetUrl(const SStringW& url) { url_ = url; }
    const SStringW& GetUrl() const { return url_; }
    // The provider sign-in address that the sign-in page handed over.
    const SStringW& GetProviderLoginUrl() const { return providerLoginUrl_; }
    void SetProductAndSite(const SStringW& product, const SStringW& webBase);
    bool IsPageLoaded() const { return loadState_ == 0; }
    SWkeWebkit* GetWebView() const { return webView_; }

    // Binds the page functions, builds the page's address and loads it.
    void OpenPage(int kind);
    // The error box's refresh.
    void Reload();
    void OpenCustomerService() override;
    void OnPageAction(int code);
    void OnPageLoaded(int state) override;

    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    // The registration page's path (process-wide), which a sign-in page may replace.
    static SStringW& RegistrationPath();

private:
    void OnInitDialog() override;
    void Refresh() override { Reload(); }
    int CloseResult() const override { return kClosed; }
    void BindPageFunctions();
    void ShowLoading(bool show);
    void ShowError(bool show);
    void HideCaption();
    void SetCorner(int corner);
    void ResizeKeepingTopLeft(int width, int height);
    void PostAction(int code);

    SWindow* error_ = nullptr;
    SWindow* root_ = nullptr;
    SWindow* caption_ = nullptr;
    SWindow* loading_ = nullptr;
    SWkeWebkit* webView_ = nullptr;
    SWindow* title_ = nullptr;
    SStringW url_;
    SStringW providerLoginUrl_;
    int pageKind_ = kLoginPage;
    bool loadingShown_ = false;
    SStringW product_ = L"Delvora Data Recovery";
    SStringW webBase_;
    int loginMethod_ = 0;
};

class SDlgQQLogin : public SWebPageDialog {
public:
    SDlgQQLogin();
    void SetUrl(const SStringW& url) { url_ = url; }
    int GetLoadState() const { return loadState_; }
    void OnPageLoaded(int state) override;
    void OpenCustomerService() override;

private:
    void OnInitDialog() override;
    void Refresh() override;
    void Load();
    int CloseResult() const override { return kDlgClose; }
    void ShowLoading(bool show);
    void ShowError();

    SWindow* main_ = nullptr;
    SWindow* loading_ = nullptr;
    SWindow* error_ = nullptr;
    SWkeWebkit* webView_ = nullptr;
    SStringW url_;
    bool loadingShown_ = false;
    bool loadedOnce_ = false;
};

}  // namespace SOUI
