#include "app/account/ServiceAddress.h"

#include <algorithm>
#include <cwctype>

namespace {

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

// The host of an authority "host[:port]" or "[v6]:port", lower-cased; empty when malformed.
std::wstring HostOf(const std::wstring& authority) {
    std::wstring host;
    if (!authority.empty() && authority[0] == L'[') {
        const size_t close = authority.find(L']');
        if (close == std::wstring::npos) return {};
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size() && authority[close + 1] != L':') return {};
    } else {
        host = authority.substr(0, authority.find(L':'));
    }
    std::transform(host.begin(), host.end(), host.begin(), [](wchar_t c) { return std::towlower(c); });
    return host;
}

}  // namespace

bool IsAcceptedServiceAddress(const std::wstring& address) {
    if (std::any_of(address.begin(), address.end(), [](wchar_t c) { return c <= L' ' || c == 0x7f; }))
        return false;
    const bool secure = StartsWithNoCase(address, L"https://");
    if (!secure && !StartsWithNoCase(address, L"http://")) return false;
    const size_t start = address.find(L"://") + 3;
    const std::wstring authority = address.substr(start, address.find_first_of(L"/?#", start) - start);
    if (authority.find(L'@') != std::wstring::npos || authority.find(L'\\') != std::wstring::npos)
        return false;
    const std::wstring host = HostOf(authority);
    if (host.empty()) return false;
    return secure || host == L"127.0.0.1" || host == L"[::1]" || host == L"localhost";
}

std::wstring GetServiceAddress(const AccountSettingsService& settings, const wchar_t* key) {
    std::wstring address = settings.GetValue(key).value_or(L"");
    return IsAcceptedServiceAddress(address) ? address : std::wstring();
}
