// Pictures of the picture controls in their states, with Chinese and English captions, at 100 % and
// 200 %, saved beside the test for looking at (tests/app/ui/controls/png keeps copies). Each picture
// is also checked for the colours that show each state.
#include <QImage>
#include <QPainter>

#include "PictureFixtures.h"
#include "app/online/http/LoopbackHttpServer.h"
#include "app/ui/controls/SCtrlIConEx.h"
#include "app/ui/controls/SImageWndEx.h"
#include "platform/qt/Pump.h"

using namespace SOUI;

namespace {

// A logo: a blue disc with a white ring, drawn large so that every size is sharp.
QImage Logo() {
    // The pixels of a new QImage are undefined, so they are cleared first; the corners outside the
    // disc then stay transparent.
    QImage img(256, 256, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(30, 120, 220));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(8, 8, 240, 240));
    p.setPen(QPen(Qt::white, 28));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // starts at 40 degrees and spans 280, which leaves a gap of 80 degrees at the right. With the
    // 28 wide pen it covers radii 50 to 78, so the disc is plain blue from there out to 120, where
    // the icon test samples it.
    p.drawArc(QRectF(64, 64, 128, 128), 40 * 16, 280 * 16);
    return img;
}

// A head picture: a warm gradient with a light face shape.
QImage Head() {
    QImage img(120, 120, QImage::Format_ARGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 120, 120);
    g.setColorAt(0, QColor(250, 160, 60));
    g.setColorAt(1, QColor(200, 60, 90));
    // The gradient covers the whole square, so no separate clearing is needed and the corners are
    // opaque orange, which the image test tells apart from the grey skin.
    p.fillRect(img.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 230, 210));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(38, 22, 44, 50));
    // The ellipse reaches down to y = 148, and the image edge at 120 cuts it off, leaving
    // shoulders.
    p.drawEllipse(QRectF(18, 78, 84, 70));
    return img;
}

// The skin shown while no picture is there: a grey square with a white silhouette.
QImage HeadSkin() {
    QImage img(40, 40, QImage::Format_ARGB32);
    // The image test compares corner pixels with exactly this grey, so the two values must change
    // together.
    img.fill(QColor(190, 196, 204));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(13, 7, 14, 15));
    p.drawEllipse(QRectF(6, 25, 28, 24));
    return img;
}

class PictureRenderTest : public PictureTest {
protected:
    void SetUp() override {
        // The base class goes first, because the lines below use its res_ and app_.
        PictureTest::SetUp();
        res_->Add(L"ICON", L"ICON_LOGO", EncodePng(Logo()));
        res_->Add(L"PNG", L"HEAD_SKIN", EncodePng(HeadSkin()));
        pugi::xml_document skins;
        skins.load_string(R"(<skin><imglist name="gs_icon_wechat" src="png:head_skin"/></skin>)");
        app_->GetSkinPool().LoadSkins(skins.child("skin"));
    }
    // Builds one column 90 wide and as high as the row, with its caption from y = 62 down. The
    // control's own pos counts from the column's left edge, so a control at 25 in the column at
    // 180 lands at x = 205.
    static std::string Cell(int x, const std::string& control, const char* caption) {
        return "<window pos=\"" + std::to_string(x) + ",0,@90,-0\">" + control +
               "<text pos=\"0,62,-0,-0\" align=\"center\" font=\"size:12\" colorText=\"#333333\">" + caption +
               "</text></window>";
    }
    static void Save(const QImage& img, const std::string& name) {
        img.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR "/") + name));
    }
};

TEST_F(PictureRenderTest, IconStates) {
    // Language and scale are both part of the saved name, so the four runs don't overwrite each
    // other's pictures.
    for (bool zh : {true, false}) {
        for (int scale : {100, 200}) {
            SHostWnd* host =
                MakeHost("<SOUI width=\"270\" height=\"84\"><root colorBkgnd=\"#FFFFFF\">" +
                             Cell(0, R"(<iconex name="a" pos="30,16,@29,@29" src2="ICON_LOGO:29"/>)",
                                  zh ? "标志 29" : "Logo 29") +
                             Cell(90, R"(<iconex name="b" pos="24,10,@40,@40" src2="ICON_LOGO:24"/>)",
                                  zh ? "不拉伸" : "Not stretched") +
                             Cell(180, R"(<iconex name="c" pos="25,25,@40,@16" colorBkgnd="#EEF1F5"/>)",
                                  zh ? "等比缩小" : "Shrunk to fit") +
                             "</root></SOUI>",
                         true, scale);
            // A handed-in square icon in a flat box: drawn 16 x 16 (at 100 %), centred.
            host->GetRoot()->FindChildByName2<SCtrlIConEx>(L"c")->SetIcon(std::make_shared<IBitmap>(Logo()));
            QImage img = host->RenderToImage();
            // Positions in the layout are for 100 %, while the rendered image has k times as many
            // pixels each way.
            const int k = scale / 100;
            // Three in from the left at mid height is the blue band outside the white ring: about
            // 97 of the logo's 256 units from its centre.
            EXPECT_EQ(img.pixelColor((30 + 3) * k, (16 + 14) * k), QColor(30, 120, 220)) << scale;
            // The 16 wide icon is centred in the 40 wide box, so it covers 12 to 28. Offset 45 -
            // 25 = 20 is its middle column, and one row down is still blue, above the ring.
            EXPECT_EQ(img.pixelColor((180 + 45) * k, (25 + 1) * k), QColor(30, 120, 220)) << scale;
            // Offset 2 lies left of the icon, so the box's own background must show; a stretched
            // icon would cover it.
            EXPECT_EQ(img.pixelColor((180 + 27) * k, (25 + 8) * k), QColor(0xEE, 0xF1, 0xF5)) << scale;
            Save(img, std::string("iconex_") + (zh ? "zh_" : "en_") + std::to_string(scale) + ".png");
        }
    }
}

TEST_F(PictureRenderTest, ImageStates) {
    LoopbackHttpServer srv;
    srv.Set("/head.png", LoopbackHttpServer::Answer(200, "image/png", EncodePng(Head())));
    srv.Set("/broken", LoopbackHttpServer::Answer(500, "text/html", "<html>oops</html>"));
    // Each row holds the extra attributes, the Chinese caption and the English caption. The row's
    // index is also its column in the picture and the number in the control's name.
    const char* kCells[][3] = {
        {"", "未加载", "Nothing loaded"},
        {R"(shape="none")", "已加载", "Loaded"},
        {R"(shape="circle")", "圆形头像", "Circle"},
        {R"(shape="circle" wndShapeChange="1")", "裁剪窗口", "Window clipped"},
        {R"(url_retries="1")", "加载失败", "Load failed"},
    };
    for (bool zh : {true, false}) {
        for (int scale : {100, 200}) {
            std::string cells;
            for (int i = 0; i < 5; ++i)
                cells += Cell(i * 90,
                              "<imgex name=\"i" + std::to_string(i) +
                                  "\" pos=\"25,10,@40,@40\" skin=\"gs_icon_wechat\" filter=\"high\" " +
                                  kCells[i][0] + "/>",
                              kCells[i][zh ? 1 : 2]);
            SHostWnd* host = MakeHost(
                "<SOUI width=\"450\" height=\"84\"><root colorBkgnd=\"#FFFFFF\">" + cells + "</root></SOUI>",
                true, scale);
            std::vector<SImageWndEx*> w;
            for (int i = 0; i < 5; ++i)
                w.push_back(host->GetRoot()->FindChildByName2<SImageWndEx>(L"i" + std::to_wstring(i)));
            // Cell 0 gets no address and so keeps showing the skin.
            for (int i = 1; i < 4; ++i) w[i]->SetUrl(Utf8ToW(srv.Url("/head.png")));
            w[4]->SetUrl(Utf8ToW(srv.Url("/broken")));
            ASSERT_TRUE(PumpUntil(
                [&] {
                    // The failing cell never gets a bitmap to wait for, so the request reaching
                    // the server stands in for it.
                    return w[1]->GetSlot()->GetBitmap() && w[2]->GetSlot()->GetBitmap() &&
                           w[3]->GetSlot()->GetBitmap() && srv.Hits("/broken") >= 1;
                },
                20000));
            // A hit shows that the request arrived, not that the control has dealt with the
            // answer, so the loop runs a little longer before the picture is taken.
            PumpFor(100);
            QImage img = host->RenderToImage();
            const int k = scale / 100;
            // Turns a point inside a cell's 40 x 40 image box into a picture pixel: at 200 %,
            // at(2, 1, 1) reads x = (180 + 25 + 1) * 2 = 412 and y = 22.
            auto at = [&](int cell, int x, int y) {
                return img.pixelColor((cell * 90 + 25 + x) * k, (10 + y) * k);
            };
            const QColor skinGrey(190, 196, 204);
            // Point (1, 1) is about 26 from the centre of a box whose circle has radius 20, so it
            // tells a square picture, a circle over the skin and a clipped window apart.
            EXPECT_EQ(at(0, 1, 1), skinGrey);
            EXPECT_NE(at(1, 1, 1), skinGrey);           // square picture over the skin
            EXPECT_EQ(at(2, 1, 1), skinGrey);           // circle: the skin shows at the corner
            EXPECT_EQ(at(3, 1, 1), QColor(Qt::white));  // clipped: nothing at the corner
            EXPECT_EQ(at(4, 1, 1), skinGrey);
            Save(img, std::string("imgex_") + (zh ? "zh_" : "en_") + std::to_string(scale) + ".png");
        }
    }
}

}  // namespace
