// The one rule for every address that the program, its helper programs and its plug-in host fetch:
// https to any host, or plain http to the loopback host only (for local test services). A redirect is
// a fetch of its own and keeps the rule, never goes from https to http, and never takes a request
// body to another host.
#pragma once

#include <string>
#include <string_view>

// True for "https://HOST..." and for "http://" to 127.0.0.1, [::1] or localhost (any port). The
// scheme's letter case does not matter; a user part ("name@host"), a backslash in the host part,
// blanks or control characters refuse. The narrow form reads UTF-8.
bool IsAcceptedServiceAddress(std::string_view address);
bool IsAcceptedServiceAddress(const std::wstring& address);

// True when the address names the loopback host (127.0.0.1, [::1] or localhost). Such a request never
// goes through a proxy: no proxy reaches this machine's loopback host, and a plain-http one would carry
// the request in the clear to wherever the proxy is.
bool IsLoopbackAddress(std::string_view address);

// Whether a transfer of `from` may follow a redirect to `to` (both absolute): `to` passes the rule,
// does not leave https for http, and, for a request that sends a body, keeps the scheme, the host and
// the port of `from`.
bool IsAcceptedRedirect(std::string_view from, std::string_view to, bool sendsBody);
