// The advert user-interface object that the bottom bar binds to its advert view. No advert component
// is present yet: the object exists, binds, and reports nothing of its own.
#pragma once

#include <string>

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

class CBLLAdvertiseUI {
public:
    void SetWebView(SOUI::SWkeWebkit* view) { view_ = view; }
    void SetHwnd(win::HWND window) { window_ = window; }
    void SetHost(IBLLAdvertiseUI* host) { host_ = host; }
    // Binds the page's advert clicks; true.
    bool BindAdClick(win::HWND window);
    // Hands the signed-in user's id to the adverts.
    void SetUserId(const std::wstring& userId);
    // The adverts' status for their page: sent to the window as a status record (20002) that carries
    // the status as its text; the receiver hands it to the page as an argument, never as script. A
    // status that does not fit the record whole is not sent.
    void OnAdStatus(const std::wstring& status);

private:
    SOUI::SWkeWebkit* view_ = nullptr;
    win::HWND window_ = nullptr;
    IBLLAdvertiseUI* host_ = nullptr;
};
