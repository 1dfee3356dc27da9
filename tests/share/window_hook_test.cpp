/*
 * Checks window-procedure hooks and window helpers against windows the tests create. ProbeWindow
 * answers a private message with 55 and counts it, while Returning builds handlers that log a name
 * and give a fixed result; answer, count and log together show which handlers ran and whether the
 * procedure was reached. The hook tests attach, send the message, detach in various orders and
 * send again. The helper tests check waiting, activation, placement and text shortening against
 * worked values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "WinTestSupport.h"
#include "window/HookWndProc.h"
#include "window/WindowHelpers.h"
#include "window/WndHookBridge.h"

namespace {

using namespace std::chrono_literals;
using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::UINT;
using win::WPARAM;

// Logs and counts react to this message alone, so messages sent while a window is created or
// destroyed don't disturb them.
constexpr UINT kProbe = win::WM_USER + 9;

// A window whose own procedure counts kProbe and answers 55.
struct ProbeWindow {
    int calls = 0;
    // The procedure captures this, so the object must stay at its address for as long as the
    // window exists.
    HWND hwnd = win::CreateWindowExW(0, L"Probe", L"probe", 0, 0, 0, 100, 50, win::HWND_MESSAGE,
                                     [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                         if (m == kProbe) return ++calls, 55;
                                         return win::DefWindowProcW(h, m, w, l);
                                     });
    ~ProbeWindow() {
        // A test may already have destroyed the window itself.
        if (win::IsWindow(hwnd)) win::DestroyWindow(hwnd);
    }
};

CjHookWndProc::Handler Returning(LRESULT value, std::vector<std::string>* log, std::string name) {
    // The handler copies the log pointer, not the log, so the log must outlive the hook that holds
    // the handler.
    return [=](HWND, UINT m, WPARAM, LPARAM) {
        if (m == kProbe) log->push_back(name);
        return value;
    };
}

TEST(HookWndProc, AttachRefusesNonWindowsAndSecondAttach) {
    ProbeWindow w;
    CjHookWndProc a;
    EXPECT_EQ(a.Attach(reinterpret_cast<HWND>(0x7fff0000), {}, {}), -1);
    EXPECT_EQ(a.Attach(w.hwnd, {}, {}), 0);
    EXPECT_EQ(a.Attach(w.hwnd, {}, {}), -1);
}

TEST(HookWndProc, SharedSubclassLastDetachRestores) {
    ProbeWindow w;
    std::vector<std::string> log;
    auto a = std::make_unique<CjHookWndProc>();
    auto b = std::make_unique<CjHookWndProc>();
    a->Attach(w.hwnd, Returning(1, &log, "a"), Returning(1, &log, "a-after"));
    b->Attach(w.hwnd, Returning(1, &log, "b"), Returning(1, &log, "b-after"));
    EXPECT_EQ(win::SendMessageW(w.hwnd, kProbe, 0, 0), 55);
    // A before-handler answering 1 lets the chain go on, so both before-handlers and both
    // after-handlers log: four entries.
    EXPECT_EQ(log.size(), 4u);
    a.reset();
    EXPECT_TRUE(CjHookWndProc::IsSubclassed(w.hwnd));
    b.reset();
    EXPECT_FALSE(CjHookWndProc::IsSubclassed(w.hwnd));
    EXPECT_EQ(win::SendMessageW(w.hwnd, kProbe, 0, 0), 55);
    // One call from each of the two sends: the shared subclass passed the first on once, not once
    // per attached object.
    EXPECT_EQ(w.calls, 2);
}

TEST(HookWndProc, BeforeResultsDecideTheChain) {
    struct Case {
        LRESULT first, second, expected;
        int procCalls;
    };
    // A first answer of 0 ends the chain and is the result; 1 passes on, so the second handler's 2
    // becomes the result. Only when both answer 1 does the procedure run and give 55.
    for (const Case& c : {Case{0, 1, 0, 0}, Case{1, 2, 2, 0}, Case{1, 1, 55, 1}}) {
        ProbeWindow w;
        std::vector<std::string> log;
        CjHookWndProc a, b;
        // Chains run in object-address order; the first attached is not always the first run.
        CjHookWndProc* lo = &a < &b ? &a : &b;
        CjHookWndProc* hi = lo == &a ? &b : &a;
        lo->Attach(w.hwnd, Returning(c.first, &log, "lo"), Returning(1, &log, "after"));
        hi->Attach(w.hwnd, Returning(c.second, &log, "hi"), {});
        EXPECT_EQ(win::SendMessageW(w.hwnd, kProbe, 0, 0), c.expected);
        EXPECT_EQ(w.calls, c.procCalls);
        EXPECT_EQ(log.back(), "after");  // the after chain runs whatever happened before
    }
}

TEST(HookWndProc, LastDetachKeepsALaterSubclass) {
    ProbeWindow w;
    int laterCalls = 0;
    auto a = std::make_unique<CjHookWndProc>();
    a->Attach(w.hwnd, {}, {});
    // This is the hook's procedure. The later subclass keeps calling it after the hook object is
    // gone, so it must still lead to the window's own procedure.
    win::WndProc ours = win::GetWindowProc(w.hwnd);
    win::SetWindowProc(w.hwnd, [&, ours](HWND h, UINT m, WPARAM wp, LPARAM lp) {
        if (m == kProbe) ++laterCalls;
        return win::CallWindowProcW(ours, h, m, wp, lp);
    });
    a.reset();
    EXPECT_EQ(win::SendMessageW(w.hwnd, kProbe, 0, 0), 55);
    EXPECT_EQ(laterCalls, 1);
    EXPECT_EQ(w.calls, 1);
}

TEST(WndHookBridge, LocalChainsAroundTheSavedProcedure) {
    ProbeWindow w;
    std::vector<std::string> log;
    auto one = std::make_unique<CWndHookBridge>();
    auto two = std::make_unique<CWndHookBridge>();
    EXPECT_EQ(one->Unhook(), -1);  // never hooked
    ASSERT_EQ(one->Hook(w.hwnd, Returning(0, &log, "one"), Returning(1, &log, "one-after")), 0);
    ASSERT_EQ(two->Hook(w.hwnd, Returning(0, &log, "two"), Returning(1, &log, "two-after")), 0);
    // A before-handler answering 0 ends the before chain, but the procedure and the after chain run.
    EXPECT_EQ(win::SendMessageW(w.hwnd, kProbe, 0, 0), 55);
    EXPECT_EQ(w.calls, 1);
    // One before-handler, whose 0 stops the other, plus the two after-handlers. Unlike in
    // CjHookWndProc, that 0 doesn't become the answer.
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(one->Unhook(), 0);
    // Unhooking one bridge takes out its own handlers only; the window stays hooked for the other.
    EXPECT_TRUE(HookRegistry::IsHooked(w.hwnd));
    EXPECT_EQ(two->Unhook(), 0);
    EXPECT_FALSE(HookRegistry::IsHooked(w.hwnd));
    EXPECT_EQ(win::SendMessageW(w.hwnd, kProbe, 0, 0), 55);
}

TEST(WndHookBridge, HandlersNeverOutliveTheirBridgeOrWindow) {
    ProbeWindow w, v;
    std::vector<std::string> log;
    {
        CWndHookBridge bridge;
        ASSERT_EQ(bridge.Hook(w.hwnd, Returning(1, &log, "w"), {}), 0);
        // Hooking another window lets go of the first one.
        ASSERT_EQ(bridge.Hook(v.hwnd, Returning(1, &log, "v"), {}), 0);
        EXPECT_FALSE(HookRegistry::IsHooked(w.hwnd));
        EXPECT_EQ(bridge.Hook(w.hwnd, Returning(1, &log, "w2"), {}), 0);
        EXPECT_EQ(bridge.Hook(w.hwnd, Returning(1, &log, "w3"), {}), 0);  // same window: replaced
        EXPECT_EQ(HookRegistry::PairCount(w.hwnd), 1u);
    }
    EXPECT_FALSE(HookRegistry::IsHooked(w.hwnd));
    win::SendMessageW(w.hwnd, kProbe, 0, 0);
    win::SendMessageW(v.hwnd, kProbe, 0, 0);
    // The bridge was destroyed while hooked to w and had left v before that, so neither message
    // reaches a handler.
    EXPECT_TRUE(log.empty());

    CWndHookBridge bridge;
    ASSERT_EQ(bridge.Hook(w.hwnd, Returning(1, &log, "w"), {}), 0);
    win::DestroyWindow(w.hwnd);
    // Destroying the window drops the handlers although the bridge still exists.
    EXPECT_EQ(HookRegistry::PairCount(w.hwnd), 0u);
    EXPECT_EQ(bridge.Hook(w.hwnd, {}, {}), -1);  // a destroyed window
}

TEST(WndHookBridge, HandlerMayUnhookItsOwnBridgeWhileRunning) {
    ProbeWindow w;
    CWndHookBridge bridge;
    int afterCalls = 0;
    // The before-handler removes its own bridge in the middle of the message, so the chain being
    // walked must survive the change. Other messages get 1 and pass through.
    bridge.Hook(
        w.hwnd, [&](HWND, UINT m, WPARAM, LPARAM) { return m == kProbe ? (bridge.Unhook(), 1) : 1; },
        [&](HWND, UINT m, WPARAM, LPARAM) { return m == kProbe ? ++afterCalls : 1; });
    EXPECT_EQ(win::SendMessageW(w.hwnd, kProbe, 0, 0), 55);
    EXPECT_EQ(afterCalls, 1);  // the current message still reaches the copy of the chain
    win::SendMessageW(w.hwnd, kProbe, 0, 0);
    EXPECT_EQ(afterCalls, 1);
}

TEST(WindowHelpers, FindWaitsUpToTheTimeout) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FindWindowWait(L"NoSuchClass", L"", 300), nullptr);
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the full timeout is waited out; the upper one leaves room for a
    // slow scheduler.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 1s);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(FindWindowWait(L"NoSuchClass", L"", 0), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
    ProbeWindow w;
    // A timeout of 0 still makes one search, and that search also finds a message-only window.
    EXPECT_EQ(FindWindowWait(L"Probe", L"probe", 0), w.hwnd);
}

TEST(WindowHelpers, ActivateReportsWhatHappened) {
    EXPECT_EQ(ActivateWindow(reinterpret_cast<HWND>(0x7fff0001)), 0);
    HWND hwnd = win::CreateWindowExW(0, L"Top", L"top", 0, 10, 10, 200, 100, nullptr, {});
    // Minimised first, so that activation has to restore the window as well as bring it forward.
    win::ShowWindow(hwnd, win::SW_MINIMIZE);
    EXPECT_EQ(ActivateWindow(hwnd), 1);
    EXPECT_FALSE(win::IsIconic(hwnd));
    EXPECT_EQ(win::GetForegroundWindow(), hwnd);
    win::DestroyWindow(hwnd);
}

TEST(WindowHelpers, CentringAndSmallHelpers) {
    HWND hwnd = win::CreateWindowExW(0, L"Top", L"top", 0, 0, 0, 100, 50, nullptr, {});
    const win::RECT area{0, 0, 400, 300};
    EXPECT_TRUE(CenterWindowInRect(hwnd, area, false, false));
    win::RECT r;
    win::GetWindowRect(hwnd, &r);
    // Left is (400 - 100) / 2 = 150 and top is (300 - 50) / 2 = 125; the size stays 100 by 50.
    EXPECT_EQ(r, (win::RECT{150, 125, 250, 175}));
    // The window is already centred, so this call reports false; with the last argument true the
    // same position reports true.
    EXPECT_FALSE(CenterWindowInRect(hwnd, area, false, false));
    EXPECT_TRUE(CenterWindowInRect(hwnd, area, false, true));
    win::DestroyWindow(hwnd);

    // 15 * 150 / 100 is 22.5, rounded up to 23.
    EXPECT_EQ(ScalePercent(15, 150), 23);
    win::RECT box{-10, 5, 40, 25}, bounds{0, 0, 100, 100};
    EXPECT_EQ(ClampRectInside(&box, &bounds), 1);
    // The box moves right by 10 and keeps its width of 50, so its right edge goes from 40 to 50
    // instead of being cut.
    EXPECT_EQ(box, (win::RECT{0, 5, 50, 25}));
    win::RECT wide{0, 0, 200, 10};
    // A width of 200 can't fit into 100, which is reported as 0.
    EXPECT_EQ(ClampRectInside(&wide, &bounds), 0);
}

TEST(WindowHelpers, EllipsisFitsTheWidth) {
    // Ten units per character make the widths easy to count: 100 units hold ten characters.
    const TextWidth measure = [](const std::wstring& t) { return static_cast<int>(t.size()) * 10; };
    EXPECT_EQ(EllipsisTextEnd(measure, L"short", 100), L"short");
    const std::wstring end = EllipsisTextEnd(measure, L"a rather long name", 100);
    // Seven characters and three dots fill the ten places.
    EXPECT_EQ(end, L"a rathe...");
    EXPECT_LE(measure(end), 100);
    // Four leading characters, three dots and the four of \".jpg\" make eleven, exactly 110.
    EXPECT_EQ(EllipsisTextMiddle(measure, L"/home/user/some/deep/file.jpg", 110), L"/hom....jpg");
    // Two characters' room is less than the dots need, so nothing is returned.
    EXPECT_EQ(EllipsisTextMiddle(measure, L"/home/user/file.jpg", 20), L"");
    // The extension is kept whole: 4 + 3 + 5 characters make 120.
    EXPECT_EQ(EllipsisFileName(measure, L"holiday-photo.jpeg", 120), L"holi....jpeg");
}

}  // namespace
