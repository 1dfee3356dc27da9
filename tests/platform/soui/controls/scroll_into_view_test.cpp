// Lists that grow with their rows inside a scroll view (the home page's tiles): the row the keys choose
// comes into the scroll view's sight, a page is what the scroll view shows, and Tab brings the control it
// reaches into view.
#include <sstream>

#include "platform/soui/ToolkitFixture.h"
#include "soui/controls/SListBox.h"
#include "soui/controls/SScrollView.h"
#include "soui/controls/STileView.h"
#include "soui/controls/STreeView.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;
using namespace win;

namespace {

class NumberAdapter : public SAdapterBase {
public:
    explicit NumberAdapter(int count) : count_(count) {}
    int getCount() override { return count_; }
    void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        item->FindChildByName(L"name")->SetWindowText(std::to_wstring(position));
    }

private:
    int count_;
};

class RowNames : public STreeAdapterBase<SStringW> {
public:
    void getView(HSTREEITEM item, SItemPanel* panel, pugi::xml_node xmlTemplate) override {
        if (panel->GetChildrenCount() == 0) panel->InitFromXml(xmlTemplate);
        panel->FindChildByName(L"name")->SetWindowText(GetItemData(item));
    }
};

class ScrollIntoViewTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        RegisterStockControls(*app_);
    }
    // A 300 x 200 window whose scroll view holds a button, `list` (as tall as its rows) and a button.
    void Make(const std::string& list) {
        host_ = MakeHost(R"(<SOUI width="300" height="200"><root>
            <scrollview name="sv" pos="0,0,-0,-0" viewSize="-2,-1" layout="vbox" sbWid="10">
              <button name="above" size="-2,30">Above</button>)" +
                         list + R"(
              <button name="below" size="-2,30">Below</button>
            </scrollview></root></SOUI>)");
        sv_ = static_cast<SScrollView*>(host_->FindChildByName(L"sv"));
    }
    // 30 tiles of 80 x 50, three to a row 60 apart, in a tile view as tall as its ten rows (610).
    STileView* MakeTiles() {
        Make(R"(<tileview name="tiles" size="-2,610" marginSize="10" sbWid="0">
              <template itemWidth="80" itemHeight="50"><text name="name" pos="8,0,-0,-0"/></template>
            </tileview>)");
        auto* tiles = static_cast<STileView*>(host_->FindChildByName(L"tiles"));
        auto* adapter = new NumberAdapter(30);
        tiles->SetAdapter(adapter);
        adapter->Release();
        return tiles;
    }
    void Key(UINT vk) { SendMessageW(host_->GetHwnd(), WM_KEYDOWN, vk, 0); }
    static std::string Text(const CRect& r) {
        std::ostringstream os;
        ::operator<<(os, r);
        return os.str();
    }
    // Whether `r` (host coordinates) shows whole in the scroll view.
    bool Shown(const CRect& r) const {
        CRect view = sv_->GetClientRect();
        return !r.IsEmpty() && r.top >= view.top && r.bottom <= view.bottom;
    }
    SHostWnd* host_ = nullptr;
    SScrollView* sv_ = nullptr;
};

// The scroll view shows three rows of the tiles at a time, so Page keys move by nine tiles.
TEST_F(ScrollIntoViewTest, TheTileTheKeysChooseComesIntoTheScrollViewAndPagesAreWhatItShows) {
    STileView* tiles = MakeTiles();
    tiles->SetFocus();
    const struct {
        UINT key;
        int sel;
    } cases[] = {{VK_DOWN, 0},   {VK_DOWN, 3},   {VK_DOWN, 6},  {VK_DOWN, 9},   {VK_DOWN, 12},
                 {VK_DOWN, 15},  {VK_DOWN, 18},  {VK_NEXT, 27}, {VK_RIGHT, 28}, {VK_NEXT, 29},
                 {VK_PRIOR, 20}, {VK_PRIOR, 11}, {VK_HOME, 0},  {VK_END, 29},   {VK_UP, 26}};
    for (const auto& c : cases) {
        Key(c.key);
        SCOPED_TRACE(testing::Message() << "key " << c.key << " to tile " << c.sel);
        ASSERT_EQ(tiles->GetSel(), c.sel);
        EXPECT_TRUE(Shown(tiles->GetItemRect(c.sel)))
            << Text(tiles->GetItemRect(c.sel)) << " in " << Text(sv_->GetClientRect());
        EXPECT_EQ(tiles->GetScrollPos(true), 0);  // the tile view itself has nothing to scroll
    }
    // Home showed the first row with its margin, the least move, and End the last one down to the view's end.
    Key(VK_HOME);
    EXPECT_EQ(sv_->GetScrollPos(true), 30);
    Key(VK_END);
    int max = 0;
    sv_->GetScrollRange(true, nullptr, &max);
    EXPECT_EQ(sv_->GetScrollPos(true), 30 + 610 - 200);
    EXPECT_LT(sv_->GetScrollPos(true), max + 1 - 200);  // the button below stays out of sight
}

// A tree and a list box as tall as their 30 rows of 20: End, Home and a page of the scroll view's ten rows.
TEST_F(ScrollIntoViewTest, TreeAndListBoxRowsComeIntoTheScrollView) {
    Make(R"(<treeview name="tree" size="-2,600" itemHeight="20" sbWid="0">
              <template><text name="name" pos="4,0,-0,-0"/></template>
            </treeview>)");
    auto* tree = static_cast<STreeView*>(host_->FindChildByName(L"tree"));
    auto* names = new RowNames;
    std::vector<HSTREEITEM> items;
    for (int i = 0; i < 30; ++i) items.push_back(names->InsertItem(L"row " + std::to_wstring(i)));
    tree->SetAdapter(names);
    names->Release();
    tree->SetFocus();
    const struct {
        UINT key;
        int row;
    } treeCases[] = {{VK_END, 29}, {VK_HOME, 0}, {VK_NEXT, 10}, {VK_NEXT, 20}, {VK_PRIOR, 10}};
    for (const auto& c : treeCases) {
        Key(c.key);
        SCOPED_TRACE(testing::Message() << "tree key " << c.key << " to row " << c.row);
        ASSERT_EQ(tree->GetSel(), items[c.row]);
        SItemPanel* row = tree->GetItemPanel(items[c.row]);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(Shown(row->GetWindowRect())) << Text(row->GetWindowRect());
    }

    Make(R"(<listbox name="lb" size="-2,600" itemHeight="20" sbWid="0"/>)");
    auto* lb = static_cast<SListBox*>(host_->FindChildByName(L"lb"));
    for (int i = 0; i < 30; ++i) lb->InsertString(-1, L"item " + std::to_wstring(i));
    lb->SetFocus();
    const struct {
        UINT key;
        int item;
    } boxCases[] = {{VK_END, 29}, {VK_HOME, 0}, {VK_NEXT, 10}, {VK_DOWN, 11}, {VK_PRIOR, 1}};
    for (const auto& c : boxCases) {
        Key(c.key);
        SCOPED_TRACE(testing::Message() << "list box key " << c.key << " to item " << c.item);
        ASSERT_EQ(lb->GetCurSel(), c.item);
        const int top = lb->GetWindowRect().top + 20 * c.item;
        EXPECT_TRUE(Shown(CRect(0, top, 10, top + 20))) << top;
    }
}

// Tab from the top scrolls down to each control it reaches and back up to the first round the end; in a
// list it shows the row the focus frame goes round.
TEST_F(ScrollIntoViewTest, TabBringsTheControlItReachesIntoView) {
    STileView* tiles = MakeTiles();
    sv_->OnScroll(true, SB_BOTTOM, 0);
    for (const wchar_t* name : {L"above", L"tiles", L"below", L"above"}) {
        Key(VK_TAB);
        SCOPED_TRACE(WToUtf8(name));
        SWindow* focus = host_->GetFocus();
        ASSERT_NE(focus, nullptr);
        ASSERT_EQ(focus->GetName(), name);
        // In the list, the tile its focus frame goes round: the first one while none is chosen.
        const CRect want = focus == tiles ? tiles->GetItemRect(0) : focus->GetWindowRect();
        EXPECT_TRUE(Shown(want)) << Text(want) << " in " << Text(sv_->GetClientRect());
    }
    // With a tile chosen, Tab back into the list shows that tile.
    tiles->SetSel(25);
    sv_->OnScroll(true, SB_TOP, 0);
    Key(VK_TAB);
    ASSERT_EQ(host_->GetFocus(), tiles);
    EXPECT_TRUE(Shown(tiles->GetItemRect(25))) << Text(tiles->GetItemRect(25));
}

}  // namespace
