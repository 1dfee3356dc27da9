// Host features: layouts pulling in parts ("include"), icons by name and size, titles and counted texts
// in the language of the packs, fonts per language and private fonts, Tab focus with its frame, painting only
// what was invalidated, the per-frame timeline, drop targets of controls and DPI changes.
#include <QDragEnterEvent>
#include <QFile>
#include <QFontInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QWindow>

#include "platform/qt/Pump.h"
#include "platform/soui/ToolkitFixture.h"
#include "soui/SControls.h"

using namespace SOUI;
using namespace win;

namespace {

// The path is relative, so the fixtures are found only when the tests run from the directory that
// holds "tests". A file that can't be opened fails the test without stopping it: the function goes
// on and returns what it could read.
std::string ReadFile(const char* path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    QByteArray b = f.readAll();
    // The size is passed along because icon and font data contain zero bytes; built from the
    // pointer alone, the string would end at the first of them.
    return std::string(b.constData(), b.size());
}

// Counts its paints.
class PaintCounter : public SWindow {
    // The name given here is the tag a layout writes. The class has to be registered with the
    // application before MakeHost reads a layout that uses it.
    SOUI_CLASS_NAME(SWindow, L"paintcounter")
public:
    // Showing the window paints too, so a test sets this back to 0 after the first full paint and
    // then counts from there.
    int paints = 0;

protected:
    void OnPaint(IRenderTarget* rt) override {
        ++paints;
        SWindow::OnPaint(rt);
    }
};

// Keeps Tab for itself.
class TabEater : public SWindow {
    // The tag is "tabeater"; the Tab test registers the class before it builds its layout.
    SOUI_CLASS_NAME(SWindow, L"tabeater")
public:
    UINT OnGetDlgCode() const override { return SC_WANTTAB; }
};

// Sends a key press, without the release, straight to the Qt window behind the host. sendEvent
// returns after the event has been handled, so the focus can be checked on the next line without
// pumping messages.
void Key(SHostWnd* host, int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, qtKey, mods);
    QCoreApplication::sendEvent(QtWindowOf(host->GetHwnd()), &press);
}

}  // namespace

TEST_F(ToolkitTest, IncludePullsInPartsAndStopsAtCyclesAndMissingParts) {
    // The inner include names no resource type, so this part also tests which type is taken by
    // default.
    res_->Add(L"LAYOUT", L"part_caption", R"(<include><text name="title">标题</text>
        <include src="part_inner"/></include>)");
    // The same part name exists under two types with different children. Finding "inner" in the
    // tree would mean the wrong type was searched; "inner_local" shows that LAYOUT was.
    res_->Add(L"LAYOUTGLOBAL", L"part_inner", R"(<include><window name="inner" size="10,10"/></include>)");
    res_->Add(L"LAYOUT", L"part_inner", R"(<include><window name="inner_local" size="10,10"/></include>)");
    // The part names itself in capitals, so a cycle check that compared the exact spelling would
    // not recognise it as the part already being read.
    res_->Add(L"LAYOUT", L"part_loop",
              R"(<include><window name="loop"/><include src="LAYOUT:PART_LOOP"/></include>)");
    auto* host = MakeHost(R"(<SOUI width="200" height="100"><root layout="vbox">
        <window name="caption" layout="vbox"><include src="LAYOUT:part_caption"/></window>
        <include><window name="inline"/></include>
        <include src="LAYOUT:part_loop"/>
        <include src="LAYOUT:missing"/>
        <window name="after"/></root></SOUI>)",
                          false);
    SWindow* caption = host->FindChildByName(L"caption");
    ASSERT_NE(caption, nullptr);
    // The part's children go where the include stood, its own includes too ("LAYOUT" by default).
    ASSERT_EQ(caption->GetChildrenCount(), 2);
    // The order matters as well as the count: the part's own text comes first, then what its
    // nested include brought in.
    EXPECT_EQ(caption->GetChild(0)->GetName(), L"title");
    EXPECT_EQ(caption->GetChild(1)->GetName(), L"inner_local");
    EXPECT_NE(host->FindChildByName(L"inline"), nullptr);
    // A part that includes itself is read once; a missing one adds nothing; the rest goes on.
    int loops = 0;
    // Included windows become direct children of the root, so walking the siblings is enough: a
    // second reading of the part would add another "loop" at this same level.
    for (SWindow* w = host->GetRoot()->GetFirstChild(); w; w = w->GetNextSibling())
        loops += w->GetName() == L"loop";
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(host->GetRoot()->GetLastChild()->GetName(), L"after");
    // The four are caption, inline, loop and after. The include elements themselves leave no
    // window behind, and neither does the missing part.
    EXPECT_EQ(host->GetRoot()->GetChildrenCount(), 4);
}

TEST_F(ToolkitTest, IconsComeFromTheFrameThatFitsAtTheAskedSize) {
    res_->Add(L"ICON", L"ICON_LOGO", ReadFile("tests/fixtures/icons/logo.ico"));
    // The file has frames of 16, 32 and 48. A size between two frames comes from the next larger
    // one: 24 from 32, 40 from 48. A size above them all, 64, comes from the largest. Without a
    // size, 32 is taken. The lower-case id checks that case does not matter.
    struct Case {
        const wchar_t* id;
        int size;
        QRgb colour;  // the frame it came from: 16 red, 32 green, 48 blue
    } cases[] = {
        {L"ICON_LOGO:16", 16, qRgb(255, 0, 0)}, {L"ICON_LOGO:32", 32, qRgb(0, 255, 0)},
        {L"ICON_LOGO:24", 24, qRgb(0, 255, 0)}, {L"icon_logo:40", 40, qRgb(0, 0, 255)},
        {L"ICON_LOGO:64", 64, qRgb(0, 0, 255)}, {L"ICON_LOGO", 32, qRgb(0, 255, 0)},
    };
    for (const Case& c : cases) {
        IBitmapPtr icon = app_->LoadIcon(c.id);
        ASSERT_NE(icon, nullptr) << WToUtf8(c.id);
        // The bitmap has the size asked for, not that of the frame: 24 gives 24x24 although its
        // pixels come from the 32 frame.
        EXPECT_EQ(icon->Size(), CSize(c.size, c.size)) << WToUtf8(c.id);
        // The centre pixel tells the frames apart by colour. Its alpha is forced to opaque because
        // qRgb gives opaque colours and only red, green and blue are to be compared.
        EXPECT_EQ(icon->image().pixel(c.size / 2, c.size / 2) | 0xFF000000, c.colour) << WToUtf8(c.id);
    }
    // An unknown name, a size of zero and an absurdly large size give a null pointer, not a
    // substitute icon, so callers have to check the result.
    EXPECT_EQ(app_->LoadIcon(L"NO_SUCH:32"), nullptr);
    EXPECT_EQ(app_->LoadIcon(L"ICON_LOGO:0"), nullptr);
    EXPECT_EQ(app_->LoadIcon(L"ICON_LOGO:99999"), nullptr);

    // Hosts take their window icons, icon controls their picture.
    auto* host = MakeHost(R"(<SOUI width="100" height="60" bigIcon="ICON_LOGO:32" smallIcon="ICON_LOGO:16">
        <root><window name="x" size="10,10"/></root></SOUI>)");
    // Both sizes must be in the one Qt icon of the window: setting the small icon may not replace
    // the big one, nor the other way round.
    QList<QSize> sizes = QtWindowOf(host->GetHwnd())->icon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(32, 32)) && sizes.contains(QSize(16, 16)));
}

TEST_F(ToolkitTest, TitlesAndCountedTextsComeFromTheLanguagePack) {
    pugi::xml_document doc;
    // The pack has an unnamed context, a "dlg" context for titles and a "text" context whose
    // message has two forms, singular first. Each title is in just one context, which lets the
    // checks below tell the contexts apart.
    ASSERT_TRUE(doc.load_string(R"(<language name="fr" guid="g-fr">
        <context><message><source>预览</source><translation>Aperçu</translation></message></context>
        <context name="dlg"><message><source>提示</source><translation>Avis</translation></message></context>
        <context name="text"><message numerus="yes"><source>选中%d个文件</source><translation>
          <numerusform>%d fichier sélectionné</numerusform><numerusform>%d fichiers sélectionnés</numerusform>
        </translation></message></context></language>)"));
    auto pack = app_->GetTranslator().CreateTranslator();
    ASSERT_TRUE(pack->Load(doc.child("language")));
    // The pack is installed before the hosts are made, because a layout's title is looked up while
    // its host is being built.
    app_->GetTranslator().InstallTranslator(pack);

    // A layout's title in the window's context or the pack's unnamed one; one set later likewise; a
    // title no pack has stays as written.
    auto* preview = MakeHost(R"(<SOUI title="预览" width="50" height="50"><root/></SOUI>)");
    EXPECT_EQ(GetWindowTextW(preview->GetHwnd()), L"Aperçu");
    auto* tip = MakeHost(R"(<SOUI title="提示" trCtx="dlg" width="50" height="50"><root/></SOUI>)");
    EXPECT_EQ(GetWindowTextW(tip->GetHwnd()), L"Avis");
    // The pack does translate this title, but under "dlg". This host has no trCtx, so finding it
    // here would mean that contexts leak into each other.
    preview->SetTitle(L"提示");  // the unnamed context has none
    EXPECT_EQ(GetWindowTextW(preview->GetHwnd()), L"提示");
    tip->SetTitle(L"Delvora Data Recovery");
    EXPECT_EQ(GetWindowTextW(tip->GetHwnd()), L"Delvora Data Recovery");

    // The form a count takes: French has the first for 0 and 1; without a count, the last.
    const std::pair<uint64_t, const wchar_t*> counts[] = {{0, L"%d fichier sélectionné"},
                                                          {1, L"%d fichier sélectionné"},
                                                          {2, L"%d fichiers sélectionnés"},
                                                          {1000000, L"%d fichiers sélectionnés"}};
    for (const auto& [count, text] : counts)
        EXPECT_EQ(app_->tr(L"选中%d个文件", L"text", count), text) << count;
    // With no count the text still has to be one of the forms, and the plural, being last, is the
    // one returned.
    EXPECT_EQ(app_->tr(L"选中%d个文件", L"text"), L"%d fichiers sélectionnés");
    const struct {
        const wchar_t* language;
        uint64_t count;
        size_t form;
    } rules[] = {{L"en", 1, 0}, {L"en", 0, 1}, {L"en", 2, 1}, {L"es", 1, 0}, {L"it", 21, 1}, {L"fr", 0, 0},
                 {L"pt", 1, 0}, {L"pt", 2, 1}, {L"ja", 1, 0}, {L"ko", 7, 0}, {L"zhTW", 2, 0}};
    // The form is an index into the pack's numerusform list. English gives 1 for a count of 0
    // where French gives 0; Italian gives 1 for 21, so the last digit does not decide. Japanese,
    // Korean and Chinese have a single form, so their index is 0 for the counts tried here.
    for (const auto& r : rules) EXPECT_EQ(PluralFormOf(r.language, r.count), r.form) << r.count;
}

TEST_F(ToolkitTest, FontsFollowTheLanguageAndItsPack) {
    // QFontInfo reports the family that was really matched, where QFont would repeat the one
    // requested. The results therefore depend on the fonts installed on the machine that runs the
    // test.
    auto family = [&] { return QFontInfo(app_->GetFont(SStringW(), 100)->qfont()).family(); };
    // Chinese (no pack) takes the CJK face for the layouts' "微软雅黑".
    EXPECT_TRUE(family().contains("WenQuanYi") || family().contains("CJK")) << family().toStdString();

    // Installs a pack and then refreshes the fonts, in that order, since the refresh takes
    // language and font from the installed pack. The XML document ends with the lambda, so a pack
    // may not keep pointers into it. An ASSERT that fails in here leaves the lambda, not the test.
    auto install = [&](const char* xml) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml));
        auto pack = app_->GetTranslator().CreateTranslator();
        ASSERT_TRUE(pack->Load(doc.child("language")));
        app_->GetTranslator().InstallTranslator(pack);
        app_->UpdateFontsFromTranslator();
    };
    install(R"(<language name="en" guid="g-en"/>)");
    EXPECT_FALSE(family().contains("WenQuanYi"))
        << "a Latin face for English, got " << family().toStdString();
    // A face named outright is not replaced by the language's.
    EXPECT_EQ(QFontInfo(app_->GetFont(L"face:DejaVu Serif", 100)->qfont()).family(), "DejaVu Serif");

    // The pack's font wins over the UI definition's font of the language.
    pugi::xml_document uidef;
    // The definition has a general font and one for Japanese, with different faces and sizes, so
    // both the family and the pixel size show which of the two was used.
    ASSERT_TRUE(uidef.load_string(R"(<UIDEF><font face="微软雅黑" size="14"/>
        <font lang="ja" face="DejaVu Sans Mono" size="20"/></UIDEF>)"));
    app_->LoadUiDefNode(uidef.child("UIDEF"));
    // This pack names no font of its own, so the choice falls to the definition's entry for "ja".
    install(R"(<language name="ja" guid="g-ja"/>)");
    EXPECT_EQ(family(), "DejaVu Sans Mono");
    // The size comes from the Japanese entry and grows with the scale: 20 * 150 / 100 = 30. The
    // general font's 14 would have given 21.
    EXPECT_EQ(app_->GetFont(SStringW(), 150)->qfont().pixelSize(), 30);
    install(R"(<language name="ja" guid="g-ja" font="face:DejaVu Serif"/>)");
    EXPECT_EQ(family(), "DejaVu Serif");
}

TEST_F(ToolkitTest, PrivateFontFromAResourceIsUsableByItsFace) {
    // Draws one black-on-white "A" into a fresh target. The font is asked for again on each call,
    // so a substitute remembered from before the font was added would make the later check fail.
    auto drawA = [&] {
        IRenderTarget rt(60, 60);
        rt.FillSolidRect(CRect(0, 0, 60, 60), RGBA(255, 255, 255, 255));
        rt.SelectFont(app_->GetFont(L"face:CorvaneGlyphTest,size:40", 100));
        CRect r(0, 0, 60, 60);
        rt.DrawText(L"A", &r, DT_LEFT | DT_TOP | DT_SINGLELINE);
        return rt.GetImage();
    };
    // The test font's "A" is a solid square; no installed font draws one.
    auto solidSquare = [](const QImage& img) {
        // Looks at a block inside the area the square covers. One pixel lighter than 64 is enough
        // to say no, and an ordinary "A" has such gaps between and beside its strokes.
        for (int y = 12; y < 36; ++y)
            for (int x = 4; x < 36; ++x)
                if (qGray(img.pixel(x, y)) > 64) return false;
        return true;
    };
    // Until the font is added the face is unknown and some other font stands in. This check proves
    // that the test can tell the two apart.
    EXPECT_FALSE(solidSquare(drawA()));
    EXPECT_EQ(app_->AddPrivateFont(L"RESDATA:114"), -1);  // missing: skipped
    res_->Add(L"RESDATA", L"114", ReadFile("tests/fixtures/fonts/glyph-test.ttf"));
    // The id is zero or more on success and is what RemovePrivateFont takes; -1 means that nothing
    // was added.
    int id = app_->AddPrivateFont(L"RESDATA:114");
    ASSERT_GE(id, 0);
    EXPECT_TRUE(solidSquare(drawA()));
    EXPECT_TRUE(app_->RemovePrivateFont(id));
    // Here the resource exists but its bytes are no font, which gives the same -1 as a resource
    // that does not exist.
    res_->Add(L"RESDATA", L"115", "not a font");
    EXPECT_EQ(app_->AddPrivateFont(L"RESDATA:115"), -1);
}

TEST_F(ToolkitTest, TabMovesTheFocusInTreeOrderSkippingHiddenAndDisabled) {
    app_->RegisterWindowClass<TabEater>();
    auto* host = MakeHost(R"(<SOUI width="300" height="100"><root>
        <window name="a" pos="10,10,50,40" focusable="1"/>
        <window name="hidden" pos="60,10,90,40" focusable="1" show="0"/>
        <window pos="0,0,0,0" enable="0"><window name="in_disabled" focusable="1"/></window>
        <window name="plain" pos="100,10,130,40"/>
        <window name="b" pos="140,10,180,40" focusable="1"/>
        <tabeater name="eater" pos="190,10,230,40" focusable="1"/>
        </root></SOUI>)");
    ShowWindow(host->GetHwnd(), SW_SHOW);
    auto focused = [&] { return host->GetFocus() ? host->GetFocus()->GetName() : SStringW(L"-"); };
    std::vector<SStringW> seen;
    // With no focus at first, Tab goes to "a". The second skips the hidden window, the focusable
    // child of a disabled parent and "plain", which can't take focus, and reaches "b". The third
    // reaches "eater", and the fourth stays there.
    for (int i = 0; i < 4; ++i) {
        Key(host, Qt::Key_Tab);
        seen.push_back(focused());
    }
    // The control that wants Tab keeps the focus; Shift+Tab (Backtab) goes back round the start.
    EXPECT_EQ(seen, (std::vector<SStringW>{L"a", L"b", L"eater", L"eater"}));
    // "a" is the first stop, so going back from it has to wrap to the last one, "eater".
    host->FindChildByName(L"a")->SetFocus();
    Key(host, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), L"eater");

    // The focus frame shows after keyboard navigation and goes away after a click.
    host->FindChildByName(L"a")->SetFocus();
    // The focus is set by code first and then moved by a key, because it is the key that turns the
    // frame on.
    Key(host, Qt::Key_Tab);
    ASSERT_EQ(focused(), L"b");
    EXPECT_TRUE(host->IsFocusCueShown());
    QImage img = host->RenderToImage();
    int dark = 0;
    // The control covers x 140 to 180 and starts at y 10, so this row lies 3 pixels inside its top
    // edge, clear of the corners. Of the 34 pixels only more than 10 need be dark, which leaves
    // room for the gaps between the dots.
    for (int x = 143; x < 177; ++x) dark += qGray(img.pixel(x, 13)) < 128;
    EXPECT_GT(dark, 10) << "a dotted frame along the top of the focused control";
    // The click lands on "b", which already has the focus, so the frame must go because of the
    // click itself and not because the focus moved.
    SendMessageW(host->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150, 20));
    SendMessageW(host->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(150, 20));
    EXPECT_FALSE(host->IsFocusCueShown());
    img = host->RenderToImage();
    dark = 0;
    for (int x = 143; x < 177; ++x) dark += qGray(img.pixel(x, 13)) < 128;
    EXPECT_EQ(dark, 0);
}

// A menu laid over the page at the end of the layout comes in the Tab order right after the button it
// belongs to, while it shows.
TEST_F(ToolkitTest, TabReachesAWindowPlacedAfterItsAnchorRightAfterIt) {
    auto* host = MakeHost(R"(<SOUI width="300" height="100"><root>
        <window name="button" pos="10,10,50,40" focusable="1"><window name="inner" pos="0,0,10,10" focusable="1"/></window>
        <window name="next" pos="60,10,90,40" focusable="1"/>
        <window name="menu" pos="10,50,200,90">
          <window name="first" pos="0,0,20,20" focusable="1"/><window name="second" pos="30,0,50,20" focusable="1"/>
        </window>
        <window name="last" pos="210,50,250,90" focusable="1"/>
        </root></SOUI>)");
    ShowWindow(host->GetHwnd(), SW_SHOW);
    SWindow* menu = host->FindChildByName(L"menu");
    // In the tree the menu comes after "next". This call changes its place in the Tab order only;
    // the layout and the tree stay as they are.
    menu->SetTabOrderAfter(host->FindChildByName(L"button"));
    auto order = [&] {
        std::vector<SStringW> seen;
        // Starting at the last stop makes the first Tab wrap to the start, so each run begins at
        // "button" whatever had the focus before.
        host->FindChildByName(L"last")->SetFocus();
        for (int i = 0; i < 6; ++i) {
            Key(host, Qt::Key_Tab);
            seen.push_back(host->GetFocus() ? host->GetFocus()->GetName() : SStringW(L"-"));
        }
        return seen;
    };
    // The menu follows the button's whole subtree: "inner", a child of the button, still comes
    // before "first".
    EXPECT_EQ(order(), (std::vector<SStringW>{L"button", L"inner", L"first", L"second", L"next", L"last"}));
    menu->SetVisible(false);
    // With the menu hidden four stops are left, so six presses go once round and then reach
    // "button" and "inner" again.
    EXPECT_EQ(order(), (std::vector<SStringW>{L"button", L"inner", L"next", L"last", L"button", L"inner"}));
}

// A control hidden while the pointer is over it (a caption's maximize button, swapped for its restore
// button) hears that the pointer left: shown again later, with the pointer elsewhere, it is not drawn
// hovered.
TEST_F(ToolkitTest, AControlHiddenUnderThePointerLosesItsHover) {
    auto* host = MakeHost(R"(<SOUI width="300" height="100"><root>
        <window name="max" pos="250,0,280,30"/>
        <window name="restore" pos="250,0,280,30" show="0"/>
        </root></SOUI>)");
    ShowWindow(host->GetHwnd(), SW_SHOW);
    SWindow* max = host->FindChildByName(L"max");
    SWindow* restore = host->FindChildByName(L"restore");
    int leaves = 0;
    max->SubscribeEvent(EVT_MOUSE_LEAVE, Subscriber([&](EventArgs*) {
                            ++leaves;
                            return true;
                        }));
    // The point lies in the rectangle both buttons share. "restore" is hidden, so "max" gets the
    // hover and its skin state becomes 1.
    SendMessageW(host->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(265, 15));
    ASSERT_EQ(max->SkinState(), 1);
    max->SetVisible(false);
    restore->SetVisible(true);
    // No mouse message has been sent since the swap, so the leave event must come from hiding the
    // control, and come once.
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(max->SkinState(), 0);
    // The pointer moves off the shared rectangle before the buttons are swapped back, so neither
    // of them may be in the hovered state afterwards.
    SendMessageW(host->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(100, 50));
    restore->SetVisible(false);
    max->SetVisible(true);
    EXPECT_EQ(max->SkinState(), 0);
    EXPECT_EQ(restore->SkinState(), 0);
}

TEST_F(ToolkitTest, InvalidatingAControlRepaintsOnlyWhatIntersectsIt) {
    app_->RegisterWindowClass<PaintCounter>();
    auto* host = MakeHost(R"(<SOUI width="300" height="100"><root>
        <paintcounter name="left" pos="0,0,100,100"/>
        <paintcounter name="overlap" pos="90,0,150,100"/>
        <paintcounter name="right" pos="200,0,300,100"/>
        </root></SOUI>)");
    HWND h = host->GetHwnd();
    ShowWindow(h, SW_SHOW);
    auto* left = static_cast<PaintCounter*>(host->FindChildByName(L"left"));
    auto* overlap = static_cast<PaintCounter*>(host->FindChildByName(L"overlap"));
    auto* right = static_cast<PaintCounter*>(host->FindChildByName(L"right"));
    // Paints everything that showing the window left pending. Without this the first measured
    // paint would cover the whole window and count for all three controls.
    UpdateWindow(h);
    ASSERT_GT(right->paints, 0);
    left->paints = overlap->paints = right->paints = 0;

    left->Invalidate();
    RECT update;
    ASSERT_TRUE(GetUpdateRect(h, &update));
    // The pending area is exactly the control's own rectangle, not the whole host and not widened
    // to take in its neighbour.
    EXPECT_EQ(CRect(update), CRect(0, 0, 100, 100));
    UpdateWindow(h);
    EXPECT_EQ(left->paints, 1);
    EXPECT_EQ(overlap->paints, 1);  // it shares columns 90-99 with the invalidated control
    EXPECT_EQ(right->paints, 0);
    // Painting also clears the pending area; if it stayed, the next update would paint the same
    // controls again.
    EXPECT_FALSE(GetUpdateRect(h, &update));

    // Two controls far apart: their union is repainted, nothing in between that lies outside both.
    left->paints = overlap->paints = right->paints = 0;
    // The corner ends at x 10 and "right" begins at 200, with "overlap" at 90 to 150 in between.
    // One bounding box around both areas would run from 0 to 300 and paint "overlap" as well.
    left->InvalidateRect(CRect(0, 0, 10, 10));
    right->Invalidate();
    UpdateWindow(h);
    EXPECT_EQ(left->paints, 1);
    EXPECT_EQ(overlap->paints, 0);
    EXPECT_EQ(right->paints, 1);
}

// A text or a skin set to what the control has already asks for no layout and no paint: a page that
// sets its texts again on a timer stays still. A new one is painted.
TEST_F(ToolkitTest, SettingWhatAControlHasAlreadyPaintsNothing) {
    pugi::xml_document skins;
    skins.load_string(
        R"(<skin><colorrect name="red" normal="#FF0000"/><colorrect name="blue" normal="#0000FF"/></skin>)");
    // The skins go into the pool before the layout is read, because the layout refers to "red" by
    // name.
    app_->GetSkinPool().LoadSkins(skins.child("skin"));
    auto* host = MakeHost(R"(<SOUI width="300" height="100"><root>
        <text name="label" pos="0,0,200,30">Found 3 files</text>
        <window name="picture" pos="0,40,40,80" skin="red"/>
        </root></SOUI>)");
    HWND h = host->GetHwnd();
    ShowWindow(h, SW_SHOW);
    UpdateWindow(h);
    SWindow* label = host->FindChildByName(L"label");
    SWindow* picture = host->FindChildByName(L"picture");
    const struct {
        const char* what;
        std::function<void()> set;
        bool paints;
    } cases[] = {
        {"the same text", [&] { label->SetWindowText(L"Found 3 files"); }, false},
        {"the same skin", [&] { picture->SetAttribute(L"skin", L"red"); }, false},
        {"a new text", [&] { label->SetWindowText(L"Found 4 files"); }, true},
        {"a new skin", [&] { picture->SetAttribute(L"skin", L"blue"); }, true},
    };
    // The cases share one host and run in order: the first two must find the values the layout
    // set, and the last two change them. Each ends with an update, so a paint still pending can't
    // be taken for the next case's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        // With a null rectangle GetUpdateRect only tells whether anything is waiting to be
        // painted.
        EXPECT_EQ(GetUpdateRect(h, nullptr), c.paints ? TRUE : FALSE);
        UpdateWindow(h);
    }
    EXPECT_EQ(label->GetWindowText(), L"Found 4 files");
    EXPECT_EQ(picture->GetSkin()->GetName(), L"blue");
}

TEST_F(ToolkitTest, TimelineTicksRegisteredHandlersUntilTheyLeave) {
    // Counts a frame before running the callback, so the frame in which a handler leaves is still
    // counted. Both handlers are declared ahead of the host and so outlive it, which matters
    // because they are registered by plain pointer.
    struct Ticker : ITimelineHandler {
        int frames = 0;
        std::function<void()> onFrame;
        void OnNextFrame() override {
            ++frames;
            if (onFrame) onFrame();
        }
    } early, late;
    // A handler may register before the window exists.
    auto host = std::make_unique<SHostWnd>();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<SOUI width="50" height="50"><root/></SOUI>)"));
    host->_InitFromXml(doc.first_child(), 0, 0);
    ISwndContainer* c = host.get();
    EXPECT_TRUE(c->RegisterTimelineHandler(&early));
    // Registering the same handler twice is refused, so it can't be called twice in a frame.
    EXPECT_FALSE(c->RegisterTimelineHandler(&early));
    host->Create(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return early.frames >= 3; }));
    // One that leaves during its own frame runs no more; another keeps going.
    early.onFrame = [&] { c->UnregisterTimelineHandler(&early); };
    c->RegisterTimelineHandler(&late);
    ASSERT_TRUE(PumpUntil([&] { return late.frames >= 3; }));
    // The count is taken after "late" has had three frames, by which time "early" has had its
    // last. Three more frames of "late" then give a handler that was still registered the time to
    // show itself.
    int after = early.frames;
    ASSERT_TRUE(PumpUntil([&] { return late.frames >= 6; }));
    EXPECT_EQ(early.frames, after);
    EXPECT_TRUE(c->UnregisterTimelineHandler(&late));
    EXPECT_FALSE(c->UnregisterTimelineHandler(&late));
}

namespace {

// Writes its calls as text into a log it does not own. The targets of a test share one log, so it
// also shows the order of calls between different targets, such as a leave before the next enter.
struct RecordingTarget : IDropTarget {
    std::string name;
    std::vector<std::string>* log;
    DWORD answer = DROPEFFECT_COPY;
    RecordingTarget(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
    DWORD DragEnter(const QMimeData* d, DWORD, POINT, DWORD) override {
        log->push_back(name + ":enter:" + (d ? d->text().toStdString() : "?"));
        return answer;
    }
    DWORD DragOver(DWORD, POINT, DWORD) override {
        log->push_back(name + ":over");
        return answer;
    }
    void DragLeave() override { log->push_back(name + ":leave"); }
    DWORD Drop(const QMimeData* d, DWORD, POINT pt, DWORD) override {
        // Records the x it is handed, which shows the coordinates a target works in.
        log->push_back(name + ":drop:" + d->text().toStdString() + "@" + std::to_string(pt.x));
        return answer;
    }
};

}  // namespace

TEST_F(ToolkitTest, DraggedDataReachesTheTargetOfTheControlUnderThePointer) {
    auto* host = MakeHost(R"(<SOUI width="300" height="100"><root>
        <window name="a" pos="0,0,100,100"><text name="a_label" pos="10,10,50,30">a</text></window>
        <window name="b" pos="100,0,200,100"/>
        <window name="off" pos="200,0,300,100" enable="0"/>
        </root></SOUI>)");
    HWND h = host->GetHwnd();
    std::vector<std::string> log;
    auto a = std::make_shared<RecordingTarget>("a", &log);
    auto b = std::make_shared<RecordingTarget>("b", &log);
    // This target is registered like the others, but its control is disabled, so its name must not
    // turn up in the log.
    auto off = std::make_shared<RecordingTarget>("off", &log);
    ISwndContainer* c = host;
    ASSERT_TRUE(c->RegisterDragDrop(host->FindChildByName(L"a"), a));
    EXPECT_FALSE(c->RegisterDragDrop(host->FindChildByName(L"a"), b));  // one target per control
    ASSERT_TRUE(c->RegisterDragDrop(host->FindChildByName(L"b"), b));
    ASSERT_TRUE(c->RegisterDragDrop(host->FindChildByName(L"off"), off));
    // There are two levels: controls register their targets with the host, and the host's
    // dispatcher is the one target registered for the window. A window takes one target, so
    // registering again gives an error code.
    ASSERT_EQ(RegisterDragDrop(h, host->GetDropTargetDispatcher()), 0);
    EXPECT_EQ(RegisterDragDrop(h, host->GetDropTargetDispatcher()), DRAGDROP_E_ALREADYREGISTERED);

    QMimeData data;
    data.setText("file");
    QWindow* q = QtWindowOf(h);
    // Builds the Qt event for a step of the drag at the given x and returns the action the window
    // settled on, or IgnoreAction if the event was not accepted. Copy and move are both offered;
    // the targets answer copy.
    auto send = [&](QEvent::Type type, int x) -> Qt::DropAction {
        if (type == QEvent::DragEnter) {
            QDragEnterEvent e(QPoint(x, 20), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(q, &e);
            return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
        }
        if (type == QEvent::DragMove) {
            QDragMoveEvent e(QPoint(x, 20), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(q, &e);
            return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
        }
        QDropEvent e(QPointF(x, 20), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(q, &e);
        return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
    };
    // Over the label the drag goes to its parent's target; moving on tells the old target it left.
    EXPECT_EQ(send(QEvent::DragEnter, 20), Qt::CopyAction);
    send(QEvent::DragMove, 60);
    // Moving from "a" to "b" logs a leave and then an enter, with no extra over for "b" in the
    // same step.
    send(QEvent::DragMove, 150);
    EXPECT_EQ(send(QEvent::DragMove, 250), Qt::IgnoreAction);  // a disabled control takes nothing
    // The move to 250 left "b", so the drop has to enter it again first. The logged 150 is
    // measured from the host's left edge; measured from "b", which starts at 100, it would be 50.
    EXPECT_EQ(send(QEvent::Drop, 150), Qt::CopyAction);
    EXPECT_EQ(log, (std::vector<std::string>{"a:enter:file", "a:over", "a:leave", "b:enter:file", "b:leave",
                                             "b:enter:file", "b:drop:file@150"}));

    // A control that leaves the tree takes its target with it.
    log.clear();
    SWindow* bw = host->FindChildByName(L"b");
    // The test still holds the target through its shared pointer, so an empty log means that the
    // host forgot the registration, not that the target was gone. The window pointer may not be
    // used after this call.
    bw->GetParent()->DestroyChild(bw);
    send(QEvent::DragEnter, 150);
    EXPECT_EQ(send(QEvent::Drop, 150), Qt::IgnoreAction);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(RevokeDragDrop(h), 0);
    EXPECT_EQ(RevokeDragDrop(h), DRAGDROP_E_NOTREGISTERED);
}

TEST_F(ToolkitTest, DpiChangeRescalesTheHostAndMovesItToTheSuggestedPlace) {
    auto* host = MakeHost(R"(<SOUI width="200" height="100"><root>
        <window name="w" pos="10,10,@50,@20"/></root></SOUI>)");
    HWND h = host->GetHwnd();
    // "@" marks a size instead of an edge: 10 + 50 gives the right side 60 and 10 + 20 the bottom
    // 30.
    EXPECT_EQ(RectOf(host, L"w"), CRect(10, 10, 60, 30));
    // The suggested rectangle is 300 by 150, the host's 200 by 100 at one and a half times the
    // size, moved to 40,30.
    RECT suggested{40, 30, 340, 180};
    // 144 dpi against the standard 96 is a scale of 150 percent. The message carries the dpi for x
    // and y in wParam and a pointer to the suggested rectangle in lParam.
    SendMessageW(h, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(host->GetScale(), 150);
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(CRect(r), CRect(40, 30, 340, 180));
    // Brings the layout up to date before positions are read. Offset and size both grow: 10
    // becomes 15, 50 becomes 75 and 20 becomes 30, which gives 15,15,90,45.
    host->UpdateLayout();
    EXPECT_EQ(RectOf(host, L"w"), CRect(15, 15, 90, 45));
    // The same DPI again changes nothing.
    RECT elsewhere{0, 0, 10, 10};
    // The rectangle sent this time differs from the current one, so a host that moved without
    // comparing the scale first would end up at 0,0 with a size of 10 by 10.
    SendMessageW(h, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&elsewhere));
    GetWindowRect(h, &r);
    EXPECT_EQ(CRect(r), CRect(40, 30, 340, 180));
}
