/*
 * Decides which service addresses may be fetched and which redirects followed. Each check first
 * splits the address into scheme, host and port with ParseOrigin, and an address that does not
 * parse is refused. The rules then work on these lowered parts, not on the address text.
 */
#include "net/AddressRule.h"

#include <algorithm>

#include "text/TextConvert.h"

namespace {

// Lowers ASCII letters only, so the result does not depend on the process locale.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

// Where an address sends its request: the scheme ("http" or "https"), the host (lower-cased, "[v6]"
// with its brackets) and the port (the scheme's default when none is written).
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

// False for anything but a well-formed http or https address.
bool ParseOrigin(std::string_view address, Origin& origin) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    if (std::any_of(address.begin(), address.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
        return false;
    const size_t colon = address.find("://");
    if (colon == std::string_view::npos) return false;
    origin.scheme = LowerText(address.substr(0, colon));
    if (origin.scheme != "http" && origin.scheme != "https") return false;
    const size_t start = colon + 3;
    // The authority ends at the first "/", "?" or "#". With none of them, substr cuts the
    // oversized count at the end of the text.
    const std::string_view authority = address.substr(start, address.find_first_of("/?#", start) - start);
    if (authority.find_first_of("@\\") != std::string_view::npos) return false;
    size_t hostEnd;
    // An IPv6 host contains colons itself, so its end is the closing bracket; only a port may
    // follow.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        hostEnd = close + 1;
        if (hostEnd < authority.size() && authority[hostEnd] != ':') return false;
    } else {
        hostEnd = std::min(authority.find(':'), authority.size());
    }
    origin.host = LowerText(authority.substr(0, hostEnd));
    if (origin.host.empty()) return false;
    origin.port = hostEnd < authority.size() ? std::string(authority.substr(hostEnd + 1)) : std::string();
    if (origin.port.empty()) origin.port = origin.scheme == "https" ? "443" : "80";
    return true;
}

bool IsLoopbackOrigin(const Origin& origin) {
    // Whole-host comparison, so "localhost.example.com" is not taken for loopback.
    return origin.host == "127.0.0.1" || origin.host == "[::1]" || origin.host == "localhost";
}

bool IsAcceptedOrigin(const Origin& origin) {
    return origin.scheme == "https" || IsLoopbackOrigin(origin);
}

}  // namespace

bool IsAcceptedServiceAddress(std::string_view address) {
    Origin origin;
    return ParseOrigin(address, origin) && IsAcceptedOrigin(origin);
}

bool IsLoopbackAddress(std::string_view address) {
    Origin origin;
    return ParseOrigin(address, origin) && IsLoopbackOrigin(origin);
}

bool IsAcceptedServiceAddress(const std::wstring& address) {
    // Checked before the conversion, which would end the text at a NUL.
    if (std::any_of(address.begin(), address.end(), [](wchar_t c) { return c <= L' ' || c == 0x7f; }))
        return false;
    return IsAcceptedServiceAddress(WideToUtf8(address));
}

bool IsAcceptedRedirect(std::string_view from, std::string_view to, bool sendsBody) {
    Origin before, after;
    // A relative target has no scheme of its own and fails to parse, so the caller has to resolve
    // it first.
    if (!ParseOrigin(from, before) || !ParseOrigin(to, after) || !IsAcceptedOrigin(after)) return false;
    // Needed besides the general rule, which would let https lead to plain http on the loopback
    // host.
    if (before.scheme == "https" && after.scheme != "https") return false;
    // A request without a body may change host; one with a body needs the same scheme, host and
    // port.
    return !sendsBody || before == after;
}
