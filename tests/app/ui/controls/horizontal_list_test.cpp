// The horizontal list: items side by side, keys and the wheel moving sideways, the selection with
// its veto and lock, the bar shown only while the mouse is over the list, and the rendered strip.
#include <QImage>
#include <tuple>

#include "ListFixtures.h"
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SListViewExHor.h"
#include "platform/qt/Pump.h"
#include "platform/soui/ToolkitFixture.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;
using namespace win;

namespace {

class ThumbAdapter : public SAdapterBase {
public:
    explicit ThumbAdapter(int n) : n_(n) {}
    int getCount() override { return n_; }
    void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        ++binds;
        item->FindChildByName(L"name")->SetWindowText(L"IMG_" + std::to_wstring(1000 + position) + L".jpg");
    }
    int binds = 0;

private:
    int n_;
};

std::string Strip(const char* attrs) {
    return std::string(R"(<SOUI width="400" height="140"><root colorBkgnd="#FFFFFF">
      <text name="other" pos="0,120,-0,-0">elsewhere</text>
      <listviewexhor name="hl" pos="0,0,-0,120" dividerSize="6" sbWid="8" )") +
           attrs + R"(>
        <template itemWidth="118" colorNormal="#EEF1F5" colorSelected="#CCE8FF" colorHover="#E3E9F2">
          <window pos="9,8,-9,-30" colorBkgnd="#9AB3D5"/>
          <text name="name" pos="6,-26,-6,-6" align="center" font="size:11"/>
        </template>
      </listviewexhor></root></SOUI>)";
}

class HorizontalListTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        RegisterStockControls(*app_);
        RegisterProgramControls(*app_);
    }
    ThumbAdapter* Make(int n, const char* attrs = "") {
        host_ = MakeHost(Strip(attrs));
        hl_ = dynamic_cast<SListViewExHor*>(host_->FindChildByName(L"hl"));
        EXPECT_NE(hl_, nullptr);
        auto* a = new ThumbAdapter(n);
        EXPECT_TRUE(hl_->SetAdapter(a));
        a->Release();
        hl_->SetFocus();
        return a;
    }
    void Key(UINT vk) { SendMessageW(host_->GetHwnd(), WM_KEYDOWN, vk, 0); }
    SHostWnd* host_ = nullptr;
    SListViewExHor* hl_ = nullptr;
};

TEST_F(HorizontalListTest, KeysMoveTheSelectionSideways) {
    Make(50);
    EXPECT_EQ(hl_->GetItemRect(2), CRect(248, 0, 366, 112));  // 112: the bar below the items
    EXPECT_EQ(hl_->GetVisibleItemCount(), 4);                 // 0..2 whole, 3 in part
    struct Case {
        UINT key;
        int sel, first;
    } steps[] = {
        {VK_RIGHT, 0, 0},  // from no selection: the first item
        {VK_RIGHT, 1, 0},
        {VK_RIGHT, 2, 0},
        {VK_RIGHT, 3, 0},  // partly shown: scrolled so that its right
                           // edge is the page's
        {VK_LEFT, 2, 0},
        {VK_END, 49, 46},
        {VK_RIGHT, 49, 46},
        {VK_HOME, 0, 0},
        {VK_LEFT, 0, 0},
        {VK_NEXT, 6, 3},  // a page on, then the last item in view
    };
    for (const Case& s : steps) {
        Key(s.key);
        EXPECT_EQ(hl_->GetSel(), s.sel) << "key " << s.key;
        EXPECT_EQ(hl_->GetFirstVisibleItem(), s.first) << "key " << s.key;
        SItemPanel* p = hl_->GetItemPanel(s.sel);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->IsChecked());
    }
    KeyRecorder owner;
    hl_->SetOwner(&owner);
    Key(VK_ESCAPE);
    Key(VK_RETURN);
    EXPECT_EQ(owner.keys, (std::vector<UINT>{VK_ESCAPE, VK_RETURN}));
    EXPECT_EQ(hl_->GetSel(), 6);
    hl_->SetOwner(nullptr);
}

// With "wantTab" Tab is the list's (its item may use it); without it, it moves the focus on.
TEST_F(HorizontalListTest, WantTabKeepsTabInTheList) {
    for (bool wantTab : {false, true}) {
        SCOPED_TRACE(wantTab);
        Make(10, wantTab ? R"(wantTab="1")" : "");
        host_->FindChildByName(L"other")->SetAttribute(L"focusable", L"1");
        Key(VK_RIGHT);
        Key(VK_TAB);
        EXPECT_EQ(host_->GetFocus() == hl_, wantTab);
        EXPECT_EQ(hl_->GetSel(), 0);
    }
}

TEST_F(HorizontalListTest, WheelScrollsAnItemPerNotch) {
    ThumbAdapter* a = Make(50);
    // Every move of the strip is announced; a scroll that moves nothing is not.
    std::vector<std::tuple<bool, int, int>> scrolls;
    hl_->SubscribeEvent(EVT_SCROLL, Subscriber([&](EventArgs* e) {
                            auto* s = static_cast<EventScroll*>(e);
                            scrolls.emplace_back(s->bVertical, s->nSbCode, hl_->GetScrollPos(false));
                            return true;
                        }));
    SendMessageW(host_->GetHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, -2 * WHEEL_DELTA), MAKELPARAM(50, 50));
    EXPECT_EQ(hl_->GetScrollPos(false), 2 * 124);
    EXPECT_EQ(hl_->GetFirstVisibleItem(), 2);
    SendMessageW(host_->GetHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, 5 * WHEEL_DELTA), MAKELPARAM(50, 50));
    EXPECT_EQ(hl_->GetScrollPos(false), 0);
    using Scroll = std::tuple<bool, int, int>;
    EXPECT_EQ(scrolls, (std::vector<Scroll>{{false, SB_LINEDOWN, 124},
                                            {false, SB_LINEDOWN, 248},
                                            {false, SB_LINEUP, 124},
                                            {false, SB_LINEUP, 0}}));
    // Only items coming into view are bound.
    int binds = a->binds;
    SendMessageW(host_->GetHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(50, 50));
    EXPECT_EQ(a->binds - binds, 1);
    // Moving the mouse over the items binds nothing.
    binds = a->binds;
    for (int x = 0; x < 400; x += 7) SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, 60));
    EXPECT_EQ(a->binds, binds);
    scrolls.clear();
    Key(VK_END);  // keys scroll through the same path
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(std::get<1>(scrolls.back()), SB_BOTTOM);
}

TEST_F(HorizontalListTest, SelectionVetoLockAndClicks) {
    Make(10);
    std::vector<std::pair<int, int>> changes;
    bool veto = false;
    hl_->SubscribeEvent(EVT_LV_SELCHANGING, Subscriber([&](EventArgs* e) {
                            static_cast<EventLVSelChanging*>(e)->bCancel = veto;
                            return true;
                        }));
    hl_->SubscribeEvent(EVT_LV_SELCHANGED, Subscriber([&](EventArgs* e) {
                            auto* c = static_cast<EventLVSelChanged*>(e);
                            changes.emplace_back(c->iOldSel, c->iNewSel);
                            return true;
                        }));
    SendMessageW(host_->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(130, 60));  // item 1
    SendMessageW(host_->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(130, 60));
    veto = true;
    hl_->SetSel(4, true);
    veto = false;
    hl_->SetSelLock(1);
    hl_->SetSel(5, true);
    hl_->SetSelLock(0);
    hl_->SetSel(10, true);  // past the end
    EXPECT_EQ(hl_->GetSel(), 1);
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{-1, 1}}));
}

TEST_F(HorizontalListTest, BarShowsOnlyWhileTheMouseIsOver) {
    Make(50, R"(mouseInShowScroll="1")");
    int leaves = 0;
    host_->GetRoot()->SubscribeEvent(EVT_LISTHOR_MOUSE_LEAVE, Subscriber([&](EventArgs*) {
                                         ++leaves;
                                         return true;
                                     }));
    EXPECT_FALSE(hl_->HasScrollBar(false));
    EXPECT_EQ(hl_->GetItemRect(0).Height(), 120);
    // Over an item's child, then its panel, then the list: the mouse stays inside throughout.
    for (int x : {60, 20, 121, 60})
        SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, x == 20 ? 4 : 60));
    PumpFor(30);
    EXPECT_TRUE(hl_->IsMouseInside());
    EXPECT_TRUE(hl_->HasScrollBar(false));
    EXPECT_EQ(leaves, 0);
    SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(60, 130));  // onto the text below
    EXPECT_TRUE(PumpUntil([&] { return !hl_->IsMouseInside(); }));
    EXPECT_FALSE(hl_->HasScrollBar(false));
    EXPECT_EQ(leaves, 1);
}

TEST_F(HorizontalListTest, ItemBandAndRenderedStrip) {
    Make(12, R"(itemMaxHeight="90")");
    hl_->SetSel(1);
    EXPECT_EQ(hl_->GetItemRect(1), CRect(124, 0, 242, 90));
    // A press below the band is on no item.
    SendMessageW(host_->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 100));
    SendMessageW(host_->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(20, 100));
    EXPECT_EQ(hl_->GetSel(), 1);
    QImage img = host_->RenderToImage();
    img.save(QStringLiteral(CORVANE_TEST_OUT_DIR "/listviewexhor_1.0.png"));
    EXPECT_EQ(img.pixelColor(130, 85).rgb() & 0xFFFFFF, 0xCCE8FFu);
}

}  // namespace
