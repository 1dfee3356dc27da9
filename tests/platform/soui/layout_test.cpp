// Layout geometry over a table of layouts and scales, wrap content, min and max sizes, hit tests.
#include <cctype>

#include "platform/soui/ToolkitFixture.h"

using namespace SOUI;

namespace {

// One table row. The body is set inside a 400 x 300 root, and expect is in scaled pixels, so at
// scale 200 the far corner of the root is 800, 600. The text in what serves twice: as the failure
// message and, with its index, as the test's name.
struct LayoutCase {
    const char* what;
    const char* body;  // children of a 400 x 300 root
    int scale;
    const wchar_t* name;
    CRect expect;
};

// Some rows traced. Hbox weights: 400 less the fixed 100 leaves 300, shared 1 to 3 as 75 and 225,
// so w3 starts at 175. Giving way: 250 + 100 + 120 is 70 too wide for 400; the last child gives 40
// and stops at its minimum of 80, the one before gives the other 30 and ends at 70 wide. Wrap
// content: the widest child, 50, plus padding 4 + 4 is 58, so the box runs from 5 to 63; its
// height is 4 + 10 + 2 + 10 + 4 = 30.
const LayoutCase kCases[] = {
    {"absolute, dp", R"(<window name="a" pos="10,20,110,70"/>)", 100, L"a", {10, 20, 110, 70}},
    {"absolute at 200", R"(<window name="a" pos="10,20,110,70"/>)", 200, L"a", {20, 40, 220, 140}},
    {"px unit ignores scale", R"(<window name="a" pos="10px,20,110px,70"/>)", 200, L"a", {10, 40, 110, 140}},
    {"far edges", R"(<window name="a" pos="0,0,-0,-10"/>)", 100, L"a", {0, 0, 400, 290}},
    {"far edges at 200", R"(<window name="a" pos="0,0,-0,-10"/>)", 200, L"a", {0, 0, 800, 580}},
    {"right anchored with size",
     R"(<window name="a" pos="-35,5" size="20,20"/>)",
     100,
     L"a",
     {365, 5, 385, 25}},
    {"centred", R"(<window name="a" pos="|0,|0" size="100,50"/>)", 100, L"a", {150, 125, 250, 175}},
    {"centred with shift",
     R"(<window name="a" pos="|10,|0" size="100,50"/>)",
     100,
     L"a",
     {160, 125, 260, 175}},
    {"below previous",
     R"(<window pos="0,0,-0,40"/><window name="b" pos="0,[10,-0,@30"/>)",
     100,
     L"b",
     {0, 50, 400, 80}},
    {"after previous",
     R"(<window pos="5,5" size="50,20"/><window name="b" pos="[8,{0" size="30,20"/>)",
     100,
     L"b",
     {63, 5, 93, 25}},
    {"size -2 fills", R"(<window name="a" pos="0,0" size="-2,-2"/>)", 100, L"a", {0, 0, 400, 300}},
    {"offset half up",
     R"(<window name="a" pos="0,100" size="40,20" offset="0,-0.5"/>)",
     100,
     L"a",
     {0, 90, 40, 110}},
    {"hbox weights",
     R"(<window pos="0,0,-0,-0" layout="hbox"><window name="f" size="100,-2"/><window name="w1" size="0,-2" weight="1"/><window name="w3" size="0,-2" weight="3"/></window>)",
     100,
     L"w3",
     {175, 0, 400, 300}},
    {"hbox fixed first",
     R"(<window pos="0,0,-0,-0" layout="hbox"><window name="f" size="100,-2"/><window size="0,-2" weight="1"/></window>)",
     100,
     L"f",
     {0, 0, 100, 300}},
    {"vbox extend and centre",
     R"(<window pos="0,0,-0,-0" layout="vbox" gravity="center"><window size="-2,10"/><window name="c" size="50,20" extend="0,5,0,0"/></window>)",
     100,
     L"c",
     {175, 15, 225, 35}},
    {"vbox at 200",
     R"(<window pos="0,0,-0,-0" layout="vbox"><window size="-2,10"/><window name="c" size="50,20"/></window>)",
     200,
     L"c",
     {0, 20, 100, 60}},
    {"padding",
     R"(<window pos="0,0,-0,-0" padding="10,20,30,40"><window name="c" pos="0,0,-0,-0"/></window>)",
     100,
     L"c",
     {10, 20, 370, 260}},
    {"margin is the frame",
     R"(<window pos="0,0,200,100" margin="2,2,2,2"><window name="c" pos="0,0,-0,-0"/></window>)",
     100,
     L"c",
     {2, 2, 198, 98}},
    {"min size", R"(<window name="a" pos="0,0" size="10,10" minSize="40,30"/>)", 100, L"a", {0, 0, 40, 30}},
    {"max size", R"(<window name="a" pos="0,0,-0,-0" maxSize="100,50"/>)", 100, L"a", {0, 0, 100, 50}},
    {"weight clamped by max",
     R"(<window pos="0,0,-0,-0" layout="hbox"><window name="m" size="0,10" weight="1" maxWidth="60"/><window name="n" size="0,10" weight="1"/></window>)",
     100,
     L"m",
     {0, 0, 60, 10}},
    // Fixed children with a smaller minimum give way to a weighted child's minimum, the last one first.
    {"the last fixed child gives way to a weighted minimum",
     R"(<window pos="0,0,-0,-0" layout="hbox"><window size="0,-2" weight="1" minWidth="250"/><window size="100,-2" minWidth="60"/><window name="b" size="120,-2" minWidth="80"/></window>)",
     100,
     L"b",
     {320, 0, 400, 300}},
    {"then the one before it",
     R"(<window pos="0,0,-0,-0" layout="hbox"><window name="w" size="0,-2" weight="1" minWidth="250"/><window name="a" size="100,-2" minWidth="60"/><window size="120,-2" minWidth="80"/></window>)",
     100,
     L"a",
     {250, 0, 320, 300}},
    {"hidden with display 0 takes no room",
     R"(<window pos="0,0,-0,-0" layout="vbox"><window size="-2,50" visible="0" display="0"/><window name="c" size="-2,20"/></window>)",
     100,
     L"c",
     {0, 0, 400, 20}},
    {"hidden keeps its room",
     R"(<window pos="0,0,-0,-0" layout="vbox"><window size="-2,50" visible="0"/><window name="c" size="-2,20"/></window>)",
     100,
     L"c",
     {0, 50, 400, 70}},
    {"wrap content of children",
     R"(<window name="w" pos="5,5" size="-1,-1" padding="4,4,4,4"><window pos="0,0" size="30,10"/><window pos="0,[2" size="50,10"/></window>)",
     100,
     L"w",
     {5, 5, 63, 35}},
    {"wrap content of an hbox",
     R"(<window name="w" pos="0,0" size="-1,-1" layout="hbox"><window size="30,10" extend="0,0,5,0"/><window size="20,16"/></window>)",
     100,
     L"w",
     {0, 0, 55, 16}},
};

}  // namespace

// Adds the row as a parameter to the shared fixture, so each row runs as a test of its own and one
// failing row does not stop the others.
class LayoutTable : public ToolkitTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTable, PlacesTheNamedWindow) {
    const LayoutCase& c = GetParam();
    // The body is pasted in unescaped, so a row has to be well-formed XML and has to contain a
    // window with the name it asks for.
    std::string xml = std::string(R"(<SOUI width="400" height="300"><root>)") + c.body + "</root></SOUI>";
    SHostWnd* host = MakeHost(xml, true, c.scale);
    // Layout is run before the rectangle is read, so the comparison does not depend on when the
    // host would have done it by itself.
    host->UpdateLayout();
    EXPECT_EQ(RectOf(host, c.name), c.expect) << c.what;
}

// Googletest accepts only letters, digits and underscores in a parameter name and wants each one
// unique. The index in front keeps names apart even when two descriptions turn into the same text;
// "size -2 fills" at index 10 becomes "10_size__2_fills".
INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTable, testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = std::to_string(info.index) + "_";
    // The cast in the loop matters because isalnum is undefined for negative values, which a plain
    // char can hold for non-ASCII text.
    for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Sizes in the layout are unscaled: 300 x 200 is the client area at 100 and becomes 600 x 400 at
// 200, and the minimum width goes from 100 to 200 with it.
TEST_F(ToolkitTest, HostTakesItsSizeFromTheLayoutAndScales) {
    SHostWnd* host = MakeHost(R"(<SOUI width="300" height="200" minsize="100,80"><root/></SOUI>)");
    win::RECT r;
    win::GetClientRect(host->GetHwnd(), &r);
    EXPECT_EQ(CRect(r), CRect(0, 0, 300, 200));
    EXPECT_EQ(host->GetMinSize().cx, 100);
    host->SetScale(200);
    host->UpdateLayout();
    win::GetClientRect(host->GetHwnd(), &r);
    EXPECT_EQ(CRect(r), CRect(0, 0, 600, 400));
    EXPECT_EQ(host->GetRoot()->GetScale(), 200);
    EXPECT_EQ(host->GetMinSize().cx, 200);
    // Zeroed first, so a minimum of 200 can only come from the answer to the message.
    win::MINMAXINFO info{};
    win::SendMessageW(host->GetHwnd(), win::WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 200);
    // The host's own native message 2024 is not a scale change.
    win::SendMessageW(host->GetHwnd(), UM_SETSCALE, 100, 0);
    EXPECT_EQ(host->GetRoot()->GetScale(), 200);
}

// The pairs follow one rule: round down to a multiple of 25 and keep within 100 to 300. So 149
// gives 125 and not 150, 96 is raised to 100 and 350 is cut to 300.
TEST_F(ToolkitTest, ScalesAreNormalised) {
    const std::pair<int, int> cases[] = {{96, 100},  {124, 100}, {125, 125}, {149, 125},
                                         {160, 150}, {299, 275}, {350, 300}};
    for (auto [in, out] : cases) EXPECT_EQ(NormalizeScale(in), out) << in;
}

TEST_F(ToolkitTest, WrapContentHostFitsItsText) {
    SHostWnd* host = MakeHost(
        R"(<SOUI width="-1" height="-1"><root padding="10,10,10,10"><text name="t" pos="0,0">Hello world</text></root></SOUI>)");
    CRect t = RectOf(host, L"t");
    // Guards the sums below, which would also hold for a text measured as empty, with a client
    // area of just the padding.
    EXPECT_GT(t.Width(), 40);
    win::RECT r;
    win::GetClientRect(host->GetHwnd(), &r);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height: the text
    // plus 10 of padding on either side.
    EXPECT_EQ(r.right, t.Width() + 20);
    EXPECT_EQ(r.bottom, t.Height() + 20);
}

TEST_F(ToolkitTest, HitTestsSkipHiddenAndMouseTransparentWindows) {
    SHostWnd* host = MakeHost(R"(<SOUI width="200" height="100"><root>
        <window name="back" pos="0,0,-0,-0">
          <window name="btn" pos="10,10,60,40"/>
          <text name="label" pos="70,10,120,40">label</text>
          <window name="gone" pos="130,10,180,40" visible="0"/>
          <window name="over" pos="40,20,90,50"/>
        </window></root></SOUI>)");
    // The point 50, 30 lies in both btn and over, and the later sibling wins. 100, 15 is inside
    // the label and 150, 15 inside the hidden window; both fall through to the parent, back.
    struct {
        CPoint pt;
        const wchar_t* expect;
    } cases[] = {{{15, 15}, L"btn"},
                 {{100, 15}, L"back"},
                 {{150, 15}, L"back"},
                 {{50, 30}, L"over"},
                 {{5, 90}, L"back"}};
    for (auto& c : cases) {
        SWindow* hit = host->GetRoot()->SwndFromPoint(c.pt);
        // Stops the test here, since hit is dereferenced on the next line.
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->GetName(), c.expect) << c.pt.x << "," << c.pt.y;
    }
    // The root is 200 wide, so x = 300 is outside it and there is no window to return, not even
    // the root.
    EXPECT_EQ(host->GetRoot()->SwndFromPoint(CPoint(300, 10)), nullptr);
}

TEST_F(ToolkitTest, RowTooNarrowCutsItsContentSizedTextsAndKeepsTheRest) {
    // A list header cell: check box, header text, sort arrow, at widths from roomy to none.
    const std::string row =
        R"(<window name="row" pos="0,0" size="%d,30" layout="hbox" gravity="center" padding="12,0,8,0">
             <window name="box" size="16,16"/>
             <text name="t" size="-1,-1" extend_left="8" font="size:13">Nom (double-cliquez pour un aperçu)</text>
             <window name="arrow" size="8,8" extend_left="4"/></window>)";
    // Builds a fresh host for each width, so no layout state carries over from one width to the
    // next.
    auto layOut = [&](int width) {
        std::string body(row.size() + 16, '\0');
        // The width takes the place of the two characters of the format mark, so 16 spare bytes
        // are enough for an int. Resizing to the returned count then drops the unused zero bytes,
        // which would otherwise end up inside the XML.
        body.resize(std::snprintf(body.data(), body.size(), row.c_str(), width));
        return MakeHost(R"(<SOUI width="600" height="40"><root>)" + body + "</root></SOUI>", false);
    };
    // The text's own width is measured at run time in a row with room to spare, because it depends
    // on the installed fonts.
    const int natural = RectOf(layOut(600), L"t").Width();
    // Keeps the narrow cases meaningful: half of the text must still be clearly more than nothing.
    ASSERT_GT(natural, 150);
    // Comes to 56. Whatever the row has beyond that goes to the text, up to its natural width.
    const int fixed = 12 + 16 + 8 + 4 + 8 + 8;  // padding, box, gaps, arrow
    struct {
        const char* what;
        int width, text;
    } cases[] = {
        {"roomy", fixed + natural + 50, natural},
        {"exact", fixed + natural, natural},
        {"one pixel short", fixed + natural - 1, natural - 1},
        {"half the text", fixed + natural / 2, natural / 2},
        {"no room for the text", fixed, 0},
        {"narrower than the rest", fixed - 10, 0},
    };
    for (const auto& c : cases) {
        SHostWnd* host = layOut(c.width);
        const CRect rowRect = RectOf(host, L"row"), t = RectOf(host, L"t"), arrow = RectOf(host, L"arrow");
        EXPECT_EQ(t.Width(), c.text) << c.what;
        EXPECT_EQ(RectOf(host, L"box").Width(), 16) << c.what;
        EXPECT_EQ(arrow.Width(), 8) << c.what;
        // The arrow has to follow the cut edge of the text, not the place where the full text
        // would have ended.
        EXPECT_EQ(arrow.left, t.right + 4) << c.what;
        // Below 56 the fixed parts no longer fit and the arrow may run into the right padding. At
        // width 46 it starts at 40 and ends at 48, past the limit of 38, so the check is left out
        // there.
        if (c.width >= fixed) EXPECT_LE(arrow.right, rowRect.right - 8) << c.what;
    }
}
