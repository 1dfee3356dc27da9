// The preview's PDF library on small PDFs made by ghostscript (tests/fixtures/pdf).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdf/PdfInfo.h"

namespace {

// The path is relative, so the tests have to run from the directory that holds tests/. A file that
// cannot be opened gives an empty vector instead of an error.
std::vector<char> ReadFixture(const std::string& name) {
    std::ifstream in("tests/fixtures/pdf/" + name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// A pixel as blue, green, red, alpha.
std::vector<int> Pixel(const PdfImageH& image, int x, int y) {
    // Rows lie stride bytes apart, which may be more than width * 4, so y moves by stride and x by
    // the four bytes of a pixel.
    const uint8_t* p = image.pixels + y * image.stride + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(PdfInfoTest, RendersTheFirstPageAtTheResolutionAskedFor) {
    PdfInfo::SetPopplerDataDir("/usr/share/poppler");
    auto bytes = ReadFixture("page.pdf");
    ASSERT_FALSE(bytes.empty());
    PdfInfo pdf;
    ASSERT_EQ(pdf.LoadFromRaw(bytes.data(), static_cast<int>(bytes.size())), PdfInfo::kLoaded);
    std::fill(bytes.begin(), bytes.end(), 0);  // the document keeps its own copy
    EXPECT_FALSE(pdf.CheckIsLock());
    PdfImageH* image = pdf.ConvertToBitmap(0, 96);
    ASSERT_NE(image, nullptr);
    // 200 x 100 points at 96 dots per inch.
    EXPECT_NEAR(image->width, 267, 1);
    // A point is 1/72 inch: 200 * 96 / 72 is 266.7 and 100 * 96 / 72 is 133.3. The tolerance of 1
    // accepts rounding either way.
    EXPECT_NEAR(image->height, 133, 1);
    EXPECT_GE(image->stride, image->width * 4);
    // The blue rectangle inside a white border, opaque: 0.2 0.4 0.8 is red 51, green 102, blue 204.
    EXPECT_EQ(Pixel(*image, 2, 2), (std::vector<int>{255, 255, 255, 255}));
    const auto centre = Pixel(*image, image->width / 2, image->height / 2);
    EXPECT_NEAR(centre[0], 204, 3);
    EXPECT_NEAR(centre[1], 102, 3);
    EXPECT_NEAR(centre[2], 51, 3);
    EXPECT_EQ(centre[3], 255);
    // The picture belongs to the caller and goes back through the library's own function.
    PdfInfo::FreePdfImage(image);

    // Pages count from 0, so 1 is already past the end.
    EXPECT_EQ(pdf.ConvertToBitmap(1, 96), nullptr);  // there is one page
    EXPECT_EQ(pdf.ConvertToBitmap(0, 0), nullptr);
}

TEST(PdfInfoTest, AHugePageIsRenderedSmallerInsteadOfAtFullSize) {
    const auto bytes = ReadFixture("poster.pdf");
    PdfInfo pdf;
    ASSERT_EQ(pdf.LoadFromRaw(bytes.data(), static_cast<int>(bytes.size())), PdfInfo::kLoaded);
    PdfImageH* image = pdf.ConvertToBitmap(0, 96);  // would be 9600 x 4800
    ASSERT_NE(image, nullptr);
    EXPECT_LE(image->width, PdfInfo::kMaxSide);
    // The lower bound makes sure the page is shrunk just to the limit and not much further.
    EXPECT_GT(image->width, PdfInfo::kMaxSide * 9 / 10);
    // The 2 : 1 shape has to survive the shrinking. One row of rounding in the height counts
    // double here, hence the tolerance of 2.
    EXPECT_NEAR(image->height * 2, image->width, 2);
    PdfInfo::FreePdfImage(image);
}

TEST(PdfInfoTest, LockedDamagedAndMissingDocumentsGiveNoPicture) {
    // One case below cuts off the first 300 bytes, so this fixture must be at least that long.
    const auto page = ReadFixture("page.pdf");
    const auto locked = ReadFixture("locked.pdf");
    const std::string notPdf = "%PDF-1.4\nthis is no document at all\n%%EOF\n";
    struct Case {
        const char* name;
        std::vector<char> bytes;
        int load;
    };
    const Case cases[] = {
        {"locked with a user password", locked, PdfInfo::kLoaded},
        {"a header and nothing else", std::vector<char>(notPdf.begin(), notPdf.end()), PdfInfo::kDamaged},
        {"the first 300 bytes", std::vector<char>(page.begin(), page.begin() + 300), PdfInfo::kDamaged},
        {"nothing", {}, PdfInfo::kNoData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfInfo pdf;
        EXPECT_EQ(pdf.LoadFromRaw(c.bytes.data(), static_cast<int>(c.bytes.size())), c.load);
        // A document that failed to load reports itself as locked too, so this one check covers
        // all four cases, although the password case loads with kLoaded.
        EXPECT_TRUE(pdf.CheckIsLock());
        EXPECT_EQ(pdf.ConvertToBitmap(0, 96), nullptr);
    }
    PdfInfo::FreePdfImage(nullptr);
}

}  // namespace
