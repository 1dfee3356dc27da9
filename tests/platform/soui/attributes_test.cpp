// The attributes every window takes: each name and alias, in any case, reaches what it sets; a value an
// attribute cannot take is refused; names the window does not know are kept for the controls.
#include <functional>

#include "platform/soui/ToolkitFixture.h"

using namespace SOUI;

namespace {

// Runs a table of attribute names, values and checks against bare windows that belong to no host.
// A row's value goes to a new window through SetAttribute, and its callback then reads the window
// back through the getter for what the attribute sets. The other two tests cover the remaining
// results: E_FAIL for a value that cannot be used, and S_FALSE for a name that is stored for later
// lookup.
struct AttributeCase {
    const wchar_t* name;
    const wchar_t* value;
    std::function<bool(SWindow&)> took;
};

// Puts the window into exactly this state, since ~0u drops the bits it had before, and leaves it
// there. Checks may therefore ask for several states in turn without one affecting the next.
COLORREF ColorIn(SWindow& w, unsigned state) {
    w.ModifyState(state, ~0u, false);
    return w.GetTextColor();
}

// The colour of one state: shown in that state, while the normal state keeps the default.
bool OnlyIn(SWindow& w, unsigned state, COLORREF color) {
    // The second comparison catches a setter that colours the normal state as well; the first
    // alone would accept it.
    return ColorIn(w, state) == color && ColorIn(w, WndState_Normal) != color;
}

// The table writes this colour as "#ff0000": six digits carry no alpha, so the parsed colour has
// to come out opaque, with alpha 255.
const COLORREF kRed = RGBA(255, 0, 0, 255);

// Some values fix more than the name. Four-sided values run left, top, right, bottom, so
// extend_top is extend[1] and margin "1,2" repeats as 1,2,1,2. A negative weight is clamped to 0,
// the id "0x10" is read as hexadecimal 16, and a height of -1 means wrap content. Callbacks that
// return a masked text format pass on any non-zero bit.
const AttributeCase kAttributeCases[] = {
    {L"name", L"n1", [](SWindow& w) { return w.GetName() == L"n1"; }},
    {L"ID", L"IDCANCEL", [](SWindow& w) { return w.GetID() == win::IDCANCEL; }},
    {L"id", L"0x10", [](SWindow& w) { return w.GetID() == 16; }},
    {L"text", L"hello", [](SWindow& w) { return w.GetWindowText(true) == L"hello"; }},
    {L"tip", L"a tip", [](SWindow& w) { return w.GetToolTipText() == L"a tip"; }},
    {L"toolTip", L"a tip", [](SWindow& w) { return w.GetToolTipText() == L"a tip"; }},
    {L"trCtx", L"ctx", [](SWindow& w) { return w.GetTrCtx() == L"ctx"; }},
    {L"pos", L"1,[2,|3,@4", [](SWindow& w) { return w.GetLayoutParam().pos.size() == 4; }},
    {L"size", L"10,20",
     [](SWindow& w) {
         // Width comes first, then height; the two flags must be set as well as the values,
         // because they record that a size was given at all.
         auto& l = w.GetLayoutParam();
         return l.widthSet && l.heightSet && l.width.value == 10 && l.height.value == 20;
     }},
    {L"Width", L"30",
     [](SWindow& w) { return w.GetLayoutParam().widthSet && w.GetLayoutParam().width.value == 30; }},
    {L"height", L"-1", [](SWindow& w) { return w.GetLayoutParam().height.IsWrapContent(); }},
    {L"offset", L"-0.5,1",
     [](SWindow& w) { return w.GetLayoutParam().offsetX == -0.5f && w.GetLayoutParam().offsetY == 1.f; }},
    {L"weight", L"-2", [](SWindow& w) { return w.GetLayoutParam().weight == 0.f; }},
    {L"extend", L"1,2", [](SWindow& w) { return w.GetLayoutParam().extend[3].value == 2; }},
    {L"extend_top", L"4", [](SWindow& w) { return w.GetLayoutParam().extend[1].value == 4; }},
    {L"extend_bottom", L"5", [](SWindow& w) { return w.GetLayoutParam().extend[3].value == 5; }},
    {L"minsize", L"5",
     [](SWindow& w) { return w.GetLayoutParam().minW.value == 5 && w.GetLayoutParam().minH.value == 5; }},
    {L"maxSize", L"6,7",
     [](SWindow& w) { return w.GetLayoutParam().maxW.value == 6 && w.GetLayoutParam().maxH.value == 7; }},
    {L"minheight", L"8", [](SWindow& w) { return w.GetLayoutParam().minH.value == 8; }},
    {L"maxwidth", L"9", [](SWindow& w) { return w.GetLayoutParam().maxW.value == 9; }},
    {L"layout", L"Vertical", [](SWindow& w) { return w.GetLayoutKind() == SWindow::kVBox; }},
    {L"padding", L"5", [](SWindow& w) { return w.GetPadding() == CRect(5, 5, 5, 5); }},
    {L"inset", L"1,2,3,4", [](SWindow& w) { return w.GetPadding() == CRect(1, 2, 3, 4); }},
    {L"margin", L"1,2", [](SWindow& w) { return w.GetMargin() == CRect(1, 2, 1, 2); }},
    {L"margin-x", L"2", [](SWindow& w) { return w.GetMargin() == CRect(2, 0, 2, 0); }},
    {L"margin-y", L"3", [](SWindow& w) { return w.GetMargin() == CRect(0, 3, 0, 3); }},
    {L"visible", L"no", [](SWindow& w) { return !w.IsVisible(); }},
    {L"show", L"0", [](SWindow& w) { return !w.IsVisible(); }},
    {L"display", L"false", [](SWindow& w) { return !w.IsDisplay(); }},
    {L"enable", L"0", [](SWindow& w) { return w.IsDisabled(); }},
    {L"check", L"1", [](SWindow& w) { return w.IsChecked(); }},
    {L"focusable", L"1", [](SWindow& w) { return w.IsFocusable(); }},
    {L"msgTransparent", L"1", [](SWindow& w) { return w.IsMsgTransparent(); }},
    {L"cursor", L"HAND", [](SWindow& w) { return w.GetCursor() == L"hand"; }},
    {L"accel", L"ctrl+n", [](SWindow& w) { return w.GetAccelKey() == ('N' | 0x10000); }},
    {L"colorText", L"#ff0000", [](SWindow& w) { return ColorIn(w, WndState_Normal) == kRed; }},
    {L"colorTextHover", L"#ff0000", [](SWindow& w) { return OnlyIn(w, WndState_Hover, kRed); }},
    {L"colorTextPush", L"#ff0000", [](SWindow& w) { return OnlyIn(w, WndState_PushDown, kRed); }},
    {L"colorTextPushDown", L"#ff0000", [](SWindow& w) { return OnlyIn(w, WndState_PushDown, kRed); }},
    {L"colorTextDisable", L"#ff0000", [](SWindow& w) { return OnlyIn(w, WndState_Disable, kRed); }},
    {L"font", L"size:20", [](SWindow& w) { return w.GetFont()->desc().size == 20; }},
    {L"align", L"center", [](SWindow& w) { return w.GetTextFormat() & DT_CENTER; }},
    {L"valign", L"bottom",
     [](SWindow& w) {
         // Both bits are compared, since a plain mask test would pass with either one alone, and
         // DT_BOTTOM works only together with DT_SINGLELINE.
         return (w.GetTextFormat() & (DT_BOTTOM | DT_SINGLELINE)) == (DT_BOTTOM | DT_SINGLELINE);
     }},
    {L"dotted", L"1", [](SWindow& w) { return w.GetTextFormat() & DT_END_ELLIPSIS; }},
    {L"multiLines", L"1", [](SWindow& w) { return w.GetTextFormat() & DT_WORDBREAK; }},
    {L"wordbreak", L"1", [](SWindow& w) { return w.GetTextFormat() & DT_WORDBREAK; }},
    {L"round", L"3", [](SWindow& w) { return w.GetRound() == CPoint(3, 3); }},
    {L"corner", L"4,6", [](SWindow& w) { return w.GetRound() == CPoint(4, 6); }},
};

}  // namespace

TEST_F(ToolkitTest, EveryAttributeNameReachesWhatItSets) {
    for (const AttributeCase& c : kAttributeCases) {
        // The same value must be taken both while a layout is loading and when set afterwards.
        for (bool loading : {true, false}) {
            SCOPED_TRACE(testing::Message() << WToUtf8(c.name) << "=" << WToUtf8(c.value)
                                            << (loading ? " while loading" : " later"));
            // A new window for each pass, so a value left by the loading pass cannot satisfy the
            // later one.
            SWindow w;
            EXPECT_EQ(w.SetAttribute(c.name, c.value, loading), S_OK);
            EXPECT_TRUE(c.took(w));
            EXPECT_EQ(w.GetAttribute(c.name), L"");  // taken by the window, not kept for a control
        }
    }
}

TEST_F(ToolkitTest, AttributeValuesThatCannotBeTakenAreRefused) {
    // Size and offset need two numbers and get one, while minsize takes one or two and gets three.
    // Among the colours, "#12345" has five digits, which fits no colour form.
    const std::pair<const wchar_t*, const wchar_t*> refused[] = {
        {L"size", L"10"},        {L"offset", L"1"},          {L"minsize", L"1,2,3"},
        {L"colortext", L"red?"}, {L"background", L"#12345"}, {L"colorbkgnd", L""},
    };
    for (auto [name, value] : refused) {
        SWindow w;
        EXPECT_EQ(w.SetAttribute(name, value), E_FAIL) << WToUtf8(name) << "=" << WToUtf8(value);
    }
}

TEST_F(ToolkitTest, UnknownAttributesAreKeptUnderTheirOwnName) {
    SWindow w;
    // S_FALSE still counts as success under SUCCEEDED, so callers must compare with S_OK to learn
    // that the window itself took the attribute.
    EXPECT_EQ(w.SetAttribute(L"thumbSkin", L"skin_thumb"), S_FALSE);
    EXPECT_EQ(w.GetAttribute(L"thumbSkin"), L"skin_thumb");
    // Kept names are looked up by exact case, unlike the names the window knows itself.
    EXPECT_EQ(w.GetAttribute(L"thumbskin"), L"");
}
