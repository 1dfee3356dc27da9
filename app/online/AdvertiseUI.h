// The advert user-interface object of the bottom bar: it connects the advert component (libadv.so,
// loaded only when the bar shows its advert page) with that page in both directions. The page's
// clicks ("adClick", a page function of the advert view) go to the component; the component's status
// texts reach the bar as status records (20002) carrying the text, which the bar hands to the page's
// adStatus as one string argument; an advert's link opens through the program's address opener.
// Without the component there are no adverts and nothing else changes.
#pragma once

#include <string>

#include "app/online/AdvertiseMgrLoader.h"
#include "win/Types.h"

namespace SOUI {
class SWkeWebkit;
}

class CBLLAdvertiseUI;

// The advert object's host: asked for the signed-in user's id before a click goes to the adverts.
class IBLLAdvertiseUI {
public:
    virtual void SupplyUserId(CBLLAdvertiseUI* advert) = 0;

protected:
    ~IBLLAdvertiseUI() = default;
};

class CBLLAdvertiseUI : public IBLLAdvertiseMgrInterface {
public:
    CBLLAdvertiseUI() = default;
    ~CBLLAdvertiseUI() override = default;

    // Loads the component from the folder (empty: the program folder) and registers with its manager;
    // false when it is missing.
    bool Load(const std::string& programFolder = {});
    bool IsLoaded() const { return manager_ != nullptr; }

    void SetWebView(SOUI::SWkeWebkit* view) { view_ = view; }
    void SetHwnd(win::HWND window) { window_ = window; }
    void SetHost(IBLLAdvertiseUI* host) { host_ = host; }
    // Offers the page of the web view the function adClick(link, id, place); true.
    bool BindAdClick(win::HWND window) override;
    // Sends the status to the bar's window as a status record (20002) carrying it as its text;
    // nothing without a window, or when the text does not fit the record whole.
    void OnAdStatus(const wchar_t* status) override;
    bool OpenAdLink(const wchar_t* link) override;
    // Hands the signed-in user's id to the adverts.
    void SetUserId(const std::wstring& userId);
    // A click of the page: the host first, then the component when the link is not empty.
    void OnAdClick(const std::wstring& link, const std::wstring& id, const std::wstring& place);

private:
    CBLLAdvertiseMgrLoader loader_;
    IBLLAdvertiseMgr* manager_ = nullptr;
    SOUI::SWkeWebkit* view_ = nullptr;
    win::HWND window_ = nullptr;
    IBLLAdvertiseUI* host_ = nullptr;
};
