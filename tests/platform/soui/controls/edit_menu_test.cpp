// Edits (typing, caret and selection keys, undo, clipboard, input methods, limits, notifications, cue
// text) and pop-up menus (keyboard, hover timer, outside clicks, focus loss, commands to the owner),
// driven by Qt events through real host windows.
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QScreen>
#include <QTimer>

#include "InputFixture.h"
#include "soui/controls/SMenuEx.h"
#include "soui/controls/SRichEdit.h"

using namespace SOUI;
using namespace win;

namespace {

// Drives edits and pop-up menus through real host windows, then checks text, selection, events and
// command ids. Edit tests build a host, focus the edit and send keys to the host's window, which
// hands them to the focused control. Opening a menu blocks until it closes, so its input has to
// come from a timer queued beforehand; Track does this for most menu tests and returns the result
// of TrackPopupMenu. Keys go to the owner's window and mouse events to the menu's own window.
class EditTest : public InputControlsTest {
protected:
    // The extra attributes are pasted into the tag, so they must be well-formed XML. The click at
    // (20, 25) lies inside the edit and gives it the focus, without which typed keys would not
    // reach it. It also sets host_, which Ctrl needs.
    SEdit* MakeEdit(const std::string& attrs = "") {
        host_ = Host(R"(<edit name="e" pos="10,10,210,40" )" + attrs +
                     R"(/><button name="b" pos="10,100,90,130">B</button>)");
        auto* e = static_cast<SEdit*>(host_->FindChildByName(L"e"));
        QtClick(host_->GetHwnd(), 20, 25);
        EXPECT_TRUE(e->IsFocused());
        return e;
    }
    // Presses and releases Ctrl as a key of its own around the letter, so code that tracks key
    // state sees it held as well as code that reads the event's modifiers. The release carries no
    // modifier, because Ctrl is already up by then.
    void Ctrl(int key) {
        HWND h = host_->GetHwnd();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        QCoreApplication::sendEvent(Q(h), &down);
        QtKey(h, key, Qt::ControlModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        QCoreApplication::sendEvent(Q(h), &up);
    }
    SHostWnd* host_ = nullptr;
};

TEST_F(EditTest, TypingCaretKeysSelectionAndUndo) {
    SEdit* e = MakeEdit();
    HWND h = host_->GetHwnd();
    QtType(h, "hello world");
    EXPECT_EQ(e->GetWindowText(), L"hello world");
    // Shift+Home selects back to the start; typing replaces the selection.
    QtKey(h, Qt::Key_Left);
    int s = -1, t = -1;
    {
        // Shift is held as a real key around Home, in the same way as Ctrl does it.
        QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        QCoreApplication::sendEvent(Q(h), &shift);
        QtKey(h, Qt::Key_Home, Qt::ShiftModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        QCoreApplication::sendEvent(Q(h), &up);
    }
    e->GetSel(&s, &t);
    // Left moved the caret from 11 to 10, so the selection runs from 0 to 10 and leaves out the
    // final "d", which then survives the typed "J".
    EXPECT_EQ(s, 0);
    EXPECT_EQ(t, 10);
    EXPECT_EQ(e->GetSelText(), L"hello worl");
    QtType(h, "J");
    EXPECT_EQ(e->GetWindowText(), L"Jd");
    QtKey(h, Qt::Key_End);
    // Two separate changes: Backspace at the end removes the "d", then Delete at the start removes
    // the "J". Undo takes them back newest first, so the "J" returns before the "d".
    QtKey(h, Qt::Key_Backspace);
    QtKey(h, Qt::Key_Home);
    QtKey(h, Qt::Key_Delete);
    EXPECT_EQ(e->GetWindowText(), L"");
    Ctrl(Qt::Key_Z);
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(e->GetWindowText(), L"Jd");
    Ctrl(Qt::Key_Y);  // redoes the first undone change: the "d" goes again
    EXPECT_EQ(e->GetWindowText(), L"J");
    // Ctrl+A selects everything and typed control letters never become text.
    Ctrl(Qt::Key_A);
    e->GetSel(&s, &t);
    EXPECT_EQ(t - s, 1);
    EXPECT_EQ(e->GetWindowText(), L"J");
}

TEST_F(EditTest, ClipboardLimitsAndOneLine) {
    QClipboard* cb = QGuiApplication::clipboard();
    ASSERT_NE(cb, nullptr);
    SEdit* e = MakeEdit(R"(maxBuf="6")");
    HWND h = host_->GetHwnd();
    cb->setText("abc\ndef");
    Ctrl(Qt::Key_V);
    EXPECT_EQ(e->GetWindowText(), L"abc");  // one line: the first line only
    // Three of the six characters are in use, so 1, 2 and 3 still fit while 4 and 5 are dropped.
    QtType(h, "12345");
    EXPECT_EQ(e->GetWindowText(), L"abc123");  // at most maxBuf characters
    Ctrl(Qt::Key_A);
    Ctrl(Qt::Key_X);
    EXPECT_EQ(e->GetWindowText(), L"");
    EXPECT_EQ(cb->text(), "abc123");

    // Read-only: selection and copying work, changes do not.
    e->SetWindowText(L"fixed");
    e->SetReadOnly(true);
    QtType(h, "x");
    QtKey(h, Qt::Key_Backspace);
    Ctrl(Qt::Key_A);
    Ctrl(Qt::Key_C);
    Ctrl(Qt::Key_V);
    EXPECT_EQ(e->GetWindowText(), L"fixed");
    EXPECT_EQ(cb->text(), "fixed");
}

TEST_F(EditTest, PasswordNeverReachesTheClipboard) {
    QClipboard* cb = QGuiApplication::clipboard();
    SEdit* e = MakeEdit(R"(password="1")");
    QtType(host_->GetHwnd(), "secret");
    // The marker is set after typing, so a copy or a cut that wrote to the clipboard would replace
    // it. The cut must not remove the text either, which the last check covers.
    cb->setText("before");
    Ctrl(Qt::Key_A);
    Ctrl(Qt::Key_C);
    Ctrl(Qt::Key_X);
    EXPECT_EQ(cb->text(), "before");
    EXPECT_EQ(e->GetWindowText(), L"secret");
}

TEST_F(EditTest, InputMethodCompositionCommitsToTheFocusedEdit) {
    SEdit* e = MakeEdit();
    HWND h = host_->GetHwnd();
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle);
    QCoreApplication::sendEvent(Q(h), &query);
    EXPECT_TRUE(query.value(Qt::ImEnabled).toBool());
    // Only the left edge of the cursor rectangle is tested; 25 is the middle of the edit's height,
    // from 10 to 40.
    EXPECT_TRUE(e->GetWindowRect().PtInRect(CPoint(query.value(Qt::ImCursorRectangle).toRect().left(), 25)));

    QInputMethodEvent preedit(QStringLiteral("zhong"), {});
    QCoreApplication::sendEvent(Q(h), &preedit);
    EXPECT_EQ(e->GetWindowText(), L"");  // composing text is not text yet
    // This event has no preedit text, so it ends the composition at the same time as it commits
    // the string.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("中文"));
    QCoreApplication::sendEvent(Q(h), &commit);
    EXPECT_EQ(e->GetWindowText(), L"中文");

    // Without a focused edit input methods are off.
    QtClick(h, 20, 110);
    EXPECT_FALSE(e->IsFocused());
    QInputMethodQueryEvent off(Qt::ImEnabled);
    QCoreApplication::sendEvent(Q(h), &off);
    EXPECT_FALSE(off.value(Qt::ImEnabled).toBool());
}

TEST_F(EditTest, EventsKeyDownFocusAndNotifications) {
    host_ = Host(
        R"(<edit name="e" pos="10,10,210,40" notifyChange="1"/><edit name="quiet" pos="10,50,210,80"/>)");
    SWindow* e = host_->FindChildByName(L"e");
    SWindow* quiet = host_->FindChildByName(L"quiet");
    std::vector<int> codes;
    e->SubscribeEvent(EVT_RE_NOTIFY, Subscriber([&](EventArgs* a) {
                          codes.push_back(static_cast<EventRENotify*>(a)->iNotify);
                          return false;
                      }));
    auto quietNotes = Count(quiet, EVT_RE_NOTIFY);
    // The counters are attached before the first click, so the focus change and the press it
    // causes are both included.
    auto focus = Count(e, EVT_SETFOCUS);
    auto presses = Count(e, EVT_LBUTTONDOWN);
    auto blur = Count(e, EVT_KILLFOCUS);
    // A key-down handler sees the key first and may keep it from the edit.
    e->SubscribeEvent(EVT_KEYDOWN, Subscriber([](EventArgs* a) {
                          auto* k = static_cast<EventKeyDown*>(a);
                          // Setting bCancel is what holds the key back, as the handler returns
                          // false either way. With the caret at the start, Delete would otherwise
                          // remove the "a".
                          if (k->nChar == VK_DELETE) k->bCancel = true;
                          return false;
                      }));
    HWND h = host_->GetHwnd();
    QtClick(h, 20, 25);
    QtType(h, "ab");
    QtKey(h, Qt::Key_Home);
    QtKey(h, Qt::Key_Delete);
    EXPECT_EQ(e->GetWindowText(), L"ab");
    // This point lies in the second edit, so the focus leaves the first, whose press count stays
    // at 1.
    QtClick(h, 20, 65);
    EXPECT_EQ(*focus, 1);
    EXPECT_EQ(*blur, 1);
    EXPECT_EQ(*presses, 1);
    // One change for "a" and one for "b"; the cancelled Delete adds none, and losing the focus
    // comes last.
    EXPECT_EQ(codes, (std::vector<int>{EN_CHANGE, EN_CHANGE, EN_KILLFOCUS}));
    QtType(h, "x");
    EXPECT_EQ(*quietNotes, 0);  // no change notifications without notifyChange
}

TEST_F(EditTest, MouseClickPlacesCaretAndDragSelects) {
    SEdit* e = MakeEdit();
    e->SetWindowText(L"abcdefghij");
    HWND h = host_->GetHwnd();
    // Two pixels inside the left edge, which puts the caret before the first letter.
    QtClick(h, 12, 25);
    int s, t;
    e->GetSel(&s, &t);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(t, 0);
    QtMouse(h, QEvent::MouseButtonPress, 12, 25);
    // QtMouse sends moves without any button, so it is the press before this that makes it a drag.
    // The point is past the end of the text but inside the edit, and the selection stops at 10.
    QtMouse(h, QEvent::MouseMove, 205, 25);
    QtMouse(h, QEvent::MouseButtonRelease, 205, 25);
    e->GetSel(&s, &t);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(t, 10);
}

TEST_F(EditTest, MultiLineReturnAndVerticalKeys) {
    host_ = Host(R"(<richedit name="e" pos="10,10,210,150" multiLines="1" wordWrap="1"/>)");
    auto* e = static_cast<SRichEdit*>(host_->FindChildByName(L"e"));
    HWND h = host_->GetHwnd();
    QtClick(h, 20, 20);
    QtType(h, "one");
    // Return goes in as a real key with "\r" as its text, unlike QtType, which sends key 0. The
    // edit stores the break as "\n".
    QtKey(h, Qt::Key_Return, Qt::NoModifier, "\r");
    QtType(h, "two");
    EXPECT_EQ(e->GetWindowText(), L"one\ntwo");
    // The caret stands after "two", so Up lands at the end of "one" and the "!" is added there.
    QtKey(h, Qt::Key_Up);
    QtType(h, "!");
    EXPECT_EQ(e->GetWindowText(), L"one!\ntwo");
}

TEST_F(EditTest, CueTextShowsOnlyWhenEmptyAndUnfocused) {
    host_ = Host(R"(<edit name="e" pos="10,10,210,40" cueText="Search" cueColor="#FF0000" font="size:16"/>
                    <button name="b" pos="10,100,90,130">B</button>)");
    // MakeEdit is not used here because its click would focus the edit and hide the cue text at
    // once.
    auto* e = static_cast<SEdit*>(host_->FindChildByName(L"e"));
    // Counts clearly red pixels within the edit's rectangle only. The limits leave room for the
    // blended edges of smoothed glyphs, so the visible case asks for more than 10 and not for an
    // exact number.
    auto redPixels = [&] {
        QImage img = host_->RenderToImage();
        int n = 0;
        for (int y = 10; y < 40; ++y)
            for (int x = 10; x < 210; ++x) {
                QColor c = img.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++n;
            }
        return n;
    };
    EXPECT_GT(redPixels(), 10);
    e->SetFocus();
    EXPECT_EQ(redPixels(), 0);
    // The focus goes first, so that the text alone is what hides the cue in the last check.
    e->KillFocus();
    e->SetWindowText(L"x");
    EXPECT_EQ(redPixels(), 0);
}

TEST_F(EditTest, ContextMenuRunsEditCommands) {
    SEdit* e = MakeEdit();
    e->SetWindowText(L"text");
    // Starts from an empty selection, so the range 0 to 4 at the end can only come from the menu
    // command.
    e->SetSel(0, 0);
    HWND h = host_->GetHwnd();
    // Up from no item wraps to the last enabled one: "select all".
    QTimer::singleShot(50, [h] {
        QtKey(h, Qt::Key_Up);
        QtKey(h, Qt::Key_Return);
    });
    // The right click runs the menu and returns only once it has closed, so the timer has to be
    // queued before it.
    QtClick(h, 30, 25, Qt::RightButton);
    int s, t;
    e->GetSel(&s, &t);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(t, 4);
    EXPECT_TRUE(e->IsFocused());
}

// ---- menus ----

const char* kMenuXml = R"(<menuRoot itemHeight="24" minWidth="100">
  <menuItem id="10">Open</menuItem>
  <menuItem id="11" enable="0">Disabled</menuItem>
  <sep/>
  <menuItem text="More">
    <menuItem id="20">Inner one</menuItem>
    <menuItem id="21" check="1">Inner two</menuItem>
  </menuItem>
  <menuItem id="12" accel="ctrl+q">Quit</menuItem>
</menuRoot>)";

// Loads one menu from the in-memory resources and gives it an owner host. The tests rely on the
// item order in kMenuXml, where the separator counts as index 2.
class MenuTest : public InputControlsTest {
protected:
    void SetUp() override {
        // The base creates the application and the resource provider used below, so it has to run
        // first.
        InputControlsTest::SetUp();
        // The type and name given here are the two halves of "SMENUEX:menu", and the entry must
        // exist before LoadMenu asks for it.
        res_->Add(L"SMENUEX", L"menu", kMenuXml);
        owner_ = Host("<text pos=\"0,0,100,20\">owner</text>");
        // A fatal failure in SetUp keeps the test body from running with an empty menu.
        ASSERT_TRUE(menu_.LoadMenu(L"SMENUEX:menu"));
    }
    // Tracks the menu at (100, 100) of the screen while `script` runs from the event loop.
    int Track(std::function<void()> script, UINT flags = TPM_RETURNCMD) {
        // Both timers are locals that live while TrackPopupMenu blocks. They end with this call,
        // so a guard that has not fired cannot close a menu tracked later.
        QTimer run, guard;
        run.setSingleShot(true);
        QObject::connect(&run, &QTimer::timeout, [this, script] {
            EXPECT_NE(menu_.GetMenuHwnd(), nullptr);
            script();
        });
        // Whatever the script leaves open is dismissed, so a failing test cannot hang.
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [this] { menu_.EndMenu(-1); });
        run.start(30);
        // Long enough for the slowest script, the hover test, which waits up to 250 + 1000 ms.
        guard.start(4000);
        return menu_.TrackPopupMenu(flags, 100, 100, owner_->GetHwnd());
    }
    void Key(int key) { QtKey(owner_->GetHwnd(), key); }
    // The centre of an item of the top level, in that window's client coordinates.
    static CPoint ItemCentre(int index) {
        // These sizes hold at 100 % and must follow kMenuXml, where item 2 is the separator. For
        // index 3, y is 3 + 24 + 24 + 9 = 60, and half an item more gives 72.
        const int border = 1, top = border + 2, h = 24, sep = 9;
        int y = top;
        for (int i = 0; i < index; ++i) y += i == 2 ? sep : h;
        return CPoint(50, y + h / 2);
    }
    SHostWnd* owner_ = nullptr;
    SMenuEx menu_;
};

TEST_F(MenuTest, ModelFromXmlAndEditing) {
    EXPECT_EQ(menu_.GetMenuItemCount(), 5);
    EXPECT_EQ(menu_.GetMenuItemID(0), 10);
    EXPECT_EQ(menu_.GetMenuItemID(3), -1);  // a sub-menu
    ASSERT_NE(menu_.GetSubMenu(3), nullptr);
    EXPECT_EQ(menu_.GetSubMenu(3)->GetMenuItemCount(), 2);
    EXPECT_TRUE(menu_.GetSubMenu(3)->Items()[1].checked);
    EXPECT_TRUE(menu_.Items()[1].disabled);
    EXPECT_TRUE(menu_.InsertMenu(0, MF_BYPOSITION, 30, L"First"));
    // By command, the new item goes before the one with id 12. After "First" the Quit item is at
    // index 5, so this one takes index 5 and "More" stays at 4.
    EXPECT_TRUE(menu_.InsertMenu(12, MF_BYCOMMAND | MF_CHECKED, 31, L"Before quit"));
    EXPECT_EQ(menu_.GetMenuItemID(0), 30);
    EXPECT_EQ(menu_.GetMenuItemID(5), 31);
    EXPECT_TRUE(menu_.Items()[5].checked);
    EXPECT_TRUE(menu_.CheckMenuItem(20, MF_CHECKED));  // by command reaches sub-menus
    EXPECT_TRUE(menu_.GetSubMenu(4)->Items()[0].checked);
    EXPECT_TRUE(menu_.DeleteMenu(30, MF_BYCOMMAND));
    EXPECT_FALSE(menu_.DeleteMenu(99, MF_BYPOSITION));
    // Five items, plus two inserted, minus one deleted; the position out of range changed nothing.
    EXPECT_EQ(menu_.GetMenuItemCount(), 6);
}

TEST_F(MenuTest, KeyboardWalksSkipsDisabledAndOpensSubMenus) {
    int id = Track([this] {
        Key(Qt::Key_Down);  // Open
        Key(Qt::Key_Down);  // skips "Disabled" and the separator: More
        EXPECT_EQ(menu_.GetHotItem(0), 3);
        Key(Qt::Key_Right);
        EXPECT_EQ(menu_.GetOpenLevels(), 2);
        // A sub-menu opened by key starts with its first item hot, so the single Down further on
        // reaches id 21.
        EXPECT_EQ(menu_.GetHotItem(1), 0);
        Key(Qt::Key_Escape);  // closes the sub-menu only
        EXPECT_EQ(menu_.GetOpenLevels(), 1);
        Key(Qt::Key_Return);  // Enter on a sub-menu item opens it
        Key(Qt::Key_Down);
        Key(Qt::Key_Return);
    });
    EXPECT_EQ(id, 21);
    EXPECT_EQ(menu_.GetMenuHwnd(), nullptr);
    // The same menu can be tracked again after a choice, and Esc at the top level returns 0.
    EXPECT_EQ(Track([this] { Key(Qt::Key_Escape); }), 0);
}

TEST_F(MenuTest, HoverOpensSubMenuAfterDelayAndClickChooses) {
    int id = Track([this] {
        HWND m = menu_.GetMenuHwnd();
        CPoint more = ItemCentre(3);
        QtMouse(m, QEvent::MouseMove, more.x, more.y);
        EXPECT_EQ(menu_.GetOpenLevels(), 1);  // not at once
        // Bounds the delay from both sides: still closed after 250 ms, open within another 1000
        // ms.
        PumpFor(250);
        EXPECT_EQ(menu_.GetOpenLevels(), 1);
        EXPECT_TRUE(PumpUntil([this] { return menu_.GetOpenLevels() == 2; }, 1000));
        // Clicking the disabled item does nothing; the first item of the sub-menu is chosen.
        CPoint off = ItemCentre(1);
        QtClick(m, off.x, off.y);
        EXPECT_EQ(menu_.GetMenuHwnd(), m);
        RECT top, sub;
        GetWindowRect(m, &top);
        // The sub-menu opens to the right of its parent, so a point 20 pixels past the right edge
        // at the height of "More" falls on it.
        QWindow* subWin = QGuiApplication::topLevelAt(QPoint(top.right + 20, top.top + ItemCentre(3).y));
        // A failure here leaves only this lambda; the guard timer in Track then closes the menu.
        ASSERT_NE(subWin, nullptr);
        // Both rectangles are in screen coordinates, so their difference moves a point of the
        // sub-menu into the top level's coordinates. The added 3 + 12 is the centre of the first
        // item.
        GetWindowRect(HwndOfQtWindow(subWin), &sub);
        // Clicks arrive at the top level (it holds the capture) in its client coordinates.
        QtClick(m, sub.left - top.left + 30, sub.top - top.top + 3 + 12);
    });
    EXPECT_EQ(id, 20);
}

TEST_F(MenuTest, OutsideClickAndFocusLossDismiss) {
    EXPECT_EQ(Track([this] {
                  // A press outside every level (the menu's capture sees it in its own coordinates).
                  QtMouse(menu_.GetMenuHwnd(), QEvent::MouseButtonPress, -50, -50);
              }),
              0);
    SHostWnd* other = Host("<text pos=\"0,0,50,20\">other</text>");
    ShowWindow(other->GetHwnd(), SW_SHOW);
    EXPECT_EQ(Track([other] {
                  QtWindowOf(other->GetHwnd())->requestActivate();
                  // Activation arrives as a later event, so the loop has to run here for the menu
                  // to see the focus go.
                  PumpFor(300);
              }),
              0);
}

TEST_F(MenuTest, WithoutReturnCmdTheOwnerGetsWmCommand) {
    std::vector<WPARAM> commands;
    // The old procedure is captured before the new one is installed, and every message still goes
    // on to it.
    SetWindowProc(owner_->GetHwnd(),
                  [&, old = GetWindowProc(owner_->GetHwnd())](HWND h, UINT m, WPARAM w, LPARAM l) {
                      if (m == WM_COMMAND) commands.push_back(w);
                      return CallWindowProcW(old, h, m, w, l);
                  });
    int r = Track(
        [this] {
            Key(Qt::Key_Down);
            Key(Qt::Key_Return);
        },
        0);
    // Without TPM_RETURNCMD the result reports only success, and the id travels in WM_COMMAND.
    // That message must have arrived by the time the call returns, as nothing is pumped before the
    // check.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(commands, (std::vector<WPARAM>{10}));
}

}  // namespace

TEST_F(MenuTest, LevelsStayOnTheScreenAndSubMenusOpenBesideTheirParentAtEveryScale) {
    const QRect g = QGuiApplication::primaryScreen()->availableGeometry();
    struct {
        const char* what;
        int x, y;
    } places[] = {
        {"middle", g.left() + 100, g.top() + 100},
        {"right edge", g.right() - 10, g.top() + 100},
        {"past the right edge", g.right() + 400,
         g.top() + 100},  // a button of a window wider than the screen
        {"bottom edge", g.left() + 100, g.bottom() - 10},
        {"past the bottom edge", g.left() + 100, g.bottom() + 300},
    };
    for (int scale : {100, 125, 150, 200}) {
        for (const auto& w : places) {
            CRect top, sub;
            // Capturing by reference holds because TrackPopupMenu blocks until the script has run,
            // within the same pass of the loop.
            QTimer::singleShot(30, [&] {
                Key(Qt::Key_Down);
                Key(Qt::Key_Down);  // "More"
                Key(Qt::Key_Right);
                // The rectangles have to be read while the levels are open, so this comes before
                // EndMenu.
                menu_.RenderLevel(0, &top);
                menu_.RenderLevel(1, &sub);
                menu_.EndMenu(0);
            });
            menu_.TrackPopupMenu(TPM_RETURNCMD, w.x, w.y, owner_->GetHwnd(), scale);
            const std::string at = std::string(w.what) + " at " + std::to_string(scale);
            // Still empty if the sub-menu did not open, in which case the comparisons below would
            // mean nothing.
            ASSERT_FALSE(sub.IsEmpty()) << at;
            for (const CRect& r : {top, sub}) {
                EXPECT_GE(r.left, g.left()) << at;
                // QRect::right() is the last pixel inside, while the right edge of a CRect is one
                // past it, hence the added 1.
                EXPECT_LE(r.right, g.right() + 1) << at;
                EXPECT_GE(r.top, g.top()) << at;
                EXPECT_LE(r.bottom, g.bottom() + 1) << at;
            }
            // Beside the parent level, overlapping it by the menu's offset (2 at 100 %), and level with it.
            const int off = 2 * scale / 100;
            // The sub-menu sits to the right, or to the left where the right has no room. At 150
            // the overlap is 3; at 125 integer division gives 2.
            EXPECT_TRUE(sub.left == top.right - off || sub.right == top.left + off)
                << at << ": parent " << top.left << ".." << top.right << ", sub " << sub.left << ".."
                << sub.right;
            // Only a vertical overlap is required, because near the bottom edge a level may have
            // to move up to stay on the screen.
            EXPECT_LT(sub.top, top.bottom) << at;
            EXPECT_GT(sub.bottom, top.top) << at;
        }
    }
}
