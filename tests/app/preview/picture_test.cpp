// Pictures fitted into preview boxes: decoded pictures take their fitted size, component pixels a
// white box of exactly the requested size.
#include <gtest/gtest.h>

#include "PreviewTestMedia.h"
#include "app/preview/ImagePreviewRenderer.h"
#include "app/preview/PreviewPicture.h"

namespace {

// Checks how pictures are sized and coloured on their way into a preview box, through three
// entries: DecodeImageToPreview for encoded bytes, CImagePreviewRenderer for typed files and
// ScaleBgraToPreview for raw pixels. PixelAt turns the stored blue, green, red, alpha bytes into
// one 0xAARRGGBB number, so expected colours read like the ones passed to SolidPicture. The
// refusal tests change one input at a time and expect false.
uint32_t PixelAt(const PreviewImage& image, int x, int y) {
    const uint8_t* p = image.pixels.data() + size_t(y) * image.stride + size_t(x) * 4;
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Source size, box and expected result, in that order.
struct FitCase {
    int width, height, boxW, boxH, outW, outH;
};

class DecodedPictureFit : public testing::TestWithParam<FitCase> {};

TEST_P(DecodedPictureFit, TakesTheFittedSize) {
    const FitCase c = GetParam();
    for (const char* format : {"PNG", "JPG"}) {
        const int32_t box[2] = {c.boxW, c.boxH};
        PreviewImage out;
        ASSERT_TRUE(DecodeImageToPreview(EncodePicture(SolidPicture(c.width, c.height, 0xFF2040C0), format),
                                         box, out))
            << format;
        EXPECT_EQ(out.width, c.outW) << format;
        EXPECT_EQ(out.height, c.outH) << format;
        // Rows follow each other without padding.
        EXPECT_EQ(out.stride, c.outW * 4);
        EXPECT_TRUE(out.IsValid());
    }
}

// The smaller of the two scales wins, and small pictures are enlarged: 20 x 10 grows by 104 / 20 =
// 5.2 to 104 x 52. For 3 x 3 in 104 x 52 the height decides. A side never falls below one pixel: 1
// x 1000 would be 0.1 wide.
INSTANTIATE_TEST_SUITE_P(Sizes, DecodedPictureFit,
                         testing::Values(FitCase{20, 10, 104, 104, 104, 52},
                                         FitCase{1, 1000, 104, 104, 1, 104},
                                         FitCase{2000, 1000, 104, 104, 104, 52},  // JPEG decodes scaled down
                                         FitCase{3, 3, 104, 52, 52, 52}, FitCase{300, 200, 1, 1, 1, 1}));

TEST(ImageRenderer, MarksThePictureWithTheFilesTypeAndDrawsTransparencyWhite) {
    preview::CImagePreviewRenderer renderer;
    const int32_t box[2] = {104, 104};
    PreviewImage out;
    ASSERT_TRUE(renderer.Render({44, 0, 0, L"a.png"}, EncodePicture(SolidPicture(20, 10, 0x00000000), "PNG"),
                                box, out));
    EXPECT_EQ(out.format, 44);
    // The point lies inside the 104 x 52 picture. Its source is transparent black, so white shows
    // that it was laid over white; merely dropping the alpha would give black.
    EXPECT_EQ(PixelAt(out, 50, 20), 0xFFFFFFFFu);
}

TEST(ImageRenderer, RefusesWhatItCannotDraw) {
    preview::CImagePreviewRenderer renderer;
    const int32_t box[2] = {104, 104}, empty[2] = {0, 104};
    const std::vector<uint8_t> png = EncodePicture(SolidPicture(4, 4, 0xFF000000), "PNG");
    // 20 bytes hold the PNG signature and the header chunk only as far as the width, so the format
    // is recognisable but nothing can be decoded.
    std::vector<uint8_t> cut(png.begin(), png.begin() + 20);
    PreviewImage out;
    EXPECT_FALSE(renderer.Render({47, 0, 0, L"a.psd"}, {'8', 'B', 'P', 'S', 0, 1}, box, out));
    EXPECT_FALSE(renderer.Render({44, 0, 0, L"a.png"}, cut, box, out));
    EXPECT_FALSE(renderer.Render({44, 0, 0, L"a.png"}, {}, box, out));
    // From here the bytes are a whole PNG: this refusal comes from the box without width, the next
    // from the type.
    EXPECT_FALSE(renderer.Render({44, 0, 0, L"a.png"}, png, empty, out));
    EXPECT_FALSE(renderer.Render({161, 0, 0, L"a.txt"}, png, box, out));
    EXPECT_FALSE(out.IsValid());
}

TEST(ScaleBgra, AFullHdFrameIsCentredBetweenWhiteBarsOfTheBox) {
    const int w = 1920, h = 1080;
    std::vector<uint8_t> frame(size_t(w) * h * 4);
    // Opaque red in blue, green, red, alpha order, which PixelAt reads as 0xFFFF0000.
    for (size_t i = 0; i < frame.size(); i += 4)
        frame[i] = 0, frame[i + 1] = 0, frame[i + 2] = 0xFF, frame[i + 3] = 0xFF;
    const int32_t box[2] = {104, 104};
    PreviewImage out;
    ASSERT_TRUE(ScaleBgraToPreview(frame.data(), w, h, w * 4, 72, box, out));
    EXPECT_EQ(out.width, 104);
    EXPECT_EQ(out.height, 104);
    EXPECT_EQ(out.format, 72);
    // 104 x 59 (58.5 rounded half up) from row 22 down.
    EXPECT_EQ(PixelAt(out, 52, 21), 0xFFFFFFFFu);
    // 104 - 59 leaves 45 rows, split into 22 above and 23 below, so the picture covers rows 22 to
    // 80.
    EXPECT_EQ(PixelAt(out, 52, 22), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(out, 52, 80), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(out, 52, 81), 0xFFFFFFFFu);
}

TEST(ScaleBgra, RefusesAShortStrideNullPixelsAndAnEmptyBox) {
    std::vector<uint8_t> pixels(64, 0xFF);
    const int32_t box[2] = {10, 10}, empty[2] = {10, 0};
    PreviewImage out;
    // Four pixels need 16 bytes a row, so 15 is one short.
    EXPECT_FALSE(ScaleBgraToPreview(pixels.data(), 4, 4, 15, 72, box, out));
    EXPECT_FALSE(ScaleBgraToPreview(nullptr, 4, 4, 16, 72, box, out));
    EXPECT_FALSE(ScaleBgraToPreview(pixels.data(), 4, 4, 16, 72, empty, out));
    // The same pixels with nothing wrong succeed, which ties each refusal above to its one changed
    // argument.
    EXPECT_TRUE(ScaleBgraToPreview(pixels.data(), 4, 4, 16, 72, box, out));
}

}  // namespace
