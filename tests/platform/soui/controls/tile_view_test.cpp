// The tile view: tiles as many to a row as fit, only the tiles in view bound, selection by press and
// by keys that move by a tile or a row, scrolling limits and adapter notifications.
#include <QImage>

#include "platform/soui/ToolkitFixture.h"
#include "soui/controls/STileView.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;
using namespace win;

namespace {

class TileAdapter : public SAdapterBase {
public:
    explicit TileAdapter(int count) : count_(count) {}
    int getCount() override { return count_; }
    void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        ++binds;
        item->FindChildByName(L"name")->SetWindowText(L"Disk " + std::to_wstring(position));
    }
    void SetCount(int n) {
        count_ = n;
        notifyDataSetChanged();
    }
    int binds = 0;

private:
    int count_;
};

class TileViewTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        RegisterStockControls(*app_);
        host_ = MakeHost(R"(<SOUI width="300" height="200"><root>
            <tileview name="tv" pos="0,0,-0,-0" marginSize="10" sbWid="10">
              <template itemWidth="80" itemHeight="50" colorNormal="#F1F3F4" colorSelected="#CCE8FF" colorHover="#E8EAED">
                <text name="name" pos="8,0,-0,-0" valign="middle"/>
              </template>
            </tileview></root></SOUI>)");
        tv_ = static_cast<STileView*>(host_->FindChildByName(L"tv"));
        adapter_ = new TileAdapter(100);
        tv_->SetAdapter(adapter_);
        adapter_->Release();
    }
    void Press(int x, int y) {
        SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        SendMessageW(host_->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        SendMessageW(host_->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    }
    SHostWnd* host_ = nullptr;
    STileView* tv_ = nullptr;
    TileAdapter* adapter_ = nullptr;
};

TEST_F(TileViewTest, TilesFillRowsAndOnlyVisibleOnesAreBound) {
    // 290 wide without the bar: three tiles of 80 with 10 around and between.
    EXPECT_EQ(tv_->GetItemRect(4), CRect(100, 70, 180, 120));
    EXPECT_EQ(tv_->GetVisibleItemCount(), 12);  // rows at 10, 70, 130, 190
    EXPECT_EQ(adapter_->binds, 12);
    int min, max;
    tv_->GetScrollRange(true, &min, &max);
    EXPECT_EQ(max, 34 * 60 + 10 - 1);
    tv_->OnScroll(true, SB_BOTTOM, 0);
    EXPECT_EQ(tv_->GetScrollPos(true), 2050 - 200);
    EXPECT_EQ(tv_->GetItemRect(99).bottom, 200 - 10);
    EXPECT_NE(tv_->GetItemPanel(99), nullptr);
    EXPECT_EQ(tv_->GetItemPanel(0), nullptr);
    tv_->OnScroll(true, SB_TOP, 0);

    // Fewer tiles than room: no scrolling, the panels beyond the count go.
    adapter_->SetCount(4);
    EXPECT_EQ(tv_->GetVisibleItemCount(), 4);
    tv_->GetScrollRange(true, &min, &max);
    EXPECT_EQ(max, 2 * 60 + 10 - 1);
    // A wider margin leaves room for two tiles to a row.
    tv_->SetAttribute(L"marginSize", L"40");
    EXPECT_EQ(tv_->GetItemRect(2), CRect(40, 130, 120, 180));
}

TEST_F(TileViewTest, PressAndKeysSelectByTileAndRow) {
    std::vector<std::pair<int, int>> changed;
    tv_->SubscribeEvent(EVT_LV_SELCHANGED, Subscriber([&](EventArgs* e) {
                            auto* c = static_cast<EventLVSelChanged*>(e);
                            changed.emplace_back(c->iOldSel, c->iNewSel);
                            return true;
                        }));
    Press(140, 90);  // on the text of tile 4: any press inside the tile selects it
    EXPECT_EQ(tv_->GetSel(), 4);
    EXPECT_TRUE(tv_->IsFocused());
    struct Case {
        UINT key;
        int sel, scroll;
    } cases[] = {{VK_RIGHT, 5, 0},   {VK_DOWN, 8, 0},    {VK_UP, 5, 0},       {VK_LEFT, 4, 0},
                 {VK_NEXT, 13, 110}, {VK_END, 99, 1850}, {VK_DOWN, 99, 1850}, {VK_PRIOR, 90, 1800},
                 {VK_HOME, 0, 0},    {VK_UP, 0, 0}};
    for (auto c : cases) {
        SendMessageW(host_->GetHwnd(), WM_KEYDOWN, c.key, 0);
        EXPECT_EQ(tv_->GetSel(), c.sel) << "key " << c.key;
        EXPECT_EQ(tv_->GetScrollPos(true), c.scroll) << "key " << c.key;
    }
    EXPECT_EQ(changed.front(), std::make_pair(-1, 4));
    EXPECT_EQ(changed.size(), 9u);  // Down at the end and Up at the top change nothing

    tv_->SetSel(4);
    SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(50, 90));
    QImage img = host_->RenderToImage();
    img.save(QStringLiteral(CORVANE_TEST_OUT_DIR "/tileview_1.0.png"));
}

// A double-click anywhere on a tile is the tile's: on its picture (which takes presses of its own), on
// its text and on the tile round them.
TEST_F(TileViewTest, ADoubleClickOnATilesPictureOrTextIsTheTiles) {
    host_ = MakeHost(R"(<SOUI width="300" height="200"><root>
        <tileview name="tv" pos="0,0,-0,-0" marginSize="10" sbWid="10">
          <template itemWidth="80" itemHeight="50">
            <img name="pic" pos="4,4,@20,@20"/>
            <text name="name" pos="28,0,-0,-0" valign="middle"/>
          </template>
        </tileview></root></SOUI>)");
    tv_ = static_cast<STileView*>(host_->FindChildByName(L"tv"));
    adapter_ = new TileAdapter(10);
    tv_->SetAdapter(adapter_);
    adapter_->Release();
    std::vector<int> opened;
    tv_->SubscribeEvent(
        EVT_ITEMPANEL_DBCLICK, Subscriber([&](EventArgs* e) {
            opened.push_back(static_cast<int>(static_cast<SItemPanel*>(e->sender)->GetItemIndex()));
            return true;
        }));
    const struct {
        const char* where;
        int x, y, tile;
    } cases[] = {{"picture", 120, 80, 4}, {"text", 150, 95, 4}, {"tile", 20, 50, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        opened.clear();
        Press(c.x, c.y);
        SendMessageW(host_->GetHwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(c.x, c.y));
        SendMessageW(host_->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(c.x, c.y));
        EXPECT_EQ(opened, std::vector<int>{c.tile});
        EXPECT_EQ(tv_->GetSel(), c.tile);
    }
}

}  // namespace
