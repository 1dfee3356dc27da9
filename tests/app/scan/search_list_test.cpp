// The search result list and the search type list in the scan page's own layout, over the real engine's
// results of a FAT16 fixture searched by the real search service: rows and their order, the header
// arrows, the highlighted search text, checks and the header counts, opening rows, the context menu,
// the jump button of the hovered row, thumbnails, and the category popup; pictures of both in Chinese
// and English saved beside the test (tests/app/scan/png keeps copies).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/scan/NodePaths.h"
#include "app/scan/SearchListFixture.h"
#include "app/scan/list/FileListSortKey.h"
#include "app/scan/search/ScanSearchTypeAdapter.h"
#include "app/ui/controls/SMidEllipsisText.h"
#include "support/ScanViewDouble.h"

namespace {

using namespace SOUI;
using namespace searchlist;

TEST_F(SearchListTest, HitsBecomeRowsInTheirOrderUntilAColumnIsChosen) {
    if (!StartScanned()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
    auto hits = Hits(L"TXT");
    ASSERT_GE(hits.size(), 10u);
    hits.insert(hits.begin() + 1, ScanSearchHit{0, 0, 0, 0});  // never a row
    adapter_->SetResults(&engine_.GetView(), hits);
    hits.erase(hits.begin() + 1);
    ASSERT_EQ(adapter_->Rows().size(), hits.size());
    for (size_t i = 0; i < hits.size(); ++i)
        EXPECT_EQ(adapter_->Rows()[i], (ScanNodeRef{0, hits[i].m_nNode}));

    // Name column: descending first (the arrow points down), then ascending (up); another column starts
    // at descending and the name's arrow goes.
    SWindow* nameArrow = host_->GetRoot()->FindChildByName(L"img_arrow_name");
    SWindow* sizeArrow = host_->GetRoot()->FindChildByName(L"img_arrow_size");
    auto lower = [](std::wstring s) {
        for (auto& c : s) c = towlower(c);
        return s;
    };
    EXPECT_TRUE(Fire(L"header_sort_name"));
    EXPECT_EQ(adapter_->SortState(), kSortDescending);
    EXPECT_TRUE(nameArrow->IsVisible());
    EXPECT_EQ(Skin(nameArrow), L"page_scan_btn_arrow_down");
    auto names = Names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                               [&](const auto& a, const auto& b) { return lower(a) > lower(b); }));
    EXPECT_TRUE(Fire(L"header_sort_name"));
    EXPECT_EQ(Skin(nameArrow), L"page_scan_btn_arrow_up");
    names = Names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                               [&](const auto& a, const auto& b) { return lower(a) < lower(b); }));
    EXPECT_TRUE(Fire(L"header_sort_size"));
    EXPECT_FALSE(nameArrow->IsVisible());
    EXPECT_TRUE(sizeArrow->IsVisible());
    EXPECT_EQ(adapter_->SortColumn(), kColumnSize);

    // The order holds for the next search; outside search mode the headers are the file list's.
    Show(L"txt");
    std::vector<uint64_t> sizes;
    for (const ScanNodeRef& r : adapter_->Rows()) {
        NodeBrief b;
        engine_.GetView().GetNodeBrief(r.part, r.node, b);
        sizes.push_back(b.size);
    }
    EXPECT_TRUE(std::is_sorted(sizes.rbegin(), sizes.rend()));
    owner_.searchMode = false;
    EXPECT_FALSE(Fire(L"header_sort_name"));
    EXPECT_EQ(adapter_->SortColumn(), kColumnSize);
}

TEST_F(SearchListTest, SearchTextIsHighlightedInTheNamesOnlyWhenThereIsOne) {
    if (!StartScanned()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
    Show(L"READ");
    const int row = FindRow(L"readme.txt");
    ASSERT_GE(row, 0);
    SWindow* name = Cell(row, L"filename");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetWindowText(), L"readme.txt");
    EXPECT_GT(HighlightPixels(name), 5);
    EXPECT_EQ(HighlightPixels(Cell(row, L"filesize")), 0);

    // Listing by type: no keyword, nothing highlighted.
    Show(L"", true);
    const int all = FindRow(L"readme.txt");
    ASSERT_GE(all, 0);
    list_->EnsureVisible(all);
    host_->GetRoot()->UpdateLayout();
    EXPECT_EQ(HighlightPixels(Cell(all, L"filename")), 0);
}

TEST_F(SearchListTest, ChecksAndTheHeaderCountsCountFilesOnly) {
    if (!StartScanned()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
    Show(L"e");  // folders ("deeper", "nested", "_lddir") and files
    const int folder = FindRow(L"nested");
    const int file = FindRow(L"readme.txt");
    ASSERT_GE(folder, 0);
    ASSERT_GE(file, 0);
    uint64_t files = 0;
    for (const ScanNodeRef& r : adapter_->Rows()) {
        NodeBrief b;
        files += engine_.GetView().GetNodeBrief(r.part, r.node, b) && !b.isFolder;
    }
    const std::wstring none = L"全选(0/" + std::to_wstring(files) + L")";
    EXPECT_EQ(Text(L"txt_header_check_tile"), none);

    // A file row counts; a folder row checks its files but leaves the counts until the next fill.
    EventArgs onFile(EVT_CMD, Cell(file, L"btn_check"));
    adapter_->OnRowCheckClick(&onFile);
    engine_.TickPreview(0);
    EXPECT_EQ(adapter_->CheckedFiles(), 1u);
    EXPECT_EQ(adapter_->CheckSummary(), CheckState::Some);
    EXPECT_EQ(owner_.redraws, 1);  // the other views and the checked files' count follow
    EventArgs onFolder(EVT_CMD, Cell(folder, L"btn_check"));
    adapter_->OnRowCheckClick(&onFolder);
    engine_.TickPreview(0);
    NodeStatusBrief status;
    engine_.GetView().GetNodeStatus(0, adapter_->Rows()[folder].node, status);
    EXPECT_EQ(status.checkState, 1u);
    EXPECT_EQ(adapter_->CheckedFiles(), 1u);

    // The header check: some checked -> every row checked; all checked -> every row unchecked.
    EXPECT_TRUE(Fire(L"btn_header_check"));
    engine_.TickPreview(0);
    EXPECT_EQ(Text(L"txt_header_check_tile"),
              L"全选(" + std::to_wstring(files) + L"/" + std::to_wstring(files) + L")");
    for (const ScanNodeRef& r : adapter_->Rows()) {
        engine_.GetView().GetNodeStatus(r.part, r.node, status);
        EXPECT_EQ(status.checkState, 1u);
    }
    EXPECT_EQ(owner_.redraws, 3);
    EXPECT_TRUE(Fire(L"btn_header_check_tile"));
    engine_.TickPreview(0);
    EXPECT_EQ(Text(L"txt_header_check_tile"), none);
    EXPECT_EQ(engine_.GetView().GetCheckedFileSize(), 0);

    // Not in search mode the header check belongs to the file list.
    owner_.searchMode = false;
    EXPECT_FALSE(Fire(L"btn_header_check"));
}

TEST_F(SearchListTest, RowsOpenPreviewRecoverAndJumpToTheirFolder) {
    if (!StartScanned()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
    Show(L"e");
    const int folder = FindRow(L"nested");
    const int file = FindRow(L"readme.txt");
    ASSERT_GE(folder, 0);
    ASSERT_GE(file, 0);
    const uint32_t folderNode = adapter_->Rows()[folder].node, fileNode = adapter_->Rows()[file].node;

    // Double-click on any cell of a row; the menu's second entry does the same.
    EventTextDClick onFolder(Cell(folder, L"filename")), onFile(Cell(file, L"filetime"));
    adapter_->OnCellDoubleClick(&onFolder);
    adapter_->OnCellDoubleClick(&onFile);
    int chosen = ScanSearchFileListAdapter::kMenuOpen;
    ScanSearchFileListAdapter::MenuItems shown;
    adapter_->SetMenuRunner([&](SWindow*, const ScanSearchFileListAdapter::MenuItems& items) {
        shown = items;
        return chosen;
    });
    EventArgs rightOnFolder(EVT_ITEMPANEL_RCLICK, list_->GetItemPanel(folder));
    adapter_->OnItemRightClick(&rightOnFolder);
    EXPECT_EQ(shown, (ScanSearchFileListAdapter::MenuItems{{1000, L"恢复"}, {1001, L"打开"}}));
    chosen = ScanSearchFileListAdapter::kMenuRecover;
    EventArgs rightOnFile(EVT_ITEMPANEL_RCLICK, list_->GetItemPanel(file));
    adapter_->OnItemRightClick(&rightOnFile);
    EXPECT_EQ(shown, (ScanSearchFileListAdapter::MenuItems{{1000, L"恢复"}, {1001, L"预览"}}));
    chosen = 0;  // dismissed
    adapter_->OnItemRightClick(&rightOnFile);

    const std::vector<std::string> expected{
        ListOwnerDouble::Call("enter", 0, folderNode),
        ListOwnerDouble::Call("preview", 0, fileNode),
        ListOwnerDouble::Call("enter", 0, folderNode),
        ListOwnerDouble::Call("recover", 0, fileNode),
    };
    EXPECT_EQ(owner_.calls, expected);
    EXPECT_EQ(owner_.details.back(), file);  // the right click selected the row

    // The jump button shows on the hovered row only, in search mode, and goes to the node's folder. It
    // takes room at the end of the date's column only while it shows.
    owner_.calls.clear();
    SItemPanel* panel = list_->GetItemPanel(file);
    SWindow* jump = Cell(file, L"btn_jump_path");
    ASSERT_NE(jump, nullptr);
    EXPECT_FALSE(jump->IsVisible());
    const CRect column = Cell(file, L"col4")->GetChildrenLayoutRect();
    EXPECT_EQ(Cell(file, L"filetime")->GetWindowRect().right, column.right);
    panel->SSendMessage(win::WM_MOUSEHOVER);
    EXPECT_TRUE(jump->IsVisible());
    host_->RenderToImage();  // as the next paint lays the window out
    EXPECT_EQ(jump->GetWindowRect().right, column.right);
    EXPECT_GT(jump->GetWindowRect().Width(), 0);
    EXPECT_EQ(Cell(file, L"filetime")->GetWindowRect().right, jump->GetWindowRect().left);
    panel->SSendMessage(win::WM_MOUSELEAVE);
    EXPECT_FALSE(jump->IsVisible());
    owner_.searchMode = false;
    panel->SSendMessage(win::WM_MOUSEHOVER);
    EXPECT_FALSE(jump->IsVisible());
    owner_.searchMode = true;
    EventArgs press(EVT_LBUTTONDOWN, jump);
    adapter_->OnJumpPathDown(&press);
    EXPECT_EQ(owner_.calls, std::vector<std::string>{ListOwnerDouble::Call("locate", 0, fileNode)});
}

TEST_F(SearchListTest, OpenFolderEntryOnlyForPathsThatExistHere) {
    StartLikeTheProgram("Simplified");
    Bind();
    // "C:\<tmp>\found.txt" lies in the root volume's folder that the test makes; "missing.txt" not.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("search_list_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "found.txt") << "x";
    ScanViewDouble view;
    view.AddPart(L'C');
    uint32_t parent = 1, id = 2;
    for (const auto& part : dir.relative_path()) {
        view.parts[0].nodes[id] = {parent, part.wstring(), true};
        parent = id++;
    }
    view.parts[0].nodes[id] = {parent, L"found.txt"};
    view.parts[0].nodes[id + 1] = {parent, L"missing.txt"};
    adapter_->SetResults(&view, {{0, id, parent, 0}, {0, id + 1, parent, 0}, {0, 999, 1, 0}});
    std::vector<std::wstring> opened;
    adapter_->SetFolderOpener([&](const std::wstring& fullPath) { return opened.push_back(fullPath), true; });
    adapter_->SetMenuRunner(
        [](SWindow*, const ScanSearchFileListAdapter::MenuItems& items) { return items.back().first; });
    EXPECT_EQ(adapter_->RowMenuItems(0).size(), 3u);
    EXPECT_EQ(adapter_->RowMenuItems(0).back(), std::make_pair(1002, std::wstring(L"打开文件所在路径")));
    EXPECT_EQ(adapter_->RowMenuItems(1).size(), 2u);
    EXPECT_TRUE(adapter_->RowMenuItems(2).empty());  // a node that cannot be read has no menu
    host_->GetRoot()->UpdateLayout();
    EventArgs right(EVT_ITEMPANEL_RCLICK, list_->GetItemPanel(0));
    adapter_->OnItemRightClick(&right);
    EXPECT_EQ(opened, std::vector<std::wstring>{GetNodeFullPath(view, 0, id)});
    std::filesystem::remove_all(dir);
}

TEST_F(SearchListTest, ThumbnailsAreAskedForFilesAndDroppedForANewScan) {
    if (!StartScanned()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
    Show(L"jpg");
    EXPECT_EQ(thumbnails_->view, &engine_.GetView());
    ASSERT_FALSE(thumbnails_->requested.empty());
    for (const ScanNodeRef& r : thumbnails_->requested) {
        NodeBrief b;
        ASSERT_TRUE(engine_.GetView().GetNodeBrief(r.part, r.node, b));
        EXPECT_FALSE(b.isFolder);
    }
    // The engine's view is one object for every scan: a new scan must drop the pictures itself.
    adapter_->ClearThumbnails();
    EXPECT_EQ(thumbnails_->clears, 1);

    // A finished picture of the selected row refreshes the details panel; of another row, only the row.
    ASSERT_GE(adapter_->getCount(), 2);
    adapter_->SetSingleSel(1);
    owner_.details.clear();
    const ScanNodeRef selected = adapter_->Rows()[1], other = adapter_->Rows()[0];
    adapter_->OnThumbnailReady((other.part << 32) | other.node);
    EXPECT_TRUE(owner_.details.empty());
    adapter_->OnThumbnailReady((selected.part << 32) | selected.node);
    EXPECT_EQ(owner_.details, std::vector<int>{1});
}

TEST_F(SearchListTest, TypeEntryNarrowsTheFilterAndListsEverything) {
    StartLikeTheProgram("English");
    MakePage(900, 560);
    auto* types = host_->GetRoot()->FindChildByName2<SListView>(L"lv_search_type");
    ASSERT_NE(types, nullptr);
    auto* adapter = new ScanSearchTypeAdapter(&owner_);
    types->SetAdapter(adapter);
    adapter->Release();
    host_->GetRoot()->FindChildByName(L"wnd_search_type_popup")->SetVisible(true, true);
    host_->GetRoot()->UpdateLayout();
    ASSERT_EQ(adapter->getCount(), 6);
    const int categories[] = {0, 2, 1, 3, 4, 5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(adapter->Items()[i].category, categories[i]);
    SWindow* video = types->GetItemPanel(1)->FindChildByName(L"txt_search_type");
    EXPECT_EQ(video->GetWindowText(), L"Videos");
    EventArgs press(EVT_LBUTTONDOWN, video);
    EXPECT_TRUE(adapter->OnTypeClick(&press));
    EXPECT_EQ(owner_.calls, std::vector<std::string>{"search category 2"});
    video->SetID(6);
    EXPECT_FALSE(adapter->OnTypeClick(&press));
    EXPECT_EQ(owner_.calls.size(), 1u);
}

}  // namespace
