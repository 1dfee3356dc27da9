// Writes the thumbnails the renderers make into one PNG for a person to look at, when
// PREVIEW_RENDER_DIR names a folder (tests/app/preview/renders holds the last one looked at).
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "FakeNodeSource.h"
#include "PreviewTestMedia.h"
#include "app/preview/PreviewRendererRegistry.h"

namespace {

// Checks only that each sample can be drawn and the sheet saved; how the thumbnails look is left
// to the viewer.
TEST(RenderSheet, Thumbnails) {
    const char* dir = std::getenv("PREVIEW_RENDER_DIR");
    if (!dir) GTEST_SKIP() << "PREVIEW_RENDER_DIR is not set";
    FakeNodeSource source;
    const std::string text =
        "Recovered notes 恢复的笔记\r\nThe quick brown fox jumps over the lazy dog. "
        "Lines wrap at the box and only whole lines are drawn; 中文也一样换行显示。\r\n"
        "int main() { return 0; }\r\n";
    QImage gradient(320, 200, QImage::Format_ARGB32);
    // Red grows from left to right and green from top to bottom, so a mirrored or turned picture,
    // or swapped channels, can be seen on the sheet.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) gradient.setPixel(x, y, qRgba(x * 255 / 320, y * 255 / 200, 128, 255));
    source.Add(1, previewtype::kTxt, std::vector<uint8_t>(text.begin(), text.end()));
    source.Add(2, previewtype::kZip,
               MakeZip({{"docs/", 0, 0}, {"docs/notes.txt", 1000, 400}, {"照片.jpg", 5000, 4900, true}}));
    source.Add(3, previewtype::kRar, MakeRar({{"a.txt", 45, 100, 0x4E670000 | (9 << 11 | 5 << 5)}}));
    source.Add(4, previewtype::kJpg, EncodePicture(gradient, "JPG", 90));
    source.Add(5, previewtype::kPng, EncodePicture(SolidPicture(20, 10, 0x800000FF), "PNG"));
    // The path is relative, so the test must run from the directory that holds tests. If the file
    // cannot be opened, node 6 is empty and its render fails below.
    std::ifstream pdf("tests/fixtures/pdf/page.pdf", std::ios::binary);
    source.Add(6, previewtype::kPdf, std::vector<uint8_t>(std::istreambuf_iterator<char>(pdf), {}));
    PreviewRendererRegistry registry;
    const int32_t size[2] = {104, 104};
    // Six cells of 112 pixels: a 104 pixel box with 4 pixels on either side. Another sample needs
    // both this 6 and the loop's bound raised.
    QImage sheet(6 * 112, 112, QImage::Format_ARGB32);
    sheet.fill(0xFF808080);
    QPainter painter(&sheet);
    for (uint32_t node = 1; node <= 6; ++node) {
        PreviewImage out;
        ASSERT_TRUE(registry.RenderNode(source, 0, node, size, out)) << node;
        // This QImage only wraps the pixels of out without copying them, so it must be drawn
        // before out goes away at the end of the pass.
        const QImage picture(out.pixels.data(), out.width, out.height, out.stride, QImage::Format_ARGB32);
        painter.drawImage(int(node - 1) * 112 + 4, 4, picture);
    }
    painter.end();
    // QImage does not create folders: if the named one does not exist, save returns false and the
    // test fails.
    ASSERT_TRUE(sheet.save(QString::fromUtf8(dir) + "/thumbnails.png"));
}

}  // namespace
