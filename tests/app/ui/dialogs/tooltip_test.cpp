// The tooltip manager and the common text tooltip through real host windows: shown after the delay below
// the cursor, hidden on leave and on a button press, routed per control, and safe when a registered
// tooltip goes away first; its rounded frame.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QTimer>
#include <QWindow>

#include "DialogTestSupport.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "app/ui/dialogs/MgrTooltip.h"
#include "soui/SRender.h"
#include "win/Window.h"

using namespace SOUI;
using namespace win;

namespace {

class TooltipTest : public testing::Test {
protected:
    void SetUp() override {
        app_ = MakeDialogTestApp();
        app_->SetToolTipFactory(std::make_shared<ToolTipFactory>());
        __SetThemeNameV2(L"web", L"ovrane");
        pugi::xml_document doc;
        doc.load_string(R"(<SOUI width="300" height="200"><root>
            <button name="a" pos="10,10,@100,@30" tip="first tip">A</button>
            <button name="b" pos="10,100,@100,@30" tip="second tip">B</button></root></SOUI>)");
        host_ = std::make_unique<SDlgBaseWnd>();
        host_->_InitFromXml(doc.first_child(), 0, 0);
        host_->Create(nullptr, WS_POPUP, 0, 100, 100, 0, 0);
        ShowWindow(host_->GetHwnd(), SW_SHOW);
        mgr_ = dynamic_cast<SMgrTooltip*>(host_->GetToolTip());
        ASSERT_NE(mgr_, nullptr);
        tip_ = mgr_->GetDefaultTooltip();
        ASSERT_NE(tip_, nullptr);
        tip_->SetDelay(30);
        tip_->SetAutoPop(5000);
    }
    void TearDown() override {
        host_.reset();
        app_.reset();
    }
    // The pointer is put there too: Qt sends windows moves of its own at the pointer when windows show.
    void Move(int x, int y) {
        POINT p{x, y};
        ClientToScreen(host_->GetHwnd(), &p);
        QCursor::setPos(p.x, p.y);
        SendMessageW(host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    }
    // Runs the event loop until the tip shows or `ms` pass. Only the timers run: a pointer event that Qt
    // makes up by itself when a window shows would be taken for the user's.
    bool WaitShown(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && !tip_->IsTipVisible())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
        return tip_->IsTipVisible();
    }

    std::unique_ptr<SApplication> app_;
    std::unique_ptr<SDlgBaseWnd> host_;
    SMgrTooltip* mgr_ = nullptr;
    STooltipCmn* tip_ = nullptr;
};

TEST_F(TooltipTest, ShownAfterTheDelayBelowTheCursorAndHiddenOnLeaveOrPress) {
    Move(20, 20);
    Move(22, 21);
    EXPECT_FALSE(tip_->IsTipVisible());
    EXPECT_EQ(tip_->GetText(), L"first tip");
    ASSERT_TRUE(WaitShown(1000));
    RECT r;
    GetWindowRect(tip_->GetHwnd(), &r);
    POINT cursor{22, 21};
    ClientToScreen(host_->GetHwnd(), &cursor);
    EXPECT_EQ(r.left, cursor.x);
    EXPECT_EQ(r.top, cursor.y + 24);
    EXPECT_GT(r.Width(), 20);

    Move(30, 25);  // inside the same control: the tip stays where it is
    RECT again;
    GetWindowRect(tip_->GetHwnd(), &again);
    EXPECT_EQ(again.left, r.left);
    EXPECT_TRUE(tip_->IsTipVisible());

    Move(250, 180);  // left the control
    EXPECT_FALSE(tip_->IsTipVisible());

    Move(20, 110);
    Move(21, 110);  // the tip's text arrives with the first move into the control
    ASSERT_TRUE(WaitShown(1000));
    EXPECT_EQ(tip_->GetText(), L"second tip");
    SendMessageW(host_->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 110));
    EXPECT_FALSE(tip_->IsTipVisible());
}

TEST_F(TooltipTest, DrawnInTheProgramsRoundedFrameAtEveryScale) {
    for (int scale : {100, 200}) {
        tip_->SetScale(scale);
        const int k = scale / 100;
        Move(250, 180);
        Move(20, 20);
        Move(22, 21);
        ASSERT_TRUE(WaitShown(1000)) << scale;
        QImage img = tip_->RenderToImage();
        ASSERT_GT(img.height(), 16 * k) << scale;
        const int midY = img.height() / 2, right = img.width() - 1, bottom = img.height() - 1;
        for (QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)})
            EXPECT_EQ(qAlpha(img.pixel(corner)), 0) << scale << " corner " << corner.x() << "," << corner.y();
        for (QPoint edge : {QPoint(0, midY), QPoint(right, midY), QPoint(img.width() / 2, 0)}) {
            const QRgb px = img.pixel(edge);
            EXPECT_NEAR(qRed(px), 0x99, 12) << scale << " border " << edge.x() << "," << edge.y();
            EXPECT_EQ(qAlpha(px), 255) << scale;
        }
        EXPECT_EQ(img.pixel(3 * k, midY), qRgba(255, 255, 255, 255)) << scale;
        EXPECT_TRUE(img.save(QString(CORVANE_TEST_OUT_DIR "/tooltip_en_%1.png").arg(scale)));
    }
}

// A tip wider than the tooltip may be wraps, and the window takes every line it wraps to: a failure
// reason with the path and the system's words after it is read whole.
TEST_F(TooltipTest, ALongTipShowsEveryLineItWrapsTo) {
    const SStringW text =
        L"Le disque de destination est plein : /media/utilisateur/sauvegarde/Delvora Data Recovery/D (1): "
        L"cannot create /media/utilisateur/sauvegarde/Delvora Data Recovery/D (1): No space left on device";
    host_->FindChildByName(L"a")->SetToolTipText(text);
    for (int scale : {100, 150}) {
        tip_->SetScale(scale);
        Move(250, 180);
        Move(20, 20);
        Move(22, 21);
        ASSERT_TRUE(WaitShown(1000)) << scale;
        SWindow* box = tip_->FindChildByName(L"txt_tip");
        ASSERT_NE(box, nullptr);
        CRect content = box->GetClientRect();
        content.DeflateRect(box->GetPadding());
        IRenderTarget rt(1, 1);
        rt.SelectFont(box->GetFont());
        CRect needed(0, 0, content.Width(), 0);
        rt.DrawText(text, &needed, DT_LEFT | DT_WORDBREAK | DT_CALCRECT);
        EXPECT_LE(content.Width(), 600 * scale / 100) << scale;
        EXPECT_GE(needed.Height(), 3 * QFontMetrics(box->GetFont()->qfont()).height() / 2)
            << scale << ": the text wraps";
        EXPECT_GE(content.Height(), needed.Height()) << scale << ": every line it wraps to shows";
        RECT window;
        GetWindowRect(tip_->GetHwnd(), &window);
        EXPECT_GE(window.bottom - window.top, needed.Height()) << scale;
        if (scale == 150)
            EXPECT_TRUE(tip_->RenderToImage().save(CORVANE_TEST_OUT_DIR "/tooltip_wrapped_150.png"));
    }
}

// A tooltip that records what it is told.
struct RecordingTip : IToolTip {
    BOOL PreTranslateMessage(MSG*) override { return FALSE; }
    void UpdateTip(const TIPID&, const CRect&, const SStringW& text, int) override { texts.push_back(text); }
    void ClearTip() override {}
    void RelayEvent(const MSG*) override {}
    std::vector<SStringW> texts;
};

TEST_F(TooltipTest, RegisteredControlGetsItsOwnTooltipAndTheDefaultIsNotTold) {
    RecordingTip custom;
    mgr_->SetCustomTooltip(host_->FindChildByName(L"b"), &custom);
    Move(20, 110);
    Move(21, 110);
    EXPECT_FALSE(WaitShown(150));
    EXPECT_EQ(custom.texts, std::vector<SStringW>{L"second tip"});
    EXPECT_FALSE(tip_->IsTipVisible());
    mgr_->RemoveTooltip(reinterpret_cast<std::uintptr_t>(host_->FindChildByName(L"b")));
}

TEST_F(TooltipTest, DestroyedCustomTooltipLeavesTheManager) {
    STooltipCmn* custom = CreateDefaultTooltipWindow();
    ASSERT_NE(custom, nullptr);
    SWindow* b = host_->FindChildByName(L"b");
    mgr_->SetCustomTooltip(b, custom);
    DestroyWindow(custom->GetHwnd());  // the tooltip deletes itself
    EXPECT_EQ(mgr_->GetTooltip(reinterpret_cast<std::uintptr_t>(b)), nullptr);
    Move(20, 110);  // routed to the default one; nothing touches the deleted object
    Move(21, 110);
    EXPECT_TRUE(WaitShown(1000));
}

// Hands out recording tooltips, as a toolkit's own factory would, and counts those given back.
struct RecordingFactory : IToolTipFactory {
    IToolTip* CreateToolTip(HWND h) override {
        return GetWindowTextW(h) == STooltipCmn::kTitle ? nullptr : new RecordingTip();
    }
    void DestroyToolTip(IToolTip* tip) override {
        ++destroyed;
        delete tip;
    }
    int destroyed = 0;
};

// A tooltip that counts the messages its loop offers it.
struct FilterCounter : RecordingTip {
    BOOL PreTranslateMessage(MSG*) override {
        ++seen;
        return FALSE;
    }
    int seen = 0;
};

// A modal dialog's tooltip is the program's manager and filters the dialog's own loop, whether the
// application's factory made it (kept as it is) or another tooltip was swapped for it.
TEST_F(TooltipTest, ModalDialogsFilterTheirOwnLoopWithTheManager) {
    auto recording = std::make_shared<RecordingFactory>();
    for (bool ownFactory : {true, false}) {
        SCOPED_TRACE(ownFactory);
        if (!ownFactory) app_->SetToolTipFactory(recording);
        SDlgTipChina dlg(L"提示", L"确定", L"");
        SMgrTooltip* mgr = nullptr;
        bool kept = false;
        int inModalLoop = 0, inMainLoop = 0;
        dlg.AddMessageHandler(WM_INITDIALOG, [&](SDlgBase* d, WPARAM, LPARAM) {
            QTimer::singleShot(0, [&, d] {
                mgr = d->GetManagedTooltip();
                kept = mgr && d->GetToolTip() == mgr;
                if (mgr) {
                    FilterCounter counter;
                    IToolTip* old = mgr->ExchangeTooltip(0, &counter);
                    MSG m{d->GetHwnd(), WM_MOUSEMOVE, 0, 0};
                    MessageLoop::Current()->PreTranslateMessage(&m);
                    inModalLoop = counter.seen;
                    app_->GetMsgLoop().PreTranslateMessage(&m);
                    inMainLoop = counter.seen - inModalLoop;
                    mgr->ExchangeTooltip(0, old);
                }
                d->EndDialog(1);
            });
        });
        EXPECT_EQ(dlg.DoModal(host_->GetHwnd()), 1);
        EXPECT_NE(mgr, nullptr);
        EXPECT_TRUE(kept);
        EXPECT_EQ(inModalLoop, 1);
        EXPECT_EQ(inMainLoop, 0);
    }
    EXPECT_EQ(recording->destroyed, 2);  // the dialog's and its mask's went back to their factory
    app_->SetToolTipFactory(std::make_shared<ToolTipFactory>());
}

TEST_F(TooltipTest, TooltipWindowsGetNoTooltipOfTheirOwn) {
    EXPECT_EQ(tip_->GetToolTip(), nullptr);
    EXPECT_EQ(tip_->GetManagedTooltip(), nullptr);
    // The marker title told the factory while the window was made; what the desktop shows of the
    // tooltip window names no template.
    EXPECT_EQ(GetWindowTextW(tip_->GetHwnd()), L"");
    EXPECT_TRUE(QtWindowOf(tip_->GetHwnd())->title().isEmpty());
    EXPECT_EQ(host_->GetManagedTooltip(), mgr_);
}

}  // namespace
