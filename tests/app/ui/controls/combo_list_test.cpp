// The program's list box and combo box: attributes read by their exact spellings, rows with gaps and
// padding that clicks, scrolling and the drop-down's height all agree with, texts shortened to their own
// rectangle, the hovered row as tooltip, and a choice in the open list that is offered before it is made
// (and can be refused) and reported once.
#include "InputFixture.h"
#include "app/ui/controls/SComboBoxEx.h"
#include "app/ui/controls/SListBoxEx.h"
#include "app/ui/dialogs/DlgBase.h"
#include "app/ui/dialogs/MgrTooltip.h"
#include "window/ControlHelpers.h"

using namespace SOUI;
using namespace win;

namespace {

class ListBoxExTest : public ProgramInputTest {
protected:
    SListBoxEx* MakeList(const std::string& attrs, int rows = 3) {
        host_ = Host(R"(<listboxEx name="lb" pos="10,10,210,290" itemHeight="30" )" + attrs + "/>");
        auto* lb = static_cast<SListBoxEx*>(host_->FindChildByName(L"lb"));
        for (int i = 0; i < rows; ++i) lb->InsertString(-1, L"row " + std::to_wstring(i));
        return lb;
    }
    HWND H() const { return host_->GetHwnd(); }
    SHostWnd* host_ = nullptr;
};

TEST_F(ListBoxExTest, AttributesAreTakenOnlyInTheirExactForms) {
    SListBoxEx* lb = MakeList("");
    EXPECT_TRUE(lb->IsClass(L"listboxEx"));
    EXPECT_TRUE(lb->IsClass(L"listbox"));
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        int result;
    } cases[] = {
        {L"imageType", L"Check", E_FAIL},  // letter case counts
        {L"imageType", L"check", S_OK},         {L"imageType", L"autoIcon", S_OK},
        {L"imageType", L"radio2", E_FAIL},      {L"iconSize", L"12", E_FAIL},
        {L"iconSize", L"12,14", S_OK},          {L"itemPadding", L"1,2,3", E_FAIL},
        {L"itemPadding", L"1,2,3,4,5", E_FAIL}, {L"colorHoverText", L"", E_FAIL},
    };
    for (const Case& c : cases) EXPECT_EQ(lb->SetAttribute(c.name, c.value), c.result) << WToUtf8(c.name);
    EXPECT_EQ(lb->GetImageType(), kListImageAutoIcon);  // the refused values changed nothing
    EXPECT_EQ(lb->GetItemRect(0), CRect(10, 10, 210 - lb->GetScrollBarRect(true).Width(), 40));
}

TEST_F(ListBoxExTest, GapsAndPaddingMoveRowsAndClicksFollowThem) {
    SListBoxEx* lb = MakeList(R"(interval="4" itemPadding="2,3,2,3" padding="0,6,0,6")", 9);
    CRect r0 = lb->GetItemRect(0), r1 = lb->GetItemRect(1), r2 = lb->GetItemRect(2);
    EXPECT_EQ(r0.top, 10 + 6 + 3);
    EXPECT_EQ(r1.top - r0.top, 34);
    EXPECT_EQ(r2.top - r0.top, 68);
    EXPECT_EQ(r0.Height(), 30 - 6);
    // The 7th row sits 6 x 34 below the first: a click there chooses it, not row 7 by item height.
    struct Click {
        int y, sel;
    } clicks[] = {
        {16 + 6 * 34 + 15, 6}, {16 + 2 * 34 + 31, 6} /* a gap: no row */, {16 + 1, 0}, {16 + 7 * 34 + 10, 7}};
    for (const Click& c : clicks) {
        QtClick(H(), 60, c.y);
        EXPECT_EQ(lb->GetCurSel(), c.sel) << c.y;
    }
    // The scroll range and the wanted height count the gaps and the padding too.
    int min = 0, max = 0;
    lb->GetScrollRange(true, &min, &max);
    EXPECT_EQ(max, 9 * 30 + 8 * 4 - 1);
    EXPECT_EQ(lb->GetDesiredSize(-1, -1).cy, 9 * 30 + 8 * 4 + 12);
    lb->EnsureVisible(8);
    EXPECT_EQ(lb->GetItemRect(8).bottom + 3, lb->GetClientRect().bottom - 6);
}

TEST_F(ListBoxExTest, ImagesAndTextPlaces) {
    SListBoxEx* lb = MakeList(R"(iconSkin="icons" text-x="5" dotted="1" dottedMode="middle")", 0);
    lb->InsertString(-1, L"no image");
    lb->InsertString(-1, L"icon", 2);
    const SStringW longName = L"IMG_20260101_" + SStringW(60, L'x') + L"_end.jpg";
    lb->InsertString(-1, longName, 1);
    EXPECT_EQ(lb->GetItemTextRect(0).left, 10 + 5);       // no image: the row's left plus text-x
    EXPECT_EQ(lb->GetItemTextRect(1).left, 10 + 16 + 5);  // past the 16-pixel icon
    // A long text is cut in the middle to fit its own rectangle (narrower than the list by the icon).
    SStringW shown = lb->GetDisplayText(2);
    EXPECT_NE(shown.find(L"..."), SStringW::npos);
    EXPECT_EQ(shown.substr(shown.size() - 7), L"end.jpg");
    EXPECT_LE(CalcWindowTextSize(lb, shown).cx, lb->GetItemTextRect(2).Width());
    lb->SetAttribute(L"dottedMode", L"Middle");  // any other spelling cuts at the end
    shown = lb->GetDisplayText(2);
    EXPECT_EQ(shown.substr(shown.size() - 3), L"...");
    // Own icons: kept as a copy; rows without one show no image and the icon skin is not used.
    lb->SetAttribute(L"imageType", L"autoIcon");
    lb->SetAttribute(L"iconSize", L"20,20");
    auto icon = std::make_shared<IBitmap>(QImage(32, 32, QImage::Format_ARGB32_Premultiplied));
    lb->InsertString(0, L"own", icon, 9);
    EXPECT_NE(lb->GetItemIcon(0), icon);
    EXPECT_EQ(lb->GetItemIcon(0)->Width(), 32);
    EXPECT_EQ(lb->GetItemData(0), 9u);
    EXPECT_EQ(lb->GetItemTextRect(0).left, 10 + 20 + 5);
    EXPECT_EQ(lb->GetItemTextRect(2).left, 10 + 5);
    EXPECT_GT(lb->GetDesiredSize(-1, -1).cx, 20 + 5 + CalcWindowTextSize(lb, longName).cx - 1);
}

// The tooltip window shows a hovered row only where the row cuts its text: a whole row's tip would only
// repeat it and hide the rows below (the video type list's "mp4" covered "mts").
TEST_F(ListBoxExTest, OnlyARowThatCutsItsTextIsShownAsTooltip) {
    struct RecordingTip : IToolTip {
        void UpdateTip(const TIPID&, const CRect&, const SStringW& text, int) override {
            shown.push_back(text);
        }
        void ClearTip() override { shown.push_back(L"(none)"); }
        void RelayEvent(const MSG*) override {}
        BOOL PreTranslateMessage(MSG*) override { return FALSE; }
        std::vector<SStringW> shown;
    } tip;
    SListBoxEx* lb = MakeList(R"(hotTrack="1")", 2);
    const SStringW longName(80, L'x');
    lb->InsertString(-1, longName);
    IToolTip* own = host_->GetToolTip();
    host_->SetToolTip(&tip);
    for (int y : {20, 50, 75}) QtMouse(H(), QEvent::MouseMove, 50, y);
    host_->SetToolTip(own);
    ASSERT_FALSE(tip.shown.empty());
    EXPECT_EQ(tip.shown.back(), longName);
    EXPECT_EQ(std::count(tip.shown.begin(), tip.shown.end(), L"row 0"), 0);
    EXPECT_EQ(std::count(tip.shown.begin(), tip.shown.end(), L"row 1"), 0);
    EXPECT_EQ(lb->GetToolTipText(), longName);
}

TEST_F(ListBoxExTest, HoverShowsTheRowAsTooltipAndAChoiceCanBeRefused) {
    SListBoxEx* lb = MakeList(R"(hotTrack="1")");
    QtMouse(H(), QEvent::MouseMove, 50, 20);
    EXPECT_EQ(lb->GetToolTipText(), L"row 0");
    QtMouse(H(), QEvent::MouseMove, 50, 75);
    EXPECT_EQ(lb->GetToolTipText(), L"row 2");
    QtMouse(H(), QEvent::MouseMove, 50, 250);  // below the rows: the last text stays
    EXPECT_EQ(lb->GetToolTipText(), L"row 2");
    int offered = 0;
    bool refuse = true;
    lb->SubscribeEvent(EVT_LB_SELCHANGING, Subscriber([&](EventArgs* e) {
                           ++offered;
                           static_cast<EventLBSelChanging*>(e)->bCancel = refuse;
                           return true;
                       }));
    auto changed = Count(lb, EVT_LB_SELCHANGED);
    QtClick(H(), 50, 45);
    EXPECT_EQ(lb->GetCurSel(), -1);
    EXPECT_EQ(offered, 1);  // asked once for press and release together
    EXPECT_EQ(*changed, 0);
    refuse = false;
    lb->SetFocus();
    QtKey(H(), Qt::Key_Down);
    EXPECT_EQ(lb->GetCurSel(), 0);
    EXPECT_EQ(*changed, 1);
}

// ---- the combo box ----

class ComboBoxExTest : public ProgramInputTest {
protected:
    SComboBoxEx* MakeCombo(const std::string& attrs, const std::string& listStyle = R"(itemHeight="30")",
                           int items = 4) {
        std::string xml =
            R"(<comboboxEx name="c" pos="10,10,160,40" )" + attrs + "><liststyle " + listStyle + "/><items>";
        for (int i = 0; i < items; ++i) xml += "<item text=\"unit " + std::to_string(i) + "\"/>";
        xml += R"(</items></comboboxEx><button name="b" pos="10,250,90,280">B</button>)";
        host_ = Host(xml);
        auto* c = static_cast<SComboBoxEx*>(host_->FindChildByName(L"c"));
        std::vector<std::string>* log = &log_;
        c->SubscribeEvent(
            EVT_CB_SELCHANGE, Subscriber([log](EventArgs* e) {
                log->push_back("change " + std::to_string(static_cast<EventCBSelChange*>(e)->nCurSel));
                return false;
            }));
        c->SubscribeEvent(
            EVT_CB_SELCHANGING, Subscriber([this, log](EventArgs* e) {
                auto* ev = static_cast<EventCBSelChanging*>(e);
                log->push_back("changing " + std::to_string(ev->nOldSel) + ">" + std::to_string(ev->nNewSel));
                ev->bCancel = refuse_;
                return false;
            }));
        return c;
    }
    CRect PopupRect(SComboBoxEx* c) {
        RECT pr;
        GetWindowRect(c->GetDropDownWnd()->GetHwnd(), &pr);
        RECT hr;
        GetWindowRect(H(), &hr);
        return CRect(pr.left - hr.left, pr.top - hr.top, pr.right - hr.left, pr.bottom - hr.top);
    }
    HWND H() const { return host_->GetHwnd(); }
    SHostWnd* host_ = nullptr;
    std::vector<std::string> log_;
    bool refuse_ = false;
};

TEST_F(ComboBoxExTest, ClassItemsAndDefaults) {
    SComboBoxEx* c = MakeCombo(R"(curSel="1" dropDownWrapContent="1")");
    EXPECT_TRUE(c->IsClass(L"comboboxEx"));
    EXPECT_TRUE(c->IsClass(L"combobase"));
    EXPECT_FALSE(c->IsClass(L"combobox"));
    EXPECT_EQ(c->GetListBox()->GetID(), IDC_DROPDOWN_LIST);
    EXPECT_EQ(c->GetCurSel(), 1);
    EXPECT_EQ(c->GetWindowText(), L"unit 1");
    EXPECT_EQ(c->GetListBox()->GetItemImage(0), 0);  // an item without `icon` shows the first state
    // The wheel does nothing by default; "Down" in the attribute's name is not the combo's spelling.
    SendMessageW(H(), WM_MOUSEWHEEL, MAKEWPARAM(0, -120), MAKELPARAM(20, 20));
    EXPECT_EQ(c->GetCurSel(), 1);
    QtClick(H(), 60, 20);
    ASSERT_TRUE(c->IsDropped());
    EXPECT_EQ(PopupRect(c).Width(), 150);
    EXPECT_EQ(c->SetItemData(3, 42), true);
    EXPECT_EQ(c->SetItemData(4, 42), false);
    EXPECT_EQ(c->GetItemData(3), 42u);
    EXPECT_EQ(c->GetItemData(9), 0u);
}

TEST_F(ComboBoxExTest, DropDownHeightCountsGapsAndPadding) {
    struct Case {
        std::string attrs, listStyle;
        int items, height;
    } cases[] = {
        {"", R"(itemHeight="30")", 10, 10 * 30 + 2},
        {R"(dropHeight="200")", R"(itemHeight="30")", 10, 200},
        {"", R"(itemHeight="30" interval="4" padding="0,5,0,5")", 4, 4 * 30 + 3 * 4 + 10 + 2},
        {R"(dropHeight="120")", R"(itemHeight="30" interval="4")", 3, 3 * 30 + 2 * 4 + 2},
    };
    for (const Case& k : cases) {
        SComboBoxEx* c = MakeCombo(k.attrs, k.listStyle, k.items);
        QtClick(H(), 60, 20);
        ASSERT_TRUE(c->IsDropped());
        EXPECT_EQ(PopupRect(c).Height(), k.height) << k.attrs << " " << k.listStyle;
        // The last row is whole inside the list when no scroll bar is needed.
        SListBoxEx* lb = c->GetListBox();
        if (k.height < 200) {
            EXPECT_LE(lb->GetItemRect(k.items - 1).bottom, lb->GetClientRect().bottom);
        }
        c->CloseUp();
    }
}

TEST_F(ComboBoxExTest, DropDownWidthAndOffsets) {
    struct Case {
        std::string attrs;
        int left, top, width;
    } cases[] = {
        {R"(dropDwonMinWidth="300" dropDwonMaxWidth="200")", 10, 40, 200},
        {R"(dropDwonMinWidth="300")", 10, 40, 300},
        {R"(dropDwonOffsetX="-10" dropDwonOffsetY="4")", 0, 44, 150},
    };
    for (const Case& k : cases) {
        SComboBoxEx* c = MakeCombo(k.attrs);
        QtClick(H(), 60, 20);
        ASSERT_TRUE(c->IsDropped());
        CRect r = PopupRect(c);
        EXPECT_EQ(r.left, k.left) << k.attrs;
        EXPECT_EQ(r.top, k.top) << k.attrs;
        EXPECT_EQ(r.Width(), k.width) << k.attrs;
        c->CloseUp();
    }
    // Wrapping to the content widens a narrow drop-down to the longest text.
    SComboBoxEx* c = MakeCombo(R"(dropDwonWrapContent="true")", R"(itemHeight="30")", 0);
    c->InsertItem(-1, L"a much longer unit name than the combo is wide", 0, 0);
    int want = c->GetListBox()->GetDesiredSize(-1, -1).cx;
    ASSERT_GT(want, 150);
    QtClick(H(), 60, 20);
    EXPECT_EQ(PopupRect(c).Width(), want);
}

TEST_F(ComboBoxExTest, AChoiceInTheListIsOfferedFirstAndReportedOnce) {
    SComboBoxEx* c = MakeCombo(R"(curSel="0")");
    log_.clear();
    QtClick(H(), 60, 20);
    HWND pop = c->GetDropDownWnd()->GetHwnd();
    QtClick(pop, 30, 2 * 30 + 10);
    EXPECT_FALSE(c->IsDropped());
    EXPECT_EQ(c->GetCurSel(), 2);
    EXPECT_EQ(log_, (std::vector<std::string>{"changing 0>2", "change 2"}));

    // Refused: the old row stays and nothing is reported.
    refuse_ = true;
    log_.clear();
    QtClick(H(), 60, 20);
    pop = c->GetDropDownWnd()->GetHwnd();
    QtClick(pop, 30, 3 * 30 + 10);
    EXPECT_EQ(c->GetCurSel(), 2);
    EXPECT_EQ(log_, (std::vector<std::string>{"changing 2>3"}));

    // Keys in the open list: the choice is offered when the list closes with Enter.
    log_.clear();
    c->SetFocus();
    QtKey(H(), Qt::Key_F4);
    ASSERT_TRUE(c->IsDropped());
    QtKey(H(), Qt::Key_Down);
    QtKey(H(), Qt::Key_Return);
    EXPECT_EQ(c->GetCurSel(), 2);
    refuse_ = false;
    QtKey(H(), Qt::Key_F4);
    QtKey(H(), Qt::Key_Up);
    QtKey(H(), Qt::Key_Return);
    EXPECT_EQ(c->GetCurSel(), 1);
    EXPECT_EQ(log_, (std::vector<std::string>{"changing 2>3", "changing 2>1", "change 1"}));
    // Code sets the choice without offering it.
    log_.clear();
    c->SetCurSel(0);
    EXPECT_EQ(log_, (std::vector<std::string>{"change 0"}));
}

TEST_F(ComboBoxExTest, PlaceholderIconAndTextRectangle) {
    SComboBoxEx* c = MakeCombo(R"(placeholderText="选择单位" x-offset="4" spacing="6" dotted="1")",
                               R"(itemHeight="30" iconSkin="icons")");
    EXPECT_EQ(c->GetCurSel(), -1);
    EXPECT_EQ(c->GetShownText(), L"选择单位");
    CRect base = c->SComboBase::GetTextRect();
    CRect tr = c->GetTextRect();
    EXPECT_EQ(tr.left, base.left + 16 + 4);  // the icon's room and the x offset
    EXPECT_EQ(tr.right, base.right - 6);
    c->InsertItem(-1, L"a name far too long to be shown whole in this combo box.jpg", 1, 0);
    c->SetCurSel(4);
    SStringW shown = c->GetShownText();
    EXPECT_EQ(shown.substr(shown.size() - 3), L"...");
    EXPECT_LE(CalcWindowTextSize(c, shown).cx, tr.Width());
    c->SetAttribute(L"dottedMode", L"middle");
    shown = c->GetShownText();
    EXPECT_EQ(shown.substr(shown.size() - 4), L".jpg");
    c->ResetContent();
    EXPECT_EQ(c->GetCount(), 0);
    EXPECT_EQ(c->GetShownText(), L"选择单位");
    // An editable combo shows its placeholder only while its edit is empty.
    c = MakeCombo(R"(dropDown="0" placeholderText="型号")");
    ASSERT_NE(c->GetEdit(), nullptr);
    EXPECT_EQ(c->GetShownText(), L"型号");
    c->SetCurSel(1);
    EXPECT_EQ(c->GetEdit()->GetWindowText(), L"unit 1");
    EXPECT_EQ(c->GetShownText(), L"");
}

// A tooltip of the application's factory, standing in for the toolkit's own.
struct StockTip : IToolTip {
    void UpdateTip(const TIPID&, const CRect&, const SStringW&, int) override {}
    void ClearTip() override {}
    void RelayEvent(const MSG*) override {}
    BOOL PreTranslateMessage(MSG*) override { return FALSE; }
};
struct StockTipFactory : IToolTipFactory {
    IToolTip* CreateToolTip(HWND host) override {
        if (GetWindowTextW(host) == STooltipCmn::kTitle) return nullptr;  // tooltip windows have none
        return ++made, new StockTip;
    }
    void DestroyToolTip(IToolTip* tip) override {
        if (auto* stock = dynamic_cast<StockTip*>(tip)) ++destroyed, delete stock;
    }
    int made = 0, destroyed = 0;
};

TEST_F(ComboBoxExTest, TheListShowsItsTooltipInTheProgramsOwnWindow) {
    // The program's tooltip window is themed and built from the global layouts.
    app_->AddResProvider(std::make_shared<SResProviderFiles>(L"resources/global"));
    app_->LoadUiDef(L"UIDEF:XML_INIT");
    __SetThemeNameV2(L"web", L"ovrane");
    auto factory = std::make_shared<StockTipFactory>();
    app_->SetToolTipFactory(factory);
    SetProgramToolTipMaker([]() -> IProgramToolTip* { return new SMgrTooltip; });  // as start-up does
    for (bool own : {true, false}) {
        SComboBoxEx* c = MakeCombo(own ? "" : R"(cusToolTip="0")");
        int made = factory->made, destroyed = factory->destroyed;
        QtClick(H(), 60, 20);
        ASSERT_TRUE(c->IsDropped());
        IToolTip* tip = c->GetDropDownWnd()->GetToolTip();
        EXPECT_EQ(dynamic_cast<SMgrTooltip*>(tip) != nullptr, own);
        EXPECT_EQ(factory->made - made, 1);
        EXPECT_EQ(factory->destroyed - destroyed, own ? 1 : 0);  // the factory's was handed back at once
        c->CloseUp();
        EXPECT_EQ(factory->destroyed - destroyed, 1);
    }
    hosts_.clear();
    app_->SetToolTipFactory(nullptr);
    SetProgramToolTipMaker(nullptr);
}

}  // namespace
