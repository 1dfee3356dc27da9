#include "process/OpenUrl.h"

#include <cwctype>

#include "process/ChildProcess.h"

namespace {

bool IsWebAddress(const std::wstring& address) {
    std::wstring scheme;
    for (wchar_t c : address.substr(0, address.find(L':')))
        scheme += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (address.find(L':') == std::wstring::npos || (scheme != L"http" && scheme != L"https")) return false;
    if (address.compare(scheme.size(), 3, L"://") != 0) return false;
    // A control character has no place in an address and could pass for something else on the way.
    for (wchar_t c : address)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

bool OpenUrlInBrowser(win::HWND, const std::wstring& url, const std::wstring& fallback) {
    return OpenUrlInBrowser(url.empty() ? fallback : url);
}

bool OpenUrlInBrowser(const std::wstring& address) {
    if (!IsWebAddress(address)) return false;
    CChildProcess opener;
    if (opener.Launch(L"xdg-open", {address}) != CChildProcess::kStarted) return false;
    opener.CloseProcess();  // the browser may run long after xdg-open; nobody waits for it
    return true;
}
