#pragma once
// Opening a web address in the user's browser. Only http and https addresses are opened, and only
// through xdg-open, which gets the address as its one argument: an address can neither name a local
// program or file nor add arguments of its own.

#include <functional>
#include <string>

#include "win/Types.h"

enum class WebAddressOpen {
    kOpened,     // the browser was asked to open it
    kRefused,    // not a web address: nothing was started
    kNoBrowser,  // xdg-open could not be started, or said that it found no browser
};
// Opens a web address. xdg-open is waited for briefly: one that fails does so at once, while one that
// found a browser may stay with it for as long as it runs. `whileWaiting`, when given, is called every
// few milliseconds of that wait (a window's caller keeps its messages flowing).
WebAddressOpen OpenWebAddress(const std::wstring& address, const std::function<void()>& whileWaiting = {});

// Opens url, or fallback when url is empty; true when the browser was asked to open it. The owner
// window is the caller's and plays no part here.
bool OpenUrlInBrowser(win::HWND owner, const std::wstring& url, const std::wstring& fallback);
// The preview's help page opens its address without an owner or fallback.
bool OpenUrlInBrowser(const std::wstring& url);
