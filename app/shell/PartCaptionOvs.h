// The caption bar the main window uses: the caption bar with its own menu, a language sub-menu whose
// choice is stored and applied through a restart, and the first-start mark kept in the account
// component's settings once start-up has finished.
#pragma once

#include "Language.h"
#include "PartCaption.h"

class SPartCaptionOvs : public SPartCaption {
public:
    static constexpr int kLanguageMenuId = 50;

    SPartCaptionOvs(SOUI::SHostWnd* host, SOUI::SCtrlPart* part);

    void OnInit() override;
    // Language commands 51 to 59 first, then the caption's own commands.
    void OnMenuCommand(UINT notifyCode, UINT id, HWND control) override;
    // The menu with the language sub-menu: every language under its own name, in table order.
    std::unique_ptr<SOUI::SMenuEx2> LoadMenu() override;

    // The overseas user centre; a user who signed out there is signed out here too.
    void ShowUserCenter() override;
    // The login page with a title; its result.
    virtual int ShowTitledLoginPage();

    bool IsFirstStart() const { return m_bFirstStart; }

protected:
    void OnAppReady() override;

private:
    bool m_bFirstStart = false;
};

// The language row of a menu id, or null.
const LanguageEntry* FindLanguageById(int id);
