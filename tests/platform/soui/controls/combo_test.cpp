// Combo boxes: items and selection, the drop-down pop-up opened by mouse and keys and closed by a
// choice, Esc, a click outside or focus loss, the events each path fires, and the editable variant.
#include "InputFixture.h"
#include "soui/controls/SComboBox.h"

using namespace SOUI;
using namespace win;

namespace {

class ComboTest : public InputControlsTest {
protected:
    SComboBox* MakeCombo(const std::string& attrs = "") {
        host_ = Host(R"(<combobox name="c" pos="10,10,160,36" curSel="1" )" + attrs + R"(>
                          <liststyle itemHeight="20"/>
                          <items><item text="KB"/><item text="MB" data="7"/><item text="GB"/><item text="TB"/></items>
                        </combobox>
                        <button name="b" pos="10,200,90,230">B</button>)");
        auto* c = static_cast<SComboBox*>(host_->FindChildByName(L"c"));
        std::vector<int>* sels = &sels_;
        c->SubscribeEvent(EVT_CB_SELCHANGE, Subscriber([sels](EventArgs* e) {
                              sels->push_back(static_cast<EventCBSelChange*>(e)->nCurSel);
                              return false;
                          }));
        drops_ = Count(c, EVT_CB_DROPDOWN);
        return c;
    }
    HWND H() const { return host_->GetHwnd(); }
    void AltDown() {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Down, Qt::AltModifier);
        QCoreApplication::sendEvent(Q(H()), &e);
    }
    SHostWnd* host_ = nullptr;
    std::vector<int> sels_;
    std::shared_ptr<int> drops_;
};

TEST_F(ComboTest, ItemsSelectionAndWindowText) {
    SComboBox* c = MakeCombo();
    EXPECT_TRUE(c->IsClass(L"combobase"));
    EXPECT_EQ(c->GetCount(), 4);
    EXPECT_EQ(c->GetCurSel(), 1);
    EXPECT_EQ(c->GetWindowText(), L"MB");
    EXPECT_EQ(c->GetItemData(1), 7u);
    EXPECT_EQ(c->GetListBox()->GetID(), IDC_DROPDOWN_LIST);
    sels_.clear();
    EXPECT_TRUE(c->SetCurSel(3));
    EXPECT_FALSE(c->SetCurSel(4));
    EXPECT_EQ(c->GetWindowText(), L"TB");
    EXPECT_EQ(sels_, std::vector<int>{3});
    // Arrows and the wheel move the selection of a closed combo, clamped at the ends.
    QtClick(H(), 20, 200);  // the button takes the focus first, then the combo
    c->SetFocus();
    QtKey(H(), Qt::Key_Down);
    QtKey(H(), Qt::Key_Home);
    QtKey(H(), Qt::Key_Up);
    SendMessageW(H(), WM_MOUSEWHEEL, MAKEWPARAM(0, -120), MAKELPARAM(20, 20));
    EXPECT_EQ(sels_, (std::vector<int>{3, 0, 1}));
    c->ResetContent();
    EXPECT_EQ(c->GetCount(), 0);
    EXPECT_EQ(c->GetWindowText(), L"");
}

TEST_F(ComboTest, ClickOpensPopupAndClickingAnItemChooses) {
    SComboBox* c = MakeCombo();
    sels_.clear();
    QtClick(H(), 60, 20);
    ASSERT_TRUE(c->IsDropped());
    EXPECT_EQ(*drops_, 1);
    HWND pop = c->GetDropDownWnd()->GetHwnd();
    ASSERT_TRUE(IsWindow(pop));
    RECT pr, hr;
    GetWindowRect(pop, &pr);
    GetWindowRect(H(), &hr);
    EXPECT_EQ(pr.top, hr.top + 36);  // just below the combo, as wide as it
    EXPECT_EQ(pr.Width(), 150);
    EXPECT_EQ(pr.Height(), 4 * 20 + 2);  // shorter than dropHeight: as tall as the items
    EXPECT_EQ(c->GetListBox()->GetParent(), c->GetDropDownWnd()->GetRoot());
    QtClick(pop, 30, 2 * 20 + 10);  // "GB"
    EXPECT_FALSE(c->IsDropped());
    EXPECT_FALSE(IsWindow(pop));
    EXPECT_EQ(c->GetWindowText(), L"GB");
    EXPECT_EQ(sels_, std::vector<int>{2});
    EXPECT_EQ(c->GetListBox()->GetParent(), nullptr);
    // The pop-up opens again on the next click.
    QtClick(H(), 60, 20);
    EXPECT_TRUE(c->IsDropped());
}

TEST_F(ComboTest, KeysOpenChooseAndCancel) {
    SComboBox* c = MakeCombo();
    c->SetFocus();
    sels_.clear();
    AltDown();
    ASSERT_TRUE(c->IsDropped());
    QtKey(H(), Qt::Key_Down);
    QtKey(H(), Qt::Key_Down);
    EXPECT_EQ(c->GetListBox()->GetCurSel(), 3);
    QtKey(H(), Qt::Key_Escape);  // cancelled: nothing chosen, nothing fired
    EXPECT_FALSE(c->IsDropped());
    EXPECT_EQ(c->GetCurSel(), 1);
    EXPECT_TRUE(sels_.empty());
    QtKey(H(), Qt::Key_F4);
    ASSERT_TRUE(c->IsDropped());
    QtKey(H(), Qt::Key_Up);
    QtKey(H(), Qt::Key_Return);
    EXPECT_FALSE(c->IsDropped());
    EXPECT_EQ(c->GetWindowText(), L"KB");
    EXPECT_EQ(sels_, std::vector<int>{0});
    // A combo that goes while its list is open takes the pop-up with it.
    AltDown();
    HWND pop = c->GetDropDownWnd()->GetHwnd();
    hosts_.clear();
    EXPECT_FALSE(IsWindow(pop));
}

TEST_F(ComboTest, OutsideClickAndFocusLossClose) {
    SComboBox* c = MakeCombo();
    QtClick(H(), 60, 20);
    ASSERT_TRUE(c->IsDropped());
    InLoop([this] { QtClick(H(), 300, 250); });  // elsewhere in the owner window
    EXPECT_FALSE(c->IsDropped());
    EXPECT_EQ(c->GetCurSel(), 1);

    SHostWnd* other = Host("<text pos=\"0,0,50,20\">other</text>");
    ShowWindow(other->GetHwnd(), SW_SHOW);
    PumpFor(20);
    QtClick(H(), 60, 20);
    ASSERT_TRUE(c->IsDropped());
    QtWindowOf(other->GetHwnd())->requestActivate();
    EXPECT_TRUE(PumpUntil([c] { return !c->IsDropped(); }, 3000));
    PumpFor(20);  // the program's loop runs between two clicks

    QtClick(H(), 60, 20);
    ASSERT_TRUE(c->IsDropped());
    QtClick(H(), 20, 210);  // the button takes the focus from the combo
    EXPECT_FALSE(c->IsDropped());
}

TEST_F(ComboTest, EditableComboShowsTheChoiceInItsEdit) {
    SComboBox* c = MakeCombo(R"(dropDown="0")");
    ASSERT_NE(c->GetEdit(), nullptr);
    EXPECT_EQ(c->GetEdit()->GetWindowText(), L"MB");
    CRect er = c->GetEdit()->GetWindowRect();
    EXPECT_EQ(er, c->GetTextRect());
    // A click on the text part edits; the drop button opens the list.
    QtClick(H(), 40, 20);
    EXPECT_FALSE(c->IsDropped());
    EXPECT_TRUE(c->GetEdit()->IsFocused());
    QtType(H(), "x");
    EXPECT_EQ(c->GetWindowText(), L"MBx");
    CRect btn = c->GetDropBtnRect();
    QtClick(H(), (btn.left + btn.right) / 2, (btn.top + btn.bottom) / 2);
    ASSERT_TRUE(c->IsDropped());
    QtClick(c->GetDropDownWnd()->GetHwnd(), 30, 10);
    EXPECT_EQ(c->GetWindowText(), L"KB");
}

}  // namespace
