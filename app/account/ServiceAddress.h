// The addresses of the online services, as account-component settings. Each is empty by default, and
// an empty address turns its service off: nothing leaves the machine until one is configured. An
// address is taken only when it passes the address rule (net/AddressRule.h: https, or plain http to the
// loopback host); anything else reads as empty, so a mistyped or planted address switches the service
// off rather than sending user data in the clear.
#pragma once

#include <string>

#include "app/account/AccountComponent.h"
#include "net/AddressRule.h"

// Settings keys of the service addresses.
namespace service_key {
inline constexpr const wchar_t* kWeb = L"web_base";      // account pages
inline constexpr const wchar_t* kCrash = L"crash_base";  // crash reports, posted to "DoLoadLog.php" below it
inline constexpr const wchar_t* kUsage = L"usage_url";   // usage events, each posted to this address
inline constexpr const wchar_t* kUpdate = L"update_base";   // the update manifest
inline constexpr const wchar_t* kPlugins = L"plugin_base";  // the plug-in host's service
}  // namespace service_key

// The address under `key` when it is set and accepted; empty (the service is off) otherwise.
std::wstring GetServiceAddress(const AccountSettingsService& settings, const wchar_t* key);
