/*
 * Turns the four maps into one JSON value and writes it as text. ToJsonValue calls itself for
 * nested documents and list items, and both text forms go through ToString, so an override of that
 * changes ToWString too.
 */
#include "app/online/JsonCppDocument.h"

#include <json/json.h>

#include "text/TextConvert.h"

void CjJsonCpp::MergeStrings(const std::map<std::wstring, std::wstring>& strings) {
    for (const auto& [key, value] : strings) strings_[key] = value;
}

void CjJsonCpp::ToJsonValue(Json::Value& out) const {
    // Drops whatever the caller's value held; it stays null until a first member is added.
    out = Json::Value();
    for (const auto& [key, value] : strings_) out[WideToUtf8(key)] = WideToUtf8(value);
    for (const auto& [key, list] : stringLists_) {
        Json::Value& member = out[WideToUtf8(key)];
        for (const std::wstring& item : list) member.append(WideToUtf8(item));
    }
    for (const auto& [key, object] : objects_) object.ToJsonValue(out[WideToUtf8(key)]);
    for (const auto& [key, list] : objectLists_) {
        // With an empty key and no other members, two documents give [{...},{...}].
        Json::Value& member = key.empty() ? out : out[WideToUtf8(key)];
        if (!member.isNull() && !member.isArray()) continue;  // members and a root list cannot share a value
        for (const CjJsonCpp& item : list) {
            Json::Value value;
            item.ToJsonValue(value);
            member.append(std::move(value));
        }
    }
}

std::string CjJsonCpp::Write(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::string CjJsonCpp::ToString() const {
    Json::Value value;
    ToJsonValue(value);
    return Write(value);
}

std::wstring CjJsonCpp::ToWString() const {
    return Utf8ToWideString(ToString());
}
