// Middle-ellipsis text: what is shown for a width (with the room kept free at the right), the keyword
// drawn in its colour where it is still visible, measuring by the whole text, the tooltip and the
// double-click event.
#include "InputFixture.h"
#include "app/ui/controls/SMidEllipsisText.h"
#include "window/ControlHelpers.h"

using namespace SOUI;
using namespace win;

namespace {

class MidEllipsisTest : public ProgramInputTest {
protected:
    SMidEllipsisText* Make(const std::string& attrs, int width = 300) {
        host_ = Host(R"(<midellipsistext name="t" pos="0,0,)" + std::to_string(width) +
                     R"(,30" font="size:16" colorText="#000000" colorBkgnd="#FFFFFF" )" + attrs + "/>");
        t_ = static_cast<SMidEllipsisText*>(host_->FindChildByName(L"t"));
        return t_;
    }
    // The columns where the rendered text shows the highlight colour (red) and where it shows any ink.
    std::pair<std::vector<int>, std::vector<int>> Columns() {
        QImage img = host_->RenderToImage();
        std::vector<int> red, ink;
        for (int x = 0; x < img.width(); ++x) {
            bool r = false, k = false;
            for (int y = 0; y < img.height(); ++y) {
                QColor c = img.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 110 && c.blue() < 110) r = true;
                if (c.lightness() < 200) k = true;
            }
            if (r) red.push_back(x);
            if (k) ink.push_back(x);
        }
        return {red, ink};
    }
    SHostWnd* host_ = nullptr;
    SMidEllipsisText* t_ = nullptr;
};

TEST_F(MidEllipsisTest, ShownTextForAWidth) {
    Make("");
    const SStringW name = L"DSC_20260101_holiday_at_the_lake_with_family_0001.JPG";
    t_->SetWindowText(name);
    int whole = CalcWindowTextSize(t_, name).cx;
    EXPECT_EQ(t_->GetShownText(CRect(0, 0, whole + 5, 30)), name);
    SStringW cut = t_->GetShownText(CRect(0, 0, whole / 2, 30));
    EXPECT_NE(cut.find(L"..."), SStringW::npos);
    EXPECT_EQ(cut.substr(0, 3), L"DSC");
    EXPECT_EQ(cut.substr(cut.size() - 4), L".JPG");
    EXPECT_LE(CalcWindowTextSize(t_, cut).cx, whole / 2);
    EXPECT_EQ(t_->GetShownText(CRect(0, 0, 4, 30)), L"");  // not even "..." fits
    // The room at the right: kept free when the rectangle is wider than it.
    t_->SetAttribute(L"paddingText", L"20");
    EXPECT_EQ(t_->GetShownText(CRect(0, 0, 100, 30)), EllipsisTextMiddle(name, t_, CRect(0, 0, 80, 30)));
    EXPECT_EQ(t_->GetShownText(CRect(0, 0, 15, 30)), EllipsisTextMiddle(name, t_, CRect(0, 0, 15, 30)));
    // A box sized to the text shows it whole, the room at the right kept.
    EXPECT_EQ(t_->GetShownText(CRect(0, 0, t_->GetDesiredSize(-1, -1).cx, 30)), name);
    // The full text is the tooltip, unless switched off.
    EXPECT_EQ(t_->GetToolTipText(), name);
    t_->SetAttribute(L"fullTip", L"false");
    t_->SetWindowText(L"other");
    EXPECT_EQ(t_->GetToolTipText(), name);
}

TEST_F(MidEllipsisTest, KeywordHighlight) {
    struct Case {
        const char* attrs;
        const wchar_t* text;
        const wchar_t* keyword;
        int width;
        bool highlighted;
    } cases[] = {
        {"", L"report_FINAL_v2.docx", L"final", 300, true},  // capitals match lower case
        {"", L"aaaa_mmmm_", L"zz", 300, false},
        {"", L"KEY_and_a_very_long_middle_part_of_the_name_end.txt", L"middle", 160, false},  // cut away
    };
    for (const Case& c : cases) {
        Make(c.attrs, c.width);
        t_->SetWindowText(c.text);
        t_->SetHighlight(c.keyword, RGBA(255, 0, 0, 0));  // the alpha is made opaque
        auto [red, ink] = Columns();
        EXPECT_EQ(!red.empty(), c.highlighted) << WToUtf8(c.text);
    }
    // Of two occurrences only the first; the highlighted columns lie within the first's place.
    Make("", 300);
    t_->SetWindowText(L"ab_ab");
    t_->SetHighlight(L"AB", RGBA(255, 0, 0, 255));
    auto [red, ink] = Columns();
    ASSERT_FALSE(red.empty());
    EXPECT_LT(red.back(), CalcWindowTextSize(t_, L"ab").cx + 1);
    // A centred text with a highlight stays centred as a whole.
    Make(R"(align="center")", 300);
    t_->SetWindowText(L"centred_name.txt");
    int plainLeft = Columns().second.front();
    t_->SetHighlight(L"name", RGBA(255, 0, 0, 255));
    auto [red2, ink2] = Columns();
    EXPECT_NEAR(ink2.front(), plainLeft, 1);
    EXPECT_GT(ink2.front(), 60);
}

TEST_F(MidEllipsisTest, DoubleClickIsReported) {
    Make(R"(msgTransparent="0")");
    t_->SetWindowText(L"tile");
    auto clicks = Count(t_, EVT_TEXT_DCLICK);
    SendMessageW(host_->GetHwnd(), WM_LBUTTONDBLCLK, 0, MAKELPARAM(20, 10));
    EXPECT_EQ(*clicks, 1);
    Make("");  // a static without msgTransparent="0" takes no mouse
    auto none = Count(t_, EVT_TEXT_DCLICK);
    SendMessageW(host_->GetHwnd(), WM_LBUTTONDBLCLK, 0, MAKELPARAM(20, 10));
    EXPECT_EQ(*none, 0);
}

}  // namespace
