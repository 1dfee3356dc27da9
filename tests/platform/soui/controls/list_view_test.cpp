// The virtual list view: binding only the rows in view, scrolling limits, selection by mouse and keys
// with its events, item-panel events and adapter notifications while rows are visible.
#include <QImage>

#include "platform/soui/ToolkitFixture.h"
#include "soui/controls/SListBox.h"
#include "soui/controls/SListView.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;
using namespace win;

namespace {

// Rows "row N" (or the text set for a row), counting every bind.
class TextAdapter : public SAdapterBase {
public:
    explicit TextAdapter(int count) : count_(count) {}
    int getCount() override { return count_; }
    void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        ++binds;
        auto it = texts.find(position);
        item->FindChildByName(L"txt")->SetWindowText(it != texts.end() ? it->second
                                                                       : L"row " + std::to_wstring(position));
    }
    void SetCount(int n) {
        count_ = n;
        notifyDataSetChanged();
    }
    int binds = 0;
    std::map<int, SStringW> texts;

private:
    int count_;
};

const char* kList = R"(<SOUI width="300" height="200"><root>
    <listview name="lv" pos="0,0,-0,-0" sbWid="10">
      <template itemHeight="20" colorHover="#F1F1F1" colorSelected="#CCE8FF">
        <text name="txt" pos="4,0,-0,-0" valign="middle"/>
        <check name="chk" pos="-20,2,@16,@16"/>
      </template>
    </listview></root></SOUI>)";

class ListViewTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        RegisterStockControls(*app_);
        host_ = MakeHost(kList);
        lv_ = static_cast<SListView*>(host_->FindChildByName(L"lv"));
    }
    TextAdapter* Attach(int count) {
        auto* a = new TextAdapter(count);
        lv_->SetAdapter(a);
        a->Release();  // the list holds the only reference now
        return a;
    }
    SStringW TextOf(int row) {
        SItemPanel* p = lv_->GetItemPanel(row);
        return p ? p->FindChildByName(L"txt")->GetWindowText() : L"<not in view>";
    }
    void Key(UINT vk) { SendMessageW(host_->GetHwnd(), WM_KEYDOWN, vk, 0); }
    void Mouse(UINT msg, int x, int y) {
        SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        SendMessageW(host_->GetHwnd(), msg,
                     msg == WM_MOUSEWHEEL ? WPARAM(MAKEWPARAM(0, -WHEEL_DELTA)) : WPARAM(MK_LBUTTON),
                     MAKELPARAM(x, y));
    }
    SHostWnd* host_ = nullptr;
    SListView* lv_ = nullptr;
};

TEST_F(ListViewTest, MillionRowsBindOnlyTheVisibleOnesAndScrollWithinLimits) {
    TextAdapter* a = Attach(1000000);
    EXPECT_EQ(lv_->GetVisibleItemCount(), 10);  // 200 high, rows of 20
    EXPECT_EQ(a->binds, 10);
    EXPECT_EQ(TextOf(9), L"row 9");
    int min, max;
    lv_->GetScrollRange(true, &min, &max);
    EXPECT_EQ(max, 20000000 - 1);

    lv_->OnScroll(true, SB_BOTTOM, 0);
    EXPECT_EQ(lv_->GetScrollPos(true), 20000000 - 200);
    EXPECT_EQ(lv_->GetFirstVisibleItem(), 999990);
    EXPECT_EQ(TextOf(999999), L"row 999999");
    EXPECT_EQ(lv_->GetItemPanel(999999)->GetWindowRect().bottom, 200);
    lv_->OnScroll(true, SB_LINEDOWN, 0);  // already at the end
    EXPECT_EQ(lv_->GetScrollPos(true), 20000000 - 200);
    // A half-row scroll shows eleven partly visible rows; panels are reused, never more than in view.
    lv_->OnScroll(true, SB_THUMBPOSITION, 10);
    EXPECT_EQ(lv_->GetVisibleItemCount(), 11);
    EXPECT_LE(lv_->GetChildrenCount(), 12);
    // One line down re-binds one row, not all.
    a->binds = 0;
    lv_->OnScroll(true, SB_THUMBPOSITION, 0);
    lv_->OnScroll(true, SB_LINEDOWN, 0);
    EXPECT_EQ(lv_->GetFirstVisibleItem(), 1);
    EXPECT_LE(a->binds, 2);
}

TEST_F(ListViewTest, KeysAndClicksSelectWithVetoableEvents) {
    Attach(100);
    std::vector<std::pair<int, int>> changed;
    bool veto = false;
    lv_->SubscribeEvent(EVT_LV_SELCHANGING, Subscriber([&](EventArgs* e) {
                            static_cast<EventLVSelChanging*>(e)->bCancel = veto;
                            return true;
                        }));
    lv_->SubscribeEvent(EVT_LV_SELCHANGED, Subscriber([&](EventArgs* e) {
                            auto* c = static_cast<EventLVSelChanged*>(e);
                            changed.emplace_back(c->iOldSel, c->iNewSel);
                            return true;
                        }));
    std::vector<int> panelEvents;
    for (int id :
         {int(EVT_ITEMPANEL_CLICK), int(EVT_ITEMPANEL_DBCLICK), int(EVT_ITEMPANEL_RCLICK), int(EVT_CMD)})
        lv_->SubscribeEvent(id, Subscriber([&panelEvents, id](EventArgs*) {
                                panelEvents.push_back(id);
                                return false;
                            }));
    Mouse(WM_LBUTTONDOWN, 50, 45);  // row 2 (its text ignores the mouse, the panel gets it)
    Mouse(WM_LBUTTONUP, 50, 45);
    EXPECT_EQ(lv_->GetSel(), 2);
    EXPECT_TRUE(lv_->IsFocused());
    EXPECT_TRUE(lv_->GetItemPanel(2)->IsChecked());
    EXPECT_EQ(panelEvents, (std::vector<int>{EVT_ITEMPANEL_CLICK, EVT_CMD}));
    panelEvents.clear();
    Mouse(WM_LBUTTONDBLCLK, 50, 45);
    Mouse(WM_LBUTTONUP, 50, 45);
    Mouse(WM_RBUTTONDOWN, 50, 65);
    EXPECT_EQ(lv_->GetSel(), 3);  // a right click selects the row too
    Key(VK_APPS);
    EXPECT_EQ(panelEvents, (std::vector<int>{EVT_ITEMPANEL_CLICK, EVT_ITEMPANEL_DBCLICK, EVT_CMD,
                                             EVT_ITEMPANEL_RCLICK, EVT_ITEMPANEL_RCLICK}));

    struct Case {
        UINT key;
        int sel, scroll;
    } cases[] = {{VK_DOWN, 4, 0},     {VK_NEXT, 14, 100},   {VK_UP, 13, 100}, {VK_END, 99, 1800},
                 {VK_DOWN, 99, 1800}, {VK_PRIOR, 89, 1780}, {VK_HOME, 0, 0},  {VK_UP, 0, 0}};
    for (auto c : cases) {
        Key(c.key);
        EXPECT_EQ(lv_->GetSel(), c.sel) << "key " << c.key;
        EXPECT_EQ(lv_->GetScrollPos(true), c.scroll) << "key " << c.key;
    }
    changed.clear();
    veto = true;
    Key(VK_DOWN);
    EXPECT_EQ(lv_->GetSel(), 0);
    EXPECT_TRUE(changed.empty());
    // Without notification nothing is asked or told.
    EXPECT_TRUE(lv_->SetSel(-1));
    EXPECT_TRUE(changed.empty());
}

TEST_F(ListViewTest, AdapterNotificationsUpdateVisibleRows) {
    TextAdapter* a = Attach(50);
    lv_->SetSel(45);
    lv_->OnScroll(true, SB_BOTTOM, 0);  // rows 40..49 in view
    a->texts[42] = L"renamed";
    a->notifyItemDataChanged(42);
    EXPECT_EQ(TextOf(42), L"renamed");
    a->binds = 0;
    a->notifyItemDataChanged(3);  // not in view: nothing bound
    EXPECT_EQ(a->binds, 0);

    // Rows removed under the view: the position and selection stay within the new rows.
    a->SetCount(30);
    EXPECT_EQ(lv_->GetScrollPos(true), 30 * 20 - 200);
    EXPECT_EQ(lv_->GetSel(), -1);
    EXPECT_EQ(TextOf(29), L"row 29");
    EXPECT_EQ(lv_->GetItemPanel(30), nullptr);
    a->SetCount(5);  // fewer rows than room: no scrolling
    EXPECT_EQ(lv_->GetScrollPos(true), 0);
    EXPECT_EQ(lv_->GetVisibleItemCount(), 5);
    a->SetCount(60);  // rows added
    EXPECT_EQ(lv_->GetVisibleItemCount(), 10);
    a->notifyDataSetInvalidated();
    EXPECT_EQ(TextOf(0), L"row 0");

    // Rendering the selected and plain rows (looked at by hand when the layout changes).
    lv_->SetSel(1);
    QImage img = host_->RenderToImage();
    EXPECT_EQ(img.pixelColor(150, 30).rgb() & 0xFFFFFF, 0xCCE8FFu);
    img.save(QStringLiteral(CORVANE_TEST_OUT_DIR "/listview_1.0.png"));

    // Detaching drops the panels and the list's reference; the adapter outlives nothing.
    lv_->SetAdapter(nullptr);
    EXPECT_EQ(lv_->GetVisibleItemCount(), 0);
    EXPECT_EQ(lv_->GetChildrenCount(), 0);
}

// A navigation re-binds every row: a panel that comes back for another row brings no hover with it,
// whether the pointer was on the row itself or on a control in it, nor the press of a double-click that
// navigated; the next move hovers what is under the pointer again.
TEST_F(ListViewTest, AReusedPanelShowsNoHoverOrPressOfTheRowItShowedBefore) {
    TextAdapter* a = Attach(60);
    const auto inState = [this](unsigned state) {
        std::vector<SWindow*> found, todo{lv_};
        while (!todo.empty()) {
            SWindow* w = todo.back();
            todo.pop_back();
            if (w->GetState() & state) found.push_back(w);
            for (int i = 0; i < w->GetChildrenCount(); ++i) todo.push_back(w->GetChild(i));
        }
        return found;
    };
    const auto hovered = [&] { return inState(WndState_Hover); };
    for (const int x : {50, 280}) {  // the row (its text lets the pointer through), its check box
        SCOPED_TRACE(x);
        SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, 45));
        ASSERT_EQ(hovered().size(), 1u);
        a->SetCount(a->getCount() + 1);
        EXPECT_TRUE(hovered().empty());
        SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, 46));
        const std::vector<SWindow*> now = hovered();
        ASSERT_EQ(now.size(), 1u);
        SWindow* row = now[0];
        while (row && row != lv_->GetItemPanel(2)) row = row->GetParent();
        EXPECT_NE(row, nullptr);
        SendMessageW(host_->GetHwnd(), WM_MOUSELEAVE, 0, 0);
    }

    lv_->SubscribeEvent(EVT_ITEMPANEL_DBCLICK, Subscriber([a](EventArgs*) {
                            a->SetCount(a->getCount() + 1);
                            return true;
                        }));
    Mouse(WM_LBUTTONDOWN, 50, 45);
    SendMessageW(host_->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(50, 45));
    SendMessageW(host_->GetHwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(50, 45));
    SendMessageW(host_->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(50, 45));
    EXPECT_TRUE(inState(WndState_PushDown).empty());
}

}  // namespace

namespace {

class ListBoxTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        RegisterStockControls(*app_);
    }
};

TEST_F(ListBoxTest, ItemsSelectionKeysAndScrollLimits) {
    auto* h = MakeHost(R"(<SOUI width="200" height="100"><root>
        <listbox name="lb" pos="0,0,-0,-0" itemHeight="20" hotTrack="1" curSel="1">
          <items><item data="7">first</item><item>second</item></items>
        </listbox></root></SOUI>)");
    auto* lb = static_cast<SListBox*>(h->FindChildByName(L"lb"));
    ASSERT_EQ(lb->GetCount(), 2);
    EXPECT_EQ(lb->GetItemData(0), 7u);
    EXPECT_EQ(lb->GetCurSel(), 1);  // set before its items were read
    lb->SetCurSel(-1);
    for (int i = 2; i < 20; ++i) lb->InsertString(-1, L"item " + std::to_wstring(i), -1, i);
    lb->InsertString(0, L"top");
    EXPECT_EQ(lb->GetText(1), L"first");
    std::vector<std::pair<int, int>> changes;
    lb->SubscribeEvent(EVT_LB_SELCHANGED, Subscriber([&](EventArgs* e) {
                           auto* c = static_cast<EventLBSelChanged*>(e);
                           changes.emplace_back(c->nOldSel, c->nNewSel);
                           return true;
                       }));
    SendMessageW(h->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(50, 45));
    SendMessageW(h->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 45));
    SendMessageW(h->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(50, 45));
    EXPECT_EQ(lb->GetCurSel(), 2);
    EXPECT_EQ(lb->GetHotIndex(), 2);
    EXPECT_TRUE(lb->IsFocused());
    SendMessageW(h->GetHwnd(), WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ(lb->GetCurSel(), 20);
    EXPECT_EQ(lb->GetScrollPos(true), 21 * 20 - 100);  // the last row ends at the bottom
    EXPECT_EQ(lb->GetTopIndex(), 16);
    SendMessageW(h->GetHwnd(), WM_KEYDOWN, VK_PRIOR, 0);
    EXPECT_EQ(lb->GetCurSel(), 15);
    SendMessageW(h->GetHwnd(), WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(lb->GetScrollPos(true), 0);
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{-1, 2}, {2, 20}, {20, 15}, {15, 0}}));
    // Deleting rows above the selection keeps the same row selected; deleting it clears the selection.
    lb->SetCurSel(5);
    lb->DeleteString(0);
    EXPECT_EQ(lb->GetCurSel(), 4);
    lb->DeleteString(4);
    EXPECT_EQ(lb->GetCurSel(), -1);
    EXPECT_FALSE(lb->DeleteString(99));
    lb->DeleteAll();
    EXPECT_EQ(lb->HitTest(CPoint(50, 10)), -1);
}

}  // namespace

namespace {

// Rows that want 20, 30 or 40 pixels by their position.
class TallRowsAdapter : public SAdapterBase {
public:
    explicit TallRowsAdapter(int count) : count_(count) {}
    int getCount() override { return count_; }
    void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        item->FindChildByName(L"txt")->SetWindowText(L"row " + std::to_wstring(position));
    }
    CSize getViewDesiredSize(int position, SItemPanel*, const CRect& rc) override {
        ++measured;
        return CSize(rc.Width(), 20 + position % 3 * 10);
    }
    int measured = 0;

private:
    int count_;
};

TEST(ListViewItemLocatorFlex, UnmeasuredRowsTakeTheDefaultAndMeasuredOnesTheirOwn) {
    SListViewItemLocatorFlex loc(SLayoutSize(30, SLayoutSize::px), SLayoutSize(2, SLayoutSize::px));
    TallRowsAdapter rows(1000000);  // the locator reads only the count
    loc.SetAdapter(&rows);
    EXPECT_EQ(loc.GetTotalHeight(), 1000000LL * 32 - 2);
    loc.SetItemHeight(1, 50);
    loc.SetItemHeight(3, 10);
    loc.SetItemHeight(3, 0);  // ignored
    loc.SetItemHeight(-1, 99);
    struct Case {
        long long pos;
        int item;
    } cases[] = {{0, 0}, {31, 0}, {32, 1}, {83, 1}, {84, 2}, {116, 3}, {127, 3}, {128, 4}, {-1, -1}};
    for (auto c : cases) EXPECT_EQ(loc.Position2Item(c.pos), c.item) << c.pos;
    EXPECT_EQ(loc.Item2Position(4), 128);
    EXPECT_EQ(loc.GetItemHeight(1), 50);
    EXPECT_EQ(loc.GetTotalHeight(), 1000000LL * 32 - 2 + 20 - 20);
    EXPECT_EQ(loc.Position2Item(loc.GetTotalHeight()), -1);
    EXPECT_EQ(loc.Position2Item(loc.GetTotalHeight() - 1), 999999);
    loc.OnDataSetChanged();  // new rows: measured heights are forgotten
    EXPECT_EQ(loc.GetItemHeight(1), 30);
}

TEST_F(ListViewTest, RowsWithoutAFixedHeightAreMeasuredAsTheyAreBound) {
    auto* h = MakeHost(R"(<SOUI width="300" height="200"><root>
        <listview name="flex" pos="0,0,-0,-0" sbWid="10">
          <template defHeight="25"><text name="txt" pos="4,0,-0,-0"/></template>
        </listview></root></SOUI>)");
    auto* lv = static_cast<SListView*>(h->FindChildByName(L"flex"));
    EXPECT_FALSE(lv->GetItemLocator()->IsFixHeight());
    auto* a = new TallRowsAdapter(100);
    lv->SetAdapter(a);
    a->Release();
    // Rows of 20, 30, 40, 20, 30, 40, ...: the first eight fill 200 - 20 + 30 + 40 + 20 + 30 + 40 + 20 = 200.
    EXPECT_EQ(lv->GetVisibleItemCount(), 7);
    EXPECT_EQ(lv->GetItemPanel(2)->GetWindowRect(), CRect(0, 50, 290, 90));
    EXPECT_EQ(lv->GetItemPanel(6)->GetWindowRect(), CRect(0, 180, 290, 200));
    int measuredInView = a->measured;
    EXPECT_LE(measuredInView, 10);
    // Paging down measures what comes into view; the range grows from the defaults as rows are seen.
    lv->OnScroll(true, SB_PAGEDOWN, 0);
    EXPECT_EQ(lv->GetFirstVisibleItem(), 7);
    EXPECT_EQ(lv->GetItemPanel(7)->GetWindowRect().top, 0);
    lv->OnScroll(true, SB_BOTTOM, 0);
    EXPECT_EQ(lv->GetItemPanel(99)->GetWindowRect().bottom, 200);
    EXPECT_EQ(lv->GetItemPanel(99)->GetWindowRect().Height(), 20);  // 99 % 3 == 0
}

}  // namespace
