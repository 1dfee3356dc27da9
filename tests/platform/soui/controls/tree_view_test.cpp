// The tree view over a tree adapter: rows for the visible items only, where rows sit (and which item
// a position hits), expanding by double click and keys, selection by mouse and keys, and rows kept
// right while branches change, expand or are deleted under them.
#include <QImage>

#include "platform/soui/ToolkitFixture.h"
#include "soui/controls/STreeView.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;
using namespace win;

namespace {

class NameTree : public STreeAdapterBase<SStringW> {
public:
    void getView(HSTREEITEM item, SItemPanel* panel, pugi::xml_node xmlTemplate) override {
        if (panel->GetChildrenCount() == 0) panel->InitFromXml(xmlTemplate);
        ++binds;
        SStringW mark = HasChildren(item) ? (IsItemExpanded(item) ? L"- " : L"+ ") : L"  ";
        panel->FindChildByName(L"name")->SetWindowText(mark + GetItemData(item));
    }
    int binds = 0;
};

class TreeViewTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        RegisterStockControls(*app_);
        host_ = MakeHost(R"(<SOUI width="240" height="200"><root>
            <treeview name="tree" pos="0,0,-0,-0" itemHeight="20" indent="16" sbWid="10">
              <template colorSelected="#CCE8FF" colorHover="#F1F3F4">
                <text name="name" pos="4,0,-0,-0" valign="middle"/>
              </template>
            </treeview></root></SOUI>)");
        tree_ = static_cast<STreeView*>(host_->FindChildByName(L"tree"));
        // C: (expanded) Users (alice, bob), Windows; D: folder 0..999
        a_ = new NameTree;
        c_ = a_->InsertItem(L"C:");
        users_ = a_->InsertItem(L"Users", c_);
        alice_ = a_->InsertItem(L"alice", users_);
        bob_ = a_->InsertItem(L"bob", users_);
        windows_ = a_->InsertItem(L"Windows", c_);
        d_ = a_->InsertItem(L"D:");
        for (int i = 0; i < 1000; ++i) a_->InsertItem(L"folder " + std::to_wstring(i), d_);
        a_->SetItemExpanded(c_, true);
        tree_->SetAdapter(a_);
        a_->Release();
    }
    SStringW Row(int i) {
        HSTREEITEM it = tree_->GetItemLocator()->Position2Item(i * 20LL + tree_->GetScrollPos(true));
        SItemPanel* p = tree_->GetItemPanel(it);
        return p ? p->FindChildByName(L"name")->GetWindowText() : L"<none>";
    }
    void Key(UINT vk) { SendMessageW(host_->GetHwnd(), WM_KEYDOWN, vk, 0); }
    void Mouse(UINT msg, int x, int y) {
        SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        SendMessageW(host_->GetHwnd(), msg, MK_LBUTTON, MAKELPARAM(x, y));
    }
    SHostWnd* host_ = nullptr;
    STreeView* tree_ = nullptr;
    NameTree* a_ = nullptr;
    HSTREEITEM c_, users_, alice_, bob_, windows_, d_;
};

TEST_F(TreeViewTest, RowsSitWhereTheLocatorSaysAndIndentByDepth) {
    ITreeViewItemLocator* loc = tree_->GetItemLocator();
    EXPECT_EQ(tree_->GetVisibleItemCount(), 4);  // C:, Users, Windows, D:
    EXPECT_EQ(a_->binds, 4);
    EXPECT_EQ(loc->GetTotalHeight(), 80);
    EXPECT_EQ(Row(1), L"+ Users");
    EXPECT_EQ(tree_->GetItemPanel(users_)->GetWindowRect(), CRect(16, 20, 230, 40));

    a_->ExpandItem(users_, TVC_EXPAND);
    a_->ExpandItem(d_, TVC_EXPAND);
    struct Case {
        long long pos;
        HSTREEITEM item;
    } cases[] = {{0, c_}, {25, users_}, {40, alice_}, {79, bob_}, {99, windows_}, {100, d_}, {-1, 0}};
    for (auto c : cases) EXPECT_EQ(loc->Position2Item(c.pos), c.item) << c.pos;
    HSTREEITEM last = a_->GetLastChildItem(d_);
    EXPECT_EQ(loc->Item2Position(last), (5 + 1000) * 20);
    EXPECT_EQ(loc->Position2Item((5 + 1000) * 20 + 19), last);  // inside the last row
    EXPECT_EQ(loc->Position2Item((5 + 1000) * 20 + 20), 0u);    // below it
    EXPECT_EQ(loc->GetItemIndent(alice_), 32);
    EXPECT_EQ(tree_->GetItemPanel(alice_)->GetWindowRect().left, 32);
    EXPECT_EQ(Row(2), L"  alice");

    // The wheel scrolls a row per notch.
    SendMessageW(host_->GetHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, -2 * WHEEL_DELTA), MAKELPARAM(60, 60));
    EXPECT_EQ(tree_->GetScrollPos(true), 40);
    EXPECT_EQ(tree_->GetFirstVisibleItem(), alice_);

    // A thousand rows, ten in view: scrolled to the end, the last rows are bound and no others.
    a_->binds = 0;
    tree_->OnScroll(true, SB_BOTTOM, 0);
    EXPECT_EQ(tree_->GetScrollPos(true), 1006 * 20 - 200);
    EXPECT_EQ(tree_->GetVisibleItemCount(), 10);
    EXPECT_EQ(a_->binds, 10);
    EXPECT_EQ(tree_->GetItemPanel(last)->GetWindowRect().bottom, 200);
    // Collapsing the big branch pulls the position back within the rows.
    a_->ExpandItem(d_, TVC_COLLAPSE);
    EXPECT_EQ(tree_->GetScrollPos(true), 0);
    EXPECT_EQ(tree_->GetVisibleItemCount(), 6);
}

TEST_F(TreeViewTest, MouseAndKeysSelectExpandAndCollapse) {
    Mouse(WM_LBUTTONDOWN, 60, 30);  // Users
    Mouse(WM_LBUTTONUP, 60, 30);
    EXPECT_EQ(tree_->GetSel(), users_);
    EXPECT_TRUE(tree_->GetItemPanel(users_)->IsChecked());
    Mouse(WM_LBUTTONDBLCLK, 60, 30);  // a double click toggles
    Mouse(WM_LBUTTONUP, 60, 30);
    EXPECT_TRUE(a_->IsItemExpanded(users_));
    EXPECT_EQ(Row(1), L"- Users");
    EXPECT_EQ(Row(2), L"  alice");

    struct Case {
        UINT key;
        HSTREEITEM sel;
        bool usersExpanded;
    } cases[] = {
        {VK_DOWN, alice_, true},  {VK_DOWN, bob_, true},    {VK_LEFT, users_, true},  // to the parent
        {VK_LEFT, users_, false},                                                     // collapses
        {VK_RIGHT, users_, true}, {VK_RIGHT, alice_, true},                           // expands, then enters
        {VK_END, d_, true},       {VK_RIGHT, d_, true},     {VK_END, 0, true},        // 0: D's last child
        {VK_HOME, c_, true},      {VK_UP, c_, true},        {VK_NEXT, 0, true},
    };
    HSTREEITEM lastOfD = a_->GetLastChildItem(d_);
    HSTREEITEM pageOn = a_->GetFirstChildItem(d_);  // ten rows below C: Users, alice, bob, Windows, D, 0..4
    for (int i = 0; i < 4; ++i) pageOn = a_->GetNextSiblingItem(pageOn);
    for (auto c : cases) {
        Key(c.key);
        HSTREEITEM want = c.sel ? c.sel : c.key == VK_END ? lastOfD : pageOn;
        EXPECT_EQ(tree_->GetSel(), want) << "key " << c.key;
        EXPECT_EQ(a_->IsItemExpanded(users_), c.usersExpanded) << "key " << c.key;
        if (SItemPanel* p = tree_->GetItemPanel(tree_->GetSel())) {  // the selected row is in view
            EXPECT_GE(p->GetWindowRect().top, 0);
            EXPECT_LE(p->GetWindowRect().bottom, 200);
        } else {
            ADD_FAILURE() << "selection out of view after key " << c.key;
        }
    }
    // Collapsing a branch that holds the selection moves it to the branch's row.
    tree_->SetSel(bob_);
    a_->ExpandItem(users_, TVC_COLLAPSE);
    EXPECT_EQ(tree_->GetSel(), users_);
    // EnsureVisible opens the way to a hidden item.
    tree_->EnsureVisible(bob_);
    EXPECT_TRUE(a_->IsItemExpanded(users_));
    EXPECT_NE(tree_->GetItemPanel(bob_), nullptr);

    tree_->SetSel(alice_);
    tree_->OnScroll(true, SB_TOP, 0);
    Mouse(WM_MOUSEMOVE, 60, 90);
    // The row under the pointer looks hovered, even when its panel served another row before.
    EXPECT_TRUE(tree_->GetItemPanel(windows_)->GetState() & WndState_Hover);
    QImage img = host_->RenderToImage();
    img.save(QStringLiteral(CORVANE_TEST_OUT_DIR "/treeview_1.0.png"));
}

// A key that moves the selection clicks the row it reaches, as the mouse would (the click event and the
// command of its panel), so that what a program shows for its clicked row follows the keys; a key that
// moves nothing clicks nothing.
TEST_F(TreeViewTest, KeysThatMoveTheSelectionClickTheRowTheyReach) {
    std::vector<HSTREEITEM> commands, clicks;
    const auto itemOf = [](EventArgs* e) {
        auto* panel = dynamic_cast<SItemPanel*>(e->sender);
        return panel ? static_cast<HSTREEITEM>(panel->GetItemIndex()) : HSTREEITEM(0);
    };
    tree_->SubscribeEvent(EVT_CMD,
                          Subscriber([&](EventArgs* e) { return commands.push_back(itemOf(e)), true; }));
    tree_->SubscribeEvent(EVT_ITEMPANEL_CLICK,
                          Subscriber([&](EventArgs* e) { return clicks.push_back(itemOf(e)), true; }));
    tree_->SetSel(c_);
    tree_->SetFocus();
    // Right enters C:, then expands Users; Left collapses it: those two move nothing.
    for (UINT key : {VK_DOWN, VK_END, VK_END, VK_UP, VK_HOME, VK_UP, VK_RIGHT, VK_RIGHT, VK_LEFT}) Key(key);
    const std::vector<HSTREEITEM> want{users_, d_, windows_, c_, users_};
    EXPECT_EQ(commands, want);
    EXPECT_EQ(clicks, want);
}

TEST_F(TreeViewTest, DeletingABranchInViewDropsItsRowsAndSelection) {
    a_->ExpandItem(users_, TVC_EXPAND);
    tree_->SetSel(bob_);
    ASSERT_NE(tree_->GetItemPanel(bob_), nullptr);
    a_->DeleteItem(users_);  // the selection lay below it; ASan sees any handle used after this
    EXPECT_EQ(tree_->GetSel(), 0u);
    EXPECT_EQ(Row(1), L"  Windows");
    EXPECT_EQ(tree_->GetVisibleItemCount(), 3);
    Key(VK_DOWN);
    a_->DeleteAllItems();
    EXPECT_EQ(tree_->GetVisibleItemCount(), 0);
    EXPECT_EQ(tree_->GetItemLocator()->GetTotalHeight(), 0);
    Key(VK_DOWN);  // nothing to move to
    EXPECT_EQ(tree_->GetSel(), 0u);
}

// Enter on a row clicks it (the panel's click and command, which adapters act on) and goes on to the
// window's accelerators: in a dialog it presses the default button, as it does from any other control.
TEST_F(TreeViewTest, EnterOnARowGoesOnToTheDefaultButton) {
    auto* ok = new SWindow;
    host_->GetRoot()->InsertChild(ok);
    ok->SetAttribute(L"name", L"btn_ok");
    ok->SetAttribute(L"accel", L"enter");
    int okCommands = 0, rowCommands = 0, rowClicks = 0;
    ok->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs*) { return ++okCommands, true; }));
    tree_->SetSel(users_);
    tree_->GetItemPanel(users_)->SubscribeEvent(EVT_CMD,
                                                Subscriber([&](EventArgs*) { return ++rowCommands, false; }));
    tree_->GetItemPanel(users_)->SubscribeEvent(EVT_ITEMPANEL_CLICK,
                                                Subscriber([&](EventArgs*) { return ++rowClicks, false; }));
    tree_->SetFocus();
    Key(VK_RETURN);
    EXPECT_EQ(rowClicks, 1);
    EXPECT_EQ(rowCommands, 1);
    EXPECT_EQ(okCommands, 1);
    EXPECT_EQ(tree_->GetSel(), users_);
}

}  // namespace
