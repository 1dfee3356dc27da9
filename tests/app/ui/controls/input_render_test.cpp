// Renders the program's input controls in their states, in Chinese and English at 100 % and 200 %:
// the closed controls in one picture, the open combo list and the open date picker (with its calendar)
// in another. The pictures are written to the build folder for looking at.
#include <QPainter>

#include "InputFixture.h"
#include "app/ui/controls/MySCalendarEx.h"
#include "app/ui/controls/MySDateTimePicker.h"
#include "app/ui/controls/SComboBoxEx.h"
#include "app/ui/controls/SCtrlEditEx.h"
#include "app/ui/controls/SListBoxEx.h"
#include "app/ui/controls/SMidEllipsisText.h"

using namespace SOUI;
using namespace win;

namespace {

// Renders a sample window of input controls to PNG files, in Chinese and then English, each at 100
// and 200 percent. A pass sets the language first, builds and fills the window with Sample, saves
// its picture, then sends mouse messages to save the combo box and the date picker open. WithPopup
// joins the window and a pop-up in one image. The checks cover little more than the width, the
// opening of the pop-ups and the saving, so the look itself has to be judged by eye. The table
// here supplies the English text, keyed by the Chinese source within two contexts.
const char* kEnglish = R"(<language name="en" guid="{input-controls-test-en}"><context name="">
  <message><source>组合框：已选、占位、禁用、省略</source><translation>Combo boxes: chosen, placeholder, disabled, shortened</translation></message>
  <message><source>编辑框：提示文字、编辑中、禁用、带文字</source><translation>Edits: cue text, editing, disabled, aligned right</translation></message>
  <message><source>日期选择：仅日期、日期和时间</source><translation>Date pickers: date only, date and time</translation></message>
  <message><source>日历</source><translation>Calendar</translation></message>
  <message><source>列表框：图标、勾选、单选</source><translation>List boxes: icons, checks, radios</translation></message>
  <message><source>中间省略文字：完整、省略、高亮关键字、居中</source><translation>Middle-ellipsis text: whole, shortened, keyword, centred</translation></message>
  <message><source>选择相机品牌</source><translation>Choose a camera maker</translation></message>
  <message><source>搜索文件或文件夹</source><translation>Search files or folders</translation></message>
  <message><source>大小</source><translation>Size</translation></message>
  <message><source>佳能</source><translation>Canon</translation></message>
  <message><source>尼康</source><translation>Nikon</translation></message>
  <message><source>报告.docx</source><translation>report.docx</translation></message>
</context><context name="text">
  <message><source>今天:%04d/%d/%d</source><translation>Today: %04d/%d/%d</translation></message>
  <message><source>日</source><translation>Su</translation></message>
  <message><source>一</source><translation>Mo</translation></message>
  <message><source>二</source><translation>Tu</translation></message>
  <message><source>三</source><translation>We</translation></message>
  <message><source>四</source><translation>Th</translation></message>
  <message><source>五</source><translation>Fr</translation></message>
  <message><source>六</source><translation>Sa</translation></message>
</context></language>)";

// Windows made by Sample are held in the base fixture's hosts_ list, so a pointer to one, or to a
// control in it, is good only until that list is cleared.
class InputRenderTest : public ProgramInputTest {
protected:
    // The base class comes first because the skin and the colours go into app_, which it sets up.
    void SetUp() override {
        ProgramInputTest::SetUp();
        pugi::xml_document skins;
        skins.load_string(
            R"(<skin><colorrect name="skin_box" normal="#FFFFFF" hover="#FFFFFF" pushdown="#EEF5FF" disable="#F1F3F4" border="#C4C7C5" radius="4"/></skin>)");
        app_->GetSkinPool().LoadSkins(skins.child("skin"));
        // The program's named colours, its accent among them: the selections are drawn as the program
        // draws them.
        pugi::xml_document colors;
        // The path is relative, so the test has to be started from a folder in which it resolves.
        // A failed load here ends SetUp, and the test body is then not run.
        ASSERT_TRUE(colors.load_file("resources/main/values/color.xml"));
        app_->AddNamedColors(colors.child("color"));
    }
    // Switches the text for windows built afterwards, so it runs before Sample. The Chinese pass
    // only resets the language; the English one parses kEnglish, installs it as a pack and then
    // refreshes the fonts, which has to follow the installing because they are taken from the
    // translator. A failed assertion leaves this function only, and the caller goes on.
    void Language(bool english) {
        if (!english) return app_->GetTranslator().SetLanguage(L"");
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(kEnglish));
        auto pack = app_->GetTranslator().CreateTranslator();
        ASSERT_TRUE(pack->Load(doc.child("language")));
        app_->GetTranslator().InstallTranslator(pack);
        app_->UpdateFontsFromTranslator();
    }
    // Builds the window from the layout file and puts its controls into the states to be pictured.
    // The file is parsed and written out again as text because MakeHost takes a string. The static
    // casts check neither presence nor class, so the names used below must stay in the layout,
    // with the same control types.
    SHostWnd* Sample(int scale) {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_file(CORVANE_INPUT_CONTROLS_LAYOUT));
        std::ostringstream xml;
        doc.save(xml);
        SHostWnd* h = MakeHost(xml.str(), true, scale);
        auto* cal = static_cast<MySCalendarEx*>(h->FindChildByName(L"cal"));
        // Fixed dates keep the selected day the same whenever the test is run.
        cal->SetDate(2026, 3, 18);
        auto* lb = static_cast<SListBoxEx*>(h->FindChildByName(L"lb_icons"));
        lb->InsertString(-1, L"Pictures", 0);
        lb->InsertString(-1, L"Videos", 2);
        // Selects "Videos", the second row; the hover further down goes to row 0, so the two marks
        // show on different rows.
        lb->SetCurSel(1);
        auto* check = static_cast<SListBoxEx*>(h->FindChildByName(L"lb_check"));
        check->InsertString(-1, L"Only deleted files", 4);
        check->InsertString(-1, L"A very long option text that is shortened in the middle.txt", 0);
        auto* radio = static_cast<SListBoxEx*>(h->FindChildByName(L"lb_radio"));
        radio->InsertString(-1, L"Newest first", 4);
        radio->InsertString(-1, L"Largest first", 0);
        // Each picker gets the time 9:05:30, with single-digit parts; the dates below differ in
        // having a one-digit and a two-digit month.
        auto pickerAt = [&](const wchar_t* name, int y, int m, int d) {
            static_cast<MySDateTimePicker*>(h->FindChildByName(name))->SetTime(y, m, d, 9, 5, 30);
        };
        pickerAt(L"dt_date", 2026, 3, 18);
        pickerAt(L"dt_time", 2026, 12, 31);
        auto text = [&](const wchar_t* name) {
            return static_cast<SMidEllipsisText*>(h->FindChildByName(name));
        };
        text(L"me_long")
            ->SetWindowText(L"D:\\Photos\\2026\\Holiday at the lake\\DSC_20260101_family_0001.JPG");
        text(L"me_key")->SetHighlight(L"lake", RGBA(0xE8, 0x43, 0x1A, 255));
        text(L"me_key")->SetWindowText(L"D:\\Photos\\2026\\Holiday at the lake\\DSC_0002.JPG");
        text(L"me_center")->SetHighlight(L"0003", RGBA(0x1A, 0x73, 0xE8, 255));
        text(L"me_center")->SetWindowText(L"DSC_0003.JPG");
        // Gives the edit the focus, so that it is drawn as being edited.
        h->FindChildByName(L"ed_editing")->SetFocus();
        // A hovered row of the icon list.
        CRect r = lb->GetItemRect(0);
        // SendMessageW returns only after the window has handled the move, so the hover is in
        // place for the next rendering. The point lies 20 right of and 5 below the row's corner.
        SendMessageW(h->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(r.left + 20, r.top + 5));
        return h;
    }
    // The host's picture with a pop-up drawn where it shows on the screen.
    static QImage WithPopup(SHostWnd* host, SHostWnd* popup) {
        RECT hr, pr;
        // Both rectangles are in screen coordinates, so their difference places the pop-up
        // relative to the window. For a host at 100,100 to 740,600 and a pop-up at 80,560 to
        // 280,700, the picture starts at 80,100 and measures 660 x 600; the host is drawn at 20,0
        // and the pop-up at 0,460.
        GetWindowRect(host->GetHwnd(), &hr);
        GetWindowRect(popup->GetHwnd(), &pr);
        QImage base = host->RenderToImage(), pop = popup->RenderToImage();
        // The pop-up may open above or left of the window: the picture covers both.
        int left = std::min<int>(hr.left, pr.left), top = std::min<int>(hr.top, pr.top);
        int right = std::max<int>(hr.right, pr.right), bottom = std::max<int>(hr.bottom, pr.bottom);
        QImage out(right - left, bottom - top, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, and the area around both windows may be covered by
        // neither, so it is filled first.
        out.fill(QColor(235, 235, 235));
        QPainter p(&out);
        p.drawImage(hr.left - left, hr.top - top, base);
        // Drawn after the host, so that the pop-up covers it where they overlap.
        p.drawImage(pr.left - left, pr.top - top, pop);
        p.setPen(QColor(150, 150, 150));
        // With a one-pixel pen drawRect covers one pixel more than the given width and height; the
        // minus 1 keeps the frame on the pop-up's own edge.
        p.drawRect(pr.left - left, pr.top - top, pop.width() - 1, pop.height() - 1);
        return out;
    }
    static std::string Out(const std::string& name) { return std::string(CORVANE_TEST_OUT_DIR) + "/" + name; }
};

TEST_F(InputRenderTest, ControlsAndPopups) {
    for (bool english : {false, true}) {
        Language(english);
        for (int scale : {100, 200}) {
            // Ends up in each file name, as in input_controls_en_200.png, so that the four passes
            // do not overwrite one another.
            const std::string tag = std::string(english ? "en" : "zh") + "_" + std::to_string(scale);
            SHostWnd* h = Sample(scale);
            QImage img = h->RenderToImage();
            // The layout is 640 units wide, which gives 640 pixels at 100 percent and 1280 at 200.
            EXPECT_EQ(img.width(), 640 * scale / 100);
            ASSERT_TRUE(img.save(QString::fromStdString(Out("input_controls_" + tag + ".png"))));

            // The combo's list open, a row hovered.
            auto* combo = static_cast<SComboBoxEx*>(h->FindChildByName(L"cb_unit"));
            combo->DropDown();
            // Stops here if the list did not open, since its window is used right below.
            ASSERT_TRUE(combo->IsDropped());
            SDropDownWnd* list = combo->GetDropDownWnd();
            SListBoxEx* lb = combo->GetListBox();
            CRect row = lb->GetItemRect(2);
            // The row belongs to the list, so the move goes to the pop-up's window and not to the
            // host.
            SendMessageW(list->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(row.left + 10, row.top + 5));
            ASSERT_TRUE(
                WithPopup(h, list).save(QString::fromStdString(Out("input_combo_open_" + tag + ".png"))));
            // Closed before the clicks below, so that they meet the host without an open list.
            combo->CloseUp();

            // The picker's calendar open, a day hovered, the picker's month field selected before.
            auto* picker = static_cast<MySDateTimePicker*>(h->FindChildByName(L"dt_time"));
            CRect month = picker->GetFieldRect(MySDateTimePicker::kMonth);
            // A press and a release at the same point make one click; it goes to the host, in
            // whose window the picker lies.
            SendMessageW(h->GetHwnd(), WM_LBUTTONDOWN, 0, MAKELPARAM(month.left + 2, month.top + 2));
            SendMessageW(h->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(month.left + 2, month.top + 2));
            // Saved before the calendar opens, to show the selected month field by itself.
            ASSERT_TRUE(
                h->RenderToImage().save(QString::fromStdString(Out("input_picker_field_" + tag + ".png"))));
            CRect btn = picker->GetDropButtonRect();
            SendMessageW(h->GetHwnd(), WM_LBUTTONDOWN, 0, MAKELPARAM(btn.left + 4, btn.top + 4));
            SendMessageW(h->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(btn.left + 4, btn.top + 4));
            ASSERT_TRUE(picker->IsDropped());
            MySCalendarEx* cal = picker->GetCalendar();
            // Counted from the selected cell, so that the hover mark falls on another day than the
            // selection.
            CRect cell = cal->GetCellRect(cal->GetSelectedCell() + 2);
            SendMessageW(picker->GetDropDownWnd()->GetHwnd(), WM_MOUSEMOVE, 0,
                         MAKELPARAM(cell.left + 3, cell.top + 3));
            ASSERT_TRUE(WithPopup(h, picker->GetDropDownWnd())
                            .save(QString::fromStdString(Out("input_picker_open_" + tag + ".png"))));
            // Destroys the window of this pass, the open calendar included, before the next
            // language is set. The pointers h, combo and picker must not be used after it.
            hosts_.clear();
        }
    }
}

}  // namespace
