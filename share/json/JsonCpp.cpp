/*
 * Reads flat JSON objects into string maps and collects wide-string entries into one JSON text,
 * both through jsoncpp. ParseFlatObject makes a reader of its own and sends each member through
 * ValueToString. On the writing side the Set and Append methods fill five stores, each with its
 * own mutex, and ToJsonText builds a single root from them, which WriteValue turns into UTF-8.
 * EnableLocking has to be called before other threads use the collector, because Lock reads a
 * plain flag.
 */
#include "JsonCpp.h"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "text/TextConvert.h"

// builder_ is declared before reader_, so it is already constructed when this initialiser uses it.
CJsonCppReader::CJsonCppReader() : reader_(builder_.newCharReader()) {}

CJsonCppReader::~CJsonCppReader() = default;

bool CJsonCppReader::ReleaseReader() {
    reader_.reset();
    return true;
}

void CJsonCppReader::RequireMember(const Json::Value& value, std::string key) {
    // The kind is checked first, because isMember on a value that is neither an object nor null
    // raises jsoncpp's own error.
    if (!value.isObject()) throw std::runtime_error("Error:json 不是对象");
    if (!value.isMember(key)) throw std::runtime_error("Error:json对象key不存在\r\n" + key);
}

bool CJsonCppReader::ValueToString(const Json::Value& value, std::string& out) {
    char buf[64];
    switch (value.type()) {
        case Json::nullValue:
            out = "null";
            return true;
        case Json::intValue:
            // Written as signed 64-bit, so negative numbers read back as they were.
            std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(value.asInt64()));
            out = buf;
            return true;
        case Json::uintValue:
            std::snprintf(buf, sizeof buf, "%" PRIu64, static_cast<uint64_t>(value.asUInt64()));
            out = buf;
            return true;
        case Json::realValue: {
            // This call only measures, since "%f" of a real such as 1e300 takes more than 300
            // characters and would not fit buf. 1.5 gives n = 8 for "1.500000"; the text gets one
            // more place for the NUL, which the resize takes off again.
            const int n = std::snprintf(nullptr, 0, "%f", value.asDouble());
            std::string text(static_cast<size_t>(n) + 1, '\0');
            std::snprintf(text.data(), text.size(), "%f", value.asDouble());
            text.resize(static_cast<size_t>(n));
            out = std::move(text);
            return true;
        }
        case Json::stringValue:
            out = value.asString();
            return true;
        case Json::booleanValue:
            out.assign(1, value.asBool() ? '1' : '0');
            return true;
        case Json::arrayValue:
            out = "jcr_value_array";
            return false;
        case Json::objectValue:
            out = "jcr_value_object";
            return false;
    }
    out = "jcr_value_unknown";
    return false;
}

bool CJsonCppReader::ParseFlatObject(const std::string& text, std::map<std::string, std::string>& map) {
    CJsonCppReader reader;
    Json::Value root;
    std::string errors;
    if (!reader.GetReader()->parse(text.data(), text.data() + text.size(), &root, &errors)) return false;
    // A null root passes and has no member names, so the loop does nothing and the map stays as it
    // was.
    if (!root.isObject() && !root.isNull()) return false;
    for (const std::string& name : root.getMemberNames()) {
        std::string value;
        if (!ValueToString(root[name], value)) return false;
        // Stored as the loop goes: when a later member is an array or an object, those before it
        // are already in the map.
        map[name] = std::move(value);
    }
    return true;
}

void CJsonCppData::SetString(const std::wstring& key, const std::wstring& text) {
    auto lock = strings_.Lock();
    strings_.items[key] = text;
}

void CJsonCppData::AppendString(const std::wstring& key, const std::wstring& text) {
    auto lock = stringArrays_.Lock();
    stringArrays_.items[key].push_back(text);
}

void CJsonCppData::AppendObject(const std::wstring& key, const TextMap& map) {
    auto lock = objectArrays_.Lock();
    objectArrays_.items[key].push_back(map);
}

void CJsonCppData::SetObject(const std::wstring& key, const TextMap& map) {
    auto lock = objects_.Lock();
    objects_.items[key] = map;
}

void CJsonCppData::AppendRootObject(const TextMap& map) {
    auto lock = rootArray_.Lock();
    rootArray_.items.push_back(map);
}

bool CJsonCppData::HasKey(const std::wstring& key) const {
    auto lock = stringArrays_.Lock();
    return stringArrays_.items.count(key) != 0;
}

bool CJsonCppData::HasObjectKey(const std::wstring& key) const {
    auto lock = objectArrays_.Lock();
    return objectArrays_.items.count(key) != 0;
}

void CJsonCppData::EnableLocking() {
    strings_.locking = objectArrays_.locking = stringArrays_.locking = rootArray_.locking = objects_.locking =
        true;
}

namespace {

Json::Value ObjectOf(const std::map<std::wstring, std::wstring>& map) {
    Json::Value object(Json::objectValue);
    for (const auto& [key, text] : map) object[WideToUtf8(key)] = WideToUtf8(text);
    return object;
}

}  // namespace

std::wstring CJsonCppData::ToJsonText() const {
    // All five locks are held until the text is built, so it shows a single moment. The other
    // methods that lock take one store at a time, so they cannot deadlock with this order.
    auto l1 = strings_.Lock();
    auto l2 = objectArrays_.Lock();
    auto l3 = stringArrays_.Lock();
    auto l4 = rootArray_.Lock();
    auto l5 = objects_.Lock();
    const bool keyed = !strings_.items.empty() || !objectArrays_.items.empty() ||
                       !stringArrays_.items.empty() || !objects_.items.empty();
    const bool rooted = !rootArray_.items.empty();
    if (!keyed && !rooted) return std::wstring();
    if (keyed && rooted) return std::wstring();

    // Starts as null; the first keyed assignment makes it an object, the first append an array.
    Json::Value root;
    // A key present in several stores keeps the value written last: an object array replaces a
    // string of the same name.
    for (const auto& [key, text] : strings_.items) root[WideToUtf8(key)] = WideToUtf8(text);
    for (const auto& [key, list] : objectArrays_.items) {
        // Empty maps are left out, but the key is still written, with [] when nothing else is in
        // the list.
        Json::Value array(Json::arrayValue);
        for (const auto& map : list)
            if (!map.empty()) array.append(ObjectOf(map));
        root[WideToUtf8(key)] = array;
    }
    for (const auto& [key, list] : stringArrays_.items) {
        Json::Value array(Json::arrayValue);
        for (const auto& text : list) array.append(WideToUtf8(text));
        root[WideToUtf8(key)] = array;
    }
    for (const auto& map : rootArray_.items)
        if (!map.empty()) root.append(ObjectOf(map));
    for (const auto& [key, map] : objects_.items)
        if (!map.empty()) root[WideToUtf8(key)] = ObjectOf(map);
    return Utf8ToWideString(WriteValue(root, false));
}

std::string CJsonCppData::WriteValue(const Json::Value& value, bool indented) {
    Json::StreamWriterBuilder builder;
    builder["emitUTF8"] = true;
    // An empty indentation drops the line breaks too, which gives the one-line form.
    if (!indented) builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::wstring CJsonCppData::WriteValueW(const Json::Value& value, bool indented) {
    return Utf8ToWideString(WriteValue(value, indented));
}
