#include "process/OpenUrl.h"

#include <chrono>
#include <cwctype>

#include "process/ChildProcess.h"

namespace {

// How long xdg-open is given to say that it found no browser (it tells at once when there is none).
constexpr std::chrono::milliseconds kOpenerFailsWithin{2000};
constexpr std::chrono::milliseconds kWaitStep{20};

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
    return OpenWebAddress(address) == WebAddressOpen::kOpened;
}

WebAddressOpen OpenWebAddress(const std::wstring& address, const std::function<void()>& whileWaiting) {
    if (!IsWebAddress(address)) return WebAddressOpen::kRefused;
    CChildProcess opener;
    if (opener.Launch(L"xdg-open", {address}) != CChildProcess::kStarted) return WebAddressOpen::kNoBrowser;
    const auto deadline = std::chrono::steady_clock::now() + kOpenerFailsWithin;
    for (uint32_t code = 0;;) {
        if (opener.WaitFor(kWaitStep, &code))
            return code == 0 ? WebAddressOpen::kOpened : WebAddressOpen::kNoBrowser;
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (whileWaiting) whileWaiting();
    }
    opener.CloseProcess();  // the browser may run long after xdg-open; nobody waits for it
    return WebAddressOpen::kOpened;
}
