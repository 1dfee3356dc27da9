/*
 * Builds page addresses by joining base and path with a slash and appending an escaped query,
 * which can be taken from a JSON object.
 */
#include "app/account/PageAddress.h"

#include "json/JsonDoc.h"
#include "text/TextConvert.h"
#include "text/UrlCoding.h"

std::wstring MakePageAddress(const std::wstring& base, const std::wstring& path, const QueryPairs& query) {
    if (base.empty()) return std::wstring();
    std::wstring address = base;
    if (!path.empty()) {
        // With base "B/a", path "//b?" and the pair x=1, the path's two slashes are skipped and
        // one is added, giving "B/a/b?"; as that ends in "?", the query follows directly:
        // "B/a/b?x=1".
        const size_t start = path.find_first_not_of(L'/');
        if (address.back() != L'/') address += L'/';
        if (start != std::wstring::npos) address += path.substr(start);
    }
    std::string encoded;
    for (const auto& [name, value] : query) {
        if (!encoded.empty()) encoded += '&';
        encoded += UrlEncode(name, false) + '=' + UrlEncode(value, false);
    }
    if (encoded.empty()) return address;
    if (address.back() != L'?' && address.back() != L'&')
        address += address.find(L'?') == std::wstring::npos ? L'?' : L'&';
    return address + Utf8ToWideString(encoded);
}

bool JsonObjectToQuery(const std::wstring& json, QueryPairs& query) {
    CJsonDoc doc;
    if (!doc.Parse(WideToUtf8(json)) || !doc.Value().is_object()) return false;
    for (const auto& [name, value] : doc.Value().items()) {
        // Pairs are added to what query already holds. A number 5 becomes "5" and null becomes
        // "null".
        query.emplace_back(name, value.is_string()
                                     ? value.get<std::string>()
                                     : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return true;
}
