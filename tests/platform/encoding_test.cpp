// The text codec: UTF-8 round trips and replacement, the control-character rule, and legacy code pages
// named by the caller (the default one is read in tests/share and by the FAT and Office tests).
#include <gtest/gtest.h>

#include "encoding/TextCodec.h"

namespace {

TEST(TextCodec, Utf8RoundTripAndReplacement) {
    const std::wstring text = L"Bilder \u00fc\u4e2d\U0001F600";
    EXPECT_EQ(DecodeUtf8(EncodeUtf8(text)), text);
    EXPECT_EQ(EncodeUtf8(L"\u00fc"), "\xc3\xbc");
    EXPECT_EQ(DecodeUtf8("a\xff"
                         "b"),
              L"a\uFFFDb");
    EXPECT_EQ(DecodeUtf8("\xc3"), L"\uFFFD");
    EXPECT_EQ(EncodeUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
    // Taken whole: a NUL is a character like any other.
    EXPECT_EQ(DecodeUtf8(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
    EXPECT_EQ(EncodeUtf8(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
}

TEST(TextCodec, ControlCharactersAreC0DelAndC1) {
    const struct {
        wchar_t c;
        bool control;
    } cases[] = {{0x00, true},  {0x0A, true},  {0x1F, true},    {0x20, false},  {0x7E, false},
                 {0x7F, true},  {0x80, true},  {0x85, true},    {0x9B, true},   {0x9F, true},
                 {0xA0, false}, {0xAD, false}, {0x2028, false}, {0xFFFD, false}};
    for (const auto& c : cases) EXPECT_EQ(IsControlCharacter(c.c), c.control) << std::hex << int(c.c);
}

TEST(TextCodec, LegacyCodePagesByName) {
    EXPECT_EQ(LegacyToWide("caf\xE9", "ISO-8859-1"), L"caf\u00e9");
    EXPECT_EQ(WideToLegacy(L"caf\u00e9\u4e2d", "ISO-8859-1"), "caf\xE9?");
    // A code page iconv does not know: ASCII still comes through, nothing else does.
    EXPECT_EQ(LegacyToWide("ab\xE9", "NO-SUCH-CODE-PAGE"), L"ab\uFFFD");
    EXPECT_EQ(WideToLegacy(L"ab", "NO-SUCH-CODE-PAGE"), "");
    EXPECT_EQ(LegacyToWide(nullptr, 4), L"");
}

}  // namespace
