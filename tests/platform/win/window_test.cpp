/*
 * Exercises the window layer on top of Qt: packing of message parameters, window lifetime, posted
 * and sent messages, timers, window state, input, painting and message loops. Most tests give a
 * window a procedure that records what it receives, act on the window, and then compare the
 * record. Sent messages and state changes are checked at once, while posted messages and timers
 * need PumpUntil, PumpFor or a MessageLoop to turn the queue first. Everything runs on one thread,
 * so the records need no locking.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <memory>
#include <vector>

#include "platform/qt/Pump.h"
#include "win/MessageLoop.h"
#include "win/Window.h"

using namespace win;

namespace {

// Records the messages a window receives.
struct Recorder {
    // In order of arrival. Pointer parameters are stored as bare numbers and may be stale by the
    // time a test looks, so only plain values should be read back.
    std::vector<MSG> seen;
    LRESULT createResult = 0;
    // The returned procedure holds a pointer to this Recorder, which must therefore stay in place
    // and outlive the window.
    WndProc Proc() {
        return [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            seen.push_back(MSG{h, m, w, l});
            // Lets a test refuse the creation by setting createResult to -1 before it makes the
            // window.
            if (m == WM_CREATE) return createResult;
            if (m == WM_PAINT) return DefWindowProcW(h, m, w, l);
            return 0;
        };
    }
    int Count(UINT m) const {
        int n = 0;
        for (auto& s : seen) n += s.message == m;
        return n;
    }
    // Searches from the newest message back, and answers null if there is none. The pointer leads
    // into seen, so it is good only until the next message is recorded, which may move the
    // vector's storage.
    const MSG* Last(UINT m) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->message == m) return &*it;
        return nullptr;
    }
};

// The rectangle is given as position and size: 10, 20, 200, 100 reads back as left 10, top 20,
// right 210, bottom 120.
HWND MakeWindow(Recorder& rec, HWND owner = nullptr, DWORD exStyle = 0) {
    return CreateWindowExW(exStyle, L"TestClass", L"test", WS_POPUP, 10, 20, 200, 100, owner, rec.Proc());
}

}  // namespace

TEST(WinPacking, WordsAndSignedCoordinates) {
    struct Case {
        int x, y;
    } cases[] = {{0, 0}, {5, 7}, {-1, -2}, {32767, -32768}, {1200, 700}};
    // Each coordinate travels in 16 bits and must come back with its sign: -1 is stored as 0xFFFF
    // and has to read as -1, not 65535. 32767 and -32768 are the ends of the range.
    for (auto c : cases) {
        LPARAM l = MAKELPARAM(c.x, c.y);
        EXPECT_EQ(GET_X_LPARAM(l), c.x);
        EXPECT_EQ(GET_Y_LPARAM(l), c.y);
    }
    // The wheel step sits in the high word and the keys in the low one; a negative step must not
    // spill into the key flags.
    WPARAM w = MAKEWPARAM(MK_SHIFT, -WHEEL_DELTA);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(w), -WHEEL_DELTA);
    EXPECT_EQ(GET_KEYSTATE_WPARAM(w), int(MK_SHIFT));
    EXPECT_EQ(HIWORD(0x12345678u), 0x1234);
    EXPECT_EQ(LOWORD(0x12345678u), 0x5678);
}

TEST(WinWindow, CreateAndDestroyOrderOwnedWindowsFirst) {
    std::vector<std::pair<HWND, UINT>> order;
    // Both windows share this procedure, so one list shows their messages relative to each other.
    auto proc = [&order](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_DESTROY || m == WM_NCDESTROY) order.emplace_back(h, m);
        return 0;
    };
    // Compared as a difference, so that windows alive before this test do not matter.
    int before = LiveWindowCount();
    HWND owner = CreateWindowExW(0, L"C", L"owner", WS_POPUP, 0, 0, 50, 50, nullptr, proc);
    HWND owned = CreateWindowExW(0, L"C", L"owned", WS_POPUP, 0, 0, 50, 50, owner, proc);
    ASSERT_TRUE(IsWindow(owner) && IsWindow(owned));
    EXPECT_EQ(GetOwnerWindow(owned), owner);
    EXPECT_TRUE(DestroyWindow(owner));
    EXPECT_FALSE(IsWindow(owner));
    EXPECT_FALSE(IsWindow(owned));
    // The handle is stale by now; a second destroy is refused and sends nothing, which the count
    // of four below confirms.
    EXPECT_FALSE(DestroyWindow(owner));
    ASSERT_EQ(order.size(), 4u);
    // The owned window goes through WM_DESTROY and WM_NCDESTROY before the owner gets its first
    // message, so the owner's pair is at 2 and 3.
    EXPECT_EQ(order[0], std::make_pair(owned, UINT(WM_DESTROY)));
    EXPECT_EQ(order[2], std::make_pair(owner, UINT(WM_DESTROY)));
    EXPECT_EQ(order[3], std::make_pair(owner, UINT(WM_NCDESTROY)));
    EXPECT_EQ(LiveWindowCount(), before);
}

TEST(WinWindow, CreateRefusedByWmCreate) {
    Recorder rec;
    rec.createResult = -1;
    EXPECT_EQ(MakeWindow(rec), nullptr);
    // A refused window still hears WM_DESTROY once, so a procedure can release there what it set
    // up in WM_CREATE.
    EXPECT_EQ(rec.Count(WM_DESTROY), 1);
}

// A message posted to a window before it went never arrives: a later one to another window arrives, the
// first does not (counted outside the window's object, which a late delivery would also touch freed).
TEST(WinWindow, PostedMessageToDestroyedWindowIsDropped) {
    auto late = std::make_shared<int>(0);
    auto rec = std::make_unique<Recorder>();
    HWND h = CreateWindowExW(0, L"TestClass", L"test", WS_POPUP, 10, 20, 200, 100, nullptr,
                             [late, proc = rec->Proc()](HWND w, UINT m, WPARAM wp, LPARAM lp) {
                                 if (m == WM_USER + 1) ++*late;
                                 return proc(w, m, wp, lp);
                             });
    Recorder other;
    HWND o = MakeWindow(other);
    ASSERT_TRUE(PostMessageW(h, WM_USER + 1, 1, 2));
    DestroyWindow(h);
    // Only after DestroyWindow, which still calls the procedure that points into this Recorder.
    rec.reset();
    EXPECT_FALSE(PostMessageW(h, WM_USER + 1, 1, 2));
    ASSERT_TRUE(PostMessageW(o, WM_USER + 2, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return other.Count(WM_USER + 2) == 1; }));
    EXPECT_EQ(*late, 0);
    DestroyWindow(o);
}

TEST(WinWindow, PostedMessagesArriveInOrderAndSendIsDirect) {
    Recorder rec;
    HWND h = MakeWindow(rec);
    for (int i = 0; i < 5; ++i) PostMessageW(h, WM_USER + 7, i, -i);
    // Posting only queues: without a pump nothing has reached the procedure yet.
    EXPECT_EQ(rec.Count(WM_USER + 7), 0);
    ASSERT_TRUE(PumpUntil([&] { return rec.Count(WM_USER + 7) == 5; }));
    int expect = 0;
    for (auto& m : rec.seen) {
        if (m.message != WM_USER + 7) continue;
        EXPECT_EQ(m.wParam, WPARAM(expect++));
    }
    // No pump between the send and the count: the procedure has run by the time SendMessageW
    // returns.
    EXPECT_EQ(SendMessageW(h, WM_USER + 8, 3, 4), 0);
    EXPECT_EQ(rec.Count(WM_USER + 8), 1);
    DestroyWindow(h);
}

// A test's step queued with QTimer::singleShot(0), as dialog tests run theirs, waits for a message posted
// before the step ran, as a worker's may be (a message-only window: no Qt window posts anything meanwhile).
TEST(WinWindow, AWaitInsideAQueuedStepSeesAMessagePostedBeforeTheStep) {
    Recorder rec;
    HWND h = CreateWindowExW(0, L"TestClass", L"", WS_POPUP, 0, 0, 10, 10, HWND_MESSAGE, rec.Proc());
    bool seen = false, ran = false;
    QTimer::singleShot(0, [&] {
        // This pump runs inside the outer one below. Its limit of 5 seconds is shorter than the
        // outer 20, so a message that never comes shows as seen being false and not as a step that
        // did not finish.
        seen = PumpUntil([&] { return rec.Count(WM_USER + 9) == 1; }, 5000);
        ran = true;
    });
    ASSERT_TRUE(PostMessageW(h, WM_USER + 9, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return ran; }, 20000));
    EXPECT_TRUE(seen);
    DestroyWindow(h);
}

TEST(WinWindow, TimersFireUntilKilledOrWindowDestroyed) {
    Recorder rec;
    HWND h = MakeWindow(rec);
    EXPECT_EQ(SetTimer(h, 42, 5), UINT_PTR(42));
    ASSERT_TRUE(PumpUntil([&] { return rec.Count(WM_TIMER) >= 3; }));
    EXPECT_EQ(rec.Last(WM_TIMER)->wParam, WPARAM(42));
    EXPECT_TRUE(KillTimer(h, 42));
    EXPECT_FALSE(KillTimer(h, 42));
    int n = rec.Count(WM_TIMER);
    // 40 ms is eight periods of the 5 ms timer, enough for a surviving one to show.
    PumpFor(40);
    EXPECT_EQ(rec.Count(WM_TIMER), n);

    SetTimer(h, 7, 5);
    // Timer 7 is deliberately not killed, so the destruction has to stop it. rec is still alive
    // and would count a late tick.
    DestroyWindow(h);
    n = rec.Count(WM_TIMER);
    PumpFor(40);
    EXPECT_EQ(rec.Count(WM_TIMER), n);
}

TEST(WinWindow, StateCalls) {
    Recorder rec, ownerRec;
    HWND owner = MakeWindow(ownerRec);
    HWND h = MakeWindow(rec);
    RECT r;
    ASSERT_TRUE(GetWindowRect(h, &r));
    EXPECT_EQ(r, (RECT{10, 20, 210, 120}));
    GetClientRect(h, &r);
    EXPECT_EQ(r, (RECT{0, 0, 200, 100}));

    EXPECT_FALSE(IsWindowVisible(h));
    // The result is the earlier visibility, not success: false because the window was hidden.
    EXPECT_FALSE(ShowWindow(h, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_EQ(rec.Last(WM_SHOWWINDOW)->wParam, WPARAM(TRUE));

    SetWindowPos(h, HWND_TOPMOST, 30, 40, 300, 150, SWP_NOACTIVATE);
    GetWindowRect(h, &r);
    // The call takes a size and the rectangle gives edges: 30 + 300 = 330 and 40 + 150 = 190.
    EXPECT_EQ(r, (RECT{30, 40, 330, 190}));
    EXPECT_EQ(rec.Last(WM_SIZE)->lParam, MAKELPARAM(300, 150));
    EXPECT_EQ(rec.Last(WM_MOVE)->lParam, MAKELPARAM(30, 40));
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // The zeros are ignored because of the two flags; only the topmost state changes.
    SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_FALSE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);

    POINT p{5, 6};
    ClientToScreen(h, &p);
    // The client area starts at the window's corner, now 30, 40, so 5, 6 becomes 35, 46.
    EXPECT_EQ(p, (POINT{35, 46}));
    ScreenToClient(h, &p);
    EXPECT_EQ(p, (POINT{5, 6}));

    ShowWindow(h, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(h));
    EXPECT_EQ(rec.Last(WM_SIZE)->wParam, WPARAM(SIZE_MINIMIZED));
    ShowWindow(h, SW_RESTORE);
    EXPECT_FALSE(IsIconic(h));
    ShowWindow(h, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(IsZoomed(h));

    // Answers whether the window was disabled before the call, hence false here and true when it
    // is enabled again below.
    EXPECT_FALSE(EnableWindow(h, FALSE));
    EXPECT_FALSE(IsWindowEnabled(h));
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_DISABLED);
    EXPECT_TRUE(EnableWindow(h, TRUE));

    // On these top-level windows this index sets the owner. Qt's transient parent must follow, as
    // the check after the next shows.
    SetWindowLongPtrW(h, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
    EXPECT_EQ(GetOwnerWindow(h), owner);
    EXPECT_EQ(QtWindowOf(h)->transientParent(), QtWindowOf(owner));
    SetWindowLongPtrW(h, GWLP_USERDATA, 1234);
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 1234);

    SetWindowTextW(h, L"Delvora 标题");
    EXPECT_EQ(GetWindowTextW(h), L"Delvora 标题");
    EXPECT_EQ(FindWindowW(L"TestClass", L"Delvora 标题"), h);
    EXPECT_EQ(FindWindowW(L"Other", L""), nullptr);
    EXPECT_EQ(HwndOfQtWindow(QtWindowOf(h)), h);

    ShowWindow(h, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(h));
    DestroyWindow(h);
    DestroyWindow(owner);
}

// Whoever follows a window (a window hook) learns of its moves, resizes and z-order changes from
// WM_WINDOWPOSCHANGED; a call that changes nothing sends none.
TEST(WinWindow, PositionChangesAreReported) {
    std::vector<WINDOWPOS> seen;
    HWND h = CreateWindowExW(0, L"TestClass", L"", WS_POPUP, 10, 20, 200, 100, nullptr,
                             [&seen](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                 // Copied at once, since the structure behind lParam need not
                                 // outlive the call.
                                 if (m == WM_WINDOWPOSCHANGED)
                                     seen.push_back(*reinterpret_cast<WINDOWPOS*>(l));
                                 return DefWindowProcW(hw, m, w, l);
                             });
    SetWindowPos(h, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    MoveWindow(h, 30, 40, 300, 150, FALSE);
    SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Taken before the two calls that repeat the current rectangle, so that any report from those
    // shows as a difference. The three calls above make one report each: a move, a resize and a
    // z-order change.
    const size_t changes = seen.size();
    SetWindowPos(h, nullptr, 30, 40, 300, 150, SWP_NOZORDER);  // nothing changes
    MoveWindow(h, 30, 40, 300, 150, TRUE);
    ASSERT_EQ(changes, 3u);
    EXPECT_EQ(seen.size(), changes);
    for (const WINDOWPOS& p : seen) EXPECT_EQ(p.hwnd, h);
    // The move passed 0, 0 as its size with SWP_NOSIZE, yet the report carries the window's real
    // size of 200 x 100.
    EXPECT_EQ((std::vector<int>{seen[0].x, seen[0].y, seen[0].cx, seen[0].cy}),
              (std::vector<int>{30, 40, 200, 100}));
    EXPECT_EQ((std::vector<int>{seen[1].x, seen[1].y, seen[1].cx, seen[1].cy}),
              (std::vector<int>{30, 40, 300, 150}));
    // A change of z-order alone keeps these flags, so a follower can tell that the rectangle is
    // the same.
    EXPECT_TRUE(seen[2].flags & SWP_NOMOVE);
    EXPECT_TRUE(seen[2].flags & SWP_NOSIZE);
    DestroyWindow(h);
}

TEST(WinWindow, QtInputBecomesMessagesAndDisabledWindowsGetNone) {
    Recorder rec;
    HWND h = MakeWindow(rec);
    ShowWindow(h, SW_SHOW);
    QWindow* q = QtWindowOf(h);
    ASSERT_NE(q, nullptr);
    // The first point is relative to the window, the second to the screen: 10 + 12 = 22 and 20 +
    // 34 = 54. The message must carry the first.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(12, 34), QPointF(22, 54), Qt::LeftButton,
                      Qt::LeftButton, Qt::ShiftModifier);
    QGuiApplication::sendEvent(q, &press);
    const MSG* m = rec.Last(WM_LBUTTONDOWN);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->lParam, MAKELPARAM(12, 34));
    EXPECT_EQ(m->wParam, WPARAM(MK_LBUTTON | MK_SHIFT));

    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QGuiApplication::sendEvent(q, &key);
    ASSERT_NE(rec.Last(WM_KEYDOWN), nullptr);
    EXPECT_EQ(rec.Last(WM_KEYDOWN)->wParam, WPARAM(VK_ESCAPE));

    EnableWindow(h, FALSE);
    // The same press is sent again, so an unchanged count can only come from the window being
    // disabled.
    int downs = rec.Count(WM_LBUTTONDOWN);
    QGuiApplication::sendEvent(q, &press);
    EXPECT_EQ(rec.Count(WM_LBUTTONDOWN), downs);
    DestroyWindow(h);
}

TEST(WinWindow, PaintGivesAPainterOverTheBackBuffer) {
    bool painted = false;
    HWND h = CreateWindowExW(0, L"C", L"", WS_POPUP, 0, 0, 40, 30, nullptr,
                             [&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                 if (m != WM_PAINT) return DefWindowProcW(hw, m, w, l);
                                 PAINTSTRUCT ps;
                                 QPainter* p = BeginPaint(hw, &ps);
                                 painted = p != nullptr && ps.rcPaint == RECT{0, 0, 40, 30};
                                 EXPECT_EQ(BeginPaint(hw, nullptr), nullptr);  // no nested paint
                                 EndPaint(hw, &ps);
                                 return 0;
                             });
    ShowWindow(h, SW_SHOW);
    // Paints before it returns, so painted can be checked without a pump.
    UpdateWindow(h);
    EXPECT_TRUE(painted);
    EXPECT_EQ(BeginPaint(h, nullptr) != nullptr, true);  // outside WM_PAINT a paint may begin
    EndPaint(h, nullptr);
    DestroyWindow(h);
}

TEST(WinWindow, MessageFiltersSeePostedMessagesFirst) {
    struct Eat : IMessageFilter {
        UINT eat;
        explicit Eat(UINT m) : eat(m) {}
        // True means the message is eaten and does not reach its window.
        BOOL PreTranslateMessage(MSG* msg) override { return msg->message == eat; }
    } eat(WM_USER + 3);
    Recorder rec;
    HWND h = MakeWindow(rec);
    MessageLoop loop;
    loop.AddMessageFilter(&eat);
    PostMessageW(h, WM_USER + 3, 0, 0);
    PostMessageW(h, WM_USER + 4, 0, 0);
    PostMessageW(h, WM_USER + 5, 0, 0);
    // Drops what creation recorded. The three posted messages are still queued, as nothing has
    // pumped since.
    rec.seen.clear();
    // End the loop once the last posted message has gone by.
    HWND closer = CreateWindowExW(0, L"C", L"", WS_POPUP, 0, 0, 1, 1, HWND_MESSAGE,
                                  [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
                                      if (m == WM_USER) loop.Quit(9);
                                      return 0;
                                  });
    // Posted last and to another window: the queue keeps its order across windows, so the three
    // messages for h have been dealt with when this one ends the loop.
    PostMessageW(closer, WM_USER, 0, 0);
    EXPECT_EQ(loop.Run(), 9);
    EXPECT_EQ(rec.Count(WM_USER + 3), 0);
    EXPECT_EQ(rec.Count(WM_USER + 4), 1);
    EXPECT_EQ(rec.Count(WM_USER + 5), 1);
    DestroyWindow(closer);
    DestroyWindow(h);
}

TEST(WinWindow, QuitEndsTheRunningLoopWithItsCode) {
    MessageLoop loop;
    // Posted before the loop starts; the quit has to wait in the queue until Run picks it up.
    PostQuitMessage(5);
    EXPECT_EQ(loop.Run(), 5);
    PostQuitMessage(6);  // no loop runs when it arrives: the next loop takes it
    // The quit arrives during this pump and must be kept, not lost, for the Run that follows.
    PumpFor(20);
    EXPECT_EQ(loop.Run(), 6);
}
