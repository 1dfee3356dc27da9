// The filter bar in the scan page's own layout, under the program's resources and language: custom
// ranges committed as a user closes the menus, the engine's node filter over a scanned FAT16 image, the
// menu counts from the collectors and from the hits, and pictures of the open menus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/scan/ScanTreeFixture.h"
#include "app/scan/filter/ScanFilterSettingPage.h"
#include "app/ui/controls/MySDateTimePicker.h"
#include "app/ui/controls/SComboBoxEx.h"
#include "soui/controls/SRichEdit.h"
#include "text/TextConvert.h"

using namespace SOUI;

namespace {

// A host that hands its events to the filter page, as the scan page does.
class FilterHost : public SHostWnd {
public:
    explicit FilterHost(CPageHandlerBase* page) : m_page(page) {}
    bool OnEvent(EventArgs* e) override {
        // The page is asked first, and only while it is attached. An event it does not handle, or
        // that comes before Init or after Uninit, goes to the ordinary host.
        return (m_page->IsAttached() && m_page->OnEvent(e)) || SHostWnd::OnEvent(e);
    }

private:
    // Not owned: the fixture passes the address of its own page_ member.
    CPageHandlerBase* m_page;
};

// Runs the filter page inside a host window built from the scan page's layout. Tests act through
// Click, Type and ClickAway, then read page_ and the window texts, while changes_ tells how often
// the page reported a change.
class FilterPageTest : public ScanTreeTest {
protected:
    void SetUp() override {
        // Day bounds are checked as fixed Unix times, so the local time zone must be UTC; tzset
        // makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        StartLikeTheProgram("Simplified");
    }
    // Builds the host, creates it and only then attaches the page, which needs the finished window
    // tree. The change callback comes last, so calls made during Init would not be counted. The
    // default size matters to ClickAway, whose point lies just inside 900 by 600.
    void Bind(int width = 900, int height = 600) {
        pugi::xml_document doc;
        const std::string xml = "<SOUI width=\"" + std::to_string(width) + "\" height=\"" +
                                std::to_string(height) +
                                "\"><root><include src=\"LAYOUT:XML_SCAN_PAGE\"/></root></SOUI>";
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        host_ = std::make_unique<FilterHost>(&page_);
        host_->_InitFromXml(doc.first_child(), 0, 0);
        host_->Create(nullptr);
        page_.Init(host_->GetRoot());
        page_.SetChangeCallback([this] { ++changes_; });
    }
    void TearDown() override {
        // Also reached when a test is skipped before Bind, so Uninit has to cope with a page that
        // was not initialised. PicturesOfTheOpenMenus calls this function by hand as well, so it
        // can run twice in one test.
        page_.Uninit();
        ScanTreeTest::TearDown();
    }
    SWindow* Find(const wchar_t* name) { return host_->GetRoot()->FindChildByName(name); }
    // Fires the window's command directly, without mouse coordinates. The assertion leaves only
    // this helper when the name is unknown; the calling test goes on.
    void Click(const wchar_t* name) {
        ASSERT_NE(Find(name), nullptr) << name;
        Find(name)->FireCommand();
    }
    void Type(const wchar_t* edit, const wchar_t* text) {
        Find(edit)->SetWindowText(text);
        // The notification is fired by hand once the new text is in place, so a handler that reads
        // the edit back finds the new value.
        EventRENotify e(Find(edit), 0x300);
        Find(edit)->FireEvent(e);
    }
    // Hands a button press straight to the page at (890, 590), the bottom right corner of the
    // default window, away from the open menus.
    void ClickAway() {
        win::LRESULT result = 0;
        page_.ProcessWindowMessage(nullptr, win::WM_LBUTTONDOWN, 0, win::MAKELPARAM(890, 590), result, 0);
    }
    std::wstring Text(const wchar_t* name) { return Find(name)->GetWindowText(); }

    ScanFilterSettingPage page_;
    // Counts callbacks over the whole test; Bind does not set it back, so the expected values in a
    // test add up.
    int changes_ = 0;
};

// Describes a plain file by time and size only. The type id keeps its default, so these briefs
// suit the date, size and lost-only checks, not the type filter.
NodeBrief Brief(uint32_t modified, uint64_t size = 10) {
    NodeBrief b;
    b.kind = kNodeFile;
    b.size = size;
    b.modified = modified;
    return b;
}

TEST_F(FilterPageTest, CustomDateRangeIsCommittedWhenItsMenuCloses) {
    Bind();
    Click(L"wnd_filter_date");
    ASSERT_TRUE(Find(L"wnd_filter_date_menu")->IsVisible(false));
    EXPECT_TRUE(Find(L"wnd_filter_date")->IsChecked());
    Click(L"filter_date_custom");
    EXPECT_TRUE(Find(L"wnd_filter_date_custom")->IsVisible(false));
    EXPECT_EQ(changes_, 0) << "the custom range waits for the menu to close";
    // The start day after the end day: both days stay inside the range.
    static_cast<MySDateTimePicker*>(Find(L"wnd_changestart"))->SetTime(2024, 3, 3, 0, 0, 0);
    // The end is set two days before the start, so the page has to put the two in order when it
    // commits them.
    static_cast<MySDateTimePicker*>(Find(L"wnd_changeend"))->SetTime(2024, 3, 1, 0, 0, 0);
    // A time of 1 is one second into 1970, far outside March 2024, so it can match only while the
    // edited range is not yet in force.
    EXPECT_TRUE(page_.MatchNodeBrief(Brief(1))) << "nothing applies while the range is edited";
    Click(L"wnd_filter_date");
    EXPECT_FALSE(Find(L"wnd_filter_date_menu")->IsVisible(false));
    EXPECT_EQ(changes_, 1);
    // Midnight UTC on 1 March 2024: 19783 days after the epoch, times 86400 seconds.
    const uint32_t march1 = 1709251200;
    EXPECT_EQ(page_.GetState().m_nDateFrom, march1);
    // The last day counts in full: three days from 1 March less one second is 1709510399, 23:59:59
    // on 3 March.
    EXPECT_EQ(page_.GetState().m_nDateTo, march1 + 3 * 86400 - 1);
    EXPECT_TRUE(page_.IsFilterActive());
    EXPECT_TRUE(page_.MatchNodeBrief(Brief(march1)));
    EXPECT_TRUE(page_.MatchNodeBrief(Brief(march1 + 3 * 86400 - 1)));
    EXPECT_FALSE(page_.MatchNodeBrief(Brief(march1 - 1)));
    // The label ends in a full-width colon while a date filter is set and loses it again after the
    // reset.
    EXPECT_EQ(Text(L"txt_filter_date"), L"修改日期\uFF1A");
    EXPECT_TRUE(Find(L"wnd_filter_date_reset")->IsVisible(false));

    // The reset icon clears it and says so; clicking it again changes nothing.
    Click(L"wnd_filter_date_reset");
    EXPECT_EQ(changes_, 2);
    EXPECT_FALSE(page_.IsFilterActive());
    EXPECT_EQ(Text(L"txt_filter_date"), L"修改日期");
}

TEST_F(FilterPageTest, CustomSizeRangeFromTheEditsAndAClickOutside) {
    Bind();
    Click(L"wnd_filter_size");
    Type(L"edit_minsize", L"5");
    static_cast<SComboBoxEx*>(Find(L"cbx_minsizeunit"))->SetCurSel(1);  // MB
    // Neither the typed number nor the unit change calls back; both wait for the menu to close, as
    // the custom dates do.
    EXPECT_EQ(changes_, 0);
    ClickAway();
    EXPECT_FALSE(Find(L"wnd_filter_size_menu")->IsVisible(false));
    EXPECT_EQ(changes_, 1);
    // Only the minimum filled: no upper bound.
    EXPECT_EQ(page_.GetState().m_nMinSize, 5ull << 20);
    // An open maximum is stored as the largest 64-bit value, so the upper comparison needs no
    // special case. With no custom range at all, both bounds are 0 instead, as checked further
    // down.
    EXPECT_EQ(page_.GetState().m_nMaxSize, ~0ull);
    EXPECT_TRUE(page_.GetState().m_nSizeMask & kFilterSizeCustom);
    // The minimum is inclusive: 5242879 bytes is one short of 5 MB and fails, while a file of 3 TB
    // passes because nothing bounds it above.
    EXPECT_FALSE(page_.MatchNodeBrief(Brief(1, (5ull << 20) - 1)));
    EXPECT_TRUE(page_.MatchNodeBrief(Brief(1, 3ull << 40)));

    // Step buttons, then both edits emptied: the range goes and the callback says so.
    Click(L"wnd_filter_size");
    // The maximum edit has not been filled so far, and one step up from there gives 1.
    Find(L"edit_maxsize")->FindChildByName(L"btn_edit_up")->FireCommand();
    EXPECT_EQ(Text(L"edit_maxsize"), L"1");
    Type(L"edit_minsize", L"");
    Type(L"edit_maxsize", L"");
    Click(L"wnd_filter_size");
    // One more call for the whole visit to the menu: the step to 1 and the two emptied edits are
    // not reported separately.
    EXPECT_EQ(changes_, 2);
    EXPECT_FALSE(page_.GetState().m_nSizeMask & kFilterSizeCustom);
    EXPECT_EQ(page_.GetState().m_nMinSize, 0u);
    EXPECT_EQ(page_.GetState().m_nMaxSize, 0u);
    EXPECT_FALSE(page_.IsFilterActive());

    // Hiding the whole bar commits the open menu too.
    Click(L"wnd_filter_size");
    Type(L"edit_maxsize", L"7");
    // Hides the bar that holds the menu while 7 is typed but not committed, so closing has to
    // happen as a result of the hiding.
    Find(L"wnd_filtersetting")->SetVisible(false, true);
    EXPECT_FALSE(Find(L"wnd_filter_size_menu")->IsVisible(false));
    EXPECT_EQ(changes_, 3);
    EXPECT_EQ(page_.GetState().m_nMaxSize, 7ull << 20);  // the maximum's unit is MB

    // A decimal bound in a unit other than the other bound's: 100 KB to 0.4 MB.
    Find(L"wnd_filtersetting")->SetVisible(true, true);
    Click(L"wnd_filter_size");
    // Only the minimum is switched to KB; the maximum stays in MB, so each bound must be converted
    // with its own unit.
    static_cast<SComboBoxEx*>(Find(L"cbx_minsizeunit"))->SetCurSel(0);  // KB
    Type(L"edit_minsize", L"100");
    Type(L"edit_maxsize", L"0.4");
    ClickAway();
    EXPECT_EQ(page_.GetState().m_nMinSize, 100u << 10);
    // 0.4 times 1048576 is 419430.4, and the fraction of a byte is dropped.
    EXPECT_EQ(page_.GetState().m_nMaxSize, 419430u);
    // The three sizes lie below, inside and above the range of 102400 to 419430 bytes: 92160,
    // 307200 and 512000.
    EXPECT_FALSE(page_.MatchNodeBrief(Brief(1, 90u << 10)));
    EXPECT_TRUE(page_.MatchNodeBrief(Brief(1, 300u << 10)));
    EXPECT_FALSE(page_.MatchNodeBrief(Brief(1, 500u << 10)));
}

// Each unit combo shows every unit it offers whole in its closed box.
TEST_F(FilterPageTest, TheUnitCombosShowTheirUnit) {
    Bind();
    Click(L"wnd_filter_size");
    for (const wchar_t* name : {L"cbx_minsizeunit", L"cbx_maxsizeunit"}) {
        auto* combo = static_cast<SComboBoxEx*>(Find(name));
        for (int i = 0; i < combo->GetCount(); ++i) {
            ASSERT_TRUE(combo->SetCurSel(i));
            // Compares the text the closed box shows with the item's full text, so an item cut
            // short for lack of room fails, and the message gives the width it had.
            EXPECT_EQ(combo->GetShownText(), combo->GetLBText(i))
                << name << " text room " << combo->GetTextRect().Width();
        }
    }
    ClickAway();
}

TEST_F(FilterPageTest, ItemsSwitchesAndReset) {
    Bind();
    Click(L"wnd_filter_type");
    Click(L"filter_type_pic");
    Click(L"filter_type_video");
    EXPECT_EQ(changes_, 2) << "plain items call back at once";
    EXPECT_EQ(page_.GetState().m_nTypeMask, kFilterTypePicture | kFilterTypeVideo);
    EXPECT_EQ(Find(L"wnd_filter_type")->FindChildByName(L"txt_filter_summary")->GetWindowText(),
              L"图片, 视频");
    // Opening another menu closes this one.
    Click(L"wnd_filter_date");
    EXPECT_FALSE(Find(L"wnd_filter_type_menu")->IsVisible(false));
    EXPECT_TRUE(Find(L"wnd_filter_date")->IsChecked());
    EXPECT_FALSE(Find(L"wnd_filter_type")->IsChecked());

    // Forced lost-only is not shown by the switch and survives the reset.
    page_.SetLostOnlyForced(true);
    EXPECT_FALSE(Find(L"btn_filter_lostonly")->IsChecked());
    // The two briefs differ only in kind, so a different answer for them can come only from the
    // lost-only rule.
    NodeBrief live = Brief(1), deleted = Brief(1);
    deleted.kind = kNodeDeletedFile;
    Click(L"btn_filter_reset");
    // Only the reset adds to the count of 2; opening the date menu and forcing lost-only do not
    // call back.
    EXPECT_EQ(changes_, 3);
    // The state equals a default one although lost-only is still forced: the forced flag is kept
    // outside ScanFilterState, yet it makes the filter active and rejects the live file.
    EXPECT_EQ(page_.GetState(), ScanFilterState{});
    EXPECT_TRUE(page_.IsFilterActive());
    EXPECT_FALSE(page_.MatchNodeBrief(live));
    EXPECT_TRUE(page_.MatchNodeBrief(deleted));
    // The reset button with nothing set still calls back once.
    page_.SetLostOnlyForced(false);
    Click(L"btn_filter_reset");
    EXPECT_EQ(changes_, 4);
    Click(L"btn_filter_lostonly");
    // Here the user's own switch is on, so unlike the forced setting it shows as checked.
    EXPECT_TRUE(Find(L"btn_filter_lostonly")->IsChecked());
    EXPECT_FALSE(page_.MatchNodeBrief(live));
}

// Files of the view below a folder, filtered (the visible lists) or not.
void WalkFiles(const IScanView& view, uint64_t part, uint32_t folder, bool visible,
               std::vector<NodeBrief>& out, int depth = 0) {
    // Bounds the recursion, even if a folder's child list should lead back to the folder itself.
    // Files deeper than that are left out.
    if (depth > 64) return;
    const uint64_t n = visible ? view.GetChildCount(part, folder) : view.GetAllChildCount(part, folder);
    for (uint64_t i = 0; i < n; ++i) {
        NodeBrief node;
        const uint32_t id = visible ? view.GetChildAt(part, folder, i) : view.GetAllChildAt(part, folder, i);
        // A child without a brief is passed over, so it is counted neither as a file nor as a
        // folder.
        if (!view.GetNodeBrief(part, id, node)) continue;
        if (node.isFolder)
            WalkFiles(view, part, id, visible, out, depth + 1);
        else
            out.push_back(node);
    }
}
// Collects the files of every partition that has a brief, walking down from its root folder. With
// visible false the result ignores the node filter and serves as the reference for the filtered
// lists and the menu counts.
std::vector<NodeBrief> Files(const IScanView& view, bool visible) {
    std::vector<NodeBrief> files;
    for (uint64_t part = 0; part < view.GetPartCount(); ++part) {
        PartBrief brief;
        if (view.GetPartBrief(part, brief)) WalkFiles(view, part, brief.rootId, visible, files);
    }
    return files;
}

TEST_F(FilterPageTest, NodeFilterAndCountsOverAScannedImage) {
    // The collectors must be registered before ScanFixture runs, so that they see the files of
    // that scan. Each id is stored in the slot of its collector, which keeps the two matched.
    for (size_t slot = 0; slot < kFilterCollectorCount; ++slot)
        page_.CollectorIds()[slot] =
            engine_.AddCollector(page_.Collector(slot), static_cast<IScanFilterBar*>(&page_));
    if (!ScanFixture()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
    Bind();
    const IScanView& view = engine_.GetView();
    const std::vector<NodeBrief> all = Files(view, false);
    std::array<uint64_t, 7> perCategory{};
    for (const NodeBrief& f : all) ++perCategory[GetFileTypeCategory(f.typeId)];
    // The image must hold pictures and also other files; otherwise a filter that hides everything
    // or nothing could pass.
    ASSERT_GT(perCategory[kCategoryImage], 0u);
    ASSERT_LT(perCategory[kCategoryImage], all.size());

    // The collectors' totals in the menus.
    page_.UpdateCollectedCounts(engine_);
    EXPECT_EQ(Text(L"filter_type_pic_number"), std::to_wstring(perCategory[kCategoryImage]));
    EXPECT_EQ(Text(L"filter_type_document_number"), std::to_wstring(perCategory[kCategoryDocument]));
    EXPECT_EQ(Text(L"filter_date_all_number"), std::to_wstring(all.size()));
    EXPECT_EQ(Text(L"filter_date_custom_number"), L"0");

    // Pictures only, through the engine's node filter.
    Click(L"wnd_filter_type");
    Click(L"filter_type_pic");
    // The context is the page as an IScanFilterBar, the same pointer the collectors were given.
    engine_.SetNodeFilter(page_.Matcher(), static_cast<IScanFilterBar*>(&page_));
    // Ticks until the engine reports no more work; only then are the visible lists compared.
    while (engine_.TickPreview(0)) {
    }
    const std::vector<NodeBrief> shown = Files(view, true);
    EXPECT_EQ(shown.size(), perCategory[kCategoryImage]);
    // The right number alone could hide a swap, so each shown file's category is checked too.
    for (const NodeBrief& f : shown) EXPECT_EQ(GetFileTypeCategory(f.typeId), kCategoryImage) << f.name;

    // Facet counts over every file as hits: the type menu keeps every category, the date menu pictures.
    std::vector<ScanSearchHit> hits;
    // The hits come from the unfiltered lists, so they include files that the picture filter is
    // hiding at this point.
    for (uint64_t part = 0; part < view.GetPartCount(); ++part) {
        PartBrief brief;
        if (!view.GetPartBrief(part, brief)) continue;
        std::vector<NodeBrief> files;
        WalkFiles(view, part, brief.rootId, false, files);
        for (const NodeBrief& f : files) hits.push_back({part, f.nodeId, 0, 0});
    }
    hits.push_back({0, 0xFFFFFF0, 0, 0});  // no longer live: skipped
    page_.UpdateCountsFromHits(view, hits);
    EXPECT_EQ(Text(L"filter_type_document_number"), std::to_wstring(perCategory[kCategoryDocument]));
    EXPECT_EQ(Text(L"filter_date_all_number"), std::to_wstring(perCategory[kCategoryImage]));

    // A custom date range: its item counts the files modified in it, from the collectors (the engine
    // re-counts them when the node filter changes) and over the hits.
    Click(L"btn_filter_reset");
    Click(L"wnd_filter_date");
    Click(L"filter_date_custom");
    static_cast<MySDateTimePicker*>(Find(L"wnd_changestart"))->SetTime(2021, 3, 1, 0, 0, 0);
    static_cast<MySDateTimePicker*>(Find(L"wnd_changeend"))->SetTime(2021, 3, 31, 0, 0, 0);
    Click(L"wnd_filter_date");
    // The bounds are read back from the page, so the expected count uses the very range it
    // committed, with both ends included.
    const uint32_t from = page_.GetState().m_nDateFrom, to = page_.GetState().m_nDateTo;
    const auto inRange = std::count_if(
        all.begin(), all.end(), [&](const NodeBrief& f) { return from <= f.modified && f.modified <= to; });
    // Without a file in the range the expected text would be 0, which the item already showed
    // before a range was set.
    ASSERT_GT(inRange, 0);
    engine_.SetNodeFilter(page_.Matcher(), static_cast<IScanFilterBar*>(&page_));
    while (engine_.TickPreview(0)) {
    }
    page_.UpdateCollectedCounts(engine_);
    EXPECT_EQ(Text(L"filter_date_custom_number"), std::to_wstring(inRange));
    page_.UpdateCountsFromHits(view, hits);
    EXPECT_EQ(Text(L"filter_date_custom_number"), std::to_wstring(inRange));

    // Cleared: everything visible again.
    Click(L"btn_filter_reset");
    // The reset button clears the page's state; the engine's filter is removed separately, and the
    // ticks then bring the hidden files back.
    engine_.ClearNodeFilter();
    while (engine_.TickPreview(0)) {
    }
    EXPECT_EQ(Files(view, true).size(), all.size());
}

TEST_F(FilterPageTest, PicturesOfTheOpenMenus) {
    // One scan serves both languages: the collectors are added once here, and each pass reads its
    // counts from the same engine.
    for (size_t slot = 0; slot < kFilterCollectorCount; ++slot)
        page_.CollectorIds()[slot] = engine_.AddCollector(page_.Collector(slot), nullptr);
    if (!ScanFixture()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
    for (const char* lang : {"Simplified", "English"}) {
        SCOPED_TRACE(lang);
        if (std::string(lang) == "English") {
            // The page is detached and the base fixture torn down before the program is started
            // again in English, since Bind builds a new host under the new language. The first
            // pass uses the start made in SetUp.
            TearDown();
            StartLikeTheProgram(lang);
        }
        Bind(900, 420);
        page_.UpdateCollectedCounts(engine_);
        const std::string suffix = std::string(lang) == "English" ? "_en" : "_zh";
        auto save = [&](const char* name, const wchar_t* menu) {
            // The picture spans the bar's width, from its top edge to 8 pixels below the open
            // menu. A bar at 40 and a menu ending at 300 give a height of 268.
            const CRect bar = Find(L"wnd_filtersetting")->GetWindowRect();
            const CRect open = Find(menu)->GetWindowRect();
            const QImage img =
                host_->RenderToImage().copy(bar.left, bar.top, bar.Width(), open.bottom - bar.top + 8);
            EXPECT_FALSE(img.isNull());
            img.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR "/") + name + suffix + ".png"));
        };
        Click(L"wnd_filter_type");
        Click(L"filter_type_pic");
        Click(L"filter_type_document");
        save("filter_type_menu", L"wnd_filter_type_menu");
        // Opening the next menu closes the one before, so each picture holds a single open menu.
        Click(L"wnd_filter_date");
        Click(L"filter_date_7");
        Click(L"filter_date_custom");
        static_cast<MySDateTimePicker*>(Find(L"wnd_changestart"))->SetTime(2024, 3, 1, 0, 0, 0);
        static_cast<MySDateTimePicker*>(Find(L"wnd_changeend"))->SetTime(2024, 3, 31, 0, 0, 0);
        save("filter_date_menu", L"wnd_filter_date_menu");
        Click(L"wnd_filter_size");
        Type(L"edit_minsize", L"2");
        Type(L"edit_maxsize", L"500");
        save("filter_size_menu", L"wnd_filter_size_menu");
        ClickAway();
        // Drops the callback once the last menu has been closed; the next Bind sets it again.
        page_.SetChangeCallback(nullptr);
    }
}

}  // namespace
