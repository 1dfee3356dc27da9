// Toasts with the program's global resources: the fade counted in ticks of the toast's timer (each tick
// is delivered by hand, so the test's clock is the tick count), the window made when a toast is shown
// before anyone made it, the queue of lines, and a toast that never takes the focus. Also the pictures.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWindow>

#include "DialogTestSupport.h"
#include "app/ui/dialogs/DlgToast.h"
#include "win/Window.h"

using namespace SOUI;
using namespace win;

namespace {

class ToastTest : public testing::Test {
protected:
    void SetUp() override {
        app_ = MakeDialogTestApp();
        __SetThemeNameV2(L"web", L"ovrane");
        owner_ = MakeShownOwner();
        CDlgModalRegistry::Instance().RegisterOwner(owner_);
    }
    void TearDown() override {
        CDlgModalRegistry::Instance().UnregisterOwner(owner_);
        DestroyWindow(owner_);
        app_.reset();
    }
    // One tick of the toast's timer.
    static void Tick(SDlgToastBase& t) { SendMessageW(t.GetHwnd(), WM_TIMER, SDlgToastBase::kTimerId, 0); }
    static std::vector<SStringW> Shown(SDlgToast& t) {
        std::vector<SStringW> texts;
        for (SWindow* w : t.GetLineWindows()) texts.push_back(w->GetWindowText(true));
        return texts;
    }

    std::unique_ptr<SApplication> app_;
    HWND owner_ = nullptr;
};

TEST_F(ToastTest, FadesDuringTheLastFifthCountedInTicksThenHides) {
    struct Case {
        float duration;
        // tick number -> alpha pushed after it (255: not fading yet)
        std::vector<std::pair<int, int>> alphas;
        int hideTick;
    } cases[] = {
        {1000, {{1, 255}, {79, 255}, {80, 255}, {81, 242}, {98, 25}, {99, 12}}, 100},
        {500, {{39, 255}, {40, 255}, {41, 229}, {49, 25}}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        SDlgToast toast;
        toast.EnsureCreated();
        toast.SetDuration(c.duration);
        toast.ShowText(L"分享链接已复制到剪贴板!", L"");
        ASSERT_TRUE(IsWindowVisible(toast.GetHwnd()));
        EXPECT_EQ(toast.GetRemaining(), c.duration);
        size_t next = 0;
        for (int tick = 1; tick < c.hideTick; ++tick) {
            Tick(toast);
            ASSERT_TRUE(IsWindowVisible(toast.GetHwnd())) << "tick " << tick;
            if (next < c.alphas.size() && c.alphas[next].first == tick) {
                EXPECT_EQ(toast.GetFadeAlpha(), c.alphas[next].second) << "tick " << tick;
                ++next;
            }
        }
        EXPECT_EQ(next, c.alphas.size());
        // The alpha reached the window itself, not only the toast's count.
        EXPECT_NEAR(QtWindowOf(toast.GetHwnd())->opacity(), toast.GetFadeAlpha() / 255.0, 0.01);
        Tick(toast);
        EXPECT_FALSE(IsWindowVisible(toast.GetHwnd()));
        EXPECT_EQ(toast.GetRemaining(), c.duration);  // back to full for the next show
        // The timer stopped with the toast: a late tick changes nothing.
        const int alpha = toast.GetFadeAlpha();
        Tick(toast);
        EXPECT_EQ(toast.GetFadeAlpha(), alpha);
        EXPECT_FALSE(IsWindowVisible(toast.GetHwnd()));
    }
}

TEST_F(ToastTest, TheTimerOfTheEventLoopCountsItDown) {
    SDlgToast toast;
    toast.SetDuration(100);  // ten ticks
    toast.EnsureCreated().ShowText(L"分享链接已复制到剪贴板!", L"");
    QElapsedTimer t;
    t.start();
    while (IsWindowVisible(toast.GetHwnd()) && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
    EXPECT_FALSE(IsWindowVisible(toast.GetHwnd()));
    EXPECT_EQ(toast.GetRemaining(), 100);
}

TEST_F(ToastTest, ShowingAgainRestartsAtFullOpacityWithTheNewTextOnly) {
    SDlgToast toast;
    toast.EnsureCreated().ShowText(L"第一条", L"");
    for (int i = 0; i < 90; ++i) Tick(toast);
    ASSERT_LT(toast.GetFadeAlpha(), 255);
    toast.ShowText(L"第二条", L"");
    EXPECT_EQ(Shown(toast), std::vector<SStringW>{L"第二条"});
    EXPECT_EQ(toast.GetRemaining(), 1000);
    EXPECT_EQ(toast.GetFadeAlpha(), 255);
    EXPECT_NEAR(QtWindowOf(toast.GetHwnd())->opacity(), 1.0, 0.01);
    for (int i = 0; i < 99; ++i) Tick(toast);
    EXPECT_TRUE(IsWindowVisible(toast.GetHwnd()));
}

TEST_F(ToastTest, ShownBeforeItsWindowExistsMakesTheWindowFirst) {
    SDlgToast toast;
    ASSERT_EQ(toast.GetHwnd(), nullptr);
    toast.AddText(L"一行", true).AddText(L"两行", false);
    toast.ShowToast();
    ASSERT_NE(toast.GetHwnd(), nullptr);
    EXPECT_TRUE(IsWindowVisible(toast.GetHwnd()));
    EXPECT_EQ(Shown(toast), (std::vector<SStringW>{L"一行", L"两行"}));
}

TEST_F(ToastTest, TheQueueOfLinesPersistsUntilCleared) {
    SDlgToast toast;
    toast.EnsureCreated();
    EXPECT_FALSE(IsWindowVisible(toast.GetHwnd()));  // made hidden
    toast.ShowText(L"扫描已暂停", L"可随时继续扫描", L"");
    EXPECT_EQ(Shown(toast), (std::vector<SStringW>{L"扫描已暂停", L"可随时继续扫描"}));
    RECT twoLines;
    GetWindowRect(toast.GetHwnd(), &twoLines);

    // Lines added after a show join the ones shown before; an empty text is not queued.
    toast.AddText(L"第三行", false).AddText(L"", false).ShowToast();
    EXPECT_EQ(Shown(toast), (std::vector<SStringW>{L"扫描已暂停", L"可随时继续扫描", L"第三行"}));
    RECT threeLines;
    GetWindowRect(toast.GetHwnd(), &threeLines);
    EXPECT_GT(threeLines.Height(), twoLines.Height());  // the window follows its content

    // An empty text with the clear flag empties the queue: the toast is its margins and border only.
    toast.AddText(L"", true).ShowToast();
    EXPECT_TRUE(Shown(toast).empty());
    RECT empty;
    GetWindowRect(toast.GetHwnd(), &empty);
    EXPECT_EQ(empty.Width(), 16 + 16 + 2);
    EXPECT_EQ(empty.Height(), 10 + 10 + 2);
}

TEST_F(ToastTest, NeverTakesTheFocusAndSitsCentredOverTheOwnerInTheTopmostBand) {
    SetForegroundWindow(owner_);
    ASSERT_EQ(GetForegroundWindow(), owner_);
    SDlgToast toast;
    toast.EnsureCreated().ShowText(L"分享链接已复制到剪贴板!", L"");
    EXPECT_EQ(GetForegroundWindow(), owner_);
    EXPECT_TRUE(QtWindowOf(toast.GetHwnd())->flags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(GetWindowLongPtrW(toast.GetHwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT t, o;
    GetWindowRect(toast.GetHwnd(), &t);
    GetWindowRect(owner_, &o);
    EXPECT_NEAR((t.left + t.right) / 2, (o.left + o.right) / 2, 1);
    EXPECT_NEAR((t.top + t.bottom) / 2, (o.top + o.bottom) / 2, 1);
}

TEST_F(ToastTest, Pictures) {
    for (const char* lang : {"zh", "en"}) {
        if (std::string(lang) == "en") {
            InstallTestEnglish(*app_);
        }
        for (int scale : {100, 200}) {
            SDlgToast toast;
            toast.SetScale(scale);
            toast.EnsureCreated();
            // Texts built in code are translated by their callers, in the context "text".
            auto tr = [&](const wchar_t* s) { return app_->tr(s, L"text"); };
            toast.ShowText(tr(L"分享链接已复制到剪贴板!"), L"");
            QImage one = toast.RenderToImage();
            toast.ShowText(tr(L"扫描已暂停"), tr(L"可随时继续扫描"), L"");
            QImage two = toast.RenderToImage();
            const std::string base = std::string(CORVANE_TEST_OUT_DIR) + "/toast_";
            const std::string tail = std::string("_") + lang + "_" + std::to_string(scale) + ".png";
            ASSERT_FALSE(one.isNull());
            EXPECT_TRUE(one.save(QString::fromStdString(base + "one_line" + tail)));
            EXPECT_TRUE(two.save(QString::fromStdString(base + "two_lines" + tail)));
        }
    }
}

}  // namespace
