/*
 * Drives the CJsonCppReader and CJsonCppData wrappers over JsonCpp in both directions: text parsed
 * into values and flat string maps, and keys and rows gathered in a data object that is written
 * out as compact JSON. The reading half goes through Parse or the static helpers. The writing half
 * fills one CJsonCppData step by step and compares its whole text, so earlier calls in a test
 * decide what later expectations see.
 */
#include <gtest/gtest.h>

#include "json/JsonCpp.h"

namespace {

// A failed parse is recorded with the parser's message but does not stop the test; the caller then
// goes on with whatever root holds.
Json::Value Parse(const std::string& text) {
    CJsonCppReader reader;
    Json::Value root;
    std::string errors;
    EXPECT_TRUE(reader.GetReader()->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
    return root;
}

TEST(JsonCppReader, ValueToStringByType) {
    const Json::Value v = Parse(
        R"({"null":null,"int":42,"neg":-1,"big":5000000000,"real":3.5,"str":"x","t":true,"f":false,"a":[],"o":{}})");
    struct {
        const char* key;
        const char* text;
        bool ok;
    } const cases[] = {
        {"null", "null", true},
        {"int", "42", true},
        {"neg", "-1", true},
        {"big", "5000000000", true},
        {"real", "3.500000", true},
        {"str", "x", true},
        {"t", "1", true},
        {"f", "0", true},
        {"a", "jcr_value_array", false},
        {"o", "jcr_value_object", false},
    };
    // Scalars become text and return true. Booleans come out as 1 and 0, and a real gets six
    // decimals, so 3.5 gives "3.500000". Containers return false, yet still fill the output with a
    // type name, so the return value has to be checked.
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(CJsonCppReader::ValueToString(v[c.key], out), c.ok) << c.key;
        EXPECT_EQ(out, c.text) << c.key;
    }
}

TEST(JsonCppReader, ParseFlatObject) {
    std::map<std::string, std::string> map;
    EXPECT_TRUE(CJsonCppReader::ParseFlatObject(R"({"a":1,"b":"x","c":-12})", map));
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "1"}, {"b", "x"}, {"c", "-12"}}));

    map.clear();
    EXPECT_FALSE(CJsonCppReader::ParseFlatObject(R"({"a":1,"b":[2]})", map));
    // Text that does not parse and a root that is no object both fail, just as the nested array
    // under "b" does above.
    EXPECT_FALSE(CJsonCppReader::ParseFlatObject("not json", map));
    EXPECT_FALSE(CJsonCppReader::ParseFlatObject("[1]", map));
    // What a failed call leaves in the map is not pinned down here, so it is emptied before the
    // check that null and {} add nothing.
    map.clear();
    EXPECT_TRUE(CJsonCppReader::ParseFlatObject("null", map));
    EXPECT_TRUE(CJsonCppReader::ParseFlatObject("{}", map));
    EXPECT_TRUE(map.empty());
}

TEST(JsonCppReader, RequireMemberAndRelease) {
    const Json::Value v = Parse(R"({"a":1})");
    EXPECT_NO_THROW(CJsonCppReader::RequireMember(v, "a"));
    try {
        CJsonCppReader::RequireMember(Parse("[1]"), "a");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Error:json 不是对象");
    }
    try {
        CJsonCppReader::RequireMember(v, "键");
        FAIL();
    } catch (const std::exception& e) {
        // The missing key is appended after a line break, in UTF-8.
        EXPECT_STREQ(e.what(), "Error:json对象key不存在\r\n键");
    }
    CJsonCppReader reader;
    EXPECT_TRUE(reader.Init());
    EXPECT_TRUE(reader.ReleaseReader());
    EXPECT_EQ(reader.GetReader(), nullptr);
    // Releasing twice is allowed: the second call finds no reader and still succeeds.
    EXPECT_TRUE(reader.ReleaseReader());
}

TEST(JsonCppData, ToJsonText) {
    CJsonCppData data;
    // With nothing set the text is empty, not "{}".
    EXPECT_EQ(data.ToJsonText(), L"");
    data.SetString(L"k", L"v");
    data.AppendString(L"list", L"x");
    data.SetObject(L"empty", {});
    data.SetObject(L"obj", {{L"名", L"值"}});
    data.AppendObject(L"rows", {{L"a", L"1"}});
    data.AppendObject(L"rows", {});
    // An empty object adds no row, but the append still creates its key: "none" is written as [].
    // SetObject with an empty map, as for "empty" above, leaves no key at all.
    data.AppendObject(L"none", {});
    EXPECT_TRUE(data.HasKey(L"list"));
    // Plain keys and object keys are looked up separately, so "rows" is visible to HasObjectKey
    // alone.
    EXPECT_FALSE(data.HasKey(L"rows"));
    EXPECT_TRUE(data.HasObjectKey(L"rows"));
    EXPECT_EQ(data.ToJsonText(), LR"({"k":"v","list":["x"],"none":[],"obj":{"名":"值"},"rows":[{"a":"1"}]})");
}

TEST(JsonCppData, RootArrayAloneAndMixedWithKeys) {
    CJsonCppData data;
    data.EnableLocking();
    data.AppendRootObject({{L"a", L"1"}});
    data.AppendRootObject({{L"b", L"2"}});
    EXPECT_EQ(data.ToJsonText(), LR"([{"a":"1"},{"b":"2"}])");
    data.SetString(L"k", L"v");
    EXPECT_EQ(data.ToJsonText(), L"");  // one root cannot be both; no exception escapes
}

TEST(JsonCppData, WriteValue) {
    const Json::Value v = Parse(R"({"a":[1,"é"]})");
    EXPECT_EQ(CJsonCppData::WriteValue(v, false), "{\"a\":[1,\"é\"]}");
    EXPECT_NE(CJsonCppData::WriteValue(v, true).find('\n'), std::string::npos);
    EXPECT_EQ(CJsonCppData::WriteValueW(v, false), L"{\"a\":[1,\"é\"]}");
}

}  // namespace
