// The program's multi-column list: clicks, Shift, Ctrl, box selection with auto-scroll and keys over
// a large list; dragging selected rows to a drop position; adapter changes while rows are shown; and
// the rendered look of a million-row list with a selection being drawn.
#include <QImage>

#include "ListFixtures.h"
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SMCListViewEx.h"
#include "platform/soui/ToolkitFixture.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;
using namespace win;

namespace {

std::uint64_t g_now = 1000;
std::uint64_t FakeClock() {
    return g_now;
}

std::string ListLayout(const char* attrs, const char* holder = "", int height = 300) {
    return std::string(R"(<SOUI width="400" height=")") + std::to_string(height) + R"("><root>
    <mclistviewex name="lv" pos="0,0,-0,-0" headerHeight="30" sbWid="10" dividerSize="0" )" +
           attrs + R"(>
      <layoutHeader matchParent="1">
        <items>
          <item width="200" weight="1"><text pos="6,0,-0,-0" valign="middle">Name</text></item>
          <item width="150"><text pos="6,0,-0,-0" valign="middle">Size</text></item>
        </items>
      </layoutHeader>
      <template itemHeight="20" colorHover="#F1F1F1" colorSelected="#CCE8FF">
        <text name="c0" padding="6,0,6,0" valign="middle"/>
        <text name="c1" padding="6,0,6,0" valign="middle" align="right"/>
      </template>)" +
           holder +
           R"(
    </mclistviewex></root></SOUI>)";
}

class McListViewExTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        RegisterStockControls(*app_);
        RegisterProgramControls(*app_);
        g_now = 1000;
    }
    RowsAdapter* Make(int rows, const char* attrs = "", const char* holder = "", int height = 300) {
        host_ = MakeHost(ListLayout(attrs, holder, height));
        lv_ = dynamic_cast<SMCListViewEx*>(host_->FindChildByName(L"lv"));
        EXPECT_NE(lv_, nullptr);
        lv_->SetClock(&FakeClock);
        auto* a = new RowsAdapter(rows);
        lv_->SetAdapter(a);
        a->Release();
        return a;
    }
    // The middle of a row in view (rows are 20 high below a 30-high header).
    int Y(int row, int dy = 10) const { return 30 + row * 20 - lv_->GetScrollPos(true) + dy; }
    void Send(UINT msg, WPARAM keys, int x, int y) {
        SendMessageW(host_->GetHwnd(), msg, keys, MAKELPARAM(x, y));
    }
    void Click(int row, WPARAM mods = 0) {
        Send(WM_LBUTTONDOWN, MK_LBUTTON | mods, 50, Y(row));
        Send(WM_LBUTTONUP, mods, 50, Y(row));
    }
    // Every row in view shows the checked look exactly when the adapter has it selected.
    void ExpectRowsShowSelection(RowsAdapter* a) {
        host_->RenderToImage();
        for (int row = lv_->GetFirstVisibleItem();
             row < lv_->GetFirstVisibleItem() + lv_->GetVisibleItemCount(); ++row)
            EXPECT_EQ(lv_->GetItemPanel(row)->IsChecked(), a->IsSelected(row)) << "row " << row;
    }
    SHostWnd* host_ = nullptr;
    SMCListViewEx* lv_ = nullptr;
};

TEST_F(McListViewExTest, ClicksShiftCtrlAndKeysSelectRows) {
    struct Step {
        enum { kClick, kShift, kCtrl, kKey } kind;
        int arg;
    };
    using S = Step;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<int> want;
        int current;
    } cases[] = {
        {"click", {{S::kClick, 2}}, {2}, 2},
        {"shift extends from the click", {{S::kClick, 2}, {S::kShift, 5}}, {2, 3, 4, 5}, 2},
        {"shift pivots on the previous end", {{S::kClick, 5}, {S::kShift, 2}, {S::kShift, 4}}, {2, 3, 4}, 5},
        {"ctrl adds and removes rows",
         {{S::kClick, 2}, {S::kCtrl, 4}, {S::kCtrl, 7}, {S::kCtrl, 2}},
         {4, 7},
         2},
        {"a click after ctrl starts again", {{S::kCtrl, 4}, {S::kClick, 6}}, {6}, 6},
        {"down moves the single selection", {{S::kClick, 3}, {S::kShift, 6}, {S::kKey, VK_DOWN}}, {4}, 4},
        {"end goes to the last of 100000", {{S::kClick, 3}, {S::kKey, VK_END}}, {99'999}, 99'999},
        {"page down picks the last row in view", {{S::kClick, 0}, {S::kKey, VK_NEXT}}, {13}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowsAdapter* a = Make(100'000);
        for (const Step& s : c.steps) switch (s.kind) {
                case Step::kClick:
                    Click(s.arg);
                    break;
                case Step::kShift:
                    Click(s.arg, MK_SHIFT);
                    break;
                case Step::kCtrl:
                    Click(s.arg, MK_CONTROL);
                    break;
                case Step::kKey:
                    SendMessageW(host_->GetHwnd(), WM_KEYDOWN, s.arg, 0);
                    break;
            }
        EXPECT_EQ(a->Sel(), c.want);
        EXPECT_EQ(lv_->GetSel(), c.current);
        ExpectRowsShowSelection(a);
    }
}

TEST_F(McListViewExTest, BoxSelectionFollowsThePointerAndScrollsPastTheEdges) {
    RowsAdapter* a = Make(100'000, R"(canSwapItem="0")");
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, Y(2));
    Send(WM_MOUSEMOVE, MK_LBUTTON, 120, Y(6));
    EXPECT_TRUE(lv_->IsBoxSelecting());
    EXPECT_EQ(a->Sel(), (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(lv_->GetBoxRect(), CRect(50, Y(2), 120, Y(6)));
    // Back up over the anchor: the range turns round.
    Send(WM_MOUSEMOVE, MK_LBUTTON, 120, Y(0));
    EXPECT_EQ(a->Sel(), (std::vector<int>{2, 1, 0}));
    // Held below the list: every tick scrolls a line and takes in the last row in view.
    Send(WM_MOUSEMOVE, MK_LBUTTON, 120, 320);
    EXPECT_TRUE(lv_->IsAutoScrolling());
    for (int tick = 0; tick < 5; ++tick) lv_->SSendMessage(UM_SWNDTIMER, SMCListViewEx::kAutoScrollTimer);
    EXPECT_GT(lv_->GetScrollPos(true), 0);
    int last = a->Sel().back();
    EXPECT_GE(last, 13);
    EXPECT_EQ(a->Sel().front(), 2);
    EXPECT_EQ(static_cast<int>(a->Sel().size()), last - 1);
    // The box stays on the rows it started on.
    EXPECT_EQ(lv_->GetBoxRect().top, 30);  // row 2 has scrolled above the list area: clipped
    ExpectRowsShowSelection(a);
    Send(WM_LBUTTONUP, 0, 120, 320);
    EXPECT_FALSE(lv_->IsBoxSelecting());
    EXPECT_FALSE(lv_->IsAutoScrolling());
    int pos = lv_->GetScrollPos(true);
    lv_->SSendMessage(UM_SWNDTIMER, SMCListViewEx::kAutoScrollTimer);  // a late tick does nothing
    EXPECT_EQ(lv_->GetScrollPos(true), pos);

    // Losing the focus ends a box and its scrolling; the next box scrolls again. (Without
    // "canSwapItem" a press on a selected row starts a box too.)
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, Y(lv_->GetFirstVisibleItem() + 3));
    Send(WM_MOUSEMOVE, MK_LBUTTON, 120, 320);
    lv_->KillFocus();
    EXPECT_FALSE(lv_->IsBoxSelecting());
    EXPECT_FALSE(lv_->IsAutoScrolling());
    Send(WM_LBUTTONUP, 0, 120, 320);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, Y(lv_->GetFirstVisibleItem() + 3));
    Send(WM_MOUSEMOVE, MK_LBUTTON, 120, 320);
    EXPECT_TRUE(lv_->IsAutoScrolling());
    Send(WM_LBUTTONUP, 0, 120, 320);
}

TEST_F(McListViewExTest, BoxFromBelowTheRowsAndShiftOnEmptySpace) {
    RowsAdapter* a = Make(10);  // rows end at y 230
    Click(4);
    Click(4, MK_SHIFT);
    Send(WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, 50, 260);  // consumed, changes nothing
    Send(WM_LBUTTONUP, MK_SHIFT, 50, 260);
    EXPECT_EQ(a->Sel(), std::vector<int>{4});
    EXPECT_EQ(lv_->GetSel(), 4);
    // A box drawn upwards from below the last row takes the rows from the last one up.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, 260);
    EXPECT_EQ(lv_->GetSel(), -1);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 60, Y(2));
    Send(WM_LBUTTONUP, 0, 60, Y(2));
    EXPECT_EQ(a->Sel(), (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2}));
    ExpectRowsShowSelection(a);
}

TEST_F(McListViewExTest, SelectedRowsAreDraggedToTheDropPosition) {
    struct Case {
        const char* what;
        int y;                   // where the button is released
        std::vector<int> moves;  // what the adapter was asked
    } cases[] = {
        {"lower half of row 6: before row 7", 30 + 6 * 20 + 15, {7}},
        {"upper half of row 6: before row 6", 30 + 6 * 20 + 4, {6}},
        {"below the rows: nothing moves", 280, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowsAdapter* a = Make(10);
        Click(1);
        Click(2, MK_SHIFT);
        Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, Y(2));
        EXPECT_EQ(a->Sel(), (std::vector<int>{1, 2}));  // a press on the selection keeps it
        g_now += 150;
        Send(WM_MOUSEMOVE, MK_LBUTTON, 50, Y(4));
        Send(WM_MOUSEMOVE, MK_LBUTTON, 50, c.y);
        EXPECT_TRUE(lv_->IsRowDragging());
        EXPECT_FALSE(lv_->IsBoxSelecting());
        Send(WM_LBUTTONUP, 0, 50, c.y);
        EXPECT_FALSE(lv_->IsRowDragging());
        EXPECT_EQ(a->moves, c.moves);
        EXPECT_EQ(a->Sel(), (std::vector<int>{1, 2}));  // the adapter refused to move
    }
}

TEST_F(McListViewExTest, DragsStartOnlyFromAPlainPressHeldPastTheDelay) {
    RowsAdapter* a = Make(10);
    Click(1);
    Click(3, MK_SHIFT);
    // Held, but not yet past the hold delay: no drag.
    lv_->SetHoldDelay(300);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, Y(2));
    g_now += 150;
    Send(WM_MOUSEMOVE, MK_LBUTTON, 50, Y(5));
    EXPECT_FALSE(lv_->IsRowDragging());
    g_now += 200;
    Send(WM_MOUSEMOVE, MK_LBUTTON, 50, Y(6));
    EXPECT_TRUE(lv_->IsRowDragging());
    Send(WM_LBUTTONUP, 0, 50, Y(6));
    // A release with Ctrl held keeps the press time of a Ctrl press, but a later held move is no drag.
    lv_->SetHoldDelay(100);
    Send(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, 50, Y(8));
    Send(WM_LBUTTONUP, MK_CONTROL, 50, Y(8));
    g_now += 500;
    Send(WM_MOUSEMOVE, MK_LBUTTON, 50, Y(7));
    EXPECT_FALSE(lv_->IsRowDragging());
    EXPECT_EQ(a->Sel(), (std::vector<int>{1, 2, 3, 8}));
    // A press and release on a selected row without moving makes it the only one.
    Click(2);
    EXPECT_EQ(a->Sel(), std::vector<int>{2});
}

// Enter opens the selected row as a double-click on it does; Escape goes to the owner.
TEST_F(McListViewExTest, EnterOpensTheRowAndEscapeGoesToTheOwner) {
    for (bool wantTab : {false, true}) {
        SCOPED_TRACE(wantTab);
        Make(30, wantTab ? R"(wantTab="1")" : "");
        KeyRecorder owner;
        lv_->SetOwner(&owner);
        Click(4);
        std::vector<std::intptr_t> opened;
        lv_->GetItemPanel(4)->SubscribeEvent(
            EVT_ITEMPANEL_DBCLICK, Subscriber([&](EventArgs* e) {
                opened.push_back(static_cast<SItemPanel*>(e->sender)->GetItemIndex());
                return true;
            }));
        for (UINT key : {VK_ESCAPE, VK_RETURN, VK_DOWN}) SendMessageW(host_->GetHwnd(), WM_KEYDOWN, key, 0);
        EXPECT_EQ(owner.keys, std::vector<UINT>{VK_ESCAPE});
        EXPECT_EQ(opened, std::vector<std::intptr_t>{4});
        EXPECT_EQ(lv_->GetSel(), 5);  // the row stays; other keys still move it
        lv_->SetOwner(nullptr);
        // With "wantTab" Tab is the list's (its row may use it); without it, it moves the focus on.
        host_->GetRoot()->CreateChildren(LR"(<button name="next" pos="0,0,10,10"/>)");
        lv_->SetFocus();
        SendMessageW(host_->GetHwnd(), WM_KEYDOWN, VK_TAB, 0);
        EXPECT_EQ(host_->GetFocus() == lv_, wantTab);
    }
}

TEST_F(McListViewExTest, HolderSitsAtTheLastWholeRowPosition) {
    const char* holder =
        R"(<template_holder colorNormal="#FFF4CC"><text pos="6,0,-0,-0" valign="middle">Searching on</text></template_holder>)";
    struct Case {
        const char* what;
        int rows, height;
        bool toEnd;
        int index, top;  // the holder's row position and its top in the list
    } cases[] = {
        {"13.5 rows fit: the 14th position", 100, 300, false, 13, 30 + 13 * 20},
        {"exactly 13 fit: the 13th, wholly in view", 100, 290, false, 12, 30 + 12 * 20},
        {"scrolled to the end: after the last row", 100, 300, true, 100, 280},
        {"few rows: right after them", 5, 300, false, 5, 30 + 5 * 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make(c.rows, "", holder, c.height);
        if (c.toEnd) lv_->OnScroll(true, SB_BOTTOM, 0);
        ASSERT_NE(lv_->GetHolder(), nullptr);
        EXPECT_EQ(lv_->GetHolderIndex(), c.index);
        EXPECT_EQ(lv_->GetHolder()->GetWindowRect().top, c.top);
        EXPECT_EQ(lv_->GetHolder()->GetWindowRect().Height(), 20);
        // Rows from the holder's position on sit one position lower.
        if (SItemPanel* p = lv_->GetItemPanel(c.index)) {
            EXPECT_EQ(p->GetWindowRect().top, c.top + 20);
        }
        ASSERT_NE(lv_->GetItemPanel(c.index - 1), nullptr);
        EXPECT_EQ(lv_->GetItemPanel(c.index - 1)->GetWindowRect().top, c.top - 20);
    }
    // A click on the holder leaves no current row.
    Click(2);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, 30 + 5 * 20 + 10);
    Send(WM_LBUTTONUP, 0, 50, 30 + 5 * 20 + 10);
    EXPECT_EQ(lv_->GetSel(), -1);
    {
        // A box drawn up from the holder is anchored at the row position the holder stands at (13).
        RowsAdapter* a = Make(100, "", holder, 300);
        ASSERT_EQ(lv_->GetHolderIndex(), 13);
        Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, 30 + 13 * 20 + 5);
        EXPECT_TRUE(lv_->IsBoxSelecting());
        Send(WM_MOUSEMOVE, MK_LBUTTON, 50, Y(10));
        EXPECT_EQ(a->Sel(), (std::vector<int>{13, 12, 11, 10}));
        Send(WM_LBUTTONUP, 0, 50, Y(10));
        Make(5, "", holder, 300);
    }
    host_->RenderToImage().save(QStringLiteral(CORVANE_TEST_OUT_DIR "/mclistviewex_holder_1.0.png"));
    // Without the template there is none.
    Make(10);
    EXPECT_EQ(lv_->GetHolder(), nullptr);
    EXPECT_EQ(lv_->GetHolderIndex(), -1);
}

// Rows that measure themselves (20, 30, 40, 20, ... high): the holder sits where the row at its position
// really starts, and that row follows the holder's real bottom.
TEST_F(McListViewExTest, HolderFollowsRowsOfTheirOwnHeights) {
    class TallRows : public RowsAdapter {
    public:
        using RowsAdapter::RowsAdapter;
        CSize getViewDesiredSize(int position, SItemPanel*, const CRect&) override {
            return CSize(0, 20 + (position % 3) * 10);
        }
    };
    std::string xml = ListLayout(
        "",
        R"(<template_holder colorNormal="#FFF4CC"><text pos="6,0,-0,@20" valign="middle">Searching on</text></template_holder>)");
    const std::string fixed = R"(<template itemHeight="20")";
    xml.replace(xml.find(fixed), fixed.size(), R"(<template defHeight="30")");
    host_ = MakeHost(xml);
    lv_ = dynamic_cast<SMCListViewEx*>(host_->FindChildByName(L"lv"));
    ASSERT_NE(lv_, nullptr);
    auto* a = new TallRows(100);
    lv_->SetAdapter(a);
    a->Release();
    host_->RenderToImage();
    // Rows 0 to 7 take 230 pixels; row 8 (40 high) holds the list area's last pixel (269).
    EXPECT_EQ(lv_->GetHolderIndex(), 8);
    CRect holder = lv_->GetHolder()->GetWindowRect();
    ASSERT_NE(lv_->GetItemPanel(7), nullptr);
    EXPECT_EQ(holder.top, lv_->GetItemPanel(7)->GetWindowRect().bottom);
    EXPECT_EQ(holder.top, 30 + 230);
    if (SItemPanel* p = lv_->GetItemPanel(8)) {
        EXPECT_EQ(p->GetWindowRect().top, holder.bottom);
    }
}

TEST_F(McListViewExTest, AdapterChangesWhileRowsAreShown) {
    RowsAdapter* a = Make(50);
    a->AddRef();
    Click(20 - 20);  // row 0
    Click(8, MK_SHIFT);
    a->SetCount(5);  // rows removed under the view: the current row past the end goes
    EXPECT_EQ(lv_->GetVisibleItemCount(), 5);
    a->SetCount(3);
    Click(2);
    a->SetCount(2);
    EXPECT_EQ(lv_->GetSel(), -1);
    // Right-clicking empty space leaves no current row either.
    Click(1);
    Send(WM_RBUTTONDOWN, MK_RBUTTON, 50, 250);
    EXPECT_EQ(lv_->GetSel(), -1);
    // The adapter outlives its view: later notifications reach no freed list.
    hosts_.clear();
    a->SetSingleSel(1);
    a->SetCount(7);
    a->Release();
}

TEST_F(McListViewExTest, ScrollBarsCanBeSwitchedOff) {
    for (const char* attrs : {"", R"(hscrollshow="false")"}) {
        SCOPED_TRACE(attrs);
        Make(100, attrs);
        lv_->GetHeaderCtrl()->SetAttribute(L"matchParent", L"0");
        lv_->GetHeaderCtrl()->SetItemWidth(0, 600);
        lv_->GetRoot()->UpdateLayout();
        EXPECT_EQ(lv_->HasScrollBar(false), *attrs == 0);
        EXPECT_TRUE(lv_->HasScrollBar(true));
    }
}

TEST_F(McListViewExTest, MillionRowsWithASelectionBeingDrawn) {
    RowsAdapter* a = Make(1'000'000);
    lv_->SetFocus();
    lv_->OnScroll(true, SB_THUMBPOSITION, 500'000 * 20);
    int first = lv_->GetFirstVisibleItem();
    EXPECT_EQ(first, 500'000);
    Click(first + 1);
    Click(first + 3, MK_SHIFT);
    Click(first + 5, MK_CONTROL);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 60, Y(first + 7));
    Send(WM_MOUSEMOVE, MK_LBUTTON, 240, Y(first + 10));
    EXPECT_EQ(a->Sel(), (std::vector<int>{first + 7, first + 8, first + 9, first + 10}));
    QImage img = host_->RenderToImage();
    img.save(QStringLiteral(CORVANE_TEST_OUT_DIR "/mclistviewex_million_1.0.png"));
    // The box is a translucent blue over the selected rows, with a solid edge.
    QColor inside = img.pixelColor(150, Y(first + 8));
    EXPECT_GT(inside.blue(), inside.red());
    EXPECT_EQ(img.pixelColor(60, Y(first + 8)).rgb() & 0xFFFFFF, 0x0000FFu);
    Send(WM_LBUTTONUP, 0, 240, Y(first + 10));
}

}  // namespace
