// Text files: how their bytes are decoded and how the text is drawn.
#include <gtest/gtest.h>

#include "PreviewTestMedia.h"
#include "app/preview/TextBytes.h"
#include "app/preview/TextPreviewRenderer.h"

namespace {

struct DecodeCase {
    const char* what;
    std::vector<uint8_t> bytes;
    std::wstring text;
};

TEST(DecodeTextBytes, ByteOrderMarksUtf8AndTheLegacyCodePage) {
    const DecodeCase cases[] = {
        {"empty", {}, L""},
        {"UTF-8 mark, cut at NUL", {0xEF, 0xBB, 0xBF, 'a', 0xE4, 0xB8, 0xAD, 0, 'b'}, L"a中"},
        {"UTF-16LE mark keeps NULs", {0xFF, 0xFE, 'a', 0, 0, 0, 0x2D, 0x4E}, std::wstring(L"a\0中", 3)},
        {"UTF-16BE mark", {0xFE, 0xFF, 0x4E, 0x2D, 0, 'b'}, L"中b"},
        {"UTF-16BE mark, too short", {0xFE, 0xFF, 0}, L""},
        {"plain UTF-8", {'x', 0xE4, 0xB8, 0xAD}, L"x中"},
        {"GBK", {'x', 0xD6, 0xD0, 0xCE, 0xC4}, L"x中文"},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(DecodeTextBytes(c.bytes), c.text) << c.what;
}

TEST(TextRenderer, DrawsTextDarkOnWhiteAtTheBoxSize) {
    preview::CTextPreviewRenderer renderer;
    const int32_t box[2] = {104, 104};
    PreviewImage out;
    const std::string text = "int main() {\r\n    return 0; // 中文\r\n}\r\n";
    ASSERT_TRUE(
        renderer.Render({166, 0, 0, L"a.c"}, std::vector<uint8_t>(text.begin(), text.end()), box, out));
    EXPECT_EQ(out.format, 161);
    EXPECT_EQ(out.width, 104);
    EXPECT_EQ(out.height, 104);
    EXPECT_GT(CountNonWhite(out.pixels, 104, 104, out.stride), 30);
    // The margin stays white.
    EXPECT_EQ(CountNonWhite(std::vector<uint8_t>(out.pixels.begin(), out.pixels.begin() + 4 * out.stride),
                            104, 4, out.stride),
              0);
}

TEST(TextRenderer, RefusesEmptyTextAndOtherTypes) {
    preview::CTextPreviewRenderer renderer;
    const int32_t box[2] = {104, 104};
    PreviewImage out;
    EXPECT_FALSE(renderer.Render({161, 0, 0, L"a.txt"}, {}, box, out));
    EXPECT_FALSE(renderer.Render({161, 0, 0, L"a.txt"}, {0, 'a'}, box, out));  // decodes to no characters
    EXPECT_FALSE(renderer.Render({44, 0, 0, L"a.png"}, {'a'}, box, out));
    EXPECT_FALSE(renderer.Render({61, 0, 0, L"a.zip"}, MakeZip({{"folder/", 0, 0}}), box, out));
}

TEST(TextRenderer, ATinyBoxIsAWhitePictureAndALongTextOnlyCostsItsFirstCharacters) {
    const int32_t tiny[2] = {8, 8}, box[2] = {104, 104};
    PreviewImage out;
    ASSERT_TRUE(RenderTextToBitmap(L"some text", tiny, out));
    EXPECT_EQ(out.width, 8);
    EXPECT_EQ(CountNonWhite(out.pixels, 8, 8, out.stride), 0);

    preview::CTextPreviewRenderer renderer;
    std::vector<uint8_t> many(32 << 20, 'x');
    ASSERT_TRUE(renderer.Render({161, 0, 0, L"a.txt"}, many, box, out));
}

}  // namespace
