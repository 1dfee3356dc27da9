// Resources by name, the UI definition, tag defaults, class styles, named values and named ids.
#include <QFont>

#include "platform/soui/ToolkitFixture.h"

using namespace SOUI;

TEST_F(ToolkitTest, ResourceNamesIgnoreCaseAndNeedBothParts) {
    res_->Add(L"LAYOUT", L"XML_MAINWND", "<SOUI/>");
    pugi::xml_document doc;
    EXPECT_TRUE(app_->LoadXmlDocByName(doc, L"layout:xml_mainwnd"));
    EXPECT_TRUE(app_->LoadXmlDocByName(doc, L"Layout:Xml_MainWnd"));
    EXPECT_TRUE(app_->LoadXmlDocByName(doc, L"XML_MAINWND", L"LAYOUT"));
    // A name without a type fails unless the type is passed separately, as on the line before; a
    // type with an empty name fails as well.
    EXPECT_FALSE(app_->LoadXmlDocByName(doc, L"XML_MAINWND"));
    EXPECT_FALSE(app_->LoadXmlDocByName(doc, L"LAYOUT:"));
    EXPECT_FALSE(app_->LoadXmlDocByName(doc, L"layout:other"));
    // This resource exists, but root is never closed, so the false comes from the parser and not
    // from the lookup.
    res_->Add(L"LAYOUT", L"BROKEN", "<SOUI><root></SOUI>");
    EXPECT_FALSE(app_->LoadXmlDocByName(doc, L"LAYOUT:BROKEN"));
    EXPECT_TRUE(app_->HasResource(L"layout", L"xml_mainwnd"));
}

TEST_F(ToolkitTest, UiDefinitionDefaultsStylesAndNamedValues) {
    res_->Add(L"values", L"color", R"(<color><font_nm value="#333333"/><accent value="#13CEB0"/></color>)");
    res_->Add(L"values", L"string", R"(<string><title value="Delvora Data Recovery"/></string>)");
    res_->Add(L"values", L"style",
              R"(<style><class name="big" font="size:20" colorText="#FF0000" size="80,30"/></style>)");
    // The src attributes point to the three values resources above, which therefore have to be
    // added before the definition is loaded.
    res_->Add(L"UIDEF", L"XML_INIT", R"(<UIDEF>
        <font face="微软雅黑" size="15"/>
        <string src="values:string"/><color src="values:color"/><style src="values:style"/>
        <skin><colorrect name="gs_color_gray" normal="#808080"/></skin>
        <objattr><window colorText="@color/font_nm"/><button cursor="hand"/></objattr></UIDEF>)");
    ASSERT_TRUE(app_->LoadUiDef(L"uidef:xml_init"));
    EXPECT_EQ(app_->GetDefFontDesc().size, 15);
    EXPECT_EQ(app_->GetString(L"title"), L"Delvora Data Recovery");
    COLORREF c = 0;
    ASSERT_TRUE(app_->GetColor(L"accent", &c));
    EXPECT_EQ(c, RGBA(0x13, 0xCE, 0xB0, 255));
    EXPECT_NE(app_->GetSkin(L"gs_color_gray", 150), nullptr);
    // The skin is asked for at 150 and has to carry that scale itself, not the 100 it was written
    // for.
    EXPECT_EQ(app_->GetSkin(L"gs_color_gray", 150)->GetScale(), 150);

    SHostWnd* host = MakeHost(R"(<SOUI width="200" height="100"><root>
        <window name="plain" pos="0,0,10,10"/>
        <window name="styled" class="big" pos="0,20" colorText="#00FF00"/>
        <text name="title" pos="0,60" text="@string/title"/></root></SOUI>)");
    EXPECT_EQ(host->FindChildByName(L"plain")->GetTextColor(), RGBA(0x33, 0x33, 0x33, 255));  // tag default
    SWindow* styled = host->FindChildByName(L"styled");
    // The order of precedence is tag default, then class, then the window's own attribute: #333333
    // gives way to the red of the class, and that to green.
    EXPECT_EQ(styled->GetTextColor(), RGBA(0, 255, 0, 255));   // own attribute over the class
    // The position gives only the top left corner, 0, 20; adding 80 x 30 from the class gives 80,
    // 50.
    EXPECT_EQ(styled->GetWindowRect(), CRect(0, 20, 80, 50));  // size from the class
    EXPECT_EQ(styled->GetFont()->qfont().pixelSize(), 20);
    EXPECT_EQ(host->FindChildByName(L"title")->GetWindowText(), L"Delvora Data Recovery");
    EXPECT_EQ(host->FindChildByName(L"plain")->GetFont()->qfont().pixelSize(), 15);  // the default font
}

TEST_F(ToolkitTest, NamedIdsAndIdWords) {
    // Set before the host is made, since windows without an id attribute get theirs from this
    // table by name.
    app_->SetNamedIds({{L"_name_start", 65535}, {L"btn_close", 65542}, {L"btn_ok", 65563}}, true);
    SHostWnd* host = MakeHost(R"(<SOUI width="200" height="100"><root>
        <window name="btn_ok" pos="0,0,10,10"/><window name="x" id="IDOK" pos="0,0,10,10"/>
        <window name="y" id="0x20" pos="0,0,10,10"/><window name="unlisted" pos="0,0,10,10"/></root></SOUI>)");
    EXPECT_EQ(host->FindChildByName(L"btn_ok")->GetID(), 65563);
    EXPECT_EQ(host->FindChildByID(65563)->GetName(), L"btn_ok");
    // IDOK is the Windows constant 1. Hexadecimal works too, 0x20 being 32, and a name missing
    // from the table gives 0.
    EXPECT_EQ(host->FindChildByName(L"x")->GetID(), 1);
    EXPECT_EQ(host->FindChildByName(L"y")->GetID(), 32);
    EXPECT_EQ(host->FindChildByName(L"unlisted")->GetID(), 0);
    EXPECT_EQ(app_->Name2ID(L"btn_close"), 65542);
}

TEST_F(ToolkitTest, AttributeValues) {
    // In the eight-digit form alpha comes last, so #33333388 has alpha 0x88. Five digits, an empty
    // text and colour words are refused.
    struct {
        const wchar_t* text;
        bool ok;
        COLORREF value;
    } colours[] = {{L"#FF0000", true, RGBA(255, 0, 0, 255)},
                   {L"#33333388", true, RGBA(0x33, 0x33, 0x33, 0x88)},
                   {L"#FFFFFF00", true, RGBA(255, 255, 255, 0)},
                   {L"rgba(1,2,3,4)", true, RGBA(1, 2, 3, 4)},
                   {L"", false, 0},
                   {L"#12345", false, 0},
                   {L"red", false, 0}};
    for (auto& c : colours) {
        COLORREF v = 0;
        EXPECT_EQ(ParseColor(c.text, &v), c.ok) << WToUtf8(c.text);
        // The value is compared only after a successful parse; for refused texts just the result
        // is checked.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << WToUtf8(c.text);
        }
    }
    struct {
        const wchar_t* text;
        int scale;
        int px;
    } sizes[] = {{L"30dp", 150, 45},  {L"5px", 200, 5}, {L"12", 125, 15},
                 {L"20 dp", 100, 20}, {L"-1", 200, -1}, {L"-2", 200, -2}};
    // A number without a unit scales like dp: 12 at 125 gives 15, and 30dp at 150 gives 45. Pixels
    // stay as they are, and so do -1 and -2, which stand for wrap and fill and would lose their
    // meaning if scaled.
    for (auto& s : sizes) EXPECT_EQ(SLayoutSize::Parse(s.text).ToPixel(s.scale), s.px) << WToUtf8(s.text);
    EXPECT_FALSE(ParseBool(L"FALSE"));
    EXPECT_FALSE(ParseBool(L"0"));
    EXPECT_TRUE(ParseBool(L"yes"));
    EXPECT_EQ(ParseInt(L"0x1F"), 31);
    EXPECT_EQ(ParseAccelKey(L"esc"), int(win::VK_ESCAPE));
    // The key is held as its upper-case letter, with the modifier in the bits above the low 16. 0
    // means the text was not understood.
    EXPECT_EQ(ParseAccelKey(L"ctrl+n"), 'N' | 0x10000);
    EXPECT_EQ(ParseAccelKey(L"what+ever"), 0);
    auto d = SFont::ParseDesc(L"微软雅黑,size:15,bold:1", SFont::Desc{});
    EXPECT_EQ(d.face, L"微软雅黑");
    EXPECT_EQ(d.size, 15);
    EXPECT_TRUE(d.bold);
}

TEST_F(ToolkitTest, ChildrenFromXmlTextAndUnknownTags) {
    SHostWnd* host = MakeHost(R"(<SOUI width="200" height="100"><root><window name="box" pos="0,0,-0,-0">
        <template><window name="in_template"/></template><nosuchcontrol name="bad"/></window></root></SOUI>)");
    SWindow* box = host->FindChildByName(L"box");
    // Neither the template, whose inner window must not be created either, nor the unknown tag
    // becomes a child.
    EXPECT_EQ(box->GetChildrenCount(), 0);  // non-window elements are left to the control
    SWindow* made = box->CreateChildren(L"<text name=\"made\" pos=\"0,0\" align=\"center\">x</text>");
    // Needed before made is used below. The new window is also expected at the end of the list of
    // children.
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(box->GetLastChild(), made);
    EXPECT_TRUE(made->IsClass(L"text"));
    // An unknown tag and broken XML both give null, so callers have to check the result.
    EXPECT_EQ(box->CreateChildren(L"<nosuchcontrol/>"), nullptr);
    EXPECT_EQ(box->CreateChildren(L"<broken"), nullptr);
}
