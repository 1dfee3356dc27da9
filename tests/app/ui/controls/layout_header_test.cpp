// The layout header: item windows from XML, widths shared by weight (or in proportion) across the
// header's width, fixed items giving way to a weighted item's minimum, hidden items, and item windows
// following the items without waiting for a paint.
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SHeaderCtrlEx.h"
#include "app/ui/controls/SLayoutHeaderCtrl.h"
#include "platform/soui/ToolkitFixture.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;

namespace {

// Checks two header controls: layoutHeader, which holds a window in each item, and header2, which
// fits plain columns to its width. Each test builds a small host from XML, reads the item widths
// back and compares them with widths worked out by hand; others hide an item or move the root and
// look again. The moves and changes are checked directly, with no paint between. Both fixtures
// register the stock and the program controls first, since the XML names elements of both kinds.
class LayoutHeaderTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        RegisterStockControls(*app_);
        RegisterProgramControls(*app_);
    }
    // Puts one header named "hd" across the whole host, 42 high, with the given attributes and
    // items. The result is null if the control found is of another class, so callers test it
    // before use. The host is kept in host_ for looking up item windows.
    SLayoutHeaderCtrl* Make(int width, const std::string& attrs, const std::string& items) {
        host_ = MakeHost("<SOUI width=\"" + std::to_string(width) +
                         R"(" height="60"><root><layoutHeader name="hd" pos="0,0,-0,42" )" + attrs +
                         "><items>" + items + "</items></layoutHeader></root></SOUI>");
        return dynamic_cast<SLayoutHeaderCtrl*>(host_->FindChildByName(L"hd"));
    }
    // Reads the widths in item order; a hidden item stays in the list with width 0.
    std::vector<int> Widths(SLayoutHeaderCtrl* hd) {
        std::vector<int> w;
        for (int i = 0; i < hd->GetItemCount(); ++i) w.push_back(hd->GetItemWidth(i));
        return w;
    }
    SHostWnd* host_ = nullptr;
};

// The declared widths add up to 720, and only the first item has a weight. It holds two elements
// where the others hold one, which decides the kind of window an item gets.
const char* kScanHeader = R"(<item width="314" weight="1"><check name="chk" pos="0,0,20,20"/>
      <text pos="24,0">Name</text></item>
    <item width="112"><text name="w1">Size</text></item>
    <item width="112"><text name="w2">Type</text></item>
    <item width="182"><text name="w3">Modified</text></item>)";

TEST_F(LayoutHeaderTest, WidthsAreSharedByWeightOrInProportion) {
    // Weighted items share what the fixed ones leave: 1000 - (112 + 112 + 182) = 594, while at 300
    // the remainder would be -106 and becomes 0. For weights 1 and 2, 150 - 50 = 100 splits into
    // 33 and 67. Without weights, 400 over three equal items gives 133 each, and the first takes
    // the odd pixel, 134.
    struct Case {
        const char* what;
        int width;
        const char* attrs;
        std::string items;
        // With minimums at 600, 180 + 120 + 130 + 182 = 612 is 12 too many, so the last item
        // shrinks to 170. At 570 the excess is 42: the last item gives 19 down to its 163, and the
        // one before it gives the other 23, from 130 to 107. The item of 120 has no minimum and
        // keeps its width.
        std::vector<int> want;
    } cases[] = {
        {"scan header, wide", 1000, R"(matchParent="1")", kScanHeader, {594, 112, 112, 182}},
        {"scan header, too narrow: never negative",
         300,
         R"(matchParent="1")",
         kScanHeader,
         {0, 112, 112, 182}},
        {"weights 1 and 2 over 100",
         150,
         R"(matchParent="1")",
         R"(<item width="50"/><item width="10" weight="1"/><item width="10" weight="2"/>)",
         {50, 33, 67}},
        {"no weights: in proportion, the first takes the rest",
         400,
         R"(matchParent="1")",
         R"(<item width="100"/><item width="100"/><item width="100"/>)",
         {134, 133, 133}},
        {"a hidden item takes nothing and counts in no sum",
         400,
         R"(matchParent="1")",
         R"(<item width="100"/><item width="100" visible="0"/><item width="100"/>)",
         {200, 0, 200}},
        {"a weighted item's minimum: the last fixed item with a minimum gives way for it",
         600,
         R"(matchParent="1")",
         R"(<item width="314" weight="1" minWidth="180"/><item width="120"/><item width="130" minWidth="100"/>
            <item width="182" minWidth="163"/>)",
         {180, 120, 130, 170}},
        {"then the one before it, each down to its minimum",
         570,
         R"(matchParent="1")",
         R"(<item width="314" weight="1" minWidth="180"/><item width="120"/><item width="130" minWidth="100"/>
            <item width="182" minWidth="163"/>)",
         {180, 120, 107, 163}},
        {"without matchParent the declared widths stand", 1000, "", kScanHeader, {314, 112, 112, 182}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SLayoutHeaderCtrl* hd = Make(c.width, c.attrs, c.items);
        // Ends the whole test, not just this case, since Widths would read through the null
        // pointer.
        ASSERT_NE(hd, nullptr);
        EXPECT_EQ(Widths(hd), c.want);
    }
}

TEST_F(LayoutHeaderTest, ItemWindowsSitOnTheirItemsAndFollowChanges) {
    SLayoutHeaderCtrl* hd = Make(1000, R"(matchParent="1")", kScanHeader);
    ASSERT_NE(hd, nullptr);
    // Several elements share a generated window; a single element is the item's window itself.
    EXPECT_EQ(hd->LayoutItems()[0].window->GetChildrenCount(), 2);
    EXPECT_EQ(hd->LayoutItems()[1].window, host_->FindChildByName(L"w1"));
    // The left edge is the sum of the items before it, 594 + 112 + 112 = 818.
    EXPECT_EQ(RectOf(host_, L"w3"), CRect(818, 0, 1000, 42));
    EXPECT_EQ(RectOf(host_, L"chk"), CRect(0, 0, 20, 20));
    // Hiding a column hides its window at once and hands its room to the weighted column.
    hd->SetItemVisible(2, false);
    EXPECT_FALSE(host_->FindChildByName(L"w2")->IsVisible());
    // The hidden column's 112 go to the weighted one: 594 + 112 = 706.
    EXPECT_EQ(hd->GetItemWidth(0), 706);
    // Unchanged, because the first column grew by just what the hidden one gave up: 706 + 112 =
    // 818.
    EXPECT_EQ(RectOf(host_, L"w3"), CRect(818, 0, 1000, 42));
    // The header is fixed: no resize cursor over dividers, no clicks, no swaps.
    EXPECT_NE(hd->GetCursorAt(CPoint(706, 10)), L"sizewe");
    // The window grows: the weighted column takes the new room.
    host_->GetRoot()->Move(CRect(0, 0, 1200, 60));
    // The two visible fixed columns keep 112 + 182 = 294, so 1200 - 294 = 906 is left for the
    // first.
    EXPECT_EQ(hd->GetItemWidth(0), 906);
    EXPECT_EQ(RectOf(host_, L"w3"), CRect(1018, 0, 1200, 42));
}

// The element has a child but no items node, and creating the children reports failure. The
// control is used directly here, without a host.
TEST_F(LayoutHeaderTest, HeaderWithoutItemsFailsToCreate) {
    pugi::xml_document doc;
    doc.load_string(R"(<layoutHeader><text/></layoutHeader>)");
    SLayoutHeaderCtrl hd;
    EXPECT_FALSE(hd.CreateChildren(doc.first_child()));
}

}  // namespace

namespace {

class FittedHeaderTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        RegisterStockControls(*app_);
        RegisterProgramControls(*app_);
    }
};

// Each column gets its declared width times the header's width over the declared sum, rounded
// down, and the first takes what rounding leaves. At 700 with a sum of 720, 112 becomes 108 and
// 182 becomes 176, so the first gets 700 - 108 - 108 - 176 = 308. At width 2 with three columns of
// 1, each share rounds to 0 and the first takes both pixels.
TEST_F(FittedHeaderTest, ColumnsFitTheWidthInProportion) {
    struct Case {
        const char* what;
        int width;
        std::string items;
        std::vector<int> want;
    } cases[] = {
        {"scan columns at 700",
         700,
         R"(<item width="314">Name</item><item width="112"/><item width="112"/><item width="182"/>)",
         {308, 108, 108, 176}},
        {"all declared 0: the first takes everything",
         300,
         R"(<item width="0"/><item width="0"/>)",
         {300, 0}},
        {"a 0 column keeps its width",
         300,
         R"(<item width="100"/><item width="0"/><item width="200"/>)",
         {100, 0, 200}},
        {"narrower than the column count",
         2,
         R"(<item width="1"/><item width="1"/><item width="1"/>)",
         {2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SHostWnd* host =
            MakeHost("<SOUI width=\"" + std::to_string(c.width) +
                     R"(" height="40"><root><header2 name="hd" matchParent="1" pos="0,0,-0,30"><items>)" +
                     c.items + "</items></header2></root></SOUI>");
        auto* hd = dynamic_cast<SHeaderCtrlEx*>(host->FindChildByName(L"hd"));
        ASSERT_NE(hd, nullptr);
        std::vector<int> widths;
        for (int i = 0; i < hd->GetItemCount(); ++i) widths.push_back(hd->GetItemWidth(i));
        EXPECT_EQ(widths, c.want);
        // The widths must add up to the header's width exactly, so no pixel is lost to rounding.
        EXPECT_EQ(hd->GetTotalWidth(), c.width);
    }
}

TEST_F(FittedHeaderTest, RefitsOnResizeAndKeepsTheToolkitHeaderBehaviour) {
    SHostWnd* host = MakeHost(R"(<SOUI width="400" height="40"><root>
        <header2 name="hd" pos="0,0,-0,30"><items><item width="100" itemPadding="4,0,4,0">
          Name
        </item><item width="100">Size</item></items></header2>
        <header2 name="fit" matchParent="1" pos="0,0,-0,30"><items><item width="1"/><item width="3"/></items></header2>
        </root></SOUI>)");
    auto* hd = dynamic_cast<SHeaderCtrlEx*>(host->FindChildByName(L"hd"));
    auto* fit = dynamic_cast<SHeaderCtrlEx*>(host->FindChildByName(L"fit"));
    ASSERT_TRUE(hd && fit);
    // The derived control still answers to the class name of the toolkit's header.
    EXPECT_TRUE(hd->IsClass(L"header"));
    SHDITEM item;
    hd->GetItem(0, &item);
    EXPECT_EQ(item.text, L"Name");  // blanks and line breaks trimmed
    // Without matchParent, dividers can be dragged and show the resize cursor.
    EXPECT_EQ(hd->GetCursorAt(CPoint(100, 10)), L"sizewe");
    // This header also has a divider at 100, since 400 shared 1 to 3 gives 100 and 300; the same
    // point therefore shows that fitting to the width turns dragging off.
    EXPECT_NE(fit->GetCursorAt(CPoint(100, 10)), L"sizewe");
    host->GetRoot()->Move(CRect(0, 0, 800, 40));
    // The shares are worked out again for 800: 800 / 4 = 200 and 3 x 200 = 600.
    EXPECT_EQ(fit->GetItemWidth(0), 200);
    EXPECT_EQ(fit->GetItemWidth(1), 600);
}

}  // namespace
