// The program's images as the build draws them: every image the program names loads through the
// resource providers, each strip holds its states at the size its table gives (drawn for scale 200, so
// a skin with scale="200" shows it at half its pixels at 100 %), the animations play their frames and the
// icon carries each of its sizes drawn for that size.
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "soui/SApplication.h"
#include "soui/SSkin.h"
#include "soui/controls/SGifPlayer.h"

using namespace SOUI;

namespace {

struct ImageRow {
    std::string type, name, states, note;
    int width = 0, height = 0;  // one state (or one cell of a scroll-bar grid), in pixels
    int margin[4] = {0, 0, 0, 0};
};

std::vector<ImageRow> ReadTable() {
    std::vector<ImageRow> rows;
    std::ifstream in("resources/main/svg/images.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> c;
        std::stringstream ss(line);
        for (std::string f; std::getline(ss, f, '\t');) c.push_back(f);
        if (c.size() != 7 || c[0] == "ICON") continue;
        ImageRow r{c[0], c[1], c[2], c[6]};
        r.width = std::stoi(c[3]);
        r.height = std::stoi(c[4]);
        if (c[5] != "-")
            std::sscanf(c[5].c_str(), "%d,%d,%d,%d", &r.margin[0], &r.margin[1], &r.margin[2], &r.margin[3]);
        rows.push_back(r);
    }
    return rows;
}

SStringW W(const std::string& s) {
    return QString::fromStdString(s).toStdWString();
}

class ProgramImagesTest : public testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<SApplication>(L"ImagesHost");
        app_->AddResProvider(std::make_shared<SResProviderFiles>(W(CORVANE_MAIN_IMAGES_DIR)));
        app_->AddResProvider(std::make_shared<SResProviderFiles>(L"resources/global"));
    }
    void TearDown() override { app_.reset(); }
    std::unique_ptr<SApplication> app_;
};

TEST_F(ProgramImagesTest, EveryNamedImageLoads) {
    std::ifstream in("tests/app/images/image-names.txt");
    std::string id;
    int count = 0;
    while (std::getline(in, id)) {
        if (id.empty() || id[0] == '#') continue;
        ++count;
        // Names are matched without regard to case, as the program spells them in upper or lower case.
        EXPECT_TRUE(app_->LoadImage(W(id))) << id;
        EXPECT_TRUE(app_->LoadImage(QString::fromStdString(id).toLower().toStdWString())) << id;
    }
    EXPECT_EQ(count, 282);
}

TEST_F(ProgramImagesTest, StripsHoldTheirStatesAtHalfSizeForScale200) {
    auto rows = ReadTable();
    ASSERT_GT(rows.size(), 270u);
    for (const ImageRow& r : rows) {
        SCOPED_TRACE(r.type + ":" + r.name);
        IBitmapPtr img = app_->LoadImage(W(r.type + ":" + r.name));
        ASSERT_TRUE(img);
        const bool grid = r.states.rfind("grid", 0) == 0;
        const int states = grid ? 8 : std::stoi(r.states);
        EXPECT_EQ(img->Width(), grid ? 4 * r.width : r.width);
        EXPECT_EQ(img->Height(), states * r.height);
        // Nine-grid margins leave a middle to stretch.
        EXPECT_LT(r.margin[0] + r.margin[2], r.width);
        EXPECT_LT(r.margin[1] + r.margin[3], r.height);
        if (grid) continue;
        // A skin drawn for scale 200 is half the image's pixels at 100 % and all of them at 200 %.
        pugi::xml_document doc;
        std::string xml = "<skin><imglist name=\"s\" src=\"" + r.type + ":" + r.name + "\" states=\"" +
                          std::to_string(states) + "\" vertical=\"1\" scale=\"200\"/></skin>";
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        SSkinPool pool;
        ASSERT_EQ(pool.LoadSkins(doc.child("skin")), 1);
        EXPECT_EQ(pool.GetSkin(L"s", 100)->GetSkinSize(), CSize(r.width / 2, r.height / 2));
        EXPECT_EQ(pool.GetSkin(L"s", 200)->GetSkinSize(), CSize(r.width, r.height));
    }
}

TEST_F(ProgramImagesTest, AnimationsPlayTheirFrames) {
    int animations = 0;
    for (const ImageRow& r : ReadTable()) {
        int frames = 0, delay = 0;
        if (std::sscanf(r.note.c_str(), "animated: %d frames, %d ms each", &frames, &delay) != 2) continue;
        SCOPED_TRACE(r.name);
        ++animations;
        auto buf = app_->GetRawBuffer(W(r.type), W(r.name));
        ASSERT_TRUE(buf);
        SSkinGif gif;
        ASSERT_TRUE(gif.LoadFromMemory(QByteArray(buf->data(), static_cast<qsizetype>(buf->size()))));
        EXPECT_EQ(gif.GetFrameCount(), frames);
        EXPECT_EQ(gif.GetFrameDelay(1), delay);
        // Plain readers see the first frame as a still image of the same size.
        IBitmapPtr still = app_->LoadImage(W(r.type + ":" + r.name));
        ASSERT_TRUE(still);
        EXPECT_EQ(still->Width(), r.width);
        EXPECT_EQ(still->Height(), r.height);
    }
    EXPECT_EQ(animations, 1);
}

TEST_F(ProgramImagesTest, IconCarriesEachSizeDrawnForIt) {
    for (int size : {16, 24, 29, 30, 32, 48, 58, 60, 64}) {
        SCOPED_TRACE(size);
        IBitmapPtr icon = app_->LoadIcon(L"ICON_LOGO:" + std::to_wstring(size));
        ASSERT_TRUE(icon);
        const QImage& img = icon->image();
        ASSERT_EQ(img.size(), QSize(size, size));
        // A rounded square: clear at the very corner, solid in the middle.
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(img.pixel(size / 2, size / 2)), 255);
        EXPECT_EQ(qAlpha(img.pixel(size / 2, size - 2)), 255);
    }
    // The small size is its own drawing, not the large one shrunk.
    QImage small = app_->LoadIcon(L"ICON_LOGO:16")->image().convertToFormat(QImage::Format_ARGB32);
    QImage shrunk = app_->LoadIcon(L"ICON_LOGO:32")
                        ->image()
                        .scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(small, shrunk);
}

}  // namespace
