// Text files: how their text is drawn.
#include <gtest/gtest.h>

#include "PreviewTestMedia.h"
#include "app/preview/TextPreviewRenderer.h"

namespace {

TEST(TextRenderer, DrawsTextDarkOnWhiteAtTheBoxSize) {
    preview::CTextPreviewRenderer renderer;
    const int32_t box[2] = {104, 104};
    PreviewImage out;
    const std::string text = "int main() {\r\n    return 0; // 中文\r\n}\r\n";
    // The type passed in is 166, yet the picture reports 161: source code is drawn as text and
    // labelled with the plain text type.
    ASSERT_TRUE(
        renderer.Render({166, 0, 0, L"a.c"}, std::vector<uint8_t>(text.begin(), text.end()), box, out));
    EXPECT_EQ(out.format, 161);
    EXPECT_EQ(out.width, 104);
    EXPECT_EQ(out.height, 104);
    // More than 30 of the 10816 pixels shows that something was drawn, without depending on the
    // exact shapes of a font.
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
    // The content would be readable as text, so it is the type alone that is refused.
    EXPECT_FALSE(renderer.Render({44, 0, 0, L"a.png"}, {'a'}, box, out));
    // Archives are accepted as a type, but one holding just a folder entry gives no picture.
    EXPECT_FALSE(renderer.Render({61, 0, 0, L"a.zip"}, MakeZip({{"folder/", 0, 0}}), box, out));
}

TEST(TextRenderer, ATinyBoxIsAWhitePictureAndALongTextOnlyCostsItsFirstCharacters) {
    const int32_t tiny[2] = {8, 8}, box[2] = {104, 104};
    PreviewImage out;
    // A box too small for any text still succeeds, with a blank picture of the full 8 x 8.
    ASSERT_TRUE(RenderTextToBitmap(L"some text", tiny, out));
    EXPECT_EQ(out.width, 8);
    EXPECT_EQ(CountNonWhite(out.pixels, 8, 8, out.stride), 0);

    preview::CTextPreviewRenderer renderer;
    // 32 MiB without a line break, half of what the registry lets through, so a text this long can
    // reach the renderer.
    std::vector<uint8_t> many(32 << 20, 'x');
    ASSERT_TRUE(renderer.Render({161, 0, 0, L"a.txt"}, many, box, out));
}

}  // namespace
