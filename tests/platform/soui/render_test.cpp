// A few tolerant pixel checks: skins by state, nine-grid frames, text inside its rectangle (and on one
// line in the width measured for it), Chinese text, translucent hosts, translations switched at run time,
// built-in images in the accent.
#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>

#include "platform/soui/ToolkitFixture.h"
#include "soui/SQtBridge.h"

using namespace SOUI;

namespace {

// Compares the three colour channels, each within tol inclusive. Alpha is ignored, so tests that
// care about transparency check qAlpha as well.
bool Near(QRgb px, int r, int g, int b, int tol = 8) {
    return std::abs(qRed(px) - r) <= tol && std::abs(qGreen(px) - g) <= tol && std::abs(qBlue(px) - b) <= tol;
}

// The bounding box of pixels that differ from `bg`.
QRect Ink(const QImage& img, QRgb bg, const QRect& area) {
    // Starts as a null rectangle; uniting it with the first differing pixel gives just that pixel.
    // If nothing differs it stays empty, which callers have to test for. The tolerance of 40 keeps
    // faint antialiasing from counting as ink.
    QRect box;
    // QRect's bottom and right are the last pixels inside, hence <= here: an area of 400 x 100 at
    // the origin ends at 399, 99.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!Near(img.pixel(x, y), qRed(bg), qGreen(bg), qBlue(bg), 40)) box |= QRect(x, y, 1, 1);
    return box;
}

// Encodes in memory, giving the bytes in the form the resource provider of the fixture takes. The
// buffer has to be open for writing before the image is saved to it.
std::string Png(const QImage& img) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes.toStdString();
}

}  // namespace

TEST_F(ToolkitTest, ColourRectSkinDrawsItsStateColours) {
    pugi::xml_document skins;
    skins.load_string(
        R"(<skin><colorrect name="btn" normal="#FF0000" hover="#00FF00" pushdown="#0000FF" disable="#808080"/>
                         <colorrect name="round" normal="#13CEB0" radius="8" border="#000000"/></skin>)");
    // The skins go into the pool before the host is made, because its XML refers to them by name.
    app_->GetSkinPool().LoadSkins(skins.child("skin"));
    SHostWnd* host = MakeHost(R"(<SOUI width="100" height="60"><root>
        <window name="b" pos="0,0,40,20" skin="btn"/><window name="r" pos="50,0,100,50" skin="round"/></root></SOUI>)");
    SWindow* b = host->FindChildByName(L"b");
    struct {
        unsigned state;
        int r, g, bl;
    } cases[] = {{WndState_Normal, 255, 0, 0},
                 {WndState_Hover, 0, 255, 0},
                 {WndState_PushDown, 0, 0, 255},
                 {WndState_Check, 0, 0, 255},
                 {WndState_Disable, 128, 128, 128}};
    // The skin has no colour of its own for the checked state, and the table expects the pushdown
    // blue there. Grey #808080 is 128 in each channel.
    for (auto& c : cases) {
        // The second argument clears all state bits, so a state from the previous round cannot
        // linger and decide the colour.
        b->ModifyState(c.state, ~0u);
        QImage img = host->RenderToImage();
        EXPECT_TRUE(Near(img.pixel(20, 10), c.r, c.g, c.bl))
            << c.state << " " << std::hex << img.pixel(20, 10);
    }
    QImage img = host->RenderToImage();
    EXPECT_TRUE(Near(img.pixel(75, 25), 0x13, 0xCE, 0xB0));
    EXPECT_TRUE(Near(img.pixel(50, 0), 255, 255, 255, 60));  // the rounded corner leaves the background
}

TEST_F(ToolkitTest, NineGridFrameKeepsItsCornersAndStretchesTheMiddle) {
    // A 12 x 12 image: 4-pixel red border, blue middle; states stacked vertically (two of them).
    QImage src(12, 24, QImage::Format_ARGB32);
    src.fill(QColor(255, 0, 0));
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x) src.setPixelColor(x, y, QColor(0, 0, 255));
    // The second state is all green, so a frame cut from the wrong part of the image fails the red
    // and blue checks.
    for (int y = 12; y < 24; ++y)
        for (int x = 0; x < 12; ++x) src.setPixelColor(x, y, QColor(0, 255, 0));
    // Stored as FRAME under PNG while the skin asks for png:frame; the lookup works because it
    // ignores case.
    res_->Add(L"PNG", L"FRAME", Png(src));
    pugi::xml_document skins;
    skins.load_string(
        R"(<skin><imgframe name="frame" src="png:frame" states="2" vertical="1" margin="4,4,4,4" filterLevel="0"/></skin>)");
    app_->GetSkinPool().LoadSkins(skins.child("skin"));
    // The 4-pixel margin grows with the scale. At 100, x = 3 is still red and x = 5 is blue; at
    // 200, x = 7 is red and x = 9 is blue.
    for (int scale : {100, 200}) {
        SHostWnd* host = MakeHost(
            R"(<SOUI width="100" height="60"><root><window pos="0,0,-0,-0" skin="frame"/></root></SOUI>)",
            true, scale);
        QImage img = host->RenderToImage();
        int k = scale / 100;
        EXPECT_TRUE(Near(img.pixel(1, 1), 255, 0, 0)) << scale;
        EXPECT_TRUE(Near(img.pixel(4 * k - 1, 30 * k), 255, 0, 0)) << scale;  // left border keeps its width
        EXPECT_TRUE(Near(img.pixel(4 * k + 1, 30 * k), 0, 0, 255)) << scale;
        // The blue patch is only 4 pixels wide in the source, so blue at the centre of the window
        // shows that it was stretched.
        EXPECT_TRUE(Near(img.pixel(50 * k, 30 * k), 0, 0, 255)) << scale;
        EXPECT_TRUE(Near(img.pixel(99 * k, 59 * k), 255, 0, 0)) << scale;
    }
}

TEST_F(ToolkitTest, MeasuredTextFitsWhereItIsDrawn) {
    // Text measured with the window's font, drawn in a rectangle of exactly that size: no ink outside.
    for (const wchar_t* text : {L"Recover deleted files", L"恢复已删除的文件", L"Mixed 混合 text 文本"}) {
        for (int scale : {100, 150, 200}) {
            IFontPtr font = app_->GetFont(L"微软雅黑,size:14", scale);
            IRenderTarget rt(400, 100);
            rt.FillSolidRect(CRect(0, 0, 400, 100), RGBA(255, 255, 255, 255));
            rt.SelectFont(font);
            // Starts empty; the measuring call below fills in the width and height the text needs.
            CRect measure(0, 0, 0, 0);
            rt.DrawText(text, &measure, DT_SINGLELINE | DT_CALCRECT);
            // Set 20 pixels in from the top left, so ink that strays to the left or above would
            // land on the canvas and be seen, not be clipped away.
            CRect box(20, 20, 20 + measure.Width(), 20 + measure.Height());
            rt.DrawText(text, &box, DT_SINGLELINE | DT_END_ELLIPSIS);
            QRect ink = Ink(rt.GetImage(), qRgb(255, 255, 255), QRect(0, 0, 400, 100));
            // A blank canvas ends the test here, as the position and width of the ink would mean
            // nothing.
            ASSERT_FALSE(ink.isEmpty()) << WToUtf8(text);
            EXPECT_TRUE(ToQRect(box).contains(ink)) << WToUtf8(text) << " at " << scale;
            // Text replaced by an ellipsis would still lie inside the box, so containment alone is
            // not enough. The ink has to cover more than three quarters of the measured width:
            // over 120 pixels for a width of 160.
            EXPECT_GT(ink.width(), measure.Width() * 3 / 4) << "text was cut short: " << WToUtf8(text);
        }
    }
}

// A word-wrapped text measured where it has all the room it wants keeps to one line in a box of the
// measured width, also when its last letter reaches past its advance (as "t" and "f" do).
TEST_F(ToolkitTest, WrappedTextMeasuredWithoutALimitKeepsToOneLineInItsWidth) {
    for (const wchar_t* text : {L"Please choose a target folder first", L"Choose a partition of your own",
                                L"请先选择目标目录", L"Select the target folder, then OK"}) {
        for (int scale : {100, 150, 200}) {
            // One pixel is enough, because both calls below only measure.
            IRenderTarget rt(1, 1);
            rt.SelectFont(app_->GetFont(L"size:14", scale));
            // 10000 is far more than these sentences need at any of the three scales, so the first
            // measurement gives the height of a single line.
            CRect free(0, 0, 10000, 0);
            rt.DrawText(text, &free, DT_WORDBREAK | DT_CALCRECT);
            // The same text again, now limited to the width just measured. A width too small by
            // even a pixel would push the last word to a second line.
            CRect fitted(0, 0, free.Width(), 0);
            rt.DrawText(text, &fitted, DT_WORDBREAK | DT_CALCRECT);
            // Heights are compared because they show the line count: a break would make the fitted
            // height larger than the free one.
            EXPECT_EQ(fitted.Height(), free.Height())
                << WToUtf8(text) << " at " << scale << " breaks in its width";
        }
    }
}

TEST_F(ToolkitTest, ChineseFaceNamesMapToAnInstalledFont) {
    IFontPtr font = app_->GetFont(L"face:微软雅黑,size:16,bold:1", 100);
    QFontInfo info(font->qfont());
    EXPECT_FALSE(info.family().isEmpty());
    QFontMetrics fm(font->qfont());
    // The family name alone proves little, since Qt reports some font for any request. Finding a
    // glyph for a Chinese character shows that the chosen font can really draw the text.
    EXPECT_TRUE(fm.inFontUcs4(U'恢')) << info.family().toStdString();
    EXPECT_EQ(font->qfont().pixelSize(), 16);
    EXPECT_TRUE(font->qfont().bold());
    // Font sizes are pixels at scale 100, so 14 at 200 gives 28.
    EXPECT_EQ(app_->GetFont(L"size:14", 200)->qfont().pixelSize(), 28);
}

TEST_F(ToolkitTest, EllipsisAndWordBreak) {
    IRenderTarget rt(300, 200);
    rt.SelectFont(app_->GetFont(L"size:14", 100));
    // Both rectangles start 60 wide. The single-line measurement may grow past that, while the
    // wrapped one has to stay within it and grow downwards, to at least three lines here.
    CRect oneLine(0, 0, 60, 0);
    rt.DrawText(L"a long sentence that will not fit", &oneLine, DT_SINGLELINE | DT_CALCRECT);
    CRect wrapped(0, 0, 60, 0);
    rt.DrawText(L"a long sentence that will not fit", &wrapped, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_GT(oneLine.Width(), 60);
    EXPECT_LE(wrapped.Width(), 60);
    EXPECT_GE(wrapped.Height(), 3 * oneLine.Height());
}

TEST_F(ToolkitTest, TranslucentHostKeepsTransparentPixelsAroundItsShadow) {
    pugi::xml_document skins;
    skins.load_string(R"(<skin><colorrect name="card" normal="#FFFFFF" radius="6"/></skin>)");
    app_->GetSkinPool().LoadSkins(skins.child("skin"));
    SHostWnd* host = MakeHost(R"(<SOUI width="100" height="80" translucent="1"><root>
        <window pos="10,10,-10,-10" skin="card"/></root></SOUI>)");
    EXPECT_TRUE(host->IsTranslucent());
    // Per-pixel alpha on the screen needs a layered window, so the flag in the XML has to reach
    // the native style too.
    EXPECT_TRUE(win::GetWindowLongPtrW(host->GetHwnd(), win::GWL_EXSTYLE) & win::WS_EX_LAYERED);
    QImage img = host->RenderToImage();
    // The card covers 10 to 90 by 10 to 70, so 2, 2 lies outside it and has to stay fully
    // transparent, not filled with a background colour.
    EXPECT_EQ(qAlpha(img.pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(img.pixel(50, 40)), 255);
    // With radius 6 the arc is centred on 16, 16. The middle of pixel 10, 10 is about 7.8 away
    // from that, clear of the arc, so its alpha is exactly 0.
    EXPECT_EQ(qAlpha(img.pixel(10, 10)), 0);  // the card's rounded corner
}

TEST_F(ToolkitTest, ShadowSkinFadesOutwards) {
    pugi::xml_document skins;
    skins.load_string(
        R"(<skin><shadow name="sh" size="10" radius="4" color="#00000080" fill="#FFFFFF"/></skin>)");
    app_->GetSkinPool().LoadSkins(skins.child("skin"));
    for (int scale : {100, 200}) {
        SHostWnd* host = MakeHost(R"(<SOUI width="100" height="80" translucent="1"><root skin="sh"/></SOUI>)",
                                  true, scale);
        QImage img = host->RenderToImage();
        // The samples run inwards from the left edge along the middle row. At scale 100 the shadow
        // is 10 wide, so x = 0, 2 and 8 are in it and x = 50 is in the fill; k moves them along
        // with the scale.
        int k = scale / 100, y = 40 * k;
        EXPECT_LE(qAlpha(img.pixel(0, y)), 4) << scale;  // the outermost ring is faint
        EXPECT_LT(qAlpha(img.pixel(2 * k, y)), qAlpha(img.pixel(8 * k, y))) << scale;
        EXPECT_GT(qAlpha(img.pixel(8 * k, y)), 0) << scale;
        EXPECT_TRUE(Near(img.pixel(50 * k, y), 255, 255, 255, 2)) << scale;
        // Checked on its own because Near does not look at alpha.
        EXPECT_EQ(qAlpha(img.pixel(50 * k, y)), 255) << scale;
    }
}

TEST_F(ToolkitTest, TranslationsSwitchAtRunTime) {
    // The pack has a context matching the host's trCtx and one without a name; the first
    // translates the text t, the second the text c.
    res_->Add(L"LANG", L"EN", R"(<language name="en" guid="{1}">
        <context name="dlg_main"><message><source>恢复</source><translation>Recover deleted files now</translation></message></context>
        <context><message><source>关闭</source><translation>Close</translation></message></context></language>)");
    SHostWnd* host = MakeHost(R"(<SOUI width="400" height="100" trCtx="dlg_main"><root>
        <text name="t" pos="0,0">恢复</text><text name="c" pos="0,[0">关闭</text></root></SOUI>)");
    SWindow* t = host->FindChildByName(L"t");
    // Kept to compare with twice: after switching to English and after switching back.
    int zhWidth = t->GetWindowRect().Width();
    EXPECT_EQ(t->GetWindowText(), L"恢复");

    pugi::xml_document doc;
    ASSERT_TRUE(app_->LoadXmlDocByName(doc, L"lang:en"));  // type and name without regard to case
    auto pack = app_->GetTranslator().CreateTranslator();
    ASSERT_TRUE(pack->Load(doc.child("language")));
    // The order counts: the pack is installed first, then the host is told to fetch its texts
    // again, and only then is it laid out, so the widths belong to the new texts.
    app_->GetTranslator().InstallTranslator(pack);
    host->OnLanguageChanged();
    host->UpdateLayout();
    EXPECT_EQ(t->GetWindowText(), L"Recover deleted files now");
    // With true the untranslated source comes back. It has to survive the switch, as it is the key
    // for the next lookup.
    EXPECT_EQ(t->GetWindowText(true), L"恢复");
    EXPECT_EQ(host->FindChildByName(L"c")->GetWindowText(), L"Close");  // the pack's unnamed context
    EXPECT_GT(t->GetWindowRect().Width(), zhWidth * 2);                 // laid out again for the new text

    // No pack for zh is installed here, so the windows are expected to show their source texts
    // again, at the width they had at first.
    app_->GetTranslator().SetLanguage(L"zh");
    host->OnLanguageChanged();
    host->UpdateLayout();
    EXPECT_EQ(t->GetWindowText(), L"恢复");
    EXPECT_EQ(t->GetWindowRect().Width(), zhWidth);
}

TEST_F(ToolkitTest, KeyColourMixesTakeTheNewColourAndOtherColoursStay) {
    const COLORREF key = SApplication::kToolkitAccent, to = RGBA(0x13, 0xCE, 0xB0, 255);
    // A colour counts as a mix when it lies between the key and white; it keeps its share and gets
    // the new key. For half and half, red 0x1A is 26 and (26 + 255) / 2 gives 141, or 0x8D; with
    // the new 0x13, which is 19, it becomes 137, or 0x89. The greys and the red lie off that line
    // and have to come back unchanged.
    struct {
        const char* what;
        QRgb in, out;
    } cases[] = {
        {"key", qRgba(0x1A, 0x73, 0xE8, 255), qRgba(0x13, 0xCE, 0xB0, 255)},
        {"key's light tint", qRgba(0xE8, 0xF0, 0xFE, 255), qRgba(0xE6, 0xF9, 0xF6, 255)},
        {"half key, half white", qRgba(0x8D, 0xB9, 0xF4, 255), qRgba(0x89, 0xE6, 0xD8, 255)},
        {"key, faint", qRgba(0x1A, 0x73, 0xE8, 100), qRgba(0x13, 0xCE, 0xB0, 100)},
        {"white", qRgba(255, 255, 255, 255), qRgba(255, 255, 255, 255)},
        {"grey border", qRgba(0x9A, 0xA0, 0xA6, 255), qRgba(0x9A, 0xA0, 0xA6, 255)},
        {"light grey", qRgba(0xF1, 0xF3, 0xF4, 255), qRgba(0xF1, 0xF3, 0xF4, 255)},
        {"red", qRgba(0xD9, 0x30, 0x25, 255), qRgba(0xD9, 0x30, 0x25, 255)},
    };
    // One pixel per case, so the column in the image is the index in the table.
    QImage src(std::size(cases), 1, QImage::Format_ARGB32);
    for (size_t i = 0; i < std::size(cases); ++i) src.setPixel(int(i), 0, cases[i].in);
    const QImage out = RecolorKeyMix(IBitmap(src), key, to).image().convertToFormat(QImage::Format_ARGB32);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QRgb px = out.pixel(int(i), 0), want = cases[i].out;
        // The tolerance of 3 leaves room for rounding when the share is worked out and applied in
        // whole channel values.
        EXPECT_TRUE(Near(px, qRed(want), qGreen(want), qBlue(want), 3))
            << cases[i].what << " " << std::hex << px;
        EXPECT_NEAR(qAlpha(px), qAlpha(want), 1) << cases[i].what;
    }
}

TEST_F(ToolkitTest, BuiltInCheckMarksAndProgressFollowTheAccent) {
    // Has to succeed first: the skins fetched by name below come from these resources and are
    // dereferenced at once.
    ASSERT_TRUE(
        app_->LoadSystemResources(std::make_shared<SResProviderFiles>(Utf8ToW(CORVANE_SOUI_SYSRES_DIR))));
    // Unchecked check box (its grey frame), checked check box, checked radio button, progress bar.
    auto look = [&] {
        // The skins are fetched anew on each call, so the second call gets them as they are after
        // the accent has changed.
        IRenderTarget rt(140, 16);
        rt.FillSolidRect(CRect(0, 0, 140, 16), RGBA(255, 255, 255, 255));
        app_->GetSkin(L"_skin.sys.checkbox", 100)->DrawByState(&rt, CRect(0, 0, 16, 16), 0);
        app_->GetSkin(L"_skin.sys.checkbox", 100)->DrawByState(&rt, CRect(20, 0, 36, 16), 4);
        app_->GetSkin(L"_skin.sys.radio", 100)->DrawByState(&rt, CRect(40, 0, 56, 16), 4);
        app_->GetSkin(L"_skin.sys.prog.bar", 100)->DrawByState(&rt, CRect(60, 0, 140, 8), 0);
        const QImage& img = rt.GetImage();
        // In order: the left frame of the unchecked box, a point 3 pixels into the checked box at
        // x = 20, the centre of the radio button, and the middle of the progress bar.
        return std::vector<QRgb>{img.pixel(1, 8), img.pixel(23, 4), img.pixel(48, 8), img.pixel(100, 4)};
    };
    // Without an accent of the program's own: the toolkit's blue.
    std::vector<QRgb> before = look();
    // Index 0 is the grey frame, which does not follow the accent; it is compared with its own
    // earlier value further down.
    for (int i : {1, 2, 3})
        EXPECT_TRUE(Near(before[i], 0x1A, 0x73, 0xE8)) << i << " " << std::hex << before[i];
    pugi::xml_document colors;
    colors.load_string(R"(<color><accent value="#13CEB0"/></color>)");
    app_->AddNamedColors(colors.child("color"));
    std::vector<QRgb> after = look();
    EXPECT_TRUE(Near(after[0], qRed(before[0]), qGreen(before[0]), qBlue(before[0]), 2))  // grey frame kept
        << std::hex << before[0] << " " << after[0];
    for (int i : {1, 2, 3}) EXPECT_TRUE(Near(after[i], 0x13, 0xCE, 0xB0)) << i << " " << std::hex << after[i];
}
