/*
 * Checks what RunModalLoop returns and whether the owner is enabled afterwards when the dialog is
 * ended, is destroyed, outlives its owner, or a quit arrives. RunModalLoop blocks, so each test
 * queues its timer first and the callback runs inside the loop, on the same thread. The plain
 * locals the callbacks capture therefore need no lock.
 */
#include <gtest/gtest.h>

#include <QTimer>

#include "platform/qt/Pump.h"
#include "win/MessageLoop.h"
#include "win/Window.h"

using namespace win;

namespace {

HWND Plain(const wchar_t* title, HWND owner = nullptr) {
    return CreateWindowExW(0, L"C", title, WS_POPUP, 0, 0, 100, 100, owner,
                           [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); });
}

}  // namespace

TEST(WinModalLoop, EndedFromATimerReturnsItsCodeAndReenablesTheOwner) {
    HWND owner = Plain(L"owner");
    HWND dlg = Plain(L"dialog", owner);
    bool ownerDisabledDuring = false;
    QTimer::singleShot(10, [&] {
        ownerDisabledDuring = !IsWindowEnabled(owner);
        EXPECT_EQ(ModalLoopOf(dlg) != nullptr, true);
        EXPECT_TRUE(EndModalLoop(dlg, 7));
        EXPECT_FALSE(EndModalLoop(dlg, 8));  // only the first code counts
    });
    MessageLoop loop;
    EXPECT_EQ(RunModalLoop(dlg, owner, loop), 7);
    EXPECT_TRUE(ownerDisabledDuring);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(ModalLoopOf(dlg), nullptr);
    DestroyWindow(dlg);
    DestroyWindow(owner);
}

TEST(WinModalLoop, DestroyedDialogEndsTheLoop) {
    HWND owner = Plain(L"owner");
    HWND dlg = Plain(L"dialog", owner);
    QTimer::singleShot(10, [&] { DestroyWindow(dlg); });
    MessageLoop loop;
    // EndModalLoop was not called here, so there is no code to hand back and -1 stands for a
    // dialog that went away.
    EXPECT_EQ(RunModalLoop(dlg, owner, loop), -1);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(dlg));
    DestroyWindow(owner);
}

TEST(WinModalLoop, DestroyedOwnerThenEndedDialog) {
    HWND owner = Plain(L"owner");
    HWND dlg = Plain(L"dialog");  // not owned, so the owner's destruction leaves it alive
    // The owner goes at 10 ms and the dialog is ended at 20 ms, so a result of 2 shows that losing
    // the owner alone does not end the loop.
    QTimer::singleShot(10, [&] { DestroyWindow(owner); });
    QTimer::singleShot(20, [&] { EndModalLoop(dlg, 2); });
    MessageLoop loop;
    EXPECT_EQ(RunModalLoop(dlg, owner, loop), 2);
    EXPECT_FALSE(IsWindow(owner));
    DestroyWindow(dlg);
}

TEST(WinModalLoop, AlreadyDisabledOwnerStaysDisabled) {
    HWND owner = Plain(L"owner");
    HWND dlg = Plain(L"dialog", owner);
    // Disabled before the loop starts, so enabling the owner blindly at the end would show here.
    EnableWindow(owner, FALSE);
    QTimer::singleShot(5, [&] { EndModalLoop(dlg, 1); });
    MessageLoop loop;
    EXPECT_EQ(RunModalLoop(dlg, owner, loop), 1);
    EXPECT_FALSE(IsWindowEnabled(owner));
    DestroyWindow(dlg);
    DestroyWindow(owner);
}

TEST(WinModalLoop, NestedDialogsAndQuitEndsEveryLoop) {
    HWND owner = Plain(L"owner");
    HWND first = Plain(L"first", owner);
    HWND second = Plain(L"second", first);
    int innerCode = 0;
    QTimer::singleShot(5, [&] {
        MessageLoop inner;
        QTimer::singleShot(5, [] { PostQuitMessage(33); });
        innerCode = RunModalLoop(second, first, inner);
        // Only the inner loop is over at this point; the outer one is still running below this
        // callback.
        EXPECT_TRUE(IsWindowEnabled(first));
    });
    MessageLoop outerModal;
    int firstCode = RunModalLoop(first, owner, outerModal);
    EXPECT_EQ(innerCode, 33);
    EXPECT_EQ(firstCode, 33);  // WM_QUIT passed on to the loop around
    EXPECT_TRUE(IsWindowEnabled(owner));
    MessageLoop main;
    PumpFor(10);
    // Takes first and second with it, as each is owned by the window before it.
    DestroyWindow(owner);
}
