// Split windows (pane sizes, hiding, dragging the splitter), real-window hosts (placement over the
// control, following the host's moves and visibility, the handler's calls) and animations (GIF and
// animated PNG frames, the frame timer, stopping while hidden, hostile files).
#include <QFile>

#include "InputFixture.h"
#include "soui/controls/SAnimationReader.h"
#include "soui/controls/SGifPlayer.h"
#include "soui/controls/SRealWnd.h"
#include "soui/controls/SSplitWnd.h"

using namespace SOUI;
using namespace win;

namespace {

// ---- split windows ----

class SplitTest : public InputControlsTest {
protected:
    // Builds a 400 x 200 split window with 4-wide splitters from the pane markup. Each call makes
    // a new host and points host_ at it, so a later host_->UpdateLayout() acts on the newest one.
    SSplitWnd* Split(const std::string& panes, const std::string& attrs = "") {
        host_ = Host(R"(<splitwnd name="s" pos="0,0,400,200" sepSize="4" )" + attrs + ">" + panes +
                     "</splitwnd>");
        return static_cast<SSplitWnd*>(host_->FindChildByName(L"s"));
    }
    // Pane widths in order, with -1 for a hidden pane so that it can't be mistaken for one
    // squeezed to zero.
    static std::vector<int> Widths(SSplitWnd* s) {
        std::vector<int> w;
        for (int i = 0; i < s->GetPaneCount(); ++i)
            w.push_back(s->GetPane(i)->IsVisible() ? s->GetPane(i)->GetWindowRect().Width() : -1);
        return w;
    }
    SHostWnd* host_ = nullptr;
};

TEST_F(SplitTest, PaneSizesMinimaAndHiddenPanes) {
    // In each case the shown widths add up to 400 less 4 for each splitter between shown panes.
    // With one splitter, 396 is left: 396 - 100 = 296. With two, (392 - 100) / 2 = 146. In the
    // tight case the filling pane's minimum comes first, 396 - 150 = 246, which is still above the
    // fixed pane's own 200. In the next one the fixed pane stops at 200 and 196 remains.
    struct Case {
        const char* panes;
        std::vector<int> widths;
    } cases[] = {
        // A fixed pane and one that fills.
        {R"(<pane size="100,-2"/><pane/>)", {100, 296}},
        // Two that fill share what the fixed one leaves.
        {R"(<pane/><pane size="100,-2"/><pane/>)", {146, 100, 146}},
        // Without a filling pane the last one takes the rest.
        {R"(<pane size="100,-2"/><pane size="50,-2"/>)", {100, 296}},
        // Too little room: the fixed pane gives way down to what the filling one needs.
        {R"(<pane size="380,-2" minSize="200"/><pane minSize="150"/>)", {246, 150}},
        // Too little even then: the filling pane does with what is left, never running past the edge.
        {R"(<pane size="300,-2" minSize="200"/><pane minSize="250"/>)", {200, 196}},
        // A hidden pane takes no room and no splitter.
        {R"(<pane size="260,-2" minSize="260" visible="0"/><pane/>)", {-1, 400}},
    };
    for (const Case& c : cases) {
        SSplitWnd* s = Split(c.panes);
        EXPECT_EQ(Widths(s), c.widths) << c.panes;
    }
}

TEST_F(SplitTest, FirstPaneCollapsesAndComesBackByAttributes) {
    SSplitWnd* s = Split(R"(<pane size="260,-2" minSize="260"/><pane/>)");
    SSplitPane* first = s->GetPane(0);
    first->SetAttribute(L"size", L"0,-2");
    first->SetAttribute(L"minSize", L"0");
    first->SetVisible(false);
    // Lays the panes out with the new attributes before any rectangle is read.
    host_->UpdateLayout();
    EXPECT_EQ(s->GetPane(1)->GetWindowRect().left, 0);
    // A splitter needs a shown pane on both sides, so with one pane left there is none to drag.
    EXPECT_TRUE(s->GetSplitterRects().empty());
    first->SetAttribute(L"size", L"260,-2");
    first->SetAttribute(L"minSize", L"260");
    first->SetVisible(true);
    host_->UpdateLayout();
    // The pane comes back at its old size: 400 - 260 - 4 = 136.
    EXPECT_EQ(Widths(s), (std::vector<int>{260, 136}));
}

TEST_F(SplitTest, DraggingTheSplitterKeepsBothMinima) {
    SSplitWnd* s = Split(R"(<pane size="100,-2" minSize="50"/><pane minSize="120"/>)");
    HWND h = host_->GetHwnd();
    // ASSERT, because the next line indexes the first rectangle.
    ASSERT_EQ(s->GetSplitterRects().size(), 1u);
    EXPECT_EQ(s->GetSplitterRects()[0], CRect(100, 0, 104, 200));
    // Puts the pointer over the splitter, which covers 100 to 104, before the button goes down on
    // it.
    QtMouse(h, QEvent::MouseMove, 102, 50);
    QtMouse(h, QEvent::MouseButtonPress, 102, 50);
    QtMouse(h, QEvent::MouseMove, 152, 50);
    // The pane follows the pointer's travel since the press: 152 - 102 = 50 more than 100. The
    // other pane gets 396 - 150 = 246.
    EXPECT_EQ(Widths(s), (std::vector<int>{150, 246}));
    QtMouse(h, QEvent::MouseMove, 390, 50);  // the right pane keeps its 120
    // The travel asks for 100 + 288 = 388, but the left pane may not pass 396 - 120 = 276.
    EXPECT_EQ(Widths(s), (std::vector<int>{276, 120}));
    QtMouse(h, QEvent::MouseMove, 0, 50);  // the left pane keeps its 50
    QtMouse(h, QEvent::MouseButtonRelease, 0, 50);
    EXPECT_EQ(Widths(s), (std::vector<int>{50, 346}));
    // The new size stays through later layouts.
    host_->UpdateLayout();
    EXPECT_EQ(Widths(s), (std::vector<int>{50, 346}));

    SSplitWnd* v = Split(R"(<pane size="-2,60"/><pane/>)", R"(vertical="1")");
    // With vertical set, the second number of size counts: the first pane is 60 high, the splitter
    // takes 4 and the second pane starts at 64. Both span the full width.
    EXPECT_EQ(v->GetPane(0)->GetWindowRect(), CRect(0, 0, 400, 60));
    EXPECT_EQ(v->GetPane(1)->GetWindowRect(), CRect(0, 64, 400, 200));
}

// ---- real windows ----

class TestRealHandler : public IRealWndHandler {
public:
    // Counts only and never deletes, since the handler is a member of the fixture. The count
    // starts at 1 for the fixture's own reference, and OnFinalRelease has nothing to free.
    long AddRef() override { return ++refs; }
    long Release() override { return --refs; }
    void OnFinalRelease() override {}
    // Records what the control passed along, so a test can check that the class name and the
    // params node from the markup arrive here.
    HWND OnRealWndCreate(SRealWnd* w) override {
        ++creates;
        lastClass = w->GetRealWndParam().wndClass;
        lastParam = w->GetRealWndParam().params.child("params").attribute("a").as_int();
        // Made hidden, 10 x 10 and at the origin. Any other place, size or visibility a test sees
        // was therefore set after this call.
        HWND h = CreateWindowExW(
            0, L"TestReal", L"real", WS_POPUP, 0, 0, 10, 10, nullptr,
            [](HWND hw, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(hw, m, wp, lp); });
        windows.push_back(h);
        return h;
    }
    void OnRealWndDestroy(SRealWnd* w) override {
        ++destroys;
        // Passing false asks for the existing handle without creating a window, which would be
        // wrong while the control is going away.
        DestroyWindow(w->GetRealHwnd(false));
    }
    // These three return false and do nothing, which leaves starting, sizing and placing the
    // window to the control itself.
    bool OnRealWndInit(SRealWnd*) override { return false; }
    bool OnRealWndSize(SRealWnd*) override { return false; }
    bool OnRealWndPosition(SRealWnd*, const CRect&) override { return false; }

    long refs = 1;
    int creates = 0, destroys = 0, lastParam = 0;
    SStringW lastClass;
    std::vector<HWND> windows;
};

class RealWndTest : public InputControlsTest {
protected:
    void SetUp() override {
        InputControlsTest::SetUp();
        app_->SetRealWndHandler(&handler_);
    }
    void TearDown() override {
        // The base tear-down has to come first: the application gives back its reference there,
        // and only then can the count be down to the fixture's own 1.
        InputControlsTest::TearDown();
        EXPECT_EQ(handler_.refs, 1);  // the application gave its reference back
    }
    static RECT Rect(HWND h) {
        RECT r;
        GetWindowRect(h, &r);
        return r;
    }
    TestRealHandler handler_;
};

TEST_F(RealWndTest, RealWindowSitsOverTheControlAndFollowsTheHost) {
    SHostWnd* host = Host(R"(<window name="box" pos="0,0,-0,-0">
                               <realwnd name="r" pos="20,30,@100,@60" wndclass="realwnd_play" setparent="1">
                                 <params a="7"/>
                               </realwnd>
                             </window>)");
    auto* r = static_cast<SRealWnd*>(host->FindChildByName(L"r"));
    ShowWindow(host->GetHwnd(), SW_SHOW);
    // Moves the host without resizing it; the two zeros are ignored because of SWP_NOSIZE.
    SetWindowPos(host->GetHwnd(), nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_EQ(handler_.creates, 1);
    EXPECT_EQ(handler_.lastClass, L"realwnd_play");
    EXPECT_EQ(handler_.lastParam, 7);
    EXPECT_TRUE(r->GetSetParent());
    HWND real = r->GetRealHwnd();
    // Screen coordinates: the host at (50, 60) plus the control at (20, 30) gives (70, 90), and
    // the 100 x 60 size gives the far corner (170, 150).
    EXPECT_EQ(Rect(real), (RECT{70, 90, 170, 150}));
    EXPECT_TRUE(IsWindowVisible(real));
    // Hiding a parent hides the real window; showing it again shows it.
    SWindow* box = host->FindChildByName(L"box");
    // Only the parent is hidden, so the real window has to follow the visibility of the control's
    // ancestors and not just its own.
    box->SetVisible(false);
    EXPECT_FALSE(IsWindowVisible(real));
    box->SetVisible(true);
    EXPECT_TRUE(IsWindowVisible(real));
    ShowWindow(host->GetHwnd(), SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(real));
    // The control going takes the window with it through the handler.
    hosts_.clear();
    EXPECT_EQ(handler_.destroys, 1);
    EXPECT_FALSE(IsWindow(real));
}

TEST_F(RealWndTest, HiddenControlsWaitAndInitMakesAtLoad) {
    SHostWnd* host = Host(R"(<realwnd name="hidden" pos="0,0,50,50" visible="0"/>
                             <realwnd name="early" pos="60,0,110,50" init="1"/>)");
    auto* hidden = static_cast<SRealWnd*>(host->FindChildByName(L"hidden"));
    auto* early = static_cast<SRealWnd*>(host->FindChildByName(L"early"));
    // The one window made so far belongs to the control with init set. The hidden one gets none
    // until it is first shown.
    EXPECT_EQ(handler_.creates, 1);
    EXPECT_NE(early->GetRealHwnd(false), nullptr);
    EXPECT_EQ(hidden->GetRealHwnd(false), nullptr);
    hidden->SetVisible(true);
    EXPECT_EQ(handler_.creates, 2);
    EXPECT_NE(hidden->GetRealHwnd(false), nullptr);
}

// ---- animations ----

QByteArray Fixture(const char* name) {
    QFile f(QStringLiteral(CORVANE_TEST_FIXTURES) + "/" + name);
    // ASSERT can't be used in a function that returns a value. If the file can't be opened, the
    // test is marked as failed and gets an empty array.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

TEST(AnimationReader, GifAndAnimatedPngGiveTheirFrames) {
    for (const char* name : {"anim3.gif", "anim3_apng.png"}) {
        AnimationFrames a;
        // ASSERT here and on the frame count, because the loop below indexes three frames.
        ASSERT_TRUE(ReadAnimation(Fixture(name), &a)) << name;
        ASSERT_EQ(a.frames.size(), 3u) << name;
        EXPECT_EQ(a.delaysMs, (std::vector<int>{100, 100, 100})) << name;
        EXPECT_EQ(a.loops, 0) << name;  // forever
        QRgb expect[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
        for (int i = 0; i < 3; ++i) {
            QColor c = a.frames[i].pixelColor(8, 8);
            QColor e(expect[i]);
            // Compares the sum of the three channel differences with a tolerance instead of asking
            // for equal colours. A frame out of order would still fail clearly: red against green
            // differs by 510.
            EXPECT_LT(
                std::abs(c.red() - e.red()) + std::abs(c.green() - e.green()) + std::abs(c.blue() - e.blue()),
                40)
                << name << " frame " << i;
        }
    }
}

TEST(AnimationReader, HostileAnimatedPngsAreRefused) {
    QByteArray good = Fixture("anim3_apng.png");
    // Finds the type field of the first frame control chunk. In a PNG the chunk's length is the 4
    // bytes before the type and its data start 4 bytes after it; the data open with a 4-byte
    // sequence number, so the width is at +8 and the x offset at +16.
    int fctl = good.indexOf("fcTL");
    // Without a match the index would be -1 and the offsets below would hit unrelated bytes.
    ASSERT_GT(fctl, 0);
    // Overwrites bytes in a copy without changing its length, so offsets found in the good file
    // hold for each case. Chunk checksums are left as they were.
    auto mutate = [&](int offset, QByteArray bytes) {
        QByteArray m = good;
        m.replace(offset, bytes.size(), bytes);
        return m;
    };
    // PNG numbers are big-endian, so this is 2147483647, the largest signed 32-bit value.
    const QByteArray huge("\x7F\xFF\xFF\xFF", 4);
    QByteArray cases[] = {
        good.left(good.size() / 2),                           // cut short
        mutate(fctl + 8, huge),                               // frame wider than the canvas
        mutate(fctl + 16, huge),                              // frame placed outside the canvas
        mutate(fctl - 4, QByteArray("\xFF\xFF\xFF\xF0", 4)),  // chunk longer than the file
        mutate(16, huge),                                     // canvas beyond any sane size
    };
    for (const QByteArray& bad : cases) {
        AnimationFrames a;
        // The result is ignored because both outcomes are allowed. What counts is that no more
        // than the file's three frames come back and none is wider than the 16-pixel canvas.
        ReadAnimation(bad, &a);  // refused or fewer frames, never a crash
        EXPECT_LE(a.frames.size(), 3u);
        for (const QImage& f : a.frames) EXPECT_LE(f.width(), 16);
    }
}

class GifPlayerTest : public InputControlsTest {
protected:
    void SetUp() override {
        InputControlsTest::SetUp();
        QByteArray gif = Fixture("anim3.gif");
        // Stored under the type and name that src="GIF:anim" refers to. The size is passed
        // explicitly because binary data may contain zero bytes, which would end a plain C string
        // early.
        res_->Add(L"GIF", L"anim", std::string(gif.constData(), static_cast<size_t>(gif.size())));
    }
};

TEST_F(GifPlayerTest, FramesAdvanceOnlyWhileShownAndPlaying) {
    SHostWnd* host = Host(
        R"(<window name="box" pos="0,0,-0,-0"><gifplayer name="g" pos="10,10" src="GIF:anim"/></window>)");
    auto* g = static_cast<SGifPlayer*>(host->FindChildByName(L"g"));
    ASSERT_EQ(g->GetFrameCount(), 3);
    EXPECT_EQ(g->GetWindowRect().Width(), 16);  // the animation's own size
    // Frames last 100 ms, so two seconds is ample even on a slow machine. Waiting for frame 2 and
    // then for frame 0 shows that the player wraps round.
    EXPECT_TRUE(PumpUntil([g] { return g->GetCurFrame() == 2; }, 2000));
    EXPECT_TRUE(PumpUntil([g] { return g->GetCurFrame() == 0; }, 2000));  // it loops
    QImage img = host->RenderToImage();
    // The control sits at (10, 10), so (18, 18) is the frame's point (8, 8), which is red in frame
    // 0. No messages are pumped between the wait and the drawing, so the frame timer can't move on
    // in between.
    EXPECT_EQ(QColor(img.pixel(18, 18)).red(), 255);

    host->FindChildByName(L"box")->SetVisible(false);
    // Read after hiding, so it is the frame the player has to keep. The parent is hidden, not the
    // player itself.
    int frozen = g->GetCurFrame();
    PumpFor(350);
    EXPECT_EQ(g->GetCurFrame(), frozen);
    host->FindChildByName(L"box")->SetVisible(true);
    // Showing the parent again is enough to resume; the test makes no call to start playing.
    EXPECT_TRUE(PumpUntil([g, frozen] { return g->GetCurFrame() != frozen; }, 2000));

    g->Stop();
    frozen = g->GetCurFrame();
    PumpFor(350);
    EXPECT_EQ(g->GetCurFrame(), frozen);
    EXPECT_FALSE(g->IsPlaying());
}

}  // namespace
