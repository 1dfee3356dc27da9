// Draws the input controls' sample layout in the states a static layout cannot show (a focused edit
// with a selection, an open drop-down, an open menu with a sub-menu) into PNGs beside the test
// binary, for looking at; the pop-ups are drawn over the host where they sit on the screen.
#include <QFile>
#include <QPainter>
#include <QTimer>

#include "InputFixture.h"
#include "soui/controls/SComboBox.h"
#include "soui/controls/SMenuEx.h"
#include "soui/controls/SRichEdit.h"

using namespace SOUI;
using namespace win;

namespace {

class InputRenderTest : public InputControlsTest {
protected:
    void SetUp() override {
        InputControlsTest::SetUp();
        app_->AddResProvider(std::make_shared<SResProviderFiles>(Utf8ToW(CORVANE_INPUT_RES)));
        QFile f(QStringLiteral(CORVANE_INPUT_LAYOUT));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        host_ = MakeHost(f.readAll().toStdString());
        SetWindowPos(host_->GetHwnd(), nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    // The host's picture with a pop-up's picture laid where the pop-up sits.
    QImage Compose(const QImage& popup, const CRect& screen, QImage base = QImage()) {
        if (base.isNull()) base = host_->RenderToImage();
        RECT hr;
        GetWindowRect(host_->GetHwnd(), &hr);
        QPainter p(&base);
        p.drawImage(screen.left - hr.left, screen.top - hr.top, popup);
        return base;
    }
    static void Save(const QImage& img, const char* name) {
        EXPECT_TRUE(img.save(QStringLiteral(CORVANE_TEST_OUT_DIR "/") + name)) << name;
    }
    SHostWnd* host_ = nullptr;
};

TEST_F(InputRenderTest, StatesThatNeedInput) {
    // A focused edit with part of its text selected, caret shown.
    auto* ed = static_cast<SEdit*>(host_->FindChildByName(L"ed_text"));
    ed->SetFocus();
    ed->SetSel(7, 11);
    QImage focused = host_->RenderToImage();
    EXPECT_EQ(focused.size(), QSize(560, 400));
    Save(focused, "input_focus_1.0.png");

    // An open drop-down with the pointer over an item.
    auto* cb = static_cast<SComboBox*>(host_->FindChildByName(L"cb_unit"));
    cb->DropDown();
    ASSERT_TRUE(cb->IsDropped());
    HWND pop = cb->GetDropDownWnd()->GetHwnd();
    SendMessageW(pop, WM_MOUSEMOVE, 0, MAKELPARAM(20, 50));
    RECT pr;
    GetWindowRect(pop, &pr);
    Save(Compose(cb->GetDropDownWnd()->RenderToImage(), CRect(pr.left, pr.top, pr.right, pr.bottom)),
         "input_combo_open_1.0.png");
    cb->CloseUp();

    // A context menu with its sub-menu open and an item of it highlighted.
    SMenuEx menu;
    ASSERT_TRUE(menu.LoadMenu(L"XML:SYS_XML_EDITMENU"));
    menu.EnableMenuItem(kEditCut, false);
    menu.EnableMenuItem(kEditDelete, false);
    menu.CheckMenuItem(kEditSelectAll, MF_CHECKED);
    menu.InsertMenu(-1, MF_BYPOSITION | MF_SEPARATOR, 0, L"");
    menu.InsertMenu(-1, MF_BYPOSITION | MF_POPUP, 0, L"Sort by");
    SMenuEx* sub = menu.GetSubMenu(menu.GetMenuItemCount() - 1);
    sub->InsertMenu(-1, MF_BYPOSITION, 31, L"Name");
    sub->InsertMenu(-1, MF_BYPOSITION | MF_CHECKED, 32, L"Size");
    sub->InsertMenu(-1, MF_BYPOSITION, 33, L"Modified");
    QImage shot;
    QTimer script;
    script.setSingleShot(true);
    QObject::connect(&script, &QTimer::timeout, [&] {
        HWND h = host_->GetHwnd();
        QtKey(h, Qt::Key_End);
        QtKey(h, Qt::Key_Right);
        QtKey(h, Qt::Key_Down);
        CRect r0, r1;
        QImage l0 = menu.RenderLevel(0, &r0), l1 = menu.RenderLevel(1, &r1);
        if (!l0.isNull() && !l1.isNull()) shot = Compose(l1, r1, Compose(l0, r0, focused));
        menu.EndMenu(0);
    });
    script.start(30);
    menu.TrackPopupMenu(TPM_RETURNCMD, 100 + 180, 100 + 60, host_->GetHwnd());
    ASSERT_FALSE(shot.isNull());
    Save(shot, "input_menu_open_1.0.png");
}

}  // namespace
