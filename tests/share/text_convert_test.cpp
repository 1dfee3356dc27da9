/*
 * Pins down the conversions between UTF-8, UTF-16, wide text and the narrow code pages, which are
 * UTF-8 here as well. Valid text must survive a round trip, while malformed input turns into
 * U+FFFD instead of failing. Conversion from UTF-8 or to UTF-8 stops at the first NUL.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "encoding/TextCodec.h"
#include "text/TextConvert.h"

namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

TEST(TextConvert, Utf8AndWideRoundTrip) {
    const Utf8Case cases[] = {
        {"ascii", "abc", L"abc"},
        {"empty", "", L""},
        {"chinese", "\xE6\x81\xA2\xE5\xA4\x8D\xE6\x96\x87\xE4\xBB\xB6", L"恢复文件"},
        {"two-byte", "caf\xC3\xA9", L"café"},
        {"astral", "\xF0\x9F\x98\x80", L"\U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs start with old content, so a converter that appends, or leaves the output
        // alone on empty input, is caught.
        std::wstring wide = L"old";
        EXPECT_TRUE(Utf8ToWideInto(c.utf8, wide));
        EXPECT_EQ(wide, c.wide);
        std::string narrow = "old";
        EXPECT_TRUE(WideToUtf8Into(c.wide, narrow));
        EXPECT_EQ(narrow, c.utf8);
        // ANSI in, OEM out keeps the text: both code pages are one here.
        EXPECT_EQ(WideToOem(AnsiToWide(c.utf8)), c.utf8);
        EXPECT_EQ(AnsiToUtf8(c.utf8), c.utf8);
        EXPECT_EQ(Utf8ToOem(c.utf8), c.utf8);
        EXPECT_EQ(Utf16ToWide(WideToUtf16(c.wide)), c.wide);
    }
}

TEST(TextConvert, MalformedInputBecomesReplacementCharacters) {
    // The number of replacement characters matters: a cut sequence gives one and the following z
    // survives, C0 AF gives two, and a whole encoded surrogate gives one.
    const Utf8Case cases[] = {
        {"lone continuation", "a\x80z", L"a\uFFFDz"},
        {"truncated at end", "a\xE6\x81", L"a\uFFFD"},
        {"truncated before ascii", "\xE6\x81z", L"\uFFFDz"},
        {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToWideString(c.utf8), c.wide);
    }
    // EF BF BD is U+FFFD in UTF-8. A wide character here can hold values that are no code points,
    // such as a surrogate or 0x110000, and both are replaced.
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

TEST(TextConvert, InputEndsAtFirstNul) {
    // The explicit length keeps the NUL and the text after it in the input. A plain literal would
    // end there by itself and prove nothing.
    EXPECT_EQ(Utf8ToWideString(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(WideToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
}

TEST(TextConvert, Utf16SurrogatePairsAndLoneHalves) {
    EXPECT_EQ(WideToUtf16(L"\U0001F600"), std::u16string(u"\xD83D\xDE00"));
    EXPECT_EQ(Utf16ToWide(u"\xD83D\xDE00"), L"\U0001F600");
    // Built from two parts because the letter a is a hex digit and would be swallowed by the
    // escape in a single literal.
    EXPECT_EQ(Utf16ToWide(std::u16string(1, u'\xDC00') + u"a"), L"\uFFFDa");
    EXPECT_EQ(Utf16ToWide(std::u16string(1, u'\xD83D')), L"\uFFFD");
}

TEST(TextConvert, IsUtf8) {
    // True needs at least one multi-byte sequence, so empty and plain ASCII texts give false. A
    // lead byte without its continuation gives false too.
    struct {
        std::string text;
        bool expected;
    } const cases[] = {
        {"", false},     {"plain ascii", false},  {"\xC3\xA9", true},  {"\xC3", false},
        {"\xA9", false}, {"a\xE6\x81\xA2", true}, {"\xC3\x41", false}, {"\xF8\x88\x80\x80\x80", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsUtf8(c.text), c.expected) << c.text;
}

TEST(TextConvert, ExceptionText) {
    const std::runtime_error e("\xE9\x94\x99\xE8\xAF\xAF error");
    EXPECT_EQ(ExceptionTextW(e), L"错误 error");
    EXPECT_EQ(ExceptionTextUtf8W(e), L"错误 error");
}

}  // namespace
