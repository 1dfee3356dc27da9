// The loading animation: its glyph ranges and stepping, the timer that runs only while it runs and is
// shown, "start" from the layout and later, and the program's loading font drawing its frames (the one
// spinner of the program in every style).
#include <QFile>
#include <QImage>
#include <QPainter>

#include "PictureFixtures.h"
#include "app/ui/controls/STextLoadAnimateControl.h"
#include "platform/qt/Pump.h"

using namespace SOUI;

namespace {

class TextLoadAnimateTest : public PictureTest {
protected:
    STextLoadAnimateControl* Make(const std::string& attrs, int scale = 100) {
        host_ = MakeHost(R"(<SOUI width="120" height="100"><root colorBkgnd="#FFFFFF">
              <textloadanimate name="gif_loading" pos="10,10" font="face:OvLoadingFont,size:56"
                colorText="#727272" )" +
                             attrs + R"(/>
              <text name="label" pos="0,-24,-0,-0" align="center">正在加载</text></root></SOUI>)",
                         true, scale);
        auto* a = dynamic_cast<STextLoadAnimateControl*>(host_->FindChildByName(L"gif_loading"));
        EXPECT_NE(a, nullptr);
        return a;
    }
    static wchar_t Glyph(STextLoadAnimateControl* a) { return a->GetWindowText(true).at(0); }
    SHostWnd* host_ = nullptr;
};

TEST_F(TextLoadAnimateTest, StylesStepThroughTheirGlyphs) {
    STextLoadAnimateControl* a = Make("");
    struct Case {
        int style;
        wchar_t first, last;
        int frames;
    } cases[] = {{1, 0xE052, 0xE0CB, 122}, {2, 0xE100, 0xE176, 119}, {7, 0xE100, 0xE176, 119}};
    for (const Case& c : cases) {
        a->SetStyleType(c.style);
        EXPECT_EQ(a->FirstGlyph(), c.first);
        EXPECT_EQ(a->LastGlyph(), c.last);
        wchar_t g = a->FirstGlyph();
        for (int i = 1; i < c.frames; ++i) g = a->NextGlyph(g);
        EXPECT_EQ(g, c.last) << c.style;
        EXPECT_EQ(a->NextGlyph(g), c.first) << c.style;
        EXPECT_EQ(a->NextGlyph(L'A'), c.first) << c.style;  // a character outside the range restarts
    }
    EXPECT_EQ(a->GetStyleType(), 2);
    a->SetChangeTime(0);
    EXPECT_EQ(a->GetChangeTime(), 20);
}

TEST_F(TextLoadAnimateTest, TheTimerRunsOnlyWhileRunningAndShown) {
    STextLoadAnimateControl* a = Make(R"(styleType="1" changeTime="15" start="1")");
    EXPECT_TRUE(a->IsRunning());
    EXPECT_TRUE(a->IsTimerActive());
    EXPECT_EQ(Glyph(a), 0xE052);
    ASSERT_TRUE(PumpUntil([&] { return Glyph(a) > 0xE053; }, 20000));

    // Hidden (by itself or a parent) it keeps its glyph and drops its timer; shown again it goes on.
    a->SetVisible(false);
    EXPECT_FALSE(a->IsTimerActive());
    wchar_t kept = Glyph(a);
    PumpFor(100);
    EXPECT_EQ(Glyph(a), kept);
    a->SetVisible(true);
    EXPECT_TRUE(a->IsTimerActive());
    host_->GetRoot()->SetVisible(false);
    EXPECT_FALSE(a->IsTimerActive());
    host_->GetRoot()->SetVisible(true);
    ASSERT_TRUE(PumpUntil([&] { return Glyph(a) != kept; }, 20000));

    a->Start();  // already running: nothing new
    a->Stop();
    EXPECT_FALSE(a->IsTimerActive());
    kept = Glyph(a);
    PumpFor(60);
    EXPECT_EQ(Glyph(a), kept);  // stopped: the glyph stays
}

TEST_F(TextLoadAnimateTest, StartSetLaterActsAtOnce) {
    STextLoadAnimateControl* a = Make("");
    EXPECT_FALSE(a->IsRunning());
    EXPECT_FALSE(a->IsTimerActive());
    EXPECT_EQ(Glyph(a), 0xE100);
    a->SetAttribute(L"start", L"1");
    EXPECT_TRUE(a->IsRunning());
    EXPECT_TRUE(a->IsTimerActive());  // never running without a timer
    ASSERT_TRUE(PumpUntil([&] { return Glyph(a) != 0xE100; }, 20000));
    a->SetAttribute(L"START", L"false");
    EXPECT_FALSE(a->IsRunning());
    EXPECT_FALSE(a->IsTimerActive());
    a->SetAttribute(L"styleType", L"0x1");
    EXPECT_EQ(a->FirstGlyph(), 0xE052);
}

// The program's loading font draws every frame: a picture of a few frames per style, in both languages
// and at 100 % and 200 %.
TEST_F(TextLoadAnimateTest, TheLoadingFontDrawsTheFrames) {
    QFile font(QStringLiteral("resources/global/RESDATA/114.ttf"));
    ASSERT_TRUE(font.open(QIODevice::ReadOnly));
    QByteArray bytes = font.readAll();
    res_->Add(L"RESDATA", L"114", std::string(bytes.constData(), size_t(bytes.size())));
    ASSERT_GE(app_->AddPrivateFont(L"RESDATA:114"), 0);

    for (const char* lang : {"zh", "en"}) {
        for (int scale : {100, 200}) {
            QImage sheet, firstFrame[2];
            int col = 0;
            for (int style : {1, 2}) {
                for (int frame : {0, 30, 60, 90}) {
                    STextLoadAnimateControl* a = Make("styleType=\"" + std::to_string(style) + "\"", scale);
                    if (std::string(lang) == "en")
                        host_->FindChildByName(L"label")->SetWindowText(L"Loading");
                    a->SetWindowText(SStringW(1, static_cast<wchar_t>(a->FirstGlyph() + frame)));
                    QImage img = host_->RenderToImage();
                    // Some ink of the spinner's grey inside the glyph's box.
                    int ink = 0;
                    CRect r = a->GetWindowRect();
                    for (int y = r.top; y < r.bottom; ++y)
                        for (int x = r.left; x < r.right; ++x)
                            ink += img.pixelColor(x, y) != QColor(Qt::white);
                    EXPECT_GT(ink, 50 * scale / 100) << style << " " << frame;
                    if (frame == 0) firstFrame[style - 1] = img;
                    if (sheet.isNull()) {
                        sheet = QImage(img.width() * 8, img.height(), QImage::Format_ARGB32);
                        sheet.fill(Qt::white);
                    }
                    QPainter(&sheet).drawImage(img.width() * col++, 0, img);
                }
            }
            // One spinner: every style starts from the same picture.
            EXPECT_EQ(firstFrame[0], firstFrame[1]) << lang << " " << scale;
            sheet.save(QString(CORVANE_TEST_OUT_DIR "/textloadanimate_%1_%2.png").arg(lang).arg(scale));
        }
    }
}

}  // namespace
