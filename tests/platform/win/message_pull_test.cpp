// Loops that pull their messages (PeekMessageW, GetMessageW, DispatchMessageW) and the update region
// of painting.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <thread>
#include <vector>

#include "platform/qt/Pump.h"
#include "win/Window.h"

using namespace win;

TEST(WinPull, PostedInputAndSentMessagesWaitForThePullingLoop) {
    std::vector<UINT> seen;
    HWND h = CreateWindowExW(0, L"C", L"", WS_POPUP, 0, 0, 50, 50, nullptr,
                             [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
                                 if (m >= WM_USER || m == WM_LBUTTONDOWN) seen.push_back(m);
                                 return m == WM_USER + 9 ? 99 : 0;
                             });
    HWND gone = CreateWindowExW(0, L"C", L"", WS_POPUP, 0, 0, 10, 10, HWND_MESSAGE, nullptr);
    PostMessageW(h, WM_USER + 1, 0, 0);
    PostMessageW(gone, WM_USER + 2, 0, 0);
    PostMessageW(h, WM_USER + 3, 7, 0);
    DestroyWindow(gone);

    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    // A range filter skips what lies outside it; the message of a window that is gone never comes.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 2, WM_USER + 5, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 3u);
    EXPECT_EQ(m.wParam, 7u);
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_USER + 1u);
    EXPECT_TRUE(seen.empty()) << "pulled messages are not dispatched by the layer";
    DispatchMessageW(&m);
    EXPECT_EQ(seen, std::vector<UINT>{WM_USER + 1});

    // Input that arrives while the loop waits is queued for it too.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(QtWindowOf(h), &press);  // outside a pull: dispatched at once
    EXPECT_EQ(seen.back(), WM_LBUTTONDOWN);
    seen.clear();
    PostThreadMessageW(WM_USER + 4, 0, 0);
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.hwnd, nullptr);  // a thread message
    EXPECT_EQ(DispatchMessageW(&m), 0);

    // A worker's send is handled inside GetMessageW, which goes on waiting for a posted message.
    LRESULT answer = 0;
    std::thread worker([&] {
        answer = SendMessageW(h, WM_USER + 9, 0, 0);
        PostMessageW(h, WM_USER + 5, 0, 0);
    });
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    worker.join();
    EXPECT_EQ(answer, 99);
    EXPECT_EQ(m.message, WM_USER + 5u);
    EXPECT_EQ(seen, std::vector<UINT>{WM_USER + 9});

    PostQuitMessage(3);
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
    DestroyWindow(h);
}

TEST(WinPull, PaintCoversTheUpdateRegion) {
    std::vector<RECT> painted;
    QRect clip;
    HWND h = CreateWindowExW(0, L"C", L"", WS_POPUP, 0, 0, 200, 100, nullptr,
                             [&](HWND w, UINT m, WPARAM, LPARAM) -> LRESULT {
                                 if (m != WM_PAINT) return 0;
                                 PAINTSTRUCT ps;
                                 if (QPainter* p = BeginPaint(w, &ps)) {
                                     painted.push_back(ps.rcPaint);
                                     clip = p->clipRegion().boundingRect();
                                     EndPaint(w, &ps);
                                 }
                                 return 0;
                             });
    UpdateWindow(h);  // nothing invalidated: the whole window
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_EQ(painted[0], (RECT{0, 0, 200, 100}));
    RECT a{10, 10, 20, 20}, b{50, 40, 60, 300}, outside{300, 300, 400, 400};
    InvalidateRect(h, &a, FALSE);
    InvalidateRect(h, &b, FALSE);
    InvalidateRect(h, &outside, FALSE);
    RECT update;
    ASSERT_TRUE(GetUpdateRect(h, &update));
    EXPECT_EQ(update, (RECT{10, 10, 60, 100}));  // clipped to the client area
    UpdateWindow(h);
    EXPECT_EQ(painted.back(), (RECT{10, 10, 60, 100}));
    EXPECT_EQ(clip, QRect(10, 10, 50, 90));
    EXPECT_FALSE(GetUpdateRect(h, &update));
    DestroyWindow(h);
}
