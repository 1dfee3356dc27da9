// Event routing and bubbling through a host, timers, accelerators, modal dialogs, drop-downs, caption
// dragging and tooltips.
#include <QImage>
#include <QTimer>
#include <QWindow>

#include "platform/qt/Pump.h"
#include "platform/soui/ToolkitFixture.h"
#include "soui/SControls.h"

using namespace SOUI;
using namespace win;

namespace {

// Points used by the tests below: (20,20) lies in btn, (80,20) in the second inner window, which
// has neither id nor name, and (150,80) in the panel alone, outside both.
const char* kButtons = R"(<SOUI width="200" height="100"><root>
    <window name="panel" pos="0,0,-0,-0">
      <window name="btn" pos="10,10,60,40" tip="关闭"/>
      <window pos="70,10,120,40"/>
    </window></root></SOUI>)";

// The move comes first so that the control under the point is already hovered when the press
// arrives. SendMessageW returns once the message is handled, so callers can check the result
// straight away without pumping events.
void Click(SHostWnd* host, int x, int y) {
    SendMessageW(host->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    SendMessageW(host->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(host->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

// Returning false from OnEvent leaves every event unhandled, so recording does not change how the
// host treats it. The id and the name are copied out because the EventArgs pointer is not kept
// beyond the call.
class RecordingHost : public SHostWnd {
public:
    std::vector<std::pair<int, SStringW>> events;
    bool OnEvent(EventArgs* e) override {
        events.emplace_back(e->id, e->nameFrom);
        return false;
    }
};

}  // namespace

TEST_F(ToolkitTest, ClickBubblesFromSenderToOwnersToHost) {
    auto* host = MakeHost<RecordingHost>(kButtons);
    std::vector<SStringW> order;
    SWindow* btn = host->FindChildByName(L"btn");
    SWindow* panel = host->FindChildByName(L"panel");
    btn->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs*) {
                            order.push_back(L"btn");
                            // Returning true does not end the bubbling: the panel's handler still
                            // runs after this one. Setting bubbleUp to false is what stops it, as
                            // the next test does.
                            return true;
                        }));
    panel->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs* e) {
                              // nameFrom keeps the name of the window that was clicked while the
                              // event climbs, so the panel reads "btn" here and not its own name.
                              order.push_back(L"panel:" + e->nameFrom);
                              return true;
                          }));
    Click(host, 20, 20);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], L"btn");
    EXPECT_EQ(order[1], L"panel:btn");
    // back() on an empty vector is undefined, hence the assertion first. Only the last event is
    // compared, since the pointer move and the press may raise others before the command.
    ASSERT_FALSE(host->events.empty());
    EXPECT_EQ(host->events.back(), std::make_pair(int(EVT_CMD), SStringW(L"btn")));

    // A window with neither id nor name gives no command; pressing and leaving before release neither.
    host->events.clear();
    Click(host, 80, 20);
    for (auto& e : host->events) EXPECT_NE(e.first, int(EVT_CMD));
    // The press starts inside btn and the release comes at (150,80), outside it. The move in
    // between carries MK_LBUTTON, as a real drag would.
    SendMessageW(host->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    SendMessageW(host->GetHwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(150, 80));
    SendMessageW(host->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(150, 80));
    for (auto& e : host->events) EXPECT_NE(e.first, int(EVT_CMD));
}

TEST_F(ToolkitTest, StoppedBubblingNeverReachesTheHostAndDuplicatesAreRefused) {
    auto* host = MakeHost<RecordingHost>(kButtons);
    struct Handler {
        int calls = 0;
        bool OnCmd(EventArgs* e) {
            ++calls;
            // This keeps the event from going any further up, so the recording host must hold no
            // EVT_CMD after the click.
            e->bubbleUp = false;
            return true;
        }
    } h;
    SWindow* btn = host->FindChildByName(L"btn");
    EXPECT_TRUE(btn->SubscribeEvent(EVT_CMD, Subscriber(&Handler::OnCmd, &h)));
    // The same method on the same object counts as a duplicate and is refused with false. The
    // single call counted after the click confirms that the refused subscription added nothing.
    EXPECT_FALSE(btn->SubscribeEvent(EVT_CMD, Subscriber(&Handler::OnCmd, &h)));
    Click(host, 20, 20);
    EXPECT_EQ(h.calls, 1);
    for (auto& e : host->events) EXPECT_NE(e.first, int(EVT_CMD));
    // Muted events raise nothing.
    btn->GetEventSet()->SetMutedState(true);
    Click(host, 20, 20);
    EXPECT_EQ(h.calls, 1);
}

TEST_F(ToolkitTest, HoverStatesAndEventsFollowThePointer) {
    auto* host = MakeHost<RecordingHost>(kButtons);
    SWindow* btn = host->FindChildByName(L"btn");
    SendMessageW(host->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
    EXPECT_TRUE(btn->GetState() & WndState_Hover);
    EXPECT_EQ(btn->SkinState(), 1);
    SendMessageW(host->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(150, 80));
    EXPECT_FALSE(btn->GetState() & WndState_Hover);
    int hovers = 0, leaves = 0;
    for (auto& e : host->events) {
        // Each comparison adds 0 or 1. The name has to match as well, because the pointer also
        // passes over the panel, whose events reach the same host.
        hovers += e.first == EVT_MOUSE_HOVER && e.second == L"btn";
        leaves += e.first == EVT_MOUSE_LEAVE && e.second == L"btn";
    }
    EXPECT_EQ(hovers, 1);
    EXPECT_EQ(leaves, 1);
    btn->EnableWindow(false);
    // The skin state is 1 while hovered and 3 once disabled. The pointer has already left btn, so
    // hover plays no part in the second value.
    EXPECT_EQ(btn->SkinState(), 3);
    // Code can still check a disabled control; being disabled does not block SetCheck.
    btn->SetCheck(true);
    EXPECT_TRUE(btn->IsChecked());
}

// A parent disabled and enabled again (a busy overlay over the whole window) gives back each child the
// state it had: a child disabled on its own stays disabled; one enabled while its parent is disabled waits
// for the parent.
TEST_F(ToolkitTest, EnablingAParentKeepsTheChildrenItsOwnDisabledOnes) {
    auto* host = MakeHost(kButtons);
    SWindow* panel = host->FindChildByName(L"panel");
    SWindow* btn = host->FindChildByName(L"btn");
    // This window has no name to look up, so it is taken by its zero-based index among the panel's
    // children.
    SWindow* other = panel->GetChild(1);
    btn->EnableWindow(false);
    panel->EnableWindow(false);
    EXPECT_TRUE(btn->IsDisabled());
    EXPECT_TRUE(other->IsDisabled());
    panel->EnableWindow(true);
    EXPECT_TRUE(btn->IsDisabled());
    EXPECT_FALSE(other->IsDisabled());

    panel->EnableWindow(false);
    // Enabling the child clears only its own disabled state. IsDisabled stays true until the panel
    // is enabled too, and then turns false without another call on the child.
    btn->EnableWindow(true);
    EXPECT_TRUE(btn->IsDisabled());
    panel->EnableWindow(true);
    EXPECT_FALSE(btn->IsDisabled());

    // btn is enabled at this point, so the attribute alone disables it. It must count as the
    // child's own state, just as EnableWindow(false) does, and outlast the panel's round trip.
    btn->SetAttribute(L"enable", L"0");
    panel->EnableWindow(false);
    panel->EnableWindow(true);
    EXPECT_TRUE(btn->IsDisabled());
}

TEST_F(ToolkitTest, DestroyedControlIsForgottenByTheHost) {
    auto* host = MakeHost(kButtons);
    SWindow* btn = host->FindChildByName(L"btn");
    SendMessageW(host->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    EXPECT_EQ(host->GetCapture(), btn);
    // btn dangles after this call, so nothing below may use the pointer. The host has to drop its
    // capture at the same moment, or the next mouse message would go to a deleted window.
    btn->GetParent()->DestroyChild(btn);
    EXPECT_EQ(host->GetCapture(), nullptr);
    // The move and the release fall where btn used to be, with the button still held, so a
    // reference left in the host would be followed here.
    SendMessageW(host->GetHwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(22, 22));
    SendMessageW(host->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(22, 22));
    EXPECT_EQ(host->FindChildByName(L"btn"), nullptr);
}

TEST_F(ToolkitTest, ControlTimersArriveAsTheToolkitTimerMessage) {
    // Records the timer ids in order of arrival, which lets the test check both the id passed and
    // the number of ticks.
    struct Ticker : SWindow {
        std::vector<int> ticks;
        void OnTimer(int id) override { ticks.push_back(id); }
    };
    auto* host = MakeHost(kButtons);
    auto* t = new Ticker;
    host->GetRoot()->InsertChild(t);
    t->SetTimer(89, 5);
    // The wait must succeed before front() is read, since the vector is empty until the first
    // tick.
    ASSERT_TRUE(PumpUntil([&] { return t->ticks.size() >= 3; }));
    EXPECT_EQ(t->ticks.front(), 89);
    t->KillTimer(89);
    size_t n = t->ticks.size();
    // Thirty milliseconds would hold about six ticks at a 5 ms interval, so an unchanged count
    // shows that the timer really stopped.
    PumpFor(30);
    EXPECT_EQ(t->ticks.size(), n);
    t->SetTimer(1, 5);
    // The window is destroyed with timer 1 still running. The pumping that follows gives a
    // surviving timer time to fire into the deleted window, so t must not be touched after this
    // line.
    host->GetRoot()->DestroyChild(t);  // its timers die with it
    PumpFor(30);
}

TEST_F(ToolkitTest, ModalDialogEndedFromATimer) {
    SHostWnd* owner = MakeHost(kButtons);
    auto* dlg = MakeHost<SHostDialog>(
        R"(<SOUI width="120" height="80"><root><window name="w" pos="0,0,-0,-0"/></root></SOUI>)", false);
    bool ownerDisabled = false;
    // DoModal blocks, so the checks on the running dialog sit in a timer that fires inside its
    // loop. Capturing locals by reference works because DoModal returns only after this callback
    // has ended the dialog.
    QTimer::singleShot(20, [&] {
        // This has to be read while the dialog runs: the owner is enabled again by the time
        // DoModal returns.
        ownerDisabled = !IsWindowEnabled(owner->GetHwnd());
        EXPECT_TRUE(IsWindowVisible(dlg->GetHwnd()));
        dlg->EndDialog(100);
        dlg->EndDialog(7);  // only the first code counts
    });
    EXPECT_EQ(dlg->DoModal(owner->GetHwnd()), 100);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner->GetHwnd()));
    // The native window is gone after the modal run, but the dialog object is still there to be
    // asked.
    EXPECT_EQ(dlg->GetHwnd(), nullptr);
}

// A modal dialog run while a press in its owner is held (a double-click that opens a preview): the
// owner never sees that press's release; once the dialog is closed the owner's next click reaches the
// control it points at.
TEST_F(ToolkitTest, AModalDialogOpenedInAPressLeavesNoPressBehind) {
    SHostWnd* owner = MakeHost(R"(<SOUI width="200" height="100"><root>
        <window name="row" pos="10,10,60,40"/><window name="btn" pos="70,10,120,40"/></root></SOUI>)");
    SWindow* row = owner->FindChildByName(L"row");
    std::vector<SStringW> clicked;
    for (SWindow* w : {row, owner->FindChildByName(L"btn")})
        w->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs* e) {
                              clicked.push_back(e->nameFrom);
                              return true;
                          }));
    // No release follows this press. The row stays captured and pushed when the dialog starts,
    // which is the state the test needs.
    SendMessageW(owner->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    ASSERT_EQ(owner->GetCapture(), row);
    auto* dlg = MakeHost<SHostDialog>(
        R"(<SOUI width="120" height="80"><root><window name="w" pos="0,0,-0,-0"/></root></SOUI>)", false);
    QTimer::singleShot(10, [&] { dlg->EndDialog(IDOK); });
    EXPECT_EQ(dlg->DoModal(owner->GetHwnd()), IDOK);
    // Both traces of the press must go: the capture, which would draw the next click to the row,
    // and the pushed state, which would leave the row drawn as held.
    EXPECT_EQ(owner->GetCapture(), nullptr);
    EXPECT_FALSE(row->GetState() & WndState_PushDown);
    Click(owner, 90, 20);
    // Exactly one entry also shows that the interrupted press did not give the row a late command.
    EXPECT_EQ(clicked, std::vector<SStringW>{L"btn"});
}

TEST_F(ToolkitTest, DialogEndsOnItsOkButtonOnEscapeAndOnClose) {
    const char* layout = R"(<SOUI width="200" height="100"><root>
        <window name="btn_ok" id="IDOK" pos="10,10,60,40"/>
        <window name="btn_x" pos="70,10,120,40" accel="esc" id="IDCLOSE"/>
        <window name="btn_ok_named" pos="130,10,180,40"/></root></SOUI>)";
    // Each case pairs a way of ending the dialog with the code DoModal must return: the id of the
    // clicked button, the id of the button whose accelerator is Escape, IDCANCEL for WM_CLOSE, and
    // -1 when the window is destroyed without any code.
    struct Case {
        std::function<void(SHostDialog*)> act;
        int code;
    } cases[] = {
        {[](SHostDialog* d) { Click(d, 20, 20); }, IDOK},
        {[](SHostDialog* d) { SendMessageW(d->GetHwnd(), WM_KEYDOWN, VK_ESCAPE, 0); }, IDCLOSE},
        {[](SHostDialog* d) { PostMessageW(d->GetHwnd(), WM_CLOSE, 0, 0); }, IDCANCEL},
        {[](SHostDialog* d) { DestroyWindow(d->GetHwnd()); }, -1},
    };
    for (auto& c : cases) {
        auto* dlg = MakeHost<SHostDialog>(layout, false);
        // The lambda refers to this iteration's variables. They outlive it because DoModal returns
        // only after the action has run.
        QTimer::singleShot(10, [&] { c.act(dlg); });
        EXPECT_EQ(dlg->DoModal(nullptr), c.code);
    }
    // A named button outside the id rule does not end it.
    auto* dlg = MakeHost<SHostDialog>(layout, false);
    QTimer::singleShot(10, [&] { Click(dlg, 140, 20); });
    // If the click at 10 ms ended the dialog, DoModal would return some other code. Getting 5
    // shows that it was still running at 40 ms.
    QTimer::singleShot(40, [&] { dlg->EndDialog(5); });
    EXPECT_EQ(dlg->DoModal(nullptr), 5);
}

namespace {
// Stands in for a control that opens a drop-down: it names its window as the owner, fills the
// popup when it is created, and counts creations and destructions so that the test can match them.
struct ComboOwner : ISDropDownOwner {
    SWindow* owner = nullptr;
    int created = 0, destroyed = 0;
    SWindow* GetDropDownOwner() override { return owner; }
    void OnCreateDropDown(SDropDownWnd* d) override {
        ++created;
        d->GetRoot()->CreateChildren(L"<window name=\"list\" pos=\"0,0,-0,-0\" colorBkgnd=\"#FFFFFF\"/>");
    }
    void OnDestroyDropDown(SDropDownWnd*) override { ++destroyed; }
};
}  // namespace

TEST_F(ToolkitTest, DropDownClosesOnAClickOutsideAndOnEscape) {
    SHostWnd* host = MakeHost(
        R"(<SOUI width="200" height="100" trCtx="dlg_main"><root><window name="combo" pos="10,10,110,30"/></root></SOUI>)");
    ComboOwner owner;
    owner.owner = host->FindChildByName(L"combo");
    pugi::xml_document style;
    // The node handed to Create is only a handle into this document, so the document has to
    // outlive its use.
    style.load_string(R"(<dropdownStyle translucent="0" colorBkgnd="#EEEEEE"/>)");

    SDropDownWnd drop(&owner);
    ASSERT_TRUE(drop.Create(CRect(10, 30, 110, 130), style.first_child()));
    EXPECT_EQ(owner.created, 1);
    EXPECT_TRUE(IsWindowVisible(drop.GetHwnd()));
    EXPECT_EQ(drop.GetTranslatorContext(), L"dlg_main");  // inherited from the owner
    EXPECT_NE(drop.FindChildByName(L"list"), nullptr);
    // Inside: stays open. Outside (the capture brings it here): closes.
    SendMessageW(drop.GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    EXPECT_TRUE(IsWindow(drop.GetHwnd()));
    // The popup is 100 by 100, so x = -5 and y = 200 both lie outside its client area.
    SendMessageW(drop.GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(-5, 200));
    EXPECT_EQ(drop.GetHwnd(), nullptr);
    EXPECT_EQ(owner.destroyed, 1);

    SDropDownWnd drop2(&owner);
    // An empty node means no style at all, and Create must still succeed.
    ASSERT_TRUE(drop2.Create(CRect(10, 30, 110, 130), pugi::xml_node()));
    SendMessageW(drop2.GetHwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(drop2.GetHwnd(), nullptr);
    // Both popups share one owner, so the counter goes on from the first one's 1.
    EXPECT_EQ(owner.destroyed, 2);
}

TEST_F(ToolkitTest, CaptionDragsItsHost) {
    SHostWnd* host = MakeHost(
        R"(<SOUI width="200" height="100"><root><caption name="cap" pos="0,0,-0,30"/></root></SOUI>)");
    // Starts from a known place, so that the expected positions can be worked out. The two zeros
    // are ignored because of SWP_NOSIZE.
    SetWindowPos(host->GetHwnd(), nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SendMessageW(host->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 10));
    // The pointer moves 30 right and 20 down on the screen; client points follow the moving window.
    SendMessageW(host->GetHwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(80, 30));
    RECT r;
    GetWindowRect(host->GetHwnd(), &r);
    EXPECT_EQ(r.left, 130);
    EXPECT_EQ(r.top, 120);
    // The offset is still taken from the grab point (50,10): 40 - 50 = -10 and 5 - 10 = -5, which
    // moves the window from (130,120) to (120,115).
    SendMessageW(host->GetHwnd(), WM_MOUSEMOVE, MK_LBUTTON,
                 MAKELPARAM(40, 5));  // 10 left, 5 up of the new place
    GetWindowRect(host->GetHwnd(), &r);
    EXPECT_EQ(r.left, 120);
    EXPECT_EQ(r.top, 115);
    SendMessageW(host->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(40, 5));
    // With the button released a move must no longer drag: had the drag gone on, x = 60 would have
    // put the left edge at 130.
    SendMessageW(host->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(60, 10));
    GetWindowRect(host->GetHwnd(), &r);
    EXPECT_EQ(r.left, 120);
}

TEST_F(ToolkitTest, TooltipFactoryGetsTheHoveredControlsTip) {
    struct Tip : IToolTip {
        SStringW text;
        int clears = 0;
        void UpdateTip(const TIPID&, const CRect&, const SStringW& t, int) override { text = t; }
        void ClearTip() override { ++clears; }
        void RelayEvent(const MSG*) override {}
        BOOL PreTranslateMessage(MSG*) override { return FALSE; }
    };
    // The tip is a member of the factory, so DestroyToolTip only counts and must not delete the
    // pointer it is given.
    struct Factory : IToolTipFactory {
        int made = 0, destroyed = 0;
        Tip tip;
        IToolTip* CreateToolTip(HWND) override { return ++made, &tip; }
        void DestroyToolTip(IToolTip*) override { ++destroyed; }
    };
    auto factory = std::make_shared<Factory>();
    // The factory must be set before the host is made, because the host asks for its tooltip on
    // creation: made is 1 before any mouse message.
    app_->SetToolTipFactory(factory);
    SHostWnd* host = MakeHost(kButtons);
    EXPECT_EQ(factory->made, 1);
    SendMessageW(host->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
    EXPECT_EQ(factory->tip.text, L"关闭");
    // The panel under this point has no tip, so the old one is cleared. The check allows more than
    // one clear, as only the first matters.
    SendMessageW(host->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(150, 80));
    EXPECT_GE(factory->tip.clears, 1);
    DestroyWindow(host->GetHwnd());
    EXPECT_EQ(factory->destroyed, 1);
}

TEST_F(ToolkitTest, WindowClassesAnswerForTheirBaseChain) {
    struct SMyStatic : SStatic {
        SOUI_CLASS_NAME(SStatic, L"midellipsistext")
    };
    EXPECT_TRUE(app_->RegisterWindowClass<SMyStatic>());
    EXPECT_FALSE(app_->RegisterWindowClass<SMyStatic>());  // the first registration stays
    // A window created by name belongs to no parent yet, so the test must own it and free it.
    std::unique_ptr<SWindow> w(app_->CreateWindowByName(L"midellipsistext"));
    ASSERT_NE(w, nullptr);
    // The class answers to its own tag, then to "text" from SStatic and "window" from the root of
    // the chain.
    for (const wchar_t* tag : {L"midellipsistext", L"text", L"window"})
        EXPECT_TRUE(w->IsClass(tag)) << WToUtf8(tag);
    EXPECT_FALSE(w->IsClass(L"caption"));
    EXPECT_EQ(app_->CreateWindowByName(L"nosuchtag"), nullptr);
}

TEST_F(ToolkitTest, FocusTakesKeysAndUnhandledKeysReachAccelerators) {
    struct Edit : SWindow {
        SStringW typed;
        void OnChar(UINT ch, UINT, UINT) override { typed += wchar_t(ch); }
        // Marking a key as not handled lets it pass on to the accelerators. Every key but Enter
        // stops at this control.
        void OnKeyDown(UINT vk, UINT, UINT) override { SetMsgHandled(vk != VK_RETURN); }  // Enter goes on
    };
    SHostWnd* host = MakeHost(R"(<SOUI width="200" height="100"><root>
        <window name="ok" pos="100,10,150,40" accel="enter"/></root></SOUI>)");
    auto* edit = new Edit;
    host->GetRoot()->InsertChild(edit);
    edit->SetAttribute(L"pos", L"10,10,90,40");
    edit->SetAttribute(L"focusable", L"1");
    edit->SetAttribute(L"cursor", L"ibeam");
    int commands = 0, focusEvents = 0;
    host->FindChildByName(L"ok")->SubscribeEvent(EVT_CMD,
                                                 Subscriber([&](EventArgs*) { return ++commands, true; }));
    edit->SubscribeEvent(EVT_SETFOCUS, Subscriber([&](EventArgs*) { return ++focusEvents, true; }));
    // The position was set after the host was built, so the layout has to run again before the
    // click at (20,20) can find the control.
    host->UpdateLayout();
    Click(host, 20, 20);
    EXPECT_TRUE(edit->IsFocused());
    EXPECT_EQ(focusEvents, 1);
    EXPECT_EQ(QtWindowOf(host->GetHwnd())->cursor().shape(), Qt::IBeamCursor);
    SendMessageW(host->GetHwnd(), WM_CHAR, L'a', 0);
    SendMessageW(host->GetHwnd(), WM_CHAR, L'文', 0);
    EXPECT_EQ(edit->typed, L"a文");
    SendMessageW(host->GetHwnd(), WM_KEYDOWN, VK_LEFT, 0);  // handled by the focused control
    EXPECT_EQ(commands, 0);
    SendMessageW(host->GetHwnd(), WM_KEYDOWN, VK_RETURN, 0);  // not handled: the accelerator fires
    EXPECT_EQ(commands, 1);
    edit->KillFocus();
    EXPECT_FALSE(edit->IsFocused());
}

TEST_F(ToolkitTest, MainLoopReturnsTheQuitCode) {
    SHostWnd* host = MakeHost(kButtons);
    // The quit is posted from a timer so that it arrives while Run is already looping, and its
    // argument becomes Run's result.
    QTimer::singleShot(10, [] { PostQuitMessage(3); });
    EXPECT_EQ(app_->Run(host->GetHwnd()), 3);
}

TEST_F(ToolkitTest, PanelScrollBarsFollowArrowsRailThumbAndWheel) {
    SHostWnd* host = MakeHost(R"(<SOUI width="200" height="200"><root>
        <div name="panel" pos="0,0,100,120" sbWid="10" scrollSpeed="5"><window name="inner" pos="0,0,-0,-0"/></div></root></SOUI>)");
    auto* panel = host->GetRoot()->FindChildByName2<SPanel>(L"panel");
    ASSERT_NE(panel, nullptr);
    panel->ShowScrollBar(SSB_VERT, true);
    // The range is 0 to 999 with a page of 100, so the highest position is 999 - 100 + 1 = 900,
    // the limit that the drag and the oversized request below both meet.
    panel->SetScrollInfo(true, 0, 999, 100, 0);
    host->UpdateLayout();
    EXPECT_EQ(panel->GetClientRect(), CRect(0, 0, 90, 120));
    EXPECT_EQ(RectOf(host, L"inner"), CRect(0, 0, 90, 120));  // children stay out of the bar
    EXPECT_EQ(panel->GetScrollBarRect(true), CRect(90, 0, 100, 120));

    auto down = [&](int x, int y) {
        SendMessageW(host->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        SendMessageW(host->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    };
    down(95, 115);  // the down arrow: one line
    EXPECT_EQ(panel->GetScrollPos(true), 5);
    down(95, 100);  // the rail below the thumb: one page
    EXPECT_EQ(panel->GetScrollPos(true), 105);
    // The wheel over a child scrolls the panel: one line per notch, up.
    SendMessageW(host->GetHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, 2 * WHEEL_DELTA), MAKELPARAM(40, 40));
    EXPECT_EQ(panel->GetScrollPos(true), 95);
    // Dragging the thumb to the bottom of the rail reaches the last page.
    panel->SetScrollPos(true, 0);
    // At position 0 the thumb starts right below the up arrow, so y = 12 takes hold of the thumb
    // and not the rail.
    SendMessageW(host->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(95, 12));
    // y = 300 is below both the panel and the host. The capture keeps the drag going, and the
    // position stops at 900.
    SendMessageW(host->GetHwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(95, 300));
    EXPECT_EQ(panel->GetScrollPos(true), 900);
    SendMessageW(host->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(95, 300));
    EXPECT_EQ(host->GetCapture(), nullptr);
    // Positions stay in range whatever code asks.
    EXPECT_FALSE(panel->SetScrollPos(true, 5000));
    EXPECT_EQ(panel->GetScrollPos(true), 900);
    panel->OnScroll(true, SB_TOP, 0);
    EXPECT_EQ(panel->GetScrollPos(true), 0);
    QImage img = host->RenderToImage();  // the bar is painted with the fallback look without a skin
    // Both pixels are on the same row, one inside the bar and one in the content, so a difference
    // means that the bar was painted.
    EXPECT_NE(img.pixel(95, 5), img.pixel(50, 5));
}
