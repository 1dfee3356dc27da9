// Web-page addresses of the account pages: a base address, a page path below it and a query whose
// names and values are escaped, so that no value can end its parameter, add one or leave the query.
#pragma once

#include <string>
#include <utility>
#include <vector>

using QueryPairs = std::vector<std::pair<std::string, std::string>>;  // UTF-8 names and values

// base, then path (a "/" between them), then the pairs as "name=value" joined with "&" after a "?"
// (or after the "?" or "&" that the address ends with, or "&" when it has a query already). Empty when
// the base is empty: an unconfigured service has no pages.
std::wstring MakePageAddress(const std::wstring& base, const std::wstring& path, const QueryPairs& query);

// The members of a JSON object text as query pairs (strings as they are, other values as JSON text);
// false when the text is no JSON object.
bool JsonObjectToQuery(const std::wstring& json, QueryPairs& query);
