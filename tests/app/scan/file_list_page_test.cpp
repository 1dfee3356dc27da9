// The scan file list in the scan page's own layout over the real engine's results of a scan of the
// FAT16 fixture, with the program's resources and language: the rows of a folder, a file type and a
// category; the header check and its count; sorting from the header; the context menu; list and tile
// pictures in Chinese and English, saved beside the test for looking at (tests/app/scan/png keeps copies).
#include <gtest/gtest.h>

#include "Language.h"
#include "ListOwnerDouble.h"
#include "app/scan/ScanTreeFixture.h"
#include "app/scan/list/FileListSortKey.h"
#include "app/scan/list/ScanFileListAdapter.h"
#include "app/scan/list/ScanPageFileList.h"
#include "app/scan/tree/TreeDataSources.h"
#include "filetype/FileTypeNames.h"
#include "format/DisplayFormat.h"
#include "share/WinTestSupport.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/SListView.h"
#include "soui/controls/SMenuEx.h"
#include "support/ScanViewDouble.h"
#include "text/TextConvert.h"
#include "window/ControlHelpers.h"

using namespace SOUI;

namespace {

// The controller's answers the list's own behaviour needs: checks through the engine, and a folder or a
// file type opened from a row listed.
class EngineOwner : public ListOwnerDouble {
public:
    EngineOwner(ScanEngine& engine, std::unique_ptr<ScanPageFileList>& list) : engine_(engine), list_(list) {}
    bool ToggleNodeCheck(ScanNodeKey key) override {
        IScanView& view = engine_.GetView();
        uint64_t part = 0;
        uint32_t node = 0;
        if (!ResolveScanNodeKey(view, key, part, node)) return false;
        NodeStatusBrief status;
        view.SetNodeChecked(part, node, !(view.GetNodeStatus(part, node, status) && status.checkState == 1));
        list_->RedrawItems();
        return true;
    }
    void SelectFolder(ScanNodeKey key) override { list_->ShowFolder(&engine_.GetView(), key); }
    void SelectFileType(int type) override { list_->ShowFileType(&engine_, type); }

private:
    ScanEngine& engine_;
    std::unique_ptr<ScanPageFileList>& list_;
};

class FileListPageTest : public ScanTreeTest {
protected:
    void Start(const char* lang) {
        StartLikeTheProgram(lang);
        if (!mainWnd_) mainWnd_ = RegisterMainWindow();
    }
    // The list bound to the scan page's layout in a host `width` dp wide.
    ScanPageFileList& Attach(int width = 1000) {
        MakePage(width, 600);
        list_ = std::make_unique<ScanPageFileList>(nullptr);
        list_->SetOwner(&owner_);
        for (const wchar_t* name : {L"lv_listview", L"tv_tileview"})
            if (auto* view = dynamic_cast<SListView*>(Find(name))) view->SetAdapter(list_->ListAdapter());
        list_->SetHostWindow(host_->GetRoot());
        return *list_;
    }
    SWindow* Find(const wchar_t* name) { return host_->GetRoot()->FindChildByName(name); }
    std::wstring Text(const wchar_t* name) { return Find(name)->GetWindowText(); }
    void Save(const wchar_t* window, const std::string& name, const char* lang) {
        const QImage img = Picture(window);
        ASSERT_FALSE(img.isNull());
        img.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR "/") + name + "_" +
                                        (std::string(lang) == "English" ? "en" : "zh") + ".png"));
    }
    int RootFileCount() {
        PartBrief part;
        engine_.GetView().GetPartBrief(0, part);
        NodeStatusBrief status;
        engine_.GetView().GetNodeStatus(0, part.rootId, status);
        return static_cast<int>(status.visibleFiles);
    }
    void TearDown() override {
        list_.reset();
        ScanTreeTest::TearDown();
    }

    std::unique_ptr<ScanPageFileList> list_;
    EngineOwner owner_{engine_, list_};
    win::HWND mainWnd_ = nullptr;
};

TEST_F(FileListPageTest, SourcesHeaderAndPictures) {
    for (const char* lang : {"Simplified", "English"}) {
        SCOPED_TRACE(lang);
        Start(lang);
        if (!image_ && !ScanFixture()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
        ScanPageFileList& list = Attach();
        ScanFileListAdapter& rows = list.Adapter();
        IScanView& view = engine_.GetView();

        // The first partition's root folder: its visible children in the engine's order.
        list.ShowFolder(&view, MakeScanNodeKey(0, 0));
        PartBrief part;
        ASSERT_TRUE(view.GetPartBrief(0, part));
        ASSERT_EQ(rows.getCount(), static_cast<int>(view.GetChildCount(0, part.rootId)));
        for (int i = 0; i < rows.getCount(); ++i)
            EXPECT_EQ(rows.GetRows()[i].node, view.GetChildAt(0, part.rootId, i));
        const std::wstring total = std::to_wstring(RootFileCount());
        EXPECT_NE(Text(L"txt_header_check_tile").find(L"(0/" + total + L")"), std::wstring::npos);

        // Sorting by size from the header: descending first, folders before files, the arrow down; the
        // next click sorts ascending with the arrow up.
        auto arrowSkin = [&] {
            ISkinObjPtr skin = Find(L"img_arrow_size")->GetSkin();
            return skin ? skin->GetName() : std::wstring();
        };
        Find(L"header_sort_size")->FireCommand();
        ASSERT_TRUE(PumpUntil([&] { return rows.IsSortComplete(); }));
        EXPECT_TRUE(Find(L"img_arrow_size")->IsVisible());
        EXPECT_EQ(arrowSkin(), L"page_scan_btn_arrow_down");
        NodeBrief first;
        ASSERT_TRUE(rows.GetRowBrief(0, first));
        EXPECT_TRUE(first.isFolder);
        Save(L"lv_listview", "file_list", lang);
        Find(L"header_sort_size")->FireCommand();
        ASSERT_TRUE(PumpUntil([&] { return rows.IsSortComplete(); }));
        EXPECT_EQ(rows.GetSortState(), kSortAscending);
        EXPECT_EQ(arrowSkin(), L"page_scan_btn_arrow_up");
        Find(L"header_sort_size")->FireCommand();
        ASSERT_TRUE(PumpUntil([&] { return rows.IsSortComplete(); }));

        // The header check checks every file of the folder.
        Find(L"btn_header_check")->FireCommand();
        EXPECT_NE(Text(L"txt_header_check_tile").find(L"(" + total + L"/" + total + L")"),
                  std::wstring::npos);
        EXPECT_EQ(rows.GetHeaderCheckState(), CheckState::All);
        Find(L"btn_header_check")->FireCommand();
        EXPECT_EQ(rows.GetHeaderCheckState(), CheckState::None);

        // Tiles of the same rows.
        Find(L"btn_scan_list")->FireCommand();
        EXPECT_TRUE(list.IsShowingTiles());
        EXPECT_TRUE(Find(L"wnd_scan_tile")->IsVisible());
        EXPECT_FALSE(Find(L"lv_listview")->IsVisible());
        Save(L"wnd_scan_tile", "file_tiles", lang);
        Find(L"btn_scan_list")->FireCommand();

        // A file type: every found file of the type; a new source starts unsorted with no arrows.
        const CategoryCountList types = ListPresentFileTypes(engine_);
        ASSERT_FALSE(types.empty());
        list.ShowFileType(&engine_, types[0].first);
        EXPECT_EQ(rows.getCount(), static_cast<int>(engine_.GetCategoryCount(types[0].first)));
        EXPECT_EQ(rows.GetSortState(), kSortNone);
        EXPECT_FALSE(Find(L"img_arrow_size")->IsVisible());

        // A category: one entry per present type of it, shown as folders.
        const FileCategory category = GetFileTypeCategory(types[0].first);
        list.ShowCategory(&engine_, category, types);
        int expected = 0;
        for (const auto& [type, count] : types) expected += GetFileTypeCategory(type) == category;
        EXPECT_EQ(rows.getCount(), expected);
        EXPECT_TRUE(rows.IsCategorySource());
        Save(L"lv_listview", "file_list_category", lang);
        TearDown();
    }
}

// A folder row drawn while the scan goes on shows its size as the files below it arrive, in whatever
// order: the row stays where it is (the list's rows did not change), and its size follows the results.
TEST_F(FileListPageTest, AFolderRowsSizeFollowsTheFilesThatArriveBelowIt) {
    Start("English");
    ScanPageFileList& list = Attach();
    ScanViewDouble view;
    view.AddPart();
    view.AddNode(0, 1, 2, L"docs", true);
    view.AddNode(0, 2, 10, L"a.txt", false, 1000);
    auto* lv = dynamic_cast<SListView*>(Find(L"lv_listview"));
    auto shownSize = [&] {
        SItemPanel* row = lv->GetItemPanel(0);
        SWindow* size = row ? row->FindChildByName(L"filesize") : nullptr;
        return size ? std::wstring(size->GetWindowText()) : L"<no row>";
    };
    list.ShowFolder(&view, MakeScanNodeKey(0, 0));
    ASSERT_EQ(list.GetRowCount(), 1);
    EXPECT_EQ(shownSize(), L"1000.00 B");

    view.AddNode(0, 2, 11, L"b.txt", false, 2048);
    view.AddNode(0, 2, 3, L"inner", true);
    view.AddNode(0, 3, 4, L"c.txt", false, 1024);
    list.ShowFolder(&view, MakeScanNodeKey(0, 0));
    EXPECT_EQ(list.GetRowCount(), 1);
    EXPECT_EQ(shownSize(), L"3.98 KB");
}

// A row scrolled half under the header does not show through it: the header looks the same wherever
// the list is scrolled.
TEST_F(FileListPageTest, RowsScrolledUnderTheHeaderStayHidden) {
    Start("English");
    ScanPageFileList& list = Attach();
    ScanViewDouble view;
    view.AddPart();
    for (uint32_t id = 10; id < 60; ++id)
        view.AddNode(0, 1, id, L"a long file name number " + std::to_wstring(id) + L".txt", false, 1000);
    list.ShowFolder(&view, MakeScanNodeKey(0, 0));
    auto* lv = dynamic_cast<SListView*>(Find(L"lv_listview"));
    ASSERT_NE(lv, nullptr);
    const int header = lv->GetClientRect().Height() - lv->GetListRect().Height();
    ASSERT_GT(header, 0);
    // The header's strip up to its last column, without the scroll bar beside it.
    const int width = Find(L"header_sort_time")->GetWindowRect().right - lv->GetWindowRect().left;
    auto headerStrip = [&] { return Picture(L"lv_listview").copy(0, 0, width, header); };
    const QImage top = headerStrip();
    ASSERT_NE(lv->GetItemPanel(0), nullptr);
    const int row = lv->GetItemPanel(0)->GetWindowRect().Height();
    lv->OnScroll(true, SB_THUMBPOSITION, row * 3 + row / 2);
    EXPECT_EQ(headerStrip(), top);
}

// Every language at 100 and 150 %, in the main window at its smallest: a row's size, type and date and
// the titles of those columns are shown whole, whatever the type and however large the file, and a usual
// file name whole beside them. English, French and Japanese are pictured.
TEST_F(FileListPageTest, SizeTypeAndDateShowWholeInEveryLanguage) {
    for (const LanguageEntry& language : GetLanguageTable()) {
        const std::string lang = WideToUtf8(language.name);
        for (int scale : {100, 150}) {
            Start(lang.c_str());
            pugi::xml_document mainWindow;
            ASSERT_TRUE(app_->LoadXmlDocByName(mainWindow, L"LAYOUT:XML_MAINWND"));
            ScanPageFileList& list = Attach(mainWindow.first_child().attribute("minsize").as_int());
            host_->SetScale(scale);
            ScanViewDouble view;
            view.AddPart();
            const std::wstring usualName = L"DSC_0042.JPG";  // as a camera names its pictures
            view.AddNode(0, 1, 10, usualName, false, 1000, 61, 1797000000);
            list.ShowFolder(&view, MakeScanNodeKey(0, 0));
            host_->RenderToImage();
            auto* lv = dynamic_cast<SListView*>(Find(L"lv_listview"));
            ASSERT_NE(lv, nullptr);
            ASSERT_NE(lv->GetItemPanel(0), nullptr);
            // A row's cell gives way in the middle of a text as wide as itself; a title is whole while it
            // is no wider than its room.
            const auto shownWhole = [&](SWindow* cell, const std::wstring& text) {
                EXPECT_EQ(EllipsisTextMiddle(text, cell, win::RECT{}), text)
                    << lang << " " << scale << " % " << WideToUtf8(text);
            };
            const auto fits = [&](SWindow* control, const std::wstring& text) {
                EXPECT_LE(CalcWindowTextSize(control, text).cx, control->GetClientRect().Width())
                    << lang << " " << scale << " % " << WideToUtf8(text);
            };
            SItemPanel* row = lv->GetItemPanel(0);
            shownWhole(row->FindChildByName(L"filename"), usualName);
            SWindow* type = row->FindChildByName(L"filetype");
            shownWhole(type, GetTypeDisplayName(true, 0));
            for (const FileTypeNameEntry& entry : FileTypeNameList())
                shownWhole(type, GetTypeDisplayName(false, entry.id));
            shownWhole(row->FindChildByName(L"filesize"), FormatByteSize((1ull << 30) - 1));
            shownWhole(row->FindChildByName(L"filetime"), FormatUnixTime(1797000000));
            for (const wchar_t* header : {L"header_sort_size", L"header_sort_type", L"header_sort_time"})
                for (int i = 0; i < Find(header)->GetChildrenCount(); ++i)
                    if (SWindow* title = Find(header)->GetChild(i); !title->GetWindowText().empty())
                        fits(title, title->GetWindowText());
            if (lang == "English" || lang == "French" || lang == "Japanese")
                host_->RenderToImage().save(
                    QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR "/file_list_smallest_") +
                                           WideToUtf8(language.code) + "_" + std::to_string(scale) + ".png"));
            TearDown();
        }
    }
}

TEST_F(FileListPageTest, ContextMenuPerRow) {
    Start("Simplified");
    if (!ScanFixture()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
    ScanPageFileList& list = Attach();
    ScanFileListAdapter& rows = list.Adapter();
    list.ShowFolder(&engine_.GetView(), MakeScanNodeKey(0, 0));
    auto menuOf = [&](int row) {
        std::vector<std::pair<int, std::wstring>> items;
        SMenuEx menu;
        if (rows.BuildRowMenu(row, menu))
            for (int i = 0; i < menu.GetMenuItemCount(); ++i)
                items.emplace_back(menu.GetMenuItemID(i), std::wstring(menu.GetMenuItemText(i)));
        return items;
    };
    using Items = std::vector<std::pair<int, std::wstring>>;
    int folderRow = -1, fileRow = -1;
    for (int i = 0; i < rows.getCount(); ++i) {
        NodeBrief brief;
        ASSERT_TRUE(rows.GetRowBrief(i, brief));
        (brief.isFolder ? folderRow : fileRow) = i;
    }
    ASSERT_GE(folderRow, 0);
    ASSERT_GE(fileRow, 0);
    // The image's volume has no place on this system: no "打开文件所在路径".
    EXPECT_EQ(menuOf(folderRow), (Items{{1000, L"恢复"}, {1001, L"打开"}}));
    EXPECT_EQ(menuOf(fileRow), (Items{{1000, L"恢复"}, {1001, L"预览"}}));
    EXPECT_TRUE(menuOf(rows.getCount()).empty());

    // "打开" on a folder row lists that folder.
    NodeBrief folder;
    rows.GetRowBrief(folderRow, folder);
    rows.RunRowCommand(folderRow, ScanFileListAdapter::kMenuOpen);
    EXPECT_EQ(rows.getCount(), static_cast<int>(engine_.GetView().GetChildCount(0, folder.nodeId)));

    // A category's entries open their file type.
    const CategoryCountList types = ListPresentFileTypes(engine_);
    list.ShowCategory(&engine_, GetFileTypeCategory(types[0].first), types);
    EXPECT_EQ(menuOf(0), (Items{{1000, L"恢复"}, {1001, L"打开"}}));
    rows.RunRowCommand(0, ScanFileListAdapter::kMenuOpen);
    EXPECT_EQ(rows.GetSource(), kListFileType);
}

}  // namespace
