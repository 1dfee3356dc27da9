// The addresses of the online services, as account-component settings. Each is empty by default, and
// an empty address turns its service off: nothing leaves the machine until one is configured. An
// address is taken only as https, or as plain http to the loopback host (for local test services);
// anything else reads as empty, so a mistyped or planted address switches the service off rather than
// sending user data in the clear.
#pragma once

#include <string>

#include "app/account/AccountComponent.h"

// Settings keys of the service addresses.
namespace service_key {
inline constexpr const wchar_t* kWeb = L"web_base";      // account pages
inline constexpr const wchar_t* kCrash = L"crash_base";  // crash reports, posted to "DoLoadLog.php" below it
inline constexpr const wchar_t* kUsage = L"usage_url";   // usage events, each posted to this address
inline constexpr const wchar_t* kUpdate = L"update_base";   // the update manifest
inline constexpr const wchar_t* kPlugins = L"plugin_base";  // the plug-in host's service
}  // namespace service_key

// True for "https://HOST..." and for "http://" to 127.0.0.1, [::1] or localhost (any port). The
// scheme's letter case does not matter; a user part ("name@host"), blanks or control characters refuse.
bool IsAcceptedServiceAddress(const std::wstring& address);

// The address under `key` when it is set and accepted; empty (the service is off) otherwise.
std::wstring GetServiceAddress(const AccountSettingsService& settings, const wchar_t* key);
