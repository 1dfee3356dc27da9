// The path title bar: which cells fit (a table of widths), and the real cells in the scan page's
// layout, their clicks, the go-up button and a picture of an elided breadcrumb.
#include <gtest/gtest.h>

#include <map>

#include "WinTestSupport.h"
#include "app/scan/ScanTextFormat.h"
#include "app/scan/ScanTreeFixture.h"
#include "app/scan/title/ScanPathTitlePage.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"
#include "text/TextConvert.h"
#include "window/ControlHelpers.h"

using namespace SOUI;

namespace {

using Entry = ScanPathTitlePage::DisplayEntry;

std::vector<Entry> Entries(const std::vector<std::wstring>& names) {
    std::vector<Entry> entries;
    for (size_t i = 0; i < names.size(); ++i) {
        Entry& entry = entries.emplace_back();
        entry.item.text = names[i];
        entry.index = i;
        entry.clickable = true;
    }
    return entries;
}

std::wstring Shown(const std::vector<Entry>& entries) {
    std::wstring s;
    for (const Entry& e : entries) s += (s.empty() ? L"" : L" ") + e.item.text;
    return s;
}

TEST(TitleElisionTest, WidthsTable) {
    // Each cell as wide as its name's first character says: "a" 10 ... "e" 50, "..." 5.
    const ScanPathTitlePage::MeasureCells measure = [](const std::vector<Entry>& row) {
        int w = 0;
        for (const Entry& e : row) w += e.item.text == L"..." ? 5 : (e.item.text[0] - L'a' + 1) * 10;
        return w;
    };
    const std::vector<std::wstring> five = {L"a", L"b", L"c", L"d", L"e"};
    const struct {
        std::vector<std::wstring> names;
        int room;
        std::wstring shown;
    } cases[] = {
        {five, 150, L"a b c d e"},    // fits
        {five, 0, L"a b c d e"},      // no room measured: unlimited
        {five, 105, L"a ... d e"},    // 10 + 5 + 40 + 50
        {five, 104, L"a ... e"},      // one fewer
        {five, 140, L"a ... c d e"},  // 10 + 5 + 30 + 40 + 50 = 135
        {five, 60, L"... e"},         // not even the first with the last
        {five, 54, L"e"},             // nor "..." with it
        {{L"d", L"e"}, 10, L"d e"},   // two never elide
        {{L"e"}, 10, L"e"},
    };
    for (const auto& c : cases) {
        const auto shown = ScanPathTitlePage::Elide(Entries(c.names), c.room, measure);
        EXPECT_EQ(Shown(shown), c.shown) << c.room;
        for (const Entry& e : shown) EXPECT_EQ(e.clickable, e.item.text != L"...");
    }
    // Kept cells keep their item indexes.
    const auto shown = ScanPathTitlePage::Elide(Entries(five), 105, measure);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[2].index, 3u);
    EXPECT_EQ(shown[1].index, 0u);
}

class TitleBarTest : public ScanTreeTest {
protected:
    void Bind(int width) {
        MakePage(width, 400);
        page_.Init(host_->GetRoot());
    }
    void TearDown() override {
        page_.Uninit();
        ScanTreeTest::TearDown();
    }
    std::vector<SWindow*> Cells() {
        std::vector<SWindow*> cells;
        SWindow* title = host_->GetRoot()->FindChildByName(L"wnd_scan_title");
        for (int i = 0; i < title->GetChildrenCount(); ++i)
            if (title->GetChild(i)->GetName() == L"scan_title_item") cells.push_back(title->GetChild(i));
        return cells;
    }
    std::wstring CellTexts() {
        std::wstring s;
        for (SWindow* cell : Cells())
            s += (s.empty() ? L"" : L" | ") + cell->FindChildByName(L"top_filename")->GetWindowText();
        return s;
    }
    static std::vector<ScanPathTitlePage::Item> Folders(int count) {
        std::vector<ScanPathTitlePage::Item> items;
        for (int i = 0; i < count; ++i)
            items.push_back({L"folder number " + std::to_wstring(i + 1), L"page_scan_ic_scan_type_folder", 1,
                             uint64_t(i + 1)});
        return items;
    }
    ScanPathTitlePage page_;
};

TEST_F(TitleBarTest, CellsClicksAndGoUp) {
    StartLikeTheProgram("Simplified");
    RegisterMainWindow();
    Bind(1200);
    SWindow* up = host_->GetRoot()->FindChildByName(L"wnd_toup");
    page_.SetItems(Folders(1));
    EXPECT_TRUE(up->IsDisabled());
    ASSERT_EQ(Cells().size(), 1u);
    EXPECT_FALSE(Cells()[0]->FindChildByName(L"top_img_right")->IsVisible());

    // A narrow title row: the middle gives way; a click on the cell of the fourth item is the fourth
    // item's, and the callback may replace the items it was handed.
    page_.SetItems(Folders(5));
    EXPECT_FALSE(up->IsDisabled());
    EXPECT_EQ(Cells().size(), 5u);
    // A narrower title row rebuilds once the resize has been handled.
    host_->GetRoot()->FindChildByName(L"wnd_scan_title")->Move(CRect(0, 0, 600, 40));
    EXPECT_EQ(Cells().size(), 5u);
    ASSERT_TRUE(PumpUntil([&] { return Cells().size() < 5; }));
    const std::wstring shown = CellTexts();
    ASSERT_EQ(shown.rfind(L"folder number 1 | ... | ", 0), 0u) << shown;
    ASSERT_EQ(Cells().size(), 4u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 15), L"folder number 5");
    std::vector<ScanPathTitlePage::Item> clicked;
    page_.SetItemClickCallback([&](const ScanPathTitlePage::Item& item) {
        page_.SetItems(Folders(2));
        clicked.push_back(item);
    });
    Cells()[1]->FireCommand();  // the ellipsis
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(clicked.empty());
    Cells()[2]->FindChildByName(L"top_filename")->FireCommand();
    ASSERT_TRUE(PumpUntil([&] { return !clicked.empty(); }));
    EXPECT_EQ(clicked[0].text, L"folder number 4");
    EXPECT_EQ(clicked[0].key, 4u);
    ASSERT_EQ(Cells().size(), 2u);
    Cells()[1]->FireCommand();  // the last cell, the current place, calls back too
    ASSERT_TRUE(PumpUntil([&] { return clicked.size() == 2; }));
    EXPECT_EQ(clicked[1].text, L"folder number 2");

    int ups = 0;
    page_.SetGoUpCallback([&] { ++ups; });
    up->FireCommand();
    EXPECT_EQ(ups, 1);
    // A click whose work is still queued when the page is unbound does nothing.
    Cells()[0]->FireCommand();
    page_.Uninit();
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(clicked.size(), 2u);
}

// A search's own cell shows its words whole while the bar has room for them (a folder name's cap cut
// "Search results for trashed" to "Search results for tras…"), and is cut at the bar, not beyond it, for
// a query too long for the bar.
TEST_F(TitleBarTest, ASearchCellIsCutOnlyByTheRoomOfTheBar) {
    StartLikeTheProgram("English");
    Bind(1000);
    SWindow* title = host_->GetRoot()->FindChildByName(L"wnd_scan_title");
    for (const std::wstring& query : {std::wstring(L"trashed"), std::wstring(300, L'x')}) {
        SCOPED_TRACE(query.size());
        page_.SetItems({{FormatScanText(TranslateText(L"%s搜索结果"), query.c_str()),
                         L"page_scan_ic_scan_type_folder", ScanPathTitleItem::kSearchRoot}});
        host_->UpdateLayout();
        ASSERT_EQ(Cells().size(), 1u);
        SWindow* name = Cells()[0]->FindChildByName(L"top_filename");
        const int wanted = CalcWindowTextSize(name, name->GetWindowText()).cx;
        if (query.size() < 10)
            EXPECT_LE(wanted, name->GetClientRect().Width()) << WideToUtf8(name->GetWindowText());
        else
            EXPECT_GT(wanted, name->GetClientRect().Width());
        EXPECT_LE(Cells()[0]->GetWindowRect().right, title->GetClientRect().right);
    }
}

TEST_F(TitleBarTest, PictureOfAnElidedBreadcrumb) {
    for (const char* lang : {"Simplified", "English"}) {
        SCOPED_TRACE(lang);
        if (std::string(lang) == "English") TearDown();
        StartLikeTheProgram(lang);
        Bind(1000);
        std::vector<ScanPathTitlePage::Item> items = {
            {TranslateVolumeName(L"本地磁盘"), L"page_scan_ic_scan_type_disk_system", 1, 1}};
        for (const wchar_t* name : {L"Users", L"Pictures", L"Holidays 2024", L"Mountains", L"Day two"})
            items.push_back({name, L"page_scan_ic_scan_type_folder", 1, 2});
        page_.SetItems(items);
        const QImage img = Picture(L"wnd_scan_title");
        EXPECT_FALSE(img.isNull());
        img.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR "/title_bar_elided_") +
                                        (std::string(lang) == "English" ? "en" : "zh") + ".png"));
        EXPECT_NE(CellTexts().find(L"..."), std::wstring::npos);
    }
}

}  // namespace
