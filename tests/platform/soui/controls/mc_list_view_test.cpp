// The column header and the multi-column list: header items from XML, resizing by dividers, moving
// items by dragging, clicks, and the list placing each row's cells under the header's columns while
// both scroll sideways together.
#include <QImage>
#include <QWindow>

#include "platform/soui/ToolkitFixture.h"
#include "soui/controls/SHeaderCtrl.h"
#include "soui/controls/SMCListView.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;
using namespace win;

namespace {

class HeaderTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        RegisterStockControls(*app_);
    }
    SHeaderCtrl* MakeHeader(const std::string& attrs) {
        host_ = MakeHost(R"(<SOUI width="400" height="100"><root>
            <header name="hd" pos="0,0,-0,30" )" +
                         attrs + R"(>
              <items><item width="100" userData="7">Name</item><item sortFlag="2"> Size </item>
                     <item width="80" visible="0">Hidden</item><item width="120">Date</item></items>
            </header></root></SOUI>)");
        auto* hd = static_cast<SHeaderCtrl*>(host_->FindChildByName(L"hd"));
        for (int id : {int(EVT_HEADER_CLICK), int(EVT_HEADER_ITEMCHANGING), int(EVT_HEADER_ITEMCHANGED),
                       int(EVT_HEADER_ITEMSWAP)})
            hd->SubscribeEvent(
                id, Subscriber([this](EventArgs* e) {
                    switch (e->id) {
                        case EVT_HEADER_CLICK:
                            events.push_back({e->id, static_cast<EventHeaderClick*>(e)->iItem, 0});
                            break;
                        case EVT_HEADER_ITEMSWAP: {
                            auto* s = static_cast<EventHeaderItemSwap*>(e);
                            events.push_back({e->id, s->iOldIndex, s->iNewIndex});
                            break;
                        }
                        case EVT_HEADER_ITEMCHANGING: {
                            auto* c = static_cast<EventHeaderItemChanging*>(e);
                            events.push_back({e->id, c->iItem, c->nWidth});
                            break;
                        }
                        default: {
                            auto* c = static_cast<EventHeaderItemChanged*>(e);
                            events.push_back({e->id, c->iItem, c->nWidth});
                        }
                    }
                    return true;
                }));
        return hd;
    }
    void Drag(int x0, int x1, int y = 15) {
        SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x0, y));
        SendMessageW(host_->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x0, y));
        for (int x = x0; x != x1; x += x1 > x0 ? 1 : -1)
            SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
        SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x1, y));
        SendMessageW(host_->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x1, y));
    }
    struct Ev {
        int id, a, b;
        bool operator==(const Ev&) const = default;
    };
    std::vector<Ev> events;
    SHostWnd* host_ = nullptr;
};

TEST_F(HeaderTest, ItemsFromXmlSitSideBySideWithoutHiddenOnes) {
    SHeaderCtrl* hd = MakeHeader("");
    ASSERT_EQ(hd->GetItemCount(), 4);
    SHDITEM item;
    hd->GetItem(1, &item);
    EXPECT_EQ(item.text, L"Size");
    EXPECT_EQ(item.sortFlag, ST_DOWN);
    EXPECT_EQ(item.iOrder, 1);
    EXPECT_EQ(hd->GetItemWidth(1), 50);  // the default width
    hd->GetItem(0, &item);
    EXPECT_EQ(item.lParam, 7u);
    EXPECT_EQ(hd->GetItemRect(3).left, 150);  // the hidden item takes no room
    EXPECT_EQ(hd->GetItemRect(2).Width(), 0);
    EXPECT_EQ(hd->GetTotalWidth(), 270);
    hd->SetItemVisible(2, true);
    EXPECT_EQ(hd->GetTotalWidth(), 350);
    // Inserting before a column moves the later columns' orders up; deleting moves them back.
    hd->InsertItem(0, L"Check", SLayoutSize(30, SLayoutSize::dp));
    hd->GetItem(4, &item);
    EXPECT_EQ(item.iOrder, 4);
    hd->DeleteItem(0);
    hd->GetItem(3, &item);
    EXPECT_EQ(item.iOrder, 3);
    EXPECT_EQ(hd->OrderToIndex(3), 3);
}

TEST_F(HeaderTest, MouseResizesMovesAndClicksAsAttributesAllow) {
    struct Case {
        const char* attrs;
        int x0, x1;
        std::vector<Ev> want;
        int width0;  // the first item's width after
    } cases[] = {
        // A divider dragged 20 to the right: changing on every move, changed once at the end.
        {"", 100, 120, {}, 120},
        {R"(fixWidth="1")", 100, 120, {}, 100},
        // An item dragged past the middle of the next one moves there (after the hidden one).
        {"", 40, 140, {{EVT_HEADER_ITEMSWAP, 0, 2}}, 100},
        {R"(itemSwapEnable="0")", 40, 140, {}, 100},
        {"", 40, 42, {{EVT_HEADER_CLICK, 0, 0}}, 100},
        {R"(sortHeader="0")", 40, 42, {}, 100},
    };
    for (auto& c : cases) {
        events.clear();
        SHeaderCtrl* hd = MakeHeader(c.attrs);
        Drag(c.x0, c.x1);
        SCOPED_TRACE(std::string(c.attrs) + " " + std::to_string(c.x0) + "->" + std::to_string(c.x1));
        if (c.width0 != 100) {
            ASSERT_EQ(events.size(), 21u);
            EXPECT_EQ(events[0], (Ev{EVT_HEADER_ITEMCHANGING, 0, 101}));
            EXPECT_EQ(events.back(), (Ev{EVT_HEADER_ITEMCHANGED, 0, 120}));
        } else {
            EXPECT_EQ(events, c.want);
        }
        SHDITEM item;
        hd->GetItem(0, &item);
        EXPECT_EQ(hd->GetItemWidth(0), item.text == L"Name" ? c.width0 : 50);
        if (!c.want.empty() && c.want[0].id == EVT_HEADER_ITEMSWAP) {
            EXPECT_EQ(item.text, L"Size");
            EXPECT_EQ(item.iOrder, 1);  // an item keeps its column when it moves
        }
    }
}

TEST_F(HeaderTest, ResizeCursorOverDraggableDividers) {
    for (bool fixed : {false, true}) {
        MakeHeader(fixed ? R"(fixWidth="1")" : "");
        QWindow* q = QtWindowOf(host_->GetHwnd());
        ASSERT_NE(q, nullptr);
        struct Case {
            int x;
            Qt::CursorShape shape;
        } cases[] = {
            {50, Qt::ArrowCursor}, {98, Qt::SizeHorCursor}, {150, Qt::SizeHorCursor}, {60, Qt::ArrowCursor}};
        for (auto c : cases) {
            SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(c.x, 15));
            EXPECT_EQ(q->cursor().shape(), fixed ? Qt::ArrowCursor : c.shape) << c.x << " fixed " << fixed;
        }
    }
}

// Rows with a cell per column: "c0", "c1", "c2" show "r<row>c<col>".
class GridAdapter : public SMcAdapterBase {
public:
    explicit GridAdapter(int count) : count_(count) {}
    int getCount() override { return count_; }
    void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        ++binds;
        for (int c = 0; c < 3; ++c)
            item->FindChildByName(L"c" + std::to_wstring(c))
                ->SetWindowText(L"r" + std::to_wstring(order[position]) + L"c" + std::to_wstring(c));
    }
    SStringW GetColumnName(int col) const override { return L"c" + std::to_wstring(col); }
    bool OnSort(int col, UINT* flags, int count) override {
        sortCalls.push_back(col);
        if (col != 0) return false;
        flags[0] = flags[0] == ST_UP ? ST_DOWN : ST_UP;
        for (int c = 1; c < count; ++c) flags[c] = ST_NULL;
        for (int i = 0; i < count_; ++i) order[i] = flags[0] == ST_UP ? i : count_ - 1 - i;
        return true;
    }
    int binds = 0;
    std::vector<int> sortCalls;
    std::map<int, int> order;
    void Identity() {
        for (int i = 0; i < count_; ++i) order[i] = i;
    }

private:
    int count_;
};

const char* kGrid = R"(<SOUI width="300" height="230"><root>
    <mclistview name="mc" pos="0,0,-0,-0" headerHeight="30" sbWid="10">
      <header sortSkin="_skin.sys.header.sort">
        <items><item width="100">Name</item><item width="80">Size</item><item width="150">Date</item></items>
      </header>
      <template itemHeight="20" colorSelected="#CCE8FF">
        <text name="c0" padding="6,0,6,0" valign="middle" dotted="1"/>
        <text name="c1" padding="6,0,6,0" valign="middle" align="right"/>
        <text name="c2" padding="6,0,6,0" valign="middle"/>
      </template>
    </mclistview></root></SOUI>)";

class McListTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        RegisterStockControls(*app_);
        // The built-in header and sort skins, for the picture.
        app_->LoadSystemResources(std::make_shared<SResProviderFiles>(Utf8ToW(CORVANE_SOUI_SYSRES_DIR)));
        host_ = MakeHost(kGrid);
        mc_ = static_cast<SMCListView*>(host_->FindChildByName(L"mc"));
        adapter_ = new GridAdapter(100);
        adapter_->Identity();
        mc_->SetAdapter(adapter_);
        adapter_->Release();
    }
    SWindow* Cell(int row, int col) {
        SItemPanel* p = mc_->GetItemPanel(row);
        return p ? p->FindChildByName(L"c" + std::to_wstring(col)) : nullptr;
    }
    SHostWnd* host_ = nullptr;
    SMCListView* mc_ = nullptr;
    GridAdapter* adapter_ = nullptr;
};

TEST_F(McListTest, CellsFollowTheHeaderColumnsAndScrollSidewaysTogether) {
    // 230 high less a 10 bar and a 30 header: ten rows of 20 in view.
    EXPECT_EQ(mc_->GetListRect(), CRect(0, 30, 290, 220));
    EXPECT_EQ(mc_->GetFirstVisibleItem(), 0);
    EXPECT_EQ(mc_->GetVisibleItemCount(), 10);
    EXPECT_EQ(Cell(0, 1)->GetWindowText(), L"r0c1");
    EXPECT_EQ(Cell(3, 0)->GetWindowRect(), CRect(0, 90, 100, 110));
    EXPECT_EQ(Cell(3, 2)->GetWindowRect(), CRect(180, 90, 330, 110));
    EXPECT_TRUE(mc_->HasScrollBar(false));  // 330 of columns in 290
    int min, max;
    mc_->GetScrollRange(false, &min, &max);
    EXPECT_EQ(max, 329);

    // Scrolled right to the end: header and cells move by the same 40.
    mc_->OnScroll(false, SB_BOTTOM, 0);
    EXPECT_EQ(mc_->GetScrollPos(false), 40);
    EXPECT_EQ(mc_->GetHeaderCtrl()->GetItemRect(2).right, 290);
    EXPECT_EQ(Cell(0, 2)->GetWindowRect().right, 290);
    mc_->OnScroll(false, SB_LINEDOWN, 0);
    EXPECT_EQ(mc_->GetScrollPos(false), 40);
    SendMessageW(host_->GetHwnd(), WM_KEYDOWN, VK_LEFT, 0);  // no focus yet: nothing
    mc_->SetFocus();
    SendMessageW(host_->GetHwnd(), WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_LT(mc_->GetScrollPos(false), 40);
    mc_->OnScroll(false, SB_TOP, 0);

    // Narrowing a column moves the later cells in every visible row; the bar goes once all fits.
    mc_->GetHeaderCtrl()->SetItemWidth(2, 100);
    EventHeaderItemChanged changed(mc_->GetHeaderCtrl(), 2, 100);
    mc_->GetHeaderCtrl()->FireEvent(changed);
    EXPECT_FALSE(mc_->HasScrollBar(false));
    EXPECT_EQ(Cell(9, 2)->GetWindowRect(), CRect(180, 210, 280, 230));
    // A hidden column hides its cell and the next one takes its place.
    mc_->SetColumnVisible(1, false);
    EXPECT_FALSE(Cell(0, 1)->IsVisible());
    EXPECT_EQ(Cell(0, 2)->GetWindowRect().left, 100);
}

TEST_F(McListTest, HeaderClickSortsThroughTheAdapterAndRowsSelect) {
    SHeaderCtrl* hd = mc_->GetHeaderCtrl();
    auto click = [&](int x, int y) {
        SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        SendMessageW(host_->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        SendMessageW(host_->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    };
    click(50, 15);  // the name column: sorted ascending, then descending
    click(50, 15);
    EXPECT_EQ(adapter_->sortCalls, (std::vector<int>{0, 0}));
    SHDITEM item;
    hd->GetItem(0, &item);
    EXPECT_EQ(item.sortFlag, ST_DOWN);
    EXPECT_EQ(Cell(0, 0)->GetWindowText(), L"r99c0");  // rows bound again in the new order
    click(140, 15);                                    // the adapter refuses: flags stay
    hd->GetItem(0, &item);
    EXPECT_EQ(item.sortFlag, ST_DOWN);

    // A row click selects; keys move the selection within the rows below the header.
    click(50, 75);
    EXPECT_EQ(mc_->GetSel(), 2);
    SendMessageW(host_->GetHwnd(), WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ(mc_->GetSel(), 99);
    EXPECT_EQ(mc_->GetItemPanel(99)->GetWindowRect().bottom, 220);
    SendMessageW(host_->GetHwnd(), WM_KEYDOWN, VK_PRIOR, 0);
    EXPECT_EQ(mc_->GetSel(), 90);

    // The picture: sorted descending on the first column, the pointer over the second, a row selected.
    SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(140, 15));
    QImage img = host_->RenderToImage();
    img.save(QStringLiteral(CORVANE_TEST_OUT_DIR "/mclistview_1.0.png"));
}

TEST_F(McListTest, NeedsAHeaderChild) {
    pugi::xml_document doc;
    doc.load_string(R"(<mclistview><template itemHeight="20"/></mclistview>)");
    SMCListView lonely;
    EXPECT_FALSE(lonely.InitFromXml(doc.first_child()));
}

}  // namespace
