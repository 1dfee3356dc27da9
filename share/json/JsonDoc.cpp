/*
 * Wraps one nlohmann value together with a flag that tells whether it was taken as an array.
 * CheckObject and CheckArray test the flag and not the value, so a default-constructed document,
 * which holds null, passes as an object document and becomes an object at its first Set call.
 * GetMember and GetArrayItems return copies; a change to one reaches the parent only through
 * SetMember. The typed getters look the key up in the value, and Dump and DumpW write it as text.
 */
#include "JsonDoc.h"

#include <cmath>
#include <limits>

#include "text/TextConvert.h"

namespace {

// Thrown as const char*, so a handler for std::exception does not catch them.
const char* const kNotObject = "No Is ObjJson";
const char* const kNotArray = "No Is ArrayJson";

}  // namespace

CJsonDoc::CJsonDoc(const char* utf8Text) {
    // A malformed text is not reported here; the document then stays null.
    if (utf8Text) Parse(utf8Text);
}

bool CJsonDoc::Parse(const std::string& utf8Text) {
    try {
        // Parsed into a local first, so that an exception leaves both members as they were.
        nlohmann::json parsed = nlohmann::json::parse(utf8Text);
        isArray_ = parsed.is_array();
        value_ = std::move(parsed);
        return true;
    } catch (...) {
        return false;
    }
}

void CJsonDoc::CheckObject() const {
    if (isArray_) throw kNotObject;
}

void CJsonDoc::CheckArray() const {
    if (!isArray_) throw kNotArray;
}

bool CJsonDoc::HasMember(const std::string& key) const {
    CheckObject();
    // A null or scalar document passes CheckObject; is_object makes the answer false for it.
    return value_.is_object() && value_.contains(key);
}

bool CJsonDoc::HasMember(const std::wstring& key) const {
    return HasMember(WideToUtf8(key));
}

CJsonDoc CJsonDoc::GetMember(const std::string& key) const {
    CheckObject();
    if (value_.is_object()) {
        auto it = value_.find(key);
        if (it != value_.end()) return CJsonDoc(*it, it->is_array());
    }
    return CJsonDoc(nlohmann::json::object(), false);
}

CJsonDoc CJsonDoc::GetMember(const std::wstring& key) const {
    return GetMember(WideToUtf8(key));
}

std::vector<CJsonDoc> CJsonDoc::GetArrayItems() const {
    CheckArray();
    std::vector<CJsonDoc> items;
    items.reserve(value_.size());
    for (const auto& element : value_) items.push_back(CJsonDoc(element, element.is_array()));
    return items;
}

CJsonDoc& CJsonDoc::SetString(const std::string& key, const std::string& value) {
    CheckObject();
    value_[key] = value;
    return *this;
}

CJsonDoc& CJsonDoc::SetBool(const std::string& key, bool value) {
    CheckObject();
    value_[key] = value;
    return *this;
}

CJsonDoc& CJsonDoc::SetMember(const std::string& key, const CJsonDoc& value) {
    CheckObject();
    value_[key] = value.value_;
    return *this;
}

uint64_t CJsonDoc::GetUInt64(const std::string& key) const {
    CheckObject();
    if (!value_.is_object()) return 0;
    auto it = value_.find(key);
    if (it == value_.end()) return 0;
    if (it->is_number_float()) {
        const double d = std::trunc(it->get<double>());
        if (std::isnan(d) || d <= -9.3e18 || d >= 1.8e19) return 0;
        // A negative real goes through int64_t, because converting it straight to an unsigned type
        // is undefined: -2.7 is truncated to -2 and gives 2^64 - 2.
        return d < 0 ? static_cast<uint64_t>(static_cast<int64_t>(d)) : static_cast<uint64_t>(d);
    }
    // is_number_integer is true for unsigned numbers as well, hence the second test. A stored -1
    // comes back as 2^64 - 1.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        return static_cast<uint64_t>(it->get<int64_t>());
    }
    return it->get<uint64_t>();
}

int32_t CJsonDoc::GetInt(const std::string& key) const {
    CheckObject();
    if (!value_.is_object()) return 0;
    auto it = value_.find(key);
    if (it == value_.end()) return 0;
    if (it->is_number_float()) {
        const double d = std::trunc(it->get<double>());
        if (std::isnan(d)) return 0;
        // Tested before the cast, which is undefined outside the int range: 3e9 gives 2147483647,
        // while -2.9 was truncated to -2 and passes through.
        if (d <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
        if (d >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
        return static_cast<int32_t>(d);
    }
    // Keeps the low 32 bits: 4294967295 is 0xFFFFFFFF and comes back as -1.
    if (it->is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(it->get<uint64_t>()));
    if (it->is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(it->get<int64_t>()));
    return it->get<int32_t>();  // booleans give 0 or 1; other types throw type_error 302
}

std::string CJsonDoc::GetString(const std::string& key, const std::string& defaultValue) const {
    CheckObject();
    if (!value_.is_object()) return defaultValue;
    auto it = value_.find(key);
    if (it == value_.end()) return defaultValue;
    return it->get<std::string>();
}

std::wstring CJsonDoc::GetStringW(const std::string& key, const std::wstring& defaultValue) const {
    // With an empty default here, an absent member and an empty one meet the same test below.
    const std::string text = GetString(key, std::string());
    if (text.empty()) return defaultValue;
    return Utf8ToWideSkipBom(text);
}

void CJsonDoc::Dump(std::string& out) const {
    // Replacement instead of an exception for strings set from malformed UTF-8.
    out = value_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::wstring CJsonDoc::DumpW() const {
    std::string text;
    Dump(text);
    return Utf8ToWideSkipBom(text);
}

std::wstring BuildJsonObjectText(const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
    // Starting from an object makes an empty list give "{}"; a default document would give "null".
    CJsonDoc doc("{}");
    for (const auto& [key, value] : pairs) doc.SetString(WideToUtf8(key), WideToUtf8(value));
    return doc.DumpW();
}

std::wstring Utf8ToWideSkipBom(const std::string& text) {
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) return Utf8ToWideString(text.substr(3));
    return Utf8ToWideString(text);
}
