// The code behind the main window's bottom bar ("part_bottom"): the official web site, customer
// support, sharing the program and the upgrade, the program's version, and in the full bar an advert
// page. SPartBottomOvs is the bar the main window uses: text buttons skinned by the brand theme, no
// share button, no advert page.
#pragma once

#include <string>

#include "app/online/AdvertiseUI.h"
#include "app/ui/dialogs/CtrlPart.h"

namespace SOUI {
class STooltipCustomer;
class SWkeWebkit;
}  // namespace SOUI

// Whether an online version text names a newer version than the program's own ("959"), compared as the
// updater compares versions (UpdateVersion.h). An empty text, or one that is no version, names none.
bool IsNewerOnlineVersion(const std::wstring& online, const std::wstring& own);

class SPartBottom : public SOUI::ISCtrlPartHandler, public IBLLAdvertiseUI {
public:
    using HWND = win::HWND;
    using LPARAM = win::LPARAM;

    SPartBottom(SOUI::SHostWnd* host, SOUI::SCtrlPart* part);
    ~SPartBottom() override;

    void OnInit() override;
    // An advert status record (20002) from inside the process: the advert page's adStatus gets the
    // status as its one argument.
    void OnCopyData(HWND sender, LPARAM copyData) override;
    // Before an advert click goes on: the adverts learn the signed-in user.
    void SupplyUserId(CBLLAdvertiseUI* advert) override;

    // Each non-empty name replaces its stored one; after initialisation the skins apply at once.
    void SetButtonSkins(const SOUI::SStringW& web, const SOUI::SStringW& customer,
                        const SOUI::SStringW& update);
    // Whether initialisation decides on showing "btn_update" (else it is hidden); before OnInit only.
    void SetUpdateButtonCheck(bool check) { m_bUpdateButtonCheck = check; }

protected:
    virtual bool OnBtnCustomer(SOUI::EventArgs* e);
    bool OnBtnUpdate(SOUI::EventArgs* e);
    bool OnBtnShare(SOUI::EventArgs* e);
    bool OnBtnWeb(SOUI::EventArgs* e);
    HWND HostHwnd() const;

    SOUI::SWindow* m_pBtnWeb = nullptr;
    SOUI::SWindow* m_pBtnCustomer = nullptr;
    SOUI::SWindow* m_pBtnShare = nullptr;
    SOUI::SWindow* m_pBtnUpdate = nullptr;
    SOUI::SWindow* m_pTxtVersion = nullptr;
    SOUI::SStringW m_strSkinWeb, m_strSkinCustomer, m_strSkinUpdate;
    bool m_bInitDone = false;
    SOUI::STooltipCustomer* m_pTooltipCustomer = nullptr;
    bool m_bAdvertArea = true;
    SOUI::SWkeWebkit* m_pAdView = nullptr;
    CBLLAdvertiseUI m_advertUI;
    bool m_bUpdateButtonCheck = true;

private:
    void InitAdvert();
    // The advert page's loads: shown once one has finished, hidden when one failed.
    bool OnAdViewNotify(SOUI::EventArgs* e);
    void ApplySkins();
};

class SPartBottomOvs : public SPartBottom {
public:
    // Throws the text of the missing theme when no brand theme is set.
    SPartBottomOvs(SOUI::SHostWnd* host, SOUI::SCtrlPart* part);

protected:
    bool OnBtnCustomer(SOUI::EventArgs* e) override;
};
