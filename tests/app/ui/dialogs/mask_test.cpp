// The translucent mask a modal dialog lays over its owner: its rectangle as the owner answers the frame
// query, its life around DoModal, following the owner, and owners given back on every path; windows
// grown back to their minimum size after a display change.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>

#include "DialogTestSupport.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "win/Compositor.h"
#include "win/Window.h"

using namespace SOUI;
using namespace win;

namespace {

// How a test owner answers the frame query.
struct FrameAnswer {
    // When set, the mask takes the owner's bare window rectangle.
    bool noMargin = false;
    // Corner pair first, then the flag that says margins are given, then left, top, right and
    // bottom. A corner left at its default reads as -1.
    MaskFrameInfo info;
};

// Makes an 800 x 600 pop-up at (100, 100) whose procedure answers the frame query from `answer`;
// with null the query goes to the default procedure like other messages. The pointer is captured,
// not the struct, so `answer` must outlive the window. The caller destroys the window, unless it
// is registered as an owner and left to TearDown.
HWND NewOwner(const FrameAnswer* answer, DWORD exStyle = 0, bool visible = true) {
    HWND h = CreateWindowExW(exStyle, L"T", L"", WS_POPUP, 100, 100, 800, 600, nullptr,
                             [answer](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
                                 // The asker passes the addresses of its own variables in wp and
                                 // lp, and the answer is written straight into them.
                                 if (msg == UM_QUERY_FRAME && answer) {
                                     *reinterpret_cast<bool*>(wp) = answer->noMargin;
                                     *reinterpret_cast<MaskFrameInfo*>(lp) = answer->info;
                                     return 0;
                                 }
                                 return DefWindowProcW(hwnd, msg, wp, lp);
                             });
    if (visible) ShowWindow(h, SW_SHOW);
    return h;
}

// Screen coordinates, so masks, dialogs and owners can be compared with each other directly.
CRect RectOf(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return CRect(r);
}

class MaskTest : public testing::Test {
protected:
    void SetUp() override {
        app_ = MakeDialogTestApp();
        __SetThemeNameV2(L"web", L"ovrane");
    }
    void TearDown() override {
        // Walks a copy, because destroying an owner takes it off the registry's list. The registry
        // is shared by the tests, so an owner left in it would reach the next one; the check below
        // proves that none is.
        for (HWND h : std::vector<HWND>(CDlgModalRegistry::Instance().GetOwnerList())) DestroyWindow(h);
        EXPECT_TRUE(CDlgModalRegistry::Instance().IsEmpty());
        app_.reset();
    }
    std::unique_ptr<SApplication> app_;
};

TEST_F(MaskTest, RectangleFollowsTheOwnersFrameAnswer) {
    const CRect owner(100, 100, 900, 700);
    // In the last case the given margins are added side by side: 100 - 1 = 99, 100 - 2 = 98, 900 +
    // 3 = 903, 700 + 4 = 704. Its window is layered as well, which alone would have given the bare
    // rectangle.
    struct Case {
        const char* what;
        FrameAnswer answer;
        DWORD exStyle;
        CRect want;
    } cases[] = {
        {"no answer: 7 px margin", {}, 0, CRect(93, 93, 907, 707)},
        {"layered: bare rectangle", {}, WS_EX_LAYERED, owner},
        {"flag set: bare rectangle", {true, {}}, 0, owner},
        {"margins win over layered",
         {false, {{-1, -1}, true, 1, 2, 3, 4}},
         WS_EX_LAYERED,
         CRect(99, 98, 903, 704)},
    };
    for (const Case& c : cases) {
        HWND h = NewOwner(&c.answer, c.exStyle);
        // Starts at 0 so that the -1 expected below must have been written by ComputeMaskRect.
        int32_t corner[2] = {0, 0};
        CRect r = ComputeMaskRect(h, corner);
        EXPECT_EQ(r.left, c.want.left) << c.what;
        EXPECT_EQ(r.top, c.want.top) << c.what;
        EXPECT_EQ(r.right, c.want.right) << c.what;
        EXPECT_EQ(r.bottom, c.want.bottom) << c.what;
        EXPECT_EQ(corner[0], -1) << c.what;
        // These owners are not registered, so TearDown would not destroy them.
        DestroyWindow(h);
    }
}

// At every scale the veil covers the owner exactly, no more and no less: the mask reaches 7 pixels
// beyond the owner, and its veil starts 7 pixels in (at 150 % a veil 11 pixels in left a white frame).
TEST_F(MaskTest, TheVeilCoversTheOwnerExactlyAtEveryScale) {
    HWND owner = NewOwner(nullptr);
    int32_t corner[2];
    const CRect r = ComputeMaskRect(owner, corner);
    for (int scale : {100, 125, 150, 200}) {
        SDlgBaseWnd mask(L"LAYOUTGLOBAL:dlg_mask");
        // Only the layout is scaled: the window below is created with the same pixel rectangle
        // each time, so an inset that grew with the scale would show as a mismatch.
        mask.SetScale(scale);
        ASSERT_NE(mask.Create(owner, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, r.left, r.top, r.Width(),
                              r.Height()),
                  nullptr);
        mask.UpdateLayout();
        CRect veil = mask.FindChildByName(L"bg_mask")->GetWindowRect();
        // The veil's rectangle counts from the mask's own corner. Moved by the mask's origin, 93 +
        // 7 = 100, it can be compared with the owner's screen rectangle.
        veil.OffsetRect(r.left, r.top);
        EXPECT_EQ(veil, RectOf(owner)) << scale;
    }
    DestroyWindow(owner);
}

TEST_F(MaskTest, CornerIsWrittenUnlessBothAreMinusOne) {
    // A single -1 still counts as a corner: {-1, 6} is written as it stands, and only the pair
    // {-1, -1} leaves the attribute unset.
    struct Case {
        int32_t a, b;
        CPoint round;  // (0, 0): attribute left unset
    } cases[] = {{-1, -1, CPoint(0, 0)}, {-1, 6, CPoint(-1, 6)}, {8, 8, CPoint(8, 8)}};
    for (const Case& c : cases) {
        FrameAnswer answer;
        answer.info.corner[0] = c.a;
        answer.info.corner[1] = c.b;
        HWND owner = NewOwner(&answer);
        CDlgModalRegistry::Instance().RegisterOwner(owner);
        SDlgTipChina dlg(L"提示", L"确定", L"");
        // A value no case expects, so a callback that never ran is not mistaken for the unset (0,
        // 0).
        CPoint round(99, 99);
        WhenShown(dlg, [&](SDlgBase* d) {
            round = d->GetMaskWnd()->FindChildByName(L"bg_mask")->GetRound();
            d->EndDialog(1);
        });
        dlg.DoModal(owner);
        EXPECT_EQ(round.x, c.round.x) << c.a << "," << c.b;
        EXPECT_EQ(round.y, c.round.y) << c.a << "," << c.b;
        // Destroyed in each turn, because the window's procedure points at this turn's `answer`.
        DestroyWindow(owner);
    }
}

TEST_F(MaskTest, MaskLivesWhileTheDialogRunsAndFollowsTheOwner) {
    HWND owner = NewOwner(nullptr);
    CDlgModalRegistry::Instance().RegisterOwner(owner);
    SDlgTipChina dlg(L"提示", L"确定", L"");
    HWND mask = nullptr;
    CRect first, moved;
    // Both start as the opposite of what is expected, so the checks fail if the callback does not
    // run.
    bool maskEnabled = true, maskVisible = false;
    // The mask exists only while the modal loop runs, so its state is copied out here and checked
    // after DoModal has returned.
    WhenShown(dlg, [&](SDlgBase* d) {
        mask = d->GetMaskWnd()->GetHwnd();
        first = RectOf(mask);
        maskEnabled = IsWindowEnabled(mask);
        maskVisible = IsWindowVisible(mask);
        MoveWindow(owner, 300, 200, 500, 400, TRUE);
        // Sent by hand, so the mask is synchronised at once instead of whenever the timer next
        // fires.
        SendMessageW(d->GetHwnd(), WM_TIMER, TIMER_MASK_SYNC, 0);
        moved = RectOf(mask);
        d->EndDialog(1);
    });
    EXPECT_EQ(dlg.DoModal(owner), 1);
    EXPECT_EQ(first.left, 93);
    EXPECT_EQ(first.bottom, 707);
    EXPECT_TRUE(maskVisible);
    EXPECT_FALSE(maskEnabled);
    // The 7 pixel margin around the moved owner: 300 - 7 = 293, 200 - 7 = 193, 300 + 500 + 7 = 807
    // and 200 + 400 + 7 = 607.
    EXPECT_EQ(moved.left, 293);
    EXPECT_EQ(moved.top, 193);
    EXPECT_EQ(moved.right, 807);
    EXPECT_EQ(moved.bottom, 607);
    EXPECT_FALSE(IsWindow(mask));
    EXPECT_EQ(dlg.GetMaskWnd(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

// Without a compositor the mask window stays hidden (its picture is painted into the owner) and the
// dialog is owned by the owner itself; a compositor that starts while the dialog is open brings the mask
// window back at the next synchronisation.
TEST_F(MaskTest, WithoutACompositorTheMaskIsPaintedIntoTheOwner) {
    // Must be set before DoModal, which decides by it whether to show the mask window.
    SetCompositingForTest(false);
    HWND owner = NewOwner(nullptr);
    CDlgModalRegistry::Instance().RegisterOwner(owner);
    SDlgTipChina dlg(L"提示", L"确定", L"");
    bool hiddenMask = false, ownedByOwner = false, shownLater = false;
    WhenShown(dlg, [&](SDlgBase* d) {
        HWND mask = d->GetMaskWnd()->GetHwnd();
        // Checks that the window exists as well, since a missing one would also count as not
        // visible.
        hiddenMask = IsWindow(mask) && !IsWindowVisible(mask);
        ownedByOwner = GetOwnerWindow(d->GetHwnd()) == owner;
        SetCompositingForTest(true);
        SendMessageW(d->GetHwnd(), WM_TIMER, TIMER_MASK_SYNC, 0);
        shownLater = IsWindowVisible(mask);
        d->EndDialog(1);
    });
    EXPECT_EQ(dlg.DoModal(owner), 1);
    // Ends the forced answer before any check, so that it does not carry over into later tests.
    SetCompositingForTest(std::nullopt);
    EXPECT_TRUE(hiddenMask);
    EXPECT_TRUE(ownedByOwner);
    EXPECT_TRUE(shownLater);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

// A dialog whose window was made before DoModal is masked as one DoModal creates: its window is owned
// by the mask while the loop runs, and the mask goes when it ends.
TEST_F(MaskTest, WindowMadeBeforeDoModalGetsTheMaskToo) {
    HWND owner = NewOwner(nullptr);
    CDlgModalRegistry::Instance().RegisterOwner(owner);
    SDlgTipChina dlg(L"提示", L"确定", L"");
    // Here the window is created with the registered owner as its owner; DoModal has to hand it
    // over to the mask.
    ASSERT_TRUE(dlg.Create(owner));
    HWND mask = nullptr, dlgOwner = nullptr;
    bool maskVisible = false;
    WhenShown(dlg, [&](SDlgBase* d) {
        mask = d->GetMaskWnd() ? d->GetMaskWnd()->GetHwnd() : nullptr;
        maskVisible = mask && IsWindowVisible(mask);
        dlgOwner = GetOwnerWindow(d->GetHwnd());
        d->EndDialog(1);
    });
    EXPECT_EQ(dlg.DoModal(owner), 1);
    // Stops here on null: a missing mask and a dialog without an owner would otherwise compare
    // equal below.
    ASSERT_NE(mask, nullptr);
    EXPECT_TRUE(maskVisible);
    EXPECT_EQ(dlgOwner, mask);
    EXPECT_FALSE(IsWindow(mask));
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
}

TEST_F(MaskTest, HiddenOwnerOrDisabledMaskGetsNoMaskAndTheTimerReachesReceivers) {
    // Claims just the mask timer and returns false for the rest, so the dialog still handles its
    // other messages.
    struct Receiver : SWindow {
        int timers = 0;
        bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM, LRESULT& r) override {
            if (msg != WM_TIMER || wp != TIMER_MASK_SYNC) return false;
            ++timers;
            r = 0;
            return true;
        }
    };
    // Each turn has one reason for no mask: first a hidden owner with the mask enabled, then a
    // visible owner with the mask disabled.
    for (bool hidden : {true, false}) {
        HWND owner = NewOwner(nullptr, 0, !hidden);
        CDlgModalRegistry::Instance().RegisterOwner(owner);
        SDlgTipChina dlg(L"提示", L"确定", L"");
        dlg.SetMaskEnabled(hidden);
        Receiver rx;
        dlg.AddMessageReceiver(&rx);
        bool hadMask = true;
        WhenShown(dlg, [&](SDlgBase* d) {
            hadMask = d->GetMaskWnd() != nullptr;
            SendMessageW(d->GetHwnd(), WM_TIMER, TIMER_MASK_SYNC, 0);
            d->EndDialog(1);
        });
        EXPECT_EQ(dlg.DoModal(owner), 1);
        EXPECT_FALSE(hadMask) << hidden;
        // The one message sent by hand above: with no mask to synchronise, it went on to the
        // receiver.
        EXPECT_EQ(rx.timers, 1) << hidden;
        EXPECT_TRUE(IsWindowEnabled(owner));
        DestroyWindow(owner);
    }
}

// An inner dialog masks the outer dialog's window: the outer window comes back when the inner one ends,
// while the registered owner stays disabled until the outer dialog ends too.
TEST_F(MaskTest, NestedMasksGiveBackOnlyWhatTheyTook) {
    HWND owner = NewOwner(nullptr);
    CDlgModalRegistry::Instance().RegisterOwner(owner);
    SDlgTipChina outer(L"提示", L"确定", L"");
    bool outerDisabledDuringInner = false, outerBack = false, ownerDisabledAfterInner = false;
    WhenShown(outer, [&](SDlgBase* o) {
        // The inner dialog runs its whole modal loop inside the outer one's callback, so the outer
        // loop is still running when the states below are read.
        SDlgTipChina inner(L"提示", L"确定", L"");
        WhenShown(inner, [&](SDlgBase* i) {
            outerDisabledDuringInner = !IsWindowEnabled(o->GetHwnd());
            i->EndDialog(1);
        });
        EXPECT_EQ(inner.DoModal(o->GetHwnd()), 1);
        outerBack = IsWindowEnabled(o->GetHwnd());
        ownerDisabledAfterInner = !IsWindowEnabled(owner);
        // A different code from the inner dialog's 1, so the result shows which dialog ended the
        // outer DoModal.
        o->EndDialog(2);
    });
    EXPECT_EQ(outer.DoModal(owner), 2);
    EXPECT_TRUE(outerDisabledDuringInner);
    EXPECT_TRUE(outerBack);
    EXPECT_TRUE(ownerDisabledAfterInner);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST(GrowToMinSize, GrowsEachSideOnItsOwnWithinTheMaximum) {
    // The target for a side is the minimum cut to the maximum: in the second case the width
    // becomes min(300, 250) = 250, so right is 10 + 250 = 260. A side already longer than its
    // target stays, as in the last case, where 400 x 300 is not shrunk to 100 x 100.
    struct Case {
        CRect in;
        CSize min, max;
        CRect want;
    } cases[] = {
        {CRect(10, 20, 110, 120), CSize(300, 200), CSize(1000, 1000), CRect(10, 20, 310, 220)},
        {CRect(10, 20, 110, 120), CSize(300, 200), CSize(250, 150), CRect(10, 20, 260, 170)},
        {CRect(10, 20, 410, 120), CSize(300, 200), CSize(1000, 1000), CRect(10, 20, 410, 220)},
        {CRect(10, 20, 410, 320), CSize(300, 200), CSize(100, 100), CRect(10, 20, 410, 320)},
    };
    for (const Case& c : cases) {
        CRect r = c.in;
        GrowToMinSize(c.min, c.max, r);
        EXPECT_TRUE(r.left == c.want.left && r.top == c.want.top && r.right == c.want.right &&
                    r.bottom == c.want.bottom)
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

TEST_F(MaskTest, DisplayChangeGrowsOnlyAWindowThatIsTooShort) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("LAYOUT");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // layout is loaded from it.
    std::ofstream(dir.filePath("LAYOUT/min_host.xml").toStdString())
        << R"(<SOUI title="min_host" width="600" height="400" minsize="500,300"><root/></SOUI>)";
    app_->AddResProvider(std::make_shared<SResProviderFiles>(dir.path().toStdWString()));
    // Height alone decides whether the window grows: 350 passes the minimum of 300, so the width
    // of 200 stays although it is below 500. When it does grow, the screen is the limit, and 500 x
    // 300 becomes 400 x 250.
    struct Case {
        const char* what;
        int w, h;  // window size before
        int screenW, screenH;
        int wantW, wantH;  // after
    } cases[] = {
        {"too short and narrow", 200, 100, 1920, 1080, 500, 300},
        {"too short, small screen", 200, 100, 400, 250, 400, 250},
        {"tall enough but narrow: left alone", 200, 350, 1920, 1080, 200, 350},
    };
    for (const Case& c : cases) {
        SDlgBaseWnd wnd(L"LAYOUT:min_host");
        ASSERT_TRUE(wnd.Create(nullptr, WS_POPUP, 0, 40, 30, c.w, c.h)) << c.what;
        // The message carries the colour depth in wParam and the new width and height in lParam;
        // no real display changes.
        SendMessageW(wnd.GetHwnd(), WM_DISPLAYCHANGE, 32, MAKELPARAM(c.screenW, c.screenH));
        CRect r = RectOf(wnd.GetHwnd());
        EXPECT_EQ(r.left, 40) << c.what;
        EXPECT_EQ(r.top, 30) << c.what;
        EXPECT_EQ(r.Width(), c.wantW) << c.what;
        EXPECT_EQ(r.Height(), c.wantH) << c.what;
        DestroyWindow(wnd.GetHwnd());
    }
}

TEST_F(MaskTest, PictureOfTheMaskOverAnOwner) {
    HWND owner = NewOwner(nullptr);
    CDlgModalRegistry::Instance().RegisterOwner(owner);
    SDlgTipChina dlg(L"提示", L"确定", L"取消");
    dlg.AddTextLine(L"确定要停止扫描吗？");
    QImage shot;
    WhenShown(dlg, [&](SDlgBase* d) {
        d->UpdateLayout();
        SDlgBaseWnd* mask = d->GetMaskWnd();
        // All three are screen rectangles. Subtracting the mask's corner turns them into positions
        // in the picture, which puts the owner at 100 - 93 = 7 on both axes.
        CRect mr = RectOf(mask->GetHwnd()), or_ = RectOf(owner), dr = RectOf(d->GetHwnd());
        shot = QImage(mr.Width(), mr.Height(), QImage::Format_ARGB32);
        shot.fill(Qt::white);
        QPainter p(&shot);
        // A sample owner: a caption band, a side bar and a few rows.
        QRect o(or_.left - mr.left, or_.top - mr.top, or_.Width(), or_.Height());
        p.fillRect(o, QColor("#f4f6fa"));
        p.fillRect(QRect(o.left(), o.top(), o.width(), 48), QColor("#2f6bff"));
        p.fillRect(QRect(o.left(), o.top() + 48, 180, o.height() - 48), QColor("#e3e8f2"));
        // Rows 40 high, 56 apart: the last one starts at 70 + 7 * 56 = 462 and ends at 502, inside
        // the owner's 600.
        for (int i = 0; i < 8; ++i)
            p.fillRect(QRect(o.left() + 200, o.top() + 70 + i * 56, o.width() - 220, 40), QColor("#ffffff"));
        // Painted in stacking order: the translucent mask has to come after the owner to tint it,
        // and the dialog after the mask to stay untinted.
        p.drawImage(0, 0, mask->RenderToImage());
        p.drawImage(dr.left - mr.left, dr.top - mr.top, d->RenderToImage());
        p.end();
        d->EndDialog(1);
    });
    dlg.DoModal(owner);
    // Still null if the callback did not run, as the picture is only made there.
    ASSERT_FALSE(shot.isNull());
    std::string file = std::string(CORVANE_TEST_OUT_DIR) + "/mask_over_owner.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(file)));
}

}  // namespace
