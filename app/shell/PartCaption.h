// The code behind the main window's caption bar ("part_caption"): the title, the menu button and its
// menu (software guide, product page, community, update check, about), the caption's private
// messages, the in-process web-page script record, the answer to the main window's close request, and
// the end of start-up: the account component is started, the start-up animation told, the window
// shown after the update check and, when every start-up gate is open, the main window told to become
// ready (ActivateAndRunAction).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "CaptionSignIn.h"
#include "StartupGates.h"

// The caption's private message on the main window; the web dialogs' requests (kWebSignedInMessage,
// kWebProviderLoginMessage) and the account component's notifications reach it too.
enum CaptionMessage : win::UINT {
    AppReady = 1154,  // posted when the account component started
};

// The commands of the caption's menus (their items' ids), as WM_COMMAND brings them.
enum CaptionMenuCommand : win::UINT {
    kMenuGuide = 1,        // "软件教程": the help page
    kMenuProductPage = 2,  // the product's page of the account
    kMenuFeedback = 3,     // "问题反馈": the community page
    kMenuCheckUpdate = 4,  // "检查更新": the update check
    kMenuAbout = 6,        // "关于我们": the about page
};

namespace SOUI {
class SMenuEx2;
}

class SPartCaption : public SPartCaptionSignIn {
public:
    using HWND = win::HWND;
    using UINT = win::UINT;
    using WPARAM = win::WPARAM;
    using LPARAM = win::LPARAM;
    using LRESULT = win::LRESULT;
    static constexpr const wchar_t* kUpdateGate = L"UpdateApp";
    // Starts the updater when it finds a newer version (remind 1: only when the reminder is due) or
    // when force is 1, and returns once it has ended: true when it asks the program to close.
    using UpdateLauncher =
        std::function<bool(HWND owner, const std::wstring& baseAddress, int force, int remind)>;

    SPartCaption(SOUI::SHostWnd* host, SOUI::SCtrlPart* part);
    ~SPartCaption() override;

    void OnInit() override;
    void OnMenuCommand(UINT notifyCode, UINT id, HWND control) override;
    // Acts on the caption's messages and always answers 0 without marking them handled, so that every
    // message goes on to the other receivers.
    LRESULT ProcessWindowMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    // A script record (kCopyDataWebScript) from inside the process: its text runs in the open web dialog's
    // page.
    void OnCopyData(HWND sender, LPARAM copyData) override;

    // kMayClose when the main window may close; the plug-in host hears that it is about to.
    static constexpr int kMayClose = 1;
    int OnBeforeClose();
    bool IsClosingForUpdate() const { return m_bClosingForUpdate; }
    // Posts ActivateAndRunAction to the main window when every start-up gate is open; each such call posts it
    // again.
    void CheckStartupGates();
    const StartupGates& GetStartupGates() const { return m_mapStartupGates; }

    void SetMenuResource(const SOUI::SStringW& res) { m_strMenuRes = res; }
    const SOUI::SStringW& GetMenuResource() const { return m_strMenuRes; }
    // Replaces the online services' update launcher (tests script the updater's answer); an empty
    // function brings it back.
    void SetUpdateLauncher(UpdateLauncher launcher) { m_updateLauncher = std::move(launcher); }

    // The menu the menu button opens, built as it is shown; null when its resource does not load.
    virtual std::unique_ptr<SOUI::SMenuEx2> LoadMenu();

    // Pixels between the menu button's lower edge and the menu at a scale in percent: a tenth of
    // the scale, rounded.
    static int MenuGap(int scale);

protected:
    // The click of "btn_menu": the menu below the button.
    bool OnMenuButton(SOUI::EventArgs* e);
    // The end of start-up once the account component is ready (AppReady).
    virtual void OnAppReady();
    // Starts the account component: AppReady when it is ready, else the end of start-up at once.
    void StartAccount();
    // The screen point under the menu button where its menu opens; false when the button's corner
    // cannot be placed on the screen.
    bool MenuPosition(SOUI::SWindow* button, SOUI::CPoint& at) const;
    // Opens the community page: for a signed-in user through the account service's sign-in address.
    void OpenCommunityPage(const std::wstring& address);
    bool LaunchUpdater(HWND owner, int force, int remind);
    // The web login that the open login page asked for (kWebProviderLoginMessage).
    void RunThirdPartyLogin();

    SOUI::SWindow* m_pTextTitle = nullptr;
    SOUI::SWindow* m_pBtnMenu = nullptr;
    SOUI::SStringW m_strMenuRes = L"SMENUEX:menu";
    bool m_bClosingForUpdate = false;
    StartupGates m_mapStartupGates;
    UpdateLauncher m_updateLauncher;
};
