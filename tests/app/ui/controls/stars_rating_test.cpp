// The star row with the program's star skins (20 x 20 at scale 100): its size from the skins, the gap
// and the padding at two scales, the choice made by the pointer over a table of points, the stock click,
// and pictures at 100 % and 200 %.
#include <QImage>

#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SStarsRating.h"
#include "platform/soui/ToolkitFixture.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;
using namespace win;

namespace {

struct CommandHost : SHostWnd {
    bool OnEvent(EventArgs* e) override {
        if (e->id == EVT_CMD) commands.push_back(e->idFrom);
        return false;
    }
    std::vector<int> commands;
};

class StarsRatingTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        app_->AddResProvider(std::make_shared<SResProviderFiles>(L"resources/global"));
        app_->LoadUiDef(L"UIDEF:XML_INIT");
        RegisterStockControls(*app_);
        RegisterProgramControls(*app_);
    }
    CommandHost* Row(const std::string& attrs, int scale = 100) {
        return MakeHost<CommandHost>(R"(<SOUI width="300" height="60"><root colorBkgnd="#FFFFFF">
            <starsrating name="stars" id="IDOK" pos="10,10" size="-1,-1" )" +
                                         attrs + R"(/></root></SOUI>)",
                                     true, scale);
    }
    static SStarsRating* Stars(SHostWnd* h) {
        h->UpdateLayout();
        return static_cast<SStarsRating*>(h->FindChildByName(L"stars"));
    }
    static void MoveTo(SHostWnd* h, int x, int y) {
        SendMessageW(h->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    }
};

constexpr const char* kFive =
    R"(starfore="gs_star1" starchoose="gs_star2" stargap="4" starnums="5" starchoosenums="5")";

TEST_F(StarsRatingTest, SizedByItsSkinsGapAndPadding) {
    struct Case {
        std::string attrs;
        int scale;
        CSize want;
    } cases[] = {
        {kFive, 100, CSize(116, 20)},
        {kFive, 200, CSize(232, 40)},  // the gap is in dp like the rest of the layout
        {std::string(kFive) + R"( padding="3,2,5,4")", 100, CSize(124, 26)},
        {R"(starfore="gs_star1" stargap="0x10" starnums="3")", 100, CSize(92, 20)},
        {R"(starfore="gs_star1" starnums="1")", 100, CSize(20, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs + " @" + std::to_string(c.scale));
        SStarsRating* s = Stars(Row(c.attrs, c.scale));
        ASSERT_TRUE(s && s->IsClass(L"starsrating") && s->IsClass(L"window"));
        EXPECT_EQ(s->GetDesiredSize(-1, -1), c.want);
        EXPECT_EQ(s->GetWindowRect().Size(), c.want);
    }
    // Without a star skin: the stock window's size, here its text's.
    SStarsRating* plain = Stars(Row(R"(starnums="5")"));
    EXPECT_EQ(plain->GetDesiredSize(-1, -1), CSize(0, 0));
}

TEST_F(StarsRatingTest, ThePointerChoosesUpToTheStarUnderItAndTheGapBelongsToTheStarBefore) {
    CommandHost* h = Row(kFive);
    SStarsRating* s = Stars(h);
    const int left = s->GetWindowRect().left, y = s->GetWindowRect().top + 10;
    struct Step {
        int dx, chosen;
    } steps[] = {{0, 1}, {23, 1}, {24, 2}, {47, 2}, {48, 3}, {95, 4}, {115, 5}, {1, 1}};
    for (const Step& st : steps) {
        MoveTo(h, left + st.dx, y);
        EXPECT_EQ(s->GetChosenCount(), st.chosen) << "x = left + " << st.dx;
    }
    // Sent to the control itself: the gap after the last star is the last star's; right of it, and
    // after leaving the row, the count stays. It never drops to 0.
    s->SSendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(left + 119, y));
    EXPECT_EQ(s->GetChosenCount(), 5);
    MoveTo(h, left + 60, y);
    for (int x : {120, 500}) {
        s->SSendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(left + x, y));
        EXPECT_EQ(s->GetChosenCount(), 3);
    }
    SendMessageW(h->GetHwnd(), WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(s->GetChosenCount(), 3);

    // A click is the stock one: a command event of the control's id.
    SendMessageW(h->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(left + 5, y));
    SendMessageW(h->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(left + 5, y));
    EXPECT_EQ(h->commands, std::vector<int>{IDOK});

    // At scale 200 the stars and the gap are twice as wide.
    CommandHost* big = Row(kFive, 200);
    SStarsRating* b = Stars(big);
    const int bl = b->GetWindowRect().left;
    MoveTo(big, bl + 47, b->GetWindowRect().top + 5);
    EXPECT_EQ(b->GetChosenCount(), 1);
    MoveTo(big, bl + 48, b->GetWindowRect().top + 5);
    EXPECT_EQ(b->GetChosenCount(), 2);
}

TEST_F(StarsRatingTest, WithoutAStarSkinTheMouseChangesNothing) {
    CommandHost* h = Row(R"(starchoose="gs_star2" starnums="5" starchoosenums="2" size="100,20")");
    SStarsRating* s = Stars(h);
    MoveTo(h, s->GetWindowRect().left + 90, s->GetWindowRect().top + 5);
    EXPECT_EQ(s->GetChosenCount(), 2);
}

TEST_F(StarsRatingTest, Pictures) {
    for (int scale : {100, 200}) {
        CommandHost* h =
            Row(R"(starfore="gs_star1" starchoose="gs_star2" stargap="4" starnums="5" starchoosenums="3")",
                scale);
        Stars(h);
        QImage shot = h->RenderToImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR) + "/stars_rating_" +
                                                     std::to_string(scale) + ".png")));
    }
}

}  // namespace
