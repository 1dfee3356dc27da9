// The keyboard on the program's dialogs on a real X server (an Xvfb display the test starts), with keys
// typed by xdotool: a dialog takes the keyboard when it opens, with and without a window manager, and a
// button answers to the mnemonic its caption shows, alone and with Alt.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWindow>

#include "DialogTestSupport.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "platform/qt/Pump.h"
#include "support/WindowManager.h"
#include "support/XvfbGuiEnvironment.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

[[maybe_unused]] testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new XvfbGuiEnvironment);

unsigned long XidOf(win::HWND hwnd) {
    QWindow* window = win::QtWindowOf(hwnd);
    return window ? static_cast<unsigned long>(window->winId()) : 0;
}

// The window that has the keyboard.
unsigned long FocusedWindow() {
    const std::string id = x11::Output("xdotool getwindowfocus 2>/dev/null");
    return id.empty() ? 0 : std::stoul(id);
}

class DialogKeysX11Test : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"openbox", "xprop", "xdotool", "xwininfo"})
            if (!x11::Installed(tool)) GTEST_SKIP() << tool << " is not installed";
        app_ = MakeDialogTestApp();
        __SetThemeNameV2(L"web", L"ovrane");
    }
    void TearDown() override {
        if (owner_) win::DestroyWindow(owner_);
        app_.reset();
    }
    // The owner of the dialogs, shown; with a window manager it has the keyboard, as the main window has
    // when a dialog opens over it.
    void ShowOwner() {
        owner_ = MakeShownOwner();
        CDlgModalRegistry::Instance().RegisterOwner(owner_);
        ASSERT_TRUE(PumpUntil([&] { return x11::Viewable(XidOf(owner_)); }, 10000));
        if (x11::WindowManager::Running())
            ASSERT_TRUE(PumpUntil([&] { return x11::ActiveWindow() == XidOf(owner_); }, 10000));
    }

    // Opens `dlg` over the owner and, once X shows it, types `keys`; the end code, -99 when the dialog
    // was still open 10 s later.
    int Type(SDlgTipChina& dlg, const std::string& keys) {
        dlg.AddMessageHandler(win::WM_INITDIALOG, [&](SDlgBase* d, win::WPARAM, win::LPARAM) {
            QTimer::singleShot(0, [&, d] {
                PumpUntil([&] { return x11::Viewable(XidOf(d->GetHwnd())); }, 10000);
                // Typed once the dialog has the keyboard, or after a while when it never gets it.
                PumpUntil([&] { return FocusedWindow() == XidOf(d->GetHwnd()); }, 5000);
                x11::Output("xdotool key --clearmodifiers " + keys);
            });
            EndDialogAfter(*d, 10000);
        });
        return dlg.DoModal(owner_);
    }

    std::unique_ptr<SApplication> app_;
    win::HWND owner_ = nullptr;
};

// Without a window manager nothing gives a new window the keyboard: keys went where the pointer was, to
// the owner, which a modal dialog disables. With one, the dialog has it too.
TEST_F(DialogKeysX11Test, ADialogTakesTheKeyboardWhenItOpens) {
    x11::WindowManager wm;
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "openbox" : "no window manager");
        if (managed) ASSERT_TRUE(wm.Start());
        ShowOwner();
        x11::Output("xdotool mousemove 120 120");  // over the owner, beside where the dialog shows
        SDlgTipChina dlg(L"提示", L"确定", L"取消");
        dlg.AddTextLine(L"确定要停止扫描吗？");
        EXPECT_EQ(Type(dlg, "Escape"), kDlgClose);
        win::DestroyWindow(owner_);
        owner_ = nullptr;
    }
}

// The box that offers the result of an earlier scan ("是(Y)", "否(N)"), in Chinese and as translated:
// Y and N answer it, alone and with Alt.
TEST_F(DialogKeysX11Test, ButtonsAnswerTheMnemonicsTheirCaptionsShow) {
    x11::WindowManager wm;
    ASSERT_TRUE(wm.Start());
    ShowOwner();
    const struct { const wchar_t *yes, *no; } captions[] = {{L"是(Y)", L"否(N)"}, {L"Oui(Y)", L"Non(N)"}};
    const struct {
        const char* keys;
        int code;
    } cases[] = {{"y", kDlgOk}, {"n", kDlgNo}, {"alt+y", kDlgOk}, {"alt+n", kDlgNo}};
    for (const auto& caption : captions) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.keys);
            SDlgTipChina dlg(L"提示", caption.yes, caption.no);
            dlg.AddTextLine(L"检测到上次扫描的结果,是否加载？");
            EXPECT_EQ(Type(dlg, c.keys), c.code);
        }
    }
}

}  // namespace
