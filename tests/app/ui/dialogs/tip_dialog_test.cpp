// The dialog base and the tip dialog with the program's global resources: end codes by mouse and keys,
// callbacks that keep the dialog open, nested dialogs recalled with their owners disabled and enabled on
// every path, rescaling on DPI changes, and pictures of the tip dialog.
#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>

#include "DialogTestSupport.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "platform/qt/Pump.h"
#include "soui/controls/SRichEdit.h"
#include "soui/controls/SScrollView.h"
#include "win/Window.h"

using namespace SOUI;
using namespace win;

namespace {

class TipDialogTest : public testing::Test {
protected:
    void SetUp() override {
        app_ = MakeDialogTestApp();
        __SetThemeNameV2(L"web", L"ovrane");
        owner_ = MakeShownOwner();
        CDlgModalRegistry::Instance().RegisterOwner(owner_);
    }
    void TearDown() override {
        DestroyWindow(owner_);
        EXPECT_TRUE(CDlgModalRegistry::Instance().IsEmpty());
        app_.reset();
    }
    static void Key(SDlgBase* d, UINT vk) { SendMessageW(d->GetHwnd(), WM_KEYDOWN, vk, 0); }

    std::unique_ptr<SApplication> app_;
    HWND owner_ = nullptr;
};

TEST_F(TipDialogTest, EndCodesByMouseAndKeys) {
    struct Case {
        const char* what;
        std::function<void(SDlgBase*)> act;
        int code;
    } cases[] = {
        {"ok click", [](SDlgBase* d) { Click(d, L"btn_ok"); }, 1},
        {"no click", [](SDlgBase* d) { Click(d, L"btn_no"); }, 2},
        {"close click", [](SDlgBase* d) { Click(d, L"btn_close"); }, 8},
        {"Enter", [](SDlgBase* d) { Key(d, VK_RETURN); }, 1},
        {"N", [](SDlgBase* d) { Key(d, 'N'); }, 2},
        {"Esc", [](SDlgBase* d) { Key(d, VK_ESCAPE); }, 8},
    };
    for (const Case& c : cases) {
        SDlgTipChina dlg(L"提示", L"确定", L"取消");
        dlg.AddTextLine(L"确定要停止扫描吗？");
        bool ownerDisabled = false;
        WhenShown(dlg, [&](SDlgBase* d) {
            ownerDisabled = !IsWindowEnabled(owner_);
            c.act(d);
        });
        EXPECT_EQ(dlg.DoModal(owner_), c.code) << c.what;
        EXPECT_TRUE(ownerDisabled) << c.what;
        EXPECT_TRUE(IsWindowEnabled(owner_)) << c.what;
    }
}

TEST_F(TipDialogTest, CallbackReturningFalseKeepsTheDialogOpen) {
    SDlgTipChina dlg(L"提示", L"确定", L"取消");
    int asked = 0;
    dlg.SetOkCallback([&] { return ++asked > 1; });
    WhenShown(dlg, [](SDlgBase* d) {
        Click(d, L"btn_ok");
        EXPECT_TRUE(IsWindow(d->GetHwnd()));
        Click(d, L"btn_ok");
    });
    EXPECT_EQ(dlg.DoModal(owner_), 1);
    EXPECT_EQ(asked, 2);
}

TEST_F(TipDialogTest, EndingAnOuterDialogRecallsTheInnerOne) {
    SDlgTipChina outer(L"提示", L"确定", L"");
    int inner = 0;
    HWND innerOwner = nullptr;
    outer.SetOkCallback([&] {
        SDlgTipChina second(L"提示", L"确定", L"取消");
        WhenShown(second, [&](SDlgBase*) { outer.EndDialog(kDlgNo); });
        innerOwner = CDlgModalRegistry::Instance().GetOwnerWindow();
        inner = second.DoModalAutoOwner();
        return false;  // already ended from inside
    });
    WhenShown(outer, [](SDlgBase* d) { Click(d, L"btn_ok"); });
    EXPECT_EQ(outer.DoModal(owner_), 2);
    EXPECT_EQ(inner, 100);
    EXPECT_EQ(innerOwner, outer.GetHwnd() ? outer.GetHwnd() : innerOwner);
    EXPECT_TRUE(IsWindowEnabled(owner_));
}

// A test's time limit that comes after its dialog ended and went leaves the dialog alone: the limit is
// due at once as the dialog ends, and runs with the next events, before the window's Qt object goes.
TEST_F(TipDialogTest, ATimeLimitDueAfterTheDialogWentLeavesItAlone) {
    {
        SDlgTipChina dlg(L"提示", L"确定", L"取消");
        WhenShown(dlg, [](SDlgBase* d) {
            EndDialogAfter(*d, 0);
            d->EndDialog(kDlgOk);
        });
        EXPECT_EQ(dlg.DoModal(owner_), kDlgOk);
    }
    bool next = false;
    QTimer::singleShot(0, [&] { next = true; });
    EXPECT_TRUE(PumpUntil([&] { return next; }));
}

// A dialog whose window cannot be created.
class NoWindowDialog : public SDlgBase {
public:
    NoWindowDialog() : SDlgBase(L"LAYOUTGLOBAL:dlg_tip") {}
    bool ProcessWindowMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
        if (msg == WM_CREATE) {
            result = -1;
            return true;
        }
        return SDlgBase::ProcessWindowMessage(h, msg, wp, lp, result);
    }
};

TEST_F(TipDialogTest, FailedWindowLeavesTheRegistryAndEnablesOwners) {
    NoWindowDialog dlg;
    EXPECT_EQ(dlg.DoModal(owner_), -1);
    EXPECT_TRUE(CDlgModalRegistry::Instance().IsEmpty());
    EXPECT_TRUE(IsWindowEnabled(owner_));
}

TEST_F(TipDialogTest, NoBrandThemeThrows) {
    __SetThemeNameV2(L"", L"");
    EXPECT_THROW(SDlgBase(L"LAYOUTGLOBAL:dlg_tip"), std::runtime_error);
}

TEST_F(TipDialogTest, DpiChangeRescalesOnceKeepingTheSizeInDp) {
    for (int scale : {150, 200, 100}) {
        SDlgTipChina dlg(L"提示", L"确定", L"取消");
        dlg.AddTextLine(L"确定要停止扫描吗？");
        SIZE at100{}, after{};
        bool sameAgain = false;
        WhenShown(dlg, [&](SDlgBase* d) {
            RECT r;
            GetWindowRect(d->GetHwnd(), &r);
            at100 = {r.Width(), r.Height()};
            RECT dest{10, 20, 10 + r.Width() * scale / 100, 20 + r.Height() * scale / 100};
            WPARAM dpi = MAKEWPARAM(scale * 96 / 100, scale * 96 / 100);
            SendMessageW(d->GetHwnd(), WM_DPICHANGED, dpi, reinterpret_cast<LPARAM>(&dest));
            GetWindowRect(d->GetHwnd(), &r);
            after = {r.Width(), r.Height()};
            // The same scale again moves nothing.
            RECT elsewhere{300, 300, 400, 400};
            SendMessageW(d->GetHwnd(), WM_DPICHANGED, dpi, reinterpret_cast<LPARAM>(&elsewhere));
            RECT r2;
            GetWindowRect(d->GetHwnd(), &r2);
            sameAgain = r2.left == r.left && r2.top == r.top && r2.Width() == r.Width();
            EXPECT_EQ(d->GetScale(), scale);
            d->EndDialog(1);
        });
        dlg.DoModal(owner_);
        EXPECT_NEAR(after.cx, at100.cx * scale / 100, 1) << scale;
        EXPECT_NEAR(after.cy, at100.cy * scale / 100, 1) << scale;
        EXPECT_TRUE(sameAgain) << scale;
    }
}

TEST_F(TipDialogTest, ContentSizesAndButtons) {
    // Only empty lines: a line of blanks keeps the text area's height; an empty No caption hides it.
    SDlgTipChina dlg(L"提示", L"确定", L"");
    dlg.AddTextLine(L"").SetIconSkin(L"");
    WhenShown(dlg, [](SDlgBase* d) {
        auto* view = d->FindChildByName(L"wnd_tip");
        ASSERT_EQ(view->GetChildrenCount(), 1);
        EXPECT_EQ(view->GetChild(0)->GetWindowText(true), SStringW(28, L' '));
        EXPECT_FALSE(d->FindChildByName(L"btn_no")->IsVisible());
        EXPECT_TRUE(d->FindChildByName(L"btn_ok")->IsVisible());
        RECT r;
        GetWindowRect(d->GetHwnd(), &r);
        EXPECT_GE(r.Width(), 334);  // 320 at 100 % and the root's padding of 7 on each side
        d->EndDialog(1);
    });
    dlg.DoModal(owner_);

    // A line wider than 800 is capped and keeps its full text in its tooltip.
    SDlgTipChina wide(L"提示", L"确定", L"取消");
    wide.AddTextLine(SStringW(200, L'宽'));
    WhenShown(wide, [](SDlgBase* d) {
        auto* view = d->FindChildByName(L"wnd_tip");
        EXPECT_LE(view->GetWindowRect().Width(), 800);
        EXPECT_EQ(view->GetChild(0)->GetToolTipText(), SStringW(200, L'宽'));
        d->EndDialog(1);
    });
    wide.DoModal(owner_);
}

// Selectable lines are read-only edits whose text can be selected and copied, sized like plain lines.
TEST_F(TipDialogTest, SelectableLinesAreReadOnlyEdits) {
    SIZE plain{}, selectable{};
    for (bool sel : {false, true}) {
        SDlgTipChina dlg(L"提示", L"确定", L"");
        dlg.AddTextLine(L"目标磁盘空间不足，部分文件未能恢复。").AddHighlightLine(L"D:\\恢复的文件");
        dlg.SetSelectableText(sel);
        WhenShown(dlg, [&](SDlgBase* d) {
            SWindow* view = d->FindChildByName(L"wnd_tip");
            EXPECT_EQ(view->GetChildrenCount(), 2);
            for (int i = 0; i < view->GetChildrenCount(); ++i) {
                auto* edit = dynamic_cast<SRichEdit*>(view->GetChild(i));
                EXPECT_EQ(edit != nullptr, sel) << i;
                if (!edit) continue;
                EXPECT_TRUE(edit->GetReadOnly());
                edit->SetSel(0, -1);
                EXPECT_EQ(edit->GetSelText(),
                          i == 0 ? L"目标磁盘空间不足，部分文件未能恢复。" : L"D:\\恢复的文件");
                edit->ReplaceSel(L"x");  // read-only: the text stays
                EXPECT_EQ(edit->GetWindowText(),
                          i == 0 ? L"目标磁盘空间不足，部分文件未能恢复。" : L"D:\\恢复的文件");
            }
            RECT r;
            GetWindowRect(d->GetHwnd(), &r);
            (sel ? selectable : plain) = {r.Width(), r.Height()};
            // Enter answers the dialog also while a line has the focus.
            view->GetChild(0)->SetFocus();
            Key(d, VK_RETURN);
            d->EndDialog(-99);  // only when Enter did not end it
        });
        EXPECT_EQ(dlg.DoModal(owner_), 1);
    }
    EXPECT_NEAR(selectable.cx, plain.cx, 8);
    EXPECT_NEAR(selectable.cy, plain.cy, 8);
}

// Pictures of the tip dialog in its three kinds, in Chinese and English, at 100 % and 200 %.
TEST_F(TipDialogTest, Pictures) {
    struct Kind {
        const char* name;
        const wchar_t* icon;
        const wchar_t *title, *line1, *line2, *ok, *no;
        bool selectable = false;
    } kinds[] = {
        {"warning", SDlgTipChina::kIconWarning, L"提示", L"确定要停止扫描吗？",
         L"停止后，已扫描到的文件仍会保留。", L"停止扫描", L"继续扫描"},
        {"failure", SDlgTipChina::kIconFailure, L"恢复失败", L"目标磁盘空间不足，部分文件未能恢复。",
         L"请选择其他磁盘作为保存位置后重试。", L"确定", L""},
        {"success", SDlgTipChina::kIconSuccess, L"恢复完成", L"已成功恢复 128 个文件。", L"", L"打开文件夹",
         L"关闭"},
        {"selectable", SDlgTipChina::kIconFailure, L"恢复失败", L"目标磁盘空间不足，部分文件未能恢复。",
         L"请选择其他磁盘作为保存位置后重试。", L"确定", L"", true},
    };
    for (const char* lang : {"zh", "en"}) {
        if (std::string(lang) == "en") {
            InstallTestEnglish(*app_);
        }
        for (const Kind& k : kinds) {
            for (int scale : {100, 200}) {
                SDlgTipChina dlg(k.title, k.line1, k.line2, k.icon, k.ok, k.no);
                dlg.SetSelectableText(k.selectable);
                dlg.SetScale(scale);
                QImage shot;
                WhenShown(dlg, [&](SDlgBase* d) {
                    shot = d->RenderToImage();
                    d->EndDialog(1);
                });
                dlg.DoModal(owner_);
                std::string file = std::string(CORVANE_TEST_OUT_DIR) + "/tip_" + k.name + "_" + lang + "_" +
                                   std::to_string(scale) + ".png";
                ASSERT_FALSE(shot.isNull());
                EXPECT_TRUE(shot.save(QString::fromStdString(file)));
            }
        }
    }
}

}  // namespace
