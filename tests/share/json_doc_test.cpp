/*
 * Exercises CJsonDoc, a wrapper over nlohmann::json, through parsing, typed reads with defaults,
 * building and dumping. Two kinds of error come out of it: the wrapper throws plain C strings when
 * an object call meets an array or the reverse, while a member of the wrong type lets nlohmann's
 * type_error through. Malformed input raises neither, and the free functions at the end cover
 * building an object's text and decoding UTF-8 behind a byte order mark.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "json/JsonDoc.h"

namespace {

// The wrapper's own errors are C strings; returns the text thrown, or "" when nothing was.
template <class F>
std::string ThrownText(F&& f) {
    // Other exception types are not caught, so a type_error here would fail the test instead of
    // passing as a text.
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "";
}

TEST(JsonDoc, ParseAndMembers) {
    CJsonDoc doc(
        R"({"list":[1,[2],{"x":"y"}],"name":"恢复","n":3.9,"m":-3.9,"t":true,"s":"","big":4294967297})");
    EXPECT_FALSE(doc.IsArray());
    EXPECT_TRUE(doc.HasMember("name"));
    EXPECT_TRUE(doc.HasMember(std::wstring(L"list")));
    EXPECT_FALSE(doc.HasMember("absent"));

    CJsonDoc list = doc.GetMember("list");
    ASSERT_TRUE(list.IsArray());
    auto items = list.GetArrayItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0].IsArray());
    EXPECT_TRUE(items[1].IsArray());
    EXPECT_EQ(items[2].GetString("x", "d"), "y");

    // A missing member reads as an empty object, so lookups can be chained without a check first.
    EXPECT_EQ(doc.GetMember("absent").DumpW(), L"{}");
    EXPECT_EQ(doc.GetStringW("name"), L"恢复");
    // An empty string counts as missing: "s" is present but still yields the default.
    EXPECT_EQ(doc.GetStringW("s", L"dflt"), L"dflt");
    EXPECT_EQ(doc.GetStringW("absent", L"dflt"), L"dflt");
    EXPECT_EQ(doc.GetString("absent", "d"), "d");
}

TEST(JsonDoc, GetIntByType) {
    CJsonDoc doc(R"({"f":3.9,"g":-3.9,"t":true,"z":false,"i":-7,"big":4294967297,"huge":1e300,"s":"5"})");
    const std::pair<const char*, int32_t> cases[] = {
        {"f", 3}, {"g", -3}, {"t", 1}, {"z", 0}, {"i", -7}, {"big", 1}, {"huge", INT32_MAX}, {"absent", 0},
    };
    // Reals are cut toward zero, so -3.9 gives -3, and one beyond the range stops at its limit, as
    // 1e300 does. Integers keep their low 32 bits instead: 4294967297 is 2^32 + 1 and gives 1.
    for (const auto& [key, expected] : cases) EXPECT_EQ(doc.GetInt(key), expected) << key;
    try {
        doc.GetInt("s");
        FAIL() << "a string read as a number must throw";
    } catch (const nlohmann::json::type_error& e) {
        EXPECT_EQ(e.id, 302);
        EXPECT_NE(std::strstr(e.what(), "type must be number, but is string"), nullptr);
    }
    EXPECT_THROW(doc.GetString("f", ""), nlohmann::json::type_error);
}

TEST(JsonDoc, WrongKindThrowsItsText) {
    CJsonDoc array("[1,2]");
    ASSERT_TRUE(array.IsArray());
    EXPECT_EQ(ThrownText([&] { array.HasMember("a"); }), "No Is ObjJson");
    EXPECT_EQ(ThrownText([&] { array.GetInt("a"); }), "No Is ObjJson");
    EXPECT_EQ(ThrownText([&] { array.SetString("a", "b"); }), "No Is ObjJson");
    EXPECT_EQ(ThrownText([&] { array.GetArrayItems(); }), "");
    CJsonDoc object("{}");
    EXPECT_EQ(ThrownText([&] { object.GetArrayItems(); }), "No Is ArrayJson");
    EXPECT_EQ(ThrownText([&] { object.CheckArray(); }), "No Is ArrayJson");
}

TEST(JsonDoc, MalformedTextLeavesDocumentUnchanged) {
    CJsonDoc doc("[1]");
    // A failed Parse returns false and keeps the earlier content, so the array is still there.
    EXPECT_FALSE(doc.Parse("{\"a\":"));
    EXPECT_TRUE(doc.IsArray());
    EXPECT_EQ(doc.DumpW(), L"[1]");

    // The constructor does not report bad text. The document stays null, and on null the member
    // calls act as on an empty object rather than throw.
    CJsonDoc broken("not json");
    EXPECT_FALSE(broken.HasMember("a"));
    EXPECT_EQ(broken.GetMember("a").DumpW(), L"{}");
    EXPECT_EQ(broken.DumpW(), L"null");
}

TEST(JsonDoc, BuildObjectTextOrdersKeysAndKeepsUtf8) {
    EXPECT_EQ(BuildJsonObjectText({{L"b", L"1"}, {L"a", L"2"}}), LR"({"a":"2","b":"1"})");
    // For a repeated key the last value wins.
    EXPECT_EQ(BuildJsonObjectText({{L"k", L"x"}, {L"k", L"y"}}), LR"({"k":"y"})");
    EXPECT_EQ(BuildJsonObjectText({}), L"{}");
    EXPECT_EQ(BuildJsonObjectText({{L"名", L"文件 \"q\""}}), LR"({"名":"文件 \"q\""})");
}

TEST(JsonDoc, DumpOfMalformedUtf8DoesNotThrow) {
    CJsonDoc doc("{}");
    doc.SetString("k", "\xFF");
    std::string text;
    // The byte FF cannot occur in UTF-8, and a strict nlohmann dump would throw on it. Here it is
    // replaced by U+FFFD, whose UTF-8 bytes are EF BF BD.
    EXPECT_NO_THROW(doc.Dump(text));
    EXPECT_EQ(text, "{\"k\":\"\xEF\xBF\xBD\"}");
}

TEST(JsonDoc, Utf8ToWideSkipBom) {
    EXPECT_EQ(Utf8ToWideSkipBom("\xEF\xBB\xBF"), L"");
    // The literal is split because a and b are hex digits and would otherwise be read as part of
    // the \xBF escape.
    EXPECT_EQ(Utf8ToWideSkipBom("\xEF\xBB\xBF"
                                "ab"),
              L"ab");
    // Two of the mark's three bytes are no mark but a cut-off sequence, which decodes to one
    // replacement character.
    EXPECT_EQ(Utf8ToWideSkipBom("\xEF\xBB"), L"\uFFFD");
    EXPECT_EQ(Utf8ToWideSkipBom(""), L"");
}

}  // namespace
