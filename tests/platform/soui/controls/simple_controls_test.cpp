// Buttons, check and radio boxes, toggles, links, progress bars, sliders and scroll views driven by
// mouse and keyboard messages through a real host window.
#include "platform/soui/ToolkitFixture.h"
#include "soui/controls/SButton.h"
#include "soui/controls/SRangeControls.h"
#include "soui/controls/SScrollView.h"
#include "soui/controls/STabCtrl.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;
using namespace win;

namespace {

// Drives stock controls through the messages a real window would get. A test builds a host from
// markup with Host, finds its controls by name, then sends mouse and key messages to the host's
// handle. SendMessageW returns only once the message is handled, so each result can be checked on
// the next line. Key messages name no control: they go to whichever one has the focus, so a test
// first clicks a control or calls SetFocus. Count and direct subscriptions record the events that
// follow.
class StockControlsTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        // Host parses markup that uses these tags, so they have to be registered before any test
        // body runs.
        RegisterStockControls(*app_);
    }
    SHostWnd* Host(const std::string& body) {
        return MakeHost("<SOUI width=\"400\" height=\"300\"><root>" + body + "</root></SOUI>");
    }
    // Moves the pointer to the point before the button goes down, as a real mouse would. The
    // button stays down afterwards, so a test can send moves as a drag and must end it with
    // Release.
    static void Press(SHostWnd* h, int x, int y) {
        SendMessageW(h->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        SendMessageW(h->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    }
    static void Release(SHostWnd* h, int x, int y) {
        SendMessageW(h->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    }
    static void Click(SHostWnd* h, int x, int y) {
        Press(h, x, y);
        Release(h, x, y);
    }
    static void Key(SHostWnd* h, UINT vk) { SendMessageW(h->GetHwnd(), WM_KEYDOWN, vk, 0); }
    // The delta travels in the high word of wParam as a signed 16-bit number, so a negative one
    // (towards the user, scrolling down) survives the packing.
    static void Wheel(SHostWnd* h, int x, int y, int delta) {
        SendMessageW(h->GetHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(x, y));
    }
    // Counts the events of one id a window fires.
    static int* Count(SWindow* w, int id) {
        // On the heap because the counter has to outlive this call. Each call subscribes its own
        // counter from zero, so events fired earlier are not in it.
        auto n = std::make_shared<int>(0);
        w->SubscribeEvent(id, Subscriber([n](EventArgs*) {
                              ++*n;
                              return true;
                          }));
        return n.get();  // the subscription keeps it alive as long as the window
    }
};

TEST_F(StockControlsTest, FactoryKnowsEveryStockTag) {
    // EXPECT rather than ASSERT, so a missing tag is reported by name and the remaining ones are
    // still checked.
    for (const wchar_t* tag :
         {L"button", L"imgbtn", L"check", L"radio", L"toggle", L"link", L"icon", L"progress", L"sliderbar",
          L"scrollview", L"listview", L"listbox", L"header", L"mclistview", L"tileview", L"treeview"})
        EXPECT_TRUE(app_->HasFactory(tag)) << WToUtf8(tag);
    auto* h = Host(R"(<sliderbar name="s" pos="0,0,100,20"/>)");
    // A slider answers the progress bar's class test too.
    EXPECT_TRUE(h->FindChildByName(L"s")->IsClass(L"progress"));
}

TEST_F(StockControlsTest, ButtonFiresCommandOnClickAndSpaceButNotWhenDisabled) {
    auto* h = Host(R"(<button name="b" pos="10,10,90,40">OK</button>
                      <button name="off" pos="100,10,180,40" enable="0">No</button>)");
    SWindow* b = h->FindChildByName(L"b");
    SWindow* off = h->FindChildByName(L"off");
    int* cmds = Count(b, EVT_CMD);
    int* offCmds = Count(off, EVT_CMD);
    Click(h, 20, 20);
    EXPECT_EQ(*cmds, 1);
    EXPECT_TRUE(b->IsFocused());  // a click focuses a button, so the keys reach it
    Key(h, VK_SPACE);
    // Space and Return add one command each to the click's: 1 + 2 = 3. Only the key-down message
    // is sent, so the command may not wait for the key to come up.
    Key(h, VK_RETURN);
    EXPECT_EQ(*cmds, 3);
    // The point lies inside the disabled button (100 to 180 across), so the count of zero comes
    // from its state and not from a miss.
    Click(h, 120, 20);
    EXPECT_EQ(*offCmds, 0);
}

TEST_F(StockControlsTest, CheckBoxTogglesAndRadioGroupKeepsOneChecked) {
    auto* h = Host(R"(<check name="c" pos="10,10,150,30">Tick</check>
                      <radio name="r1" group="a" pos="10,40,100,60" checked="1">1</radio>
                      <radio name="r2" group="a" pos="10,70,100,90">2</radio>
                      <radio name="r3" group="a" pos="10,100,100,120" enable="0">3</radio>
                      <radio name="other" group="b" pos="10,130,100,150" checked="1">x</radio>)");
    SWindow* c = h->FindChildByName(L"c");
    int* changes = Count(c, EVT_STATECHANGED);
    int* cmds = Count(c, EVT_CMD);
    Click(h, 20, 20);
    EXPECT_TRUE(c->IsChecked());
    EXPECT_EQ(*cmds, 1);
    // The click also moves the pointer over the box and presses it, which may report state changes
    // of their own, so only a lower bound is checked.
    EXPECT_GE(*changes, 1);
    // Reaches the check box because the click above left the focus there.
    Key(h, VK_SPACE);
    EXPECT_FALSE(c->IsChecked());

    SWindow *r1 = h->FindChildByName(L"r1"), *r2 = h->FindChildByName(L"r2"), *r3 = h->FindChildByName(L"r3");
    SWindow* other = h->FindChildByName(L"other");
    Click(h, 20, 80);
    EXPECT_FALSE(r1->IsChecked());
    EXPECT_TRUE(r2->IsChecked());
    EXPECT_TRUE(other->IsChecked());  // another group is left alone
    // Down from r2 skips the disabled r3 and wraps to r1.
    Key(h, VK_DOWN);
    EXPECT_TRUE(r1->IsChecked());
    EXPECT_FALSE(r2->IsChecked());
    EXPECT_FALSE(r3->IsChecked());
    // The focus moves along with the check mark, so the next arrow key would start from r1.
    EXPECT_TRUE(r1->IsFocused());
}

TEST_F(StockControlsTest, ToggleAndLinkFireCommands) {
    auto* h = Host(R"(<toggle name="t" pos="10,10,26,26"/><link name="l" pos="40,10,200,30">Go</link>)");
    auto* t = static_cast<SToggle*>(h->FindChildByName(L"t"));
    SWindow* l = h->FindChildByName(L"l");
    int* tc = Count(t, EVT_CMD);
    int* lc = Count(l, EVT_CMD);
    Click(h, 15, 15);
    EXPECT_TRUE(t->GetToggle());
    // The second click flips the toggle back but is a command all the same, hence two commands in
    // all.
    Click(h, 15, 15);
    EXPECT_FALSE(t->GetToggle());
    EXPECT_EQ(*tc, 2);
    Click(h, 50, 20);
    Key(h, VK_RETURN);
    EXPECT_EQ(*lc, 2);
}

TEST_F(StockControlsTest, ProgressClampsToItsRange) {
    auto* h = Host(R"(<progress name="p" pos="0,0,100,10" min="10" max="20" value="50"/>)");
    auto* p = static_cast<SProgress*>(h->FindChildByName(L"p"));
    // The markup asks for 50, above the maximum of 20, so loading clamps as well.
    EXPECT_EQ(p->GetValue(), 20);
    // SetValue reports whether the value changed, not whether it was in range: -5 is clamped to
    // 10, which differs from 20, so it returns true. Setting 10 again returns false.
    EXPECT_TRUE(p->SetValue(-5));
    EXPECT_EQ(p->GetValue(), 10);
    EXPECT_FALSE(p->SetValue(10));
    // Narrowing the range pulls the current value in with it: 10 becomes 5.
    p->SetRange(0, 5);
    EXPECT_EQ(p->GetValue(), 5);
}

TEST_F(StockControlsTest, SliderFollowsRailPressDragKeysAndWheel) {
    auto* h = Host(R"(<sliderbar name="s" pos="0,0,114,20" min="0" max="100" value="0"/>
                      <sliderbar name="v" pos="200,0,220,114" vertical="1" max="100"/>)");
    auto* s = static_cast<SSliderBar*>(h->FindChildByName(L"s"));
    std::vector<int> positions;
    s->SubscribeEvent(EVT_SLIDER_POS, Subscriber([&](EventArgs* e) {
                          positions.push_back(static_cast<EventSliderPos*>(e)->nPos);
                          return true;
                      }));
    // Starts as true so that the check after the release fails if the command never arrives. The
    // command has to come after the drag has ended.
    bool draggingAtUp = true;
    s->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs*) {
                          draggingAtUp = s->IsThumbInDragging();
                          return true;
                      }));
    // The thumb is 14 wide: its centre travels from 7 to 107, one pixel per unit.
    Press(h, 57, 10);
    EXPECT_TRUE(s->IsThumbInDragging());
    // The press on the rail brings the thumb's centre to the pointer at once and starts a drag: 57
    // - 7 = 50.
    EXPECT_EQ(s->GetValue(), 50);
    SendMessageW(h->GetHwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(500, 10));
    EXPECT_EQ(s->GetValue(), 100);  // dragged past the end: clamped
    SendMessageW(h->GetHwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(27, 10));
    Release(h, 27, 10);
    EXPECT_EQ(s->GetValue(), 20);
    EXPECT_FALSE(s->IsThumbInDragging());
    EXPECT_FALSE(draggingAtUp);
    // One event for each change of value (57 - 7, the clamped end, 27 - 7). The release at the
    // last point adds none.
    EXPECT_EQ(positions, (std::vector<int>{50, 100, 20}));
    EXPECT_TRUE(s->GetThumbRect().PtInRect(CPoint(27, 10)));

    // The cases build on each other, starting from the 20 the drag left. Arrows move by 1 and page
    // keys by 10, with Page Up raising the value. The last Left, at 0, stays there.
    struct Case {
        UINT key;
        int expect;
    } cases[] = {{VK_RIGHT, 21}, {VK_LEFT, 20}, {VK_PRIOR, 30}, {VK_NEXT, 20},
                 {VK_END, 100},  {VK_HOME, 0},  {VK_LEFT, 0}};
    for (auto c : cases) {
        Key(h, c.key);
        EXPECT_EQ(s->GetValue(), c.expect) << "key " << c.key;
    }
    // Two notches from 0 give 2, so a notch is worth one unit, and turning the wheel away from the
    // user raises the value.
    Wheel(h, 50, 10, 2 * WHEEL_DELTA);
    EXPECT_EQ(s->GetValue(), 2);

    // A vertical slider grows upwards: pressing near the bottom gives a small value.
    auto* v = static_cast<SSliderBar*>(h->FindChildByName(L"v"));
    Press(h, 210, 97);
    Release(h, 210, 97);
    // The centre travels from y 107 (value 0) up to y 7 (value 100), so a press at 97 gives 107 -
    // 97 = 10.
    EXPECT_EQ(v->GetValue(), 10);
}

TEST_F(StockControlsTest, ScrollViewScrollsItsChildrenWithinLimits) {
    std::string rows;
    for (int i = 0; i < 10; ++i)
        rows += "<window name=\"row" + std::to_string(i) + "\" height=\"30\" width=\"-2\"/>";
    auto* h =
        Host(R"(<scrollview name="sv" pos="0,0,200,100" viewSize="-2,-1" layout="vbox" scrollSpeed="10">)" +
             rows + "</scrollview>");
    auto* sv = static_cast<SScrollView*>(h->FindChildByName(L"sv"));
    // The height follows the content, ten rows of 30. With 100 of it in sight, the furthest scroll
    // position is 300 - 100 = 200.
    EXPECT_EQ(sv->GetViewSize().cy, 300);
    EXPECT_TRUE(sv->HasScrollBar(true));
    EXPECT_FALSE(sv->HasScrollBar(false));
    EXPECT_EQ(RectOf(h, L"row1").top, 30);
    Wheel(h, 50, 50, -WHEEL_DELTA);  // one line down
    EXPECT_EQ(sv->GetScrollPos(true), 10);
    EXPECT_EQ(RectOf(h, L"row1").top, 20);
    // Turning the wheel is no click, so the view is given the focus here before the keys are sent.
    sv->SetFocus();
    Key(h, VK_END);
    EXPECT_EQ(sv->GetScrollPos(true), 200);  // the last row ends at the bottom
    EXPECT_EQ(RectOf(h, L"row9").bottom, 100);
    Key(h, VK_NEXT);
    EXPECT_EQ(sv->GetScrollPos(true), 200);
    Key(h, VK_HOME);
    EXPECT_EQ(RectOf(h, L"row0").top, 0);
    // The children keep their scrolled place through a new layout.
    Key(h, VK_NEXT);
    // The layout must place the rows with the scroll offset applied. After Home and one page of
    // 100, row0 belongs at -100; a layout that ignored the offset would put it back at 0.
    sv->UpdateLayout();
    EXPECT_EQ(RectOf(h, L"row0").top, -100);
}

}  // namespace

namespace {

class TabCtrlTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        RegisterStockControls(*app_);
    }
};

TEST_F(TabCtrlTest, HeadsAndKeysSwitchPagesWithTheEvent) {
    auto* h = MakeHost(R"(<SOUI width="300" height="200"><root>
        <tabctrl name="tab" pos="0,0,-0,-0" tabHeight="30" tabWidth="100" curSel="1">
          <page title="Home"><window name="w0" pos="0,0,-0,-0"/></page>
          <page title="Scan"><window name="w1" pos="0,0,-0,-0"/></page>
          <page title="Help"/>
        </tabctrl></root></SOUI>)");
    auto* tab = static_cast<STabCtrl*>(h->FindChildByName(L"tab"));
    EXPECT_EQ(tab->GetCurSel(), 1);
    EXPECT_TRUE(h->FindChildByName(L"w1")->IsVisible(true));
    // w0 is not hidden itself; its page is. Passing true makes the answer take the parents into
    // account.
    EXPECT_FALSE(h->FindChildByName(L"w0")->IsVisible(true));
    EXPECT_EQ(RectOf(h, L"w1"), CRect(0, 30, 300, 200));
    std::vector<std::pair<int, int>> changes;
    // Subscribed after loading, so the selection the markup makes is not among the recorded
    // changes.
    tab->SubscribeEvent(EVT_TAB_SELCHANGED, Subscriber([&](EventArgs* e) {
                            auto* c = static_cast<EventTabSelChanged*>(e);
                            changes.emplace_back(c->uOldSel, c->uNewSel);
                            return true;
                        }));
    // Heads are 100 wide and 30 high, so (50, 15) is the middle of the first one.
    SendMessageW(h->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(50, 15));
    SendMessageW(h->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 15));
    SendMessageW(h->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(50, 15));
    EXPECT_EQ(tab->GetCurSel(), 0);
    EXPECT_TRUE(h->FindChildByName(L"w0")->IsVisible(true));
    SendMessageW(h->GetHwnd(), WM_KEYDOWN, VK_END, 0);
    SendMessageW(h->GetHwnd(), WM_KEYDOWN, VK_RIGHT, 0);  // already the last
    SendMessageW(h->GetHwnd(), WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(tab->GetCurSel(), 1);
    EXPECT_FALSE(tab->SetCurSel(3));
    // Only real changes fire: the click (1 to 0), End (0 to 2) and Left (2 to 1). Right on the
    // last page and the refused index 3 leave no entry.
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{1, 0}, {0, 2}, {2, 1}}));
}

}  // namespace
