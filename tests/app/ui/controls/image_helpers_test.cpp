// The picture helpers: MIME types by extension, saving by extension, pixels with padded rows, the
// premultiplied toolkit bitmaps and the elliptical cut.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImageReader>
#include <filesystem>

#include "app/ui/controls/ImageHelpers.h"

using namespace SOUI;

namespace {

// Each extension is passed with its leading dot. The empty string, a lone dot, a slash inside and
// an overlong unknown name must all give an empty type.
TEST(ImageHelpers, MimeTypesFollowTheExtensionInAnyCase) {
    struct Case {
        const wchar_t* ext;
        const wchar_t* mime;
    } cases[] = {
        {L".jpg", L"image/jpeg"},
        {L".JPG", L"image/jpeg"},
        {L".jpeg", L"image/jpeg"},
        {L".png", L"image/png"},
        {L".PNG", L"image/png"},
        {L".tif", L"image/tiff"},
        {L".TIFF", L"image/tiff"},
        {L".bmp", L"image/bmp"},
        {L"", L""},
        {L".", L""},
        {L".p/ng", L""},
        {L".abcdefghijklmnopqrstuvwxyz0123456789", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(MimeTypeFromExtension(c.ext), c.mime) << WToUtf8(c.ext);
}

TEST(ImageHelpers, SavesInTheFormatTheExtensionNames) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // files.
    auto dir = std::filesystem::temp_directory_path() / ("corvane-img-" + std::to_string(getpid()));
    // The folder's own name has a dot, so a search for the last dot in the whole path would take
    // "folder/noext" for an extension.
    std::filesystem::create_directories(dir / "a.folder");
    QImage img(40, 30, QImage::Format_ARGB32);
    img.fill(QColor(200, 100, 50));
    struct Case {
        const char* name;
        bool saved;
        const char* format;  // what the written file turns out to be
    } cases[] = {
        {"p.png", true, "png"},        {"p.JPG", true, "jpeg"}, {"p.jpeg", true, "jpeg"},
        {"p.tif", true, "tiff"},       {"p.Bmp", true, "bmp"},  {"noext", false, ""},
        {"a.folder/noext", false, ""}, {"p.xyz", false, ""},
    };
    for (const Case& c : cases) {
        std::wstring path = (dir / c.name).wstring();
        EXPECT_EQ(SaveBitmapToFile(img, path, 90), c.saved) << c.name;
        if (!c.saved) {
            // A refused save must leave no file behind, not even an empty one. There is then
            // nothing to read back, so the loop moves on.
            EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
            continue;
        }
        QImageReader r(QString::fromStdWString(path));
        EXPECT_EQ(r.format().toStdString(), c.format) << c.name;
        EXPECT_EQ(r.size(), QSize(40, 30)) << c.name;
    }
    // The extension is a good one here, so it is the null picture alone that makes the save fail.
    EXPECT_FALSE(SaveBitmapToFile(QImage(), (dir / "null.png").wstring(), 90));
    std::filesystem::remove_all(dir);
}

TEST(ImageHelpers, PixelsWithPaddedRows) {
    // 3 x 2 pixels, rows padded to 16 bytes: every row starts at its own stride.
    uint32_t rows[2][4] = {{0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xDEADBEEF},
                           {0xFF112233, 0xFF445566, 0xFF778899, 0xDEADBEEF}};
    // Three pixels take 12 of the 16 bytes, so row 1 starts at byte 16, at 0xFF112233. With packed
    // rows it would start at byte 12, which holds the padding value 0xDEADBEEF.
    QImage img = BitmapFromPixels(rows, 3, 2, 16, QImage::Format_ARGB32);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.pixel(0, 1), 0xFF112233u);
    EXPECT_EQ(img.pixel(2, 1), 0xFF778899u);
    // Packed rows (stride 0) read the padding as the next row's pixels.
    EXPECT_EQ(BitmapFromPixels(rows, 3, 2, 0, QImage::Format_ARGB32).pixel(0, 1), 0xDEADBEEFu);
    EXPECT_TRUE(BitmapFromPixels(rows, 3, 2, 8, QImage::Format_ARGB32).isNull());  // shorter than a row
    EXPECT_TRUE(BitmapFromPixels(nullptr, 3, 2, 16, QImage::Format_ARGB32).isNull());
    EXPECT_TRUE(BitmapFromPixels(rows, 0, 2, 16, QImage::Format_ARGB32).isNull());
    // The buffer holds 32 bytes and such a row would need 400000, so the size has to be refused
    // before any pixel is read.
    EXPECT_TRUE(BitmapFromPixels(rows, 100000, 1, 0, QImage::Format_ARGB32).isNull());
}

TEST(ImageHelpers, ToolkitBitmapsKeepTheirColoursThroughPremultiplying) {
    QImage straight(2, 1, QImage::Format_ARGB32);
    // At alpha 128 red is stored as 200 * 128 / 255, about 100, and comes back as 100 * 255 / 128,
    // about 199. This rounding is why the colours are compared within 2, while the opaque pixel
    // must match exactly.
    straight.setPixel(0, 0, qRgba(200, 100, 40, 128));
    straight.setPixel(1, 0, qRgba(10, 20, 30, 255));
    IBitmapPtr bmp = RenderBitmapFromGdiplus(straight);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->image().format(), QImage::Format_ARGB32_Premultiplied);
    QImage back = GdiplusBitmapFromRenderBitmap(bmp);
    ASSERT_EQ(back.format(), QImage::Format_ARGB32);
    QRgb p = back.pixel(0, 0);  // not the premultiplied (100, 50, 20)
    EXPECT_NEAR(qRed(p), 200, 2);
    EXPECT_NEAR(qGreen(p), 100, 2);
    EXPECT_NEAR(qBlue(p), 40, 2);
    EXPECT_EQ(qAlpha(p), 128);
    EXPECT_EQ(back.pixel(1, 0), qRgba(10, 20, 30, 255));
    EXPECT_TRUE(GdiplusBitmapFromRenderBitmap(nullptr).isNull());

    const std::string junk = "<html>no picture</html>";
    EXPECT_EQ(RenderBitmapFromMemory(junk.data(), junk.size()), nullptr);
    EXPECT_EQ(RenderBitmapFromMemory(nullptr, 0), nullptr);
    // The first pixel is already premultiplied: its red 0x40 is not above its alpha 0x80. It must
    // be stored as it is, since multiplying again would turn the red into 0x20.
    uint32_t px[4] = {0x80400000, 0xFF00FF00, 0, 0xFFFFFFFF};
    IBitmapPtr made = CreateRenderBitmap(px, 2, 2);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->image().pixel(0, 0), 0x80400000u);
    EXPECT_EQ(CreateRenderBitmap(px, 0, 2), nullptr);
}

TEST(ImageHelpers, RoundBitmapsAreTransparentOutsideTheEllipse) {
    QImage src(120, 90, QImage::Format_ARGB32);
    src.fill(QColor(0, 128, 255));
    // A size of 0 x 0 keeps the source's own size.
    QImage own = MakeRoundBitmap(src, CSize(0, 0));
    ASSERT_EQ(own.size(), QSize(120, 90));
    EXPECT_EQ(qAlpha(own.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(own.pixel(119, 89)), 0);
    // The half axes are 60 and 45, so the pixel's centre gives (56.5/60)² + (41.5/45)², about
    // 1.74. Above 1 is outside the ellipse.
    EXPECT_EQ(qAlpha(own.pixel(3, 3)), 0);
    EXPECT_EQ(own.pixel(60, 45), qRgba(0, 128, 255, 255));
    EXPECT_EQ(qAlpha(own.pixel(1, 45)), 255);  // the ellipse touches the sides
    // The result has exactly the size asked for, though the source is 4:3 and the target square.
    QImage small = MakeRoundBitmap(src, CSize(30, 30));
    ASSERT_EQ(small.size(), QSize(30, 30));
    EXPECT_EQ(qAlpha(small.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(small.pixel(15, 15)), 255);
    EXPECT_EQ(src.pixel(0, 0), qRgba(0, 128, 255, 255));  // the source is not changed
    EXPECT_TRUE(MakeRoundBitmap(QImage(), CSize(30, 30)).isNull());
}

}  // namespace
