// The scan page's result views over the real engine's results of fixture scans, driven through the
// controller as the page drives it: the folder tree while a scan runs and once it has settled, the
// navigation between the trees, the file list and the path title bar, the search view, and the check
// states and counts. The lists, the search and the title bar are doubles that keep what they were asked.
#include <unistd.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include "app/scan/NodePaths.h"
#include "app/scan/ScanViewsFixture.h"
#include "app/scan/tree/ClassifyTreeAdapterImpl.h"
#include "storage/StorageFacts.h"
#include "text/TextConvert.h"

namespace {

// The folder tree fills while the scan runs (held past the file system until the partition's folders
// show) and holds every partition's folders once a scan has settled, on FAT32 and on NTFS.
TEST_F(ScanViewsTest, TheFolderTreeShowsPartitionsAndFoldersWhileScanningAndSettled) {
    const struct {
        const char* fixture;
        std::vector<std::wstring> folders;
        std::wstring volume;  // the volume's label
    } cases[] = {{"fat/fat32.img.xz", {L"docs", L"照片", L"frag", L"photos"}, L"FAT32FIX"},
                 {"ntfs/tree-512.img.xz", {L"docs", L"fill", L"links"}, L"corvane"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        UseDoubles();
        const auto held = HoldFixture(c.fixture);
        if (!held->Why().empty()) GTEST_SKIP() << held->Why();
        ASSERT_TRUE(StartScan(ImageLocation(held->Path()), ScanTargetKind::Deep, L""));
        // The folders come in as the scan reads the file system's records: the test waits for them all.
        auto partitionShown = [&] {
            HSTREEITEM top = Folders() ? Folders()->GetFirstVisibleItem() : 0;
            if (!top) return false;
            Folders()->ExpandItem(top, TVC_EXPAND);
            const std::vector<std::wstring> rows = Rows();
            return std::all_of(c.folders.begin(), c.folders.end(),
                               [&](const std::wstring& folder) { return Has(rows, folder); });
        };
        ASSERT_TRUE(RunUntil(partitionShown));
        EXPECT_TRUE(Controller()->GetEngine().IsRunning());
        const std::vector<std::wstring> running = Rows();
        EXPECT_EQ(running[0], c.volume);
        for (const std::wstring& folder : c.folders) EXPECT_TRUE(Has(running, folder)) << WideToUtf8(folder);
        // The list follows the first partition's root once results exist.
        EXPECT_EQ(Controller()->GetViewMode(), kViewFolder);
        EXPECT_EQ(lists_.fileList->folderKey, MakeScanNodeKey(0, 0));
        Controller()->StopScan();
        held->Release();

        const auto image = Image(c.fixture);
        ASSERT_TRUE(StartScan(ImageLocation(image->Path()), ScanTargetKind::Deep, L""));
        EXPECT_TRUE(Rows().empty());  // a new scan starts from an empty tree
        ASSERT_TRUE(Settled());
        HSTREEITEM top = Folders()->GetFirstVisibleItem();
        ASSERT_NE(top, 0u);
        Folders()->ExpandItem(top, TVC_EXPAND);
        const std::vector<std::wstring> settled = Rows();
        for (const std::wstring& folder : c.folders) EXPECT_TRUE(Has(settled, folder)) << WideToUtf8(folder);
        EXPECT_FALSE(lists_.fileList->rows.empty());
    }
}

// A folder row opened in the list expands the tree down to it; the title bar shows the chain from the
// partition; going up and the title's items walk back; a partition's root has nothing above it.
TEST_F(ScanViewsTest, FoldersOpenFromTheListAndWalkBackThroughTheTitleBar) {
    ScanFat32();
    ScanTreeController* c = Controller();
    EXPECT_EQ(c->GetViewMode(), kViewFolder);
    EXPECT_EQ(Title(), std::vector<std::wstring>{L"FAT32FIX"});
    ASSERT_EQ(lists_.title->items.size(), 1u);
    EXPECT_EQ(lists_.title->items[0].icon, L"page_scan_ic_scan_type_disk_system");

    const ScanNodeKey docs = Key({L"docs"}), nested = Key({L"docs", L"nested"});
    ASSERT_NE(ScanNodeKeyNode(nested), 0u);
    c->SelectFolder(docs);
    c->SelectFolder(nested);
    EXPECT_EQ(lists_.fileList->folderKey, nested);
    EXPECT_EQ(Title(), (std::vector<std::wstring>{L"FAT32FIX", L"docs", L"nested"}));
    EXPECT_EQ(lists_.title->items[2].icon, L"page_scan_ic_scan_type_folder");
    EXPECT_EQ(lists_.title->items[1].key, docs);
    HSTREEITEM shown = Folders()->FindItemByKey(nested);
    ASSERT_NE(shown, 0u);
    EXPECT_EQ(Tree(L"tree_scan_path")->GetSel(), shown);
    EXPECT_TRUE(Row(L"tree_scan_path", shown)->FindChildByName(L"tree_item_row")->IsChecked());

    lists_.title->goUp();
    EXPECT_EQ(c->GetCurrentFolderKey(), docs);
    lists_.title->click(lists_.title->items[0]);
    EXPECT_EQ(c->GetCurrentFolderKey(), MakeScanNodeKey(0, 0));
    EXPECT_EQ(Title(), std::vector<std::wstring>{L"FAT32FIX"});
    lists_.title->goUp();  // nothing above a partition
    EXPECT_EQ(c->GetCurrentFolderKey(), MakeScanNodeKey(0, 0));
    EXPECT_EQ(lists_.fileList->shown, "folder");

    // A folder row of the tree opens it too.
    SItemPanel* docsRow = Row(L"tree_scan_path", Folders()->FindItemByKey(docs));
    ASSERT_NE(docsRow, nullptr);
    docsRow->FindChildByName(L"tree_item_row")->FireCommand();
    EXPECT_EQ(lists_.fileList->folderKey, docs);
    EXPECT_EQ(lists_.details->shown, "cleared");
}

// A filter that empties a folder ahead of the open one's branch (docs holds no lost file) moves the
// branch up among its siblings, and clearing the filter moves it back: each time the tree lets go of
// the branch, and it is expanded down to the open folder and selected again, with the title bar's chain.
TEST_F(ScanViewsTest, TheTreeAndTitleBarFollowTheOpenFolderThroughFilterChanges) {
    FilterBarDouble* bar = nullptr;
    ScanFat32(&bar);
    ScanTreeController* c = Controller();
    for (const std::vector<std::wstring>& path :
         {std::vector<std::wstring>{L"照片"}, std::vector<std::wstring>{L"_lddir", L"_ub"}}) {
        SCOPED_TRACE(WideToUtf8(path.back()));
        ScanNodeKey open = 0;
        std::vector<std::wstring> chain{L"FAT32FIX"}, below;
        c->OpenFolder(MakeScanNodeKey(0, 0));
        for (const std::wstring& name : path) {
            chain.push_back(name);
            below.push_back(name);
            open = Key(below);
            ASSERT_NE(ScanNodeKeyNode(open), 0u);
            c->SelectFolder(open);
        }
        ASSERT_EQ(Title(), chain);
        auto selected = [&] {
            const HSTREEITEM item = Folders()->FindItemByKey(open);
            return item != 0 && Tree(L"tree_scan_path")->GetSel() == item;
        };
        for (bool lostOnly : {true, false}) {
            SCOPED_TRACE(lostOnly);
            const uint64_t before = View().GetSubFolderCount(0, Node({}));
            bar->forced = lostOnly;
            bar->Change();
            // The root's folders change (docs leaves, then comes back first) once the filter is applied.
            ASSERT_TRUE(RunUntil([&] {
                return dlg_->GetBusyCount() == 0 && View().GetSubFolderCount(0, Node({})) != before;
            }));
            RunUntil([&] { return selected() && Title() == chain; }, 5s);
            EXPECT_EQ(lists_.fileList->folderKey, open);
            EXPECT_EQ(Title(), chain);
            EXPECT_TRUE(selected());
        }
    }
}

// A filter that leaves the open folder no file (docs holds no lost file) shows the first partition's root
// meanwhile; cleared, the view goes back to the folder the user had open, expanded to and selected in
// the tree, with the title bar's chain.
TEST_F(ScanViewsTest, TheOpenFolderComesBackWhenAFilterThatEmptiedItIsCleared) {
    FilterBarDouble* bar = nullptr;
    ScanFat32(&bar);
    ScanTreeController* c = Controller();
    const ScanNodeKey root = MakeScanNodeKey(0, 0);
    c->OpenFolder(root);
    c->SelectFolder(Key({L"docs"}));
    const ScanNodeKey open = Key({L"docs", L"nested"});
    c->SelectFolder(open);
    const std::vector<std::wstring> chain{L"FAT32FIX", L"docs", L"nested"};
    ASSERT_EQ(Title(), chain);
    const auto shows = [&](ScanNodeKey key) {
        const HSTREEITEM item = Folders()->FindItemByKey(key);
        return lists_.fileList->folderKey == key && c->GetCurrentFolderKey() == key && item != 0 &&
               Tree(L"tree_scan_path")->GetSel() == item && Row(L"tree_scan_path", item) &&
               Row(L"tree_scan_path", item)->FindChildByName(L"tree_item_row")->IsChecked();
    };
    ASSERT_TRUE(shows(open));
    for (bool lostOnly : {true, false}) {
        SCOPED_TRACE(lostOnly);
        bar->forced = lostOnly;
        bar->Change();
        const ScanNodeKey want = lostOnly ? root : open;
        EXPECT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0 && shows(want); }, 10s));
        EXPECT_EQ(Title(), lostOnly ? std::vector<std::wstring>{L"FAT32FIX"} : chain);
    }
}

// The category tree: the first category with files is shown, a type opens from the category's list and
// goes back up to its category; the tabs switch trees and keep each tree's selection.
TEST_F(ScanViewsTest, CategoriesAndTypesNavigateInTheCategoryTree) {
    ScanFat32();
    ScanTreeController* c = Controller();
    Find(L"scan_type_tab")->FireCommand();
    EXPECT_FALSE(c->IsPathTreeShown());
    EXPECT_TRUE(Find(L"tree_scan_type")->IsVisible(false));
    FileCategory first = 0;
    ASSERT_TRUE(FindFirstNonEmptyCategory(c->GetEngine(), first));
    EXPECT_EQ(c->GetViewMode(), kViewCategory);
    EXPECT_EQ(lists_.fileList->shown, "category");
    EXPECT_EQ(lists_.fileList->category, first);
    EXPECT_EQ(Title(), std::vector<std::wstring>{FileCategoryName(first)});
    ASSERT_FALSE(lists_.fileList->rows.empty());

    // An entry of the category's list opened: its type is selected in the tree and listed.
    const int type = static_cast<int>(lists_.fileList->rows[0].node);
    c->SelectFileType(type);
    EXPECT_EQ(c->GetViewMode(), kViewFileType);
    EXPECT_EQ(lists_.fileList->shown, "type");
    EXPECT_EQ(lists_.fileList->rows.size(), c->GetEngine().GetCategoryCount(type));
    ASSERT_EQ(lists_.title->items.size(), 2u);
    EXPECT_EQ(lists_.title->items[1].kind, ScanPathTitleItem::kFileType);
    EXPECT_EQ(Tree(L"tree_scan_type")->GetSel(), c->GetCategoryTree()->FindItem(type));
    lists_.title->goUp();
    EXPECT_EQ(c->GetViewMode(), kViewCategory);
    EXPECT_EQ(c->GetCurrentCategory(), static_cast<int>(GetFileTypeCategory(type)));
    lists_.title->goUp();  // a category has nothing above it
    EXPECT_EQ(c->GetViewMode(), kViewCategory);

    Find(L"scan_path_tab")->FireCommand();
    EXPECT_EQ(c->GetViewMode(), kViewFolder);
    EXPECT_EQ(lists_.fileList->shown, "folder");
    EXPECT_EQ(Title(), std::vector<std::wstring>{L"FAT32FIX"});
}

// Locating a search result opens its folder in the tree, leaves the search and selects its row.
TEST_F(ScanViewsTest, LocatingAFileOpensItsFolderAndSelectsIt) {
    ScanFat32();
    ScanTreeController* c = Controller();
    const uint32_t file = Node({L"docs", L"nested", L"deeper", L"leaf", L"deep file.txt"});
    ASSERT_NE(file, 0u);
    c->StartSearch(L"deep file", false);
    ASSERT_TRUE(c->IsSearchView());
    c->LocateNode(0, file);
    EXPECT_FALSE(c->IsSearchView());
    EXPECT_EQ(c->GetViewMode(), kViewFolder);
    const ScanNodeKey leaf = Key({L"docs", L"nested", L"deeper", L"leaf"});
    EXPECT_EQ(c->GetCurrentFolderKey(), leaf);
    EXPECT_EQ(Title(), (std::vector<std::wstring>{L"FAT32FIX", L"docs", L"nested", L"deeper", L"leaf"}));
    EXPECT_EQ(lists_.fileList->selected, lists_.fileList->FindRow({0, file}));
    EXPECT_GE(lists_.fileList->selected, 0);
    EXPECT_EQ(Tree(L"tree_scan_path")->GetSel(), Folders()->FindItemByKey(leaf));
    // A file directly in the root opens the partition's root; an unknown node changes nothing.
    c->LocateNode(0, Node({L"readme.txt"}));
    EXPECT_EQ(c->GetCurrentFolderKey(), MakeScanNodeKey(0, 0));
    c->LocateNode(0, 0xFFFFFF);
    c->LocateNode(7, file);
    EXPECT_EQ(c->GetCurrentFolderKey(), MakeScanNodeKey(0, 0));
}

// A folder of a mounted volume chosen for the scan, handed over as the program hands it: the volume by
// its letter in the drive-letter map, the folder in the program's drive form ("E:\\docs\\2023\\reports").
// Once results exist the folder is open in the tree, the list and the title bar.
TEST_F(ScanViewsTest, TheWantedFolderOfAMountedVolumeOpensByItsDriveLetter) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a loop device needs root";
    UseDoubles();
    image_ = Image("ntfs/tree-512.img.xz");
    TempFolder mountPoint;
    struct Mounted {
        std::string device, at;
        ~Mounted() {
            if (!at.empty()) loopdisk::Run("umount '" + at + "'");
            if (!device.empty()) loopdisk::Run("losetup -d " + device);
        }
    } mounted;
    mounted.device = loopdisk::Output("losetup -r -f --show '" + image_->Path() + "'");
    ASSERT_FALSE(mounted.device.empty()) << "no loop device could be attached";
    if (!loopdisk::Run("ntfs-3g -o ro " + mounted.device + " '" + mountPoint.Path() + "'"))
        GTEST_SKIP() << "ntfs-3g could not mount the image";
    mounted.at = mountPoint.Path();

    const storage::StorageFacts facts;
    const std::wstring folder = Utf8ToWideString(mountPoint.Path() + "/docs/2023/reports");
    ScanLocation volume;
    ASSERT_TRUE(MapPathToVolume(folder, volume, std::make_shared<const storage::StorageFacts>()));
    const std::wstring wanted = DrivePathOf(folder, facts);
    ASSERT_EQ(wanted, std::wstring{wchar_t(volume.m_chDrive)} + L":\\docs\\2023\\reports");
    ASSERT_TRUE(StartScan(volume, ScanTargetKind::Deep, wanted));
    ASSERT_TRUE(Settled());

    ScanTreeController* c = Controller();
    const ScanNodeKey reports = Key({L"docs", L"2023", L"reports"});
    ASSERT_NE(ScanNodeKeyNode(reports), 0u);
    EXPECT_EQ(c->GetViewMode(), kViewFolder);
    EXPECT_EQ(c->GetCurrentFolderKey(), reports);
    EXPECT_EQ(lists_.fileList->folderKey, reports);
    EXPECT_EQ(Tree(L"tree_scan_path")->GetSel(), Folders()->FindItemByKey(reports));
    const std::vector<std::wstring> title = Title();
    ASSERT_EQ(title.size(), 4u);
    EXPECT_EQ(std::vector<std::wstring>(title.begin() + 1, title.end()),
              (std::vector<std::wstring>{L"docs", L"2023", L"reports"}));
    // Opened once: going up stays up when the results are read again.
    lists_.title->goUp();
    EXPECT_EQ(c->GetCurrentFolderKey(), Key({L"docs", L"2023"}));
    c->RefreshViews();
    EXPECT_EQ(c->GetCurrentFolderKey(), Key({L"docs", L"2023"}));
}

// A search puts its list in place of the file list and folds the trees away; folders entered from its
// rows list their children, the title bar and go-up walk back, and the home button leaves the search
// before it would leave the page.
TEST_F(ScanViewsTest, TheSearchViewReplacesTheListsAndLeavingRestoresThem) {
    ScanFat32();
    ScanTreeController* c = Controller();
    ILvAdapter* fileAdapter = ListAdapter();
    Search(L"  \t ");  // white space only: no search
    EXPECT_FALSE(c->IsSearchView());
    EXPECT_EQ(lists_.search->starts, 0);

    Search(L"  NOTES ");
    ASSERT_TRUE(c->IsSearchView());
    EXPECT_EQ(c->GetViewMode(), kViewSearch);
    EXPECT_EQ(lists_.searchList->query, L"NOTES");
    EXPECT_EQ(lists_.searchList->rows, lists_.search->results);
    ASSERT_EQ(lists_.searchList->rows.size(), 1u);  // docs\notes.txt
    EXPECT_EQ(ListAdapter(), lists_.searchList->ListAdapter());
    EXPECT_FALSE(TreePane()->IsVisible(false));
    EXPECT_EQ(Text(L"txt_tohome"), L"返回");
    EXPECT_EQ(Title(), std::vector<std::wstring>{L"NOTES搜索结果"});
    EXPECT_EQ(lists_.details->shown, "cleared");

    // Into a folder of the results and back out by the title bar and by go-up.
    c->StartSearch(L"docs", false);
    const uint32_t docs = Node({L"docs"}), nested = Node({L"docs", L"nested"});
    c->EnterSearchFolder(0, Node({L"docs", L"notes.txt"}));  // a file is no folder to enter
    EXPECT_TRUE(c->GetSearchNav().empty());
    c->EnterSearchFolder(0, docs);
    c->EnterSearchFolder(0, nested);
    EXPECT_EQ(lists_.searchList->rows.size(), Children(nested));
    EXPECT_EQ(Title(), (std::vector<std::wstring>{L"docs搜索结果", L"docs", L"nested"}));
    lists_.title->click(lists_.title->items[1]);
    EXPECT_EQ(lists_.searchList->rows.size(), Children(docs));
    EXPECT_EQ(lists_.searchList->rows[0].m_nParent, docs);
    lists_.title->goUp();
    EXPECT_EQ(lists_.searchList->rows, lists_.search->results);
    EXPECT_EQ(Title(), std::vector<std::wstring>{L"docs搜索结果"});
    c->EnterSearchFolder(0, docs);
    lists_.title->click(lists_.title->items[0]);
    EXPECT_TRUE(c->GetSearchNav().empty());

    // "btn_tohome" leaves the search, not the page; a second click would leave the page.
    const int resets = lists_.search->resets;
    Find(L"btn_tohome")->FireCommand();
    EXPECT_EQ(Page(), 1);
    EXPECT_TRUE(tips_.empty());
    EXPECT_FALSE(c->IsSearchView());
    EXPECT_GT(lists_.search->resets, resets);
    EXPECT_EQ(c->GetViewMode(), kViewFolder);
    EXPECT_EQ(ListAdapter(), fileAdapter);
    EXPECT_TRUE(TreePane()->IsVisible(false));
    EXPECT_EQ(TreePane()->GetWindowRect().Width(), 260);
    EXPECT_EQ(Text(L"txt_tohome"), L"首页");
    EXPECT_EQ(Title(), std::vector<std::wstring>{L"FAT32FIX"});
}

// The search box opens its drop-down when it takes the focus, by Tab as by a press, and the keys go on
// working while the drop-down is open: Tab and Shift+Tab move on and close it, a letter types into the
// box and closes it, Enter searches for what was typed.
TEST_F(ScanViewsTest, TheSearchBoxOpensItsDropDownOnTheFocusAndKeepsItsKeys) {
    ScanFat32();
    SWindow* box = Find(L"scan_search_area");
    SWindow* popup = Find(L"wnd_search_type_popup");
    QWindow* window = QtWindowOf(dlg_->GetHwnd());
    // A key pressed and released in the window, as the platform delivers it.
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent e(type, k, mods, text);
            QCoreApplication::sendEvent(window, &e);
        }
        PumpUiMessages();
    };
    const auto tabIntoTheBox = [&] {
        for (int i = 0; i < 200 && dlg_->GetFocus() != box; ++i) key(Qt::Key_Tab);
        ASSERT_EQ(dlg_->GetFocus(), box);
        EXPECT_TRUE(popup->IsVisible(false));
    };
    {
        SCOPED_TRACE("Tab");
        tabIntoTheBox();
        key(Qt::Key_Tab);
        EXPECT_NE(dlg_->GetFocus(), box);
        EXPECT_FALSE(popup->IsVisible(false));
    }
    {
        SCOPED_TRACE("Shift+Tab");
        tabIntoTheBox();
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_NE(dlg_->GetFocus(), box);
        EXPECT_FALSE(popup->IsVisible(false));
    }
    {
        SCOPED_TRACE("letters and Enter");
        tabIntoTheBox();
        for (QChar c : QStringLiteral("notes"))
            key(Qt::Key(Qt::Key_A + (c.unicode() - 'a')), Qt::NoModifier, c);
        EXPECT_FALSE(popup->IsVisible(false));
        EXPECT_EQ(std::wstring(box->GetWindowText()), L"notes");
        key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        EXPECT_TRUE(Controller()->IsSearchView());
        EXPECT_EQ(lists_.searchList->query, L"notes");
    }
    // A press in the box opens it too.
    box->KillFocus();
    PumpUiMessages();
    ASSERT_FALSE(popup->IsVisible(false));
    dlg_->UpdateLayout();
    const CRect r = box->GetWindowRect();
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageW(dlg_->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(dlg_->GetHwnd(), WM_LBUTTONUP, 0, at);
    EXPECT_TRUE(popup->IsVisible(false));
}

// The search list filters its rows as the filter bar says (the engine's filter is off while searching):
// lost files only keeps folders and deleted files, a type or size setting drops folders too; the menus
// count the rows before the filter. A category from the drop-down lists every file of it.
TEST_F(ScanViewsTest, SearchRowsFollowTheFilterBar) {
    FilterBarDouble* bar = nullptr;
    ScanFat32(&bar);
    ScanTreeController* c = Controller();
    c->StartSearch(L"t", false);  // folders, live and deleted files
    const std::vector<ScanSearchHit> all = lists_.search->results;
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(lists_.searchList->rows, all);

    bar->forced = true;
    bar->Change();
    EXPECT_EQ(bar->countedHits, all.size());
    size_t folders = 0, deleted = 0;
    for (const ScanSearchHit& hit : all) {
        NodeBrief b;
        ASSERT_TRUE(View().GetNodeBrief(hit.m_nPart, hit.m_nNode, b));
        folders += b.isFolder != 0;
        deleted += !b.isFolder && b.kind == kNodeDeletedFile;
    }
    ASSERT_GT(folders, 0u);
    ASSERT_LT(folders + deleted, all.size());
    EXPECT_EQ(lists_.searchList->rows.size(), folders + deleted);
    bar->typeOrSize = true;
    bar->Change();
    EXPECT_EQ(lists_.searchList->rows.size(), deleted);
    bar->forced = bar->typeOrSize = false;

    c->SearchFileCategory(kCategoryDocument);
    EXPECT_EQ(bar->onlyCategory, kCategoryDocument);
    EXPECT_EQ(Title(), std::vector<std::wstring>{L"筛选结果"});
    EXPECT_FALSE(Find(L"wnd_search_type_popup")->IsVisible(false));
    EXPECT_EQ(lists_.searchList->rows.size(), lists_.search->results.size());
    EXPECT_GT(lists_.searchList->rows.size(), all.size());
}

// The empty-result view shows only once a search has ended without rows; its contact link reaches the
// customer-service button of the main window's bottom bar.
TEST_F(ScanViewsTest, TheEmptyResultViewWaitsForTheSearchToEndAndItsLinkReachesTheBottomBar) {
    ScanFat32();
    ScanTreeController* c = Controller();
    lists_.search->running = true;
    c->StartSearch(L"no such name", false);
    EXPECT_TRUE(Shown(L"split_scan_normal_view"));
    EXPECT_FALSE(Shown(L"wnd_scan_empty_result"));
    lists_.search->Finish();  // posts its completion
    ASSERT_TRUE(RunUntil([&] { return Shown(L"wnd_scan_empty_result"); }));
    EXPECT_FALSE(Shown(L"split_scan_normal_view"));

    // The bottom bar's button, replaced by one that counts, so that no browser starts.
    SWindow* real = Find(L"btn_customer");
    ASSERT_NE(real, nullptr);
    real->SetName(L"btn_customer_aside");
    SWindow* counting = real->GetParent()->CreateChildren(L"<window name=\"btn_customer\"/>");
    ASSERT_NE(counting, nullptr);
    int fired = 0;
    counting->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs*) { return ++fired, true; }));
    EventArgs click(EVT_LBUTTONDOWN, Find(L"txt_contact_support"));
    Find(L"txt_contact_support")->FireEvent(click);
    EXPECT_EQ(fired, 1);
    real->SetName(L"btn_customer");

    c->LeaveSearch();
    EXPECT_TRUE(Shown(L"split_scan_normal_view"));
    EXPECT_FALSE(Shown(L"wnd_scan_empty_result"));
}

// Checks go through the engine, and every view redraws after each: folders (a partly checked one
// becomes fully checked), a file type in the tree and as an entry of a category's list, a category.
TEST_F(ScanViewsTest, ChecksOfFoldersTypesAndCategoriesGoThroughTheEngine) {
    ScanFat32();
    ScanTreeController* c = Controller();
    const ScanNodeKey part = MakeScanNodeKey(0, 0), docs = Key({L"docs"}), nested = Key({L"docs", L"nested"});
    for (ScanNodeKey nothing : {ScanNodeKey{0}, ScanNodeKey{5}}) EXPECT_FALSE(c->ToggleNodeCheck(nothing));
    EXPECT_FALSE(Shown(L"scan_selected_info"));

    const int listRedraws = lists_.fileList->redraws, searchRedraws = lists_.searchList->redraws;
    EXPECT_TRUE(c->ToggleNodeCheck(nested));
    EXPECT_GT(lists_.fileList->redraws, listRedraws);
    EXPECT_GT(lists_.searchList->redraws, searchRedraws);
    const struct {
        ScanNodeKey key;
        CheckState state;
    } after[] = {{nested, CheckState::All},
                 {docs, CheckState::Some},
                 {part, CheckState::Some},
                 {Key({L"frag"}), CheckState::None}};
    for (const auto& a : after) EXPECT_EQ(c->GetNodeCheckState(a.key), a.state) << a.key;
    NodeStatusBrief status;
    ASSERT_TRUE(View().GetNodeStatus(0, Node({L"docs", L"nested"}), status));
    EXPECT_TRUE(Shown(L"scan_selected_info"));
    EXPECT_EQ(Text(L"scan_selected_info"), L"已选择：" + std::to_wstring(status.allChecked) + L"个文件");
    // The tree's boxes show the engine's states.
    c->OpenFolderInTree(nested);
    for (const auto& a : after) {
        HSTREEITEM item = Folders()->FindItemByKey(a.key);
        if (!item || !Row(L"tree_scan_path", item)) continue;
        EXPECT_EQ(Row(L"tree_scan_path", item)->FindChildByName(L"btn_check")->IsChecked(),
                  a.state != CheckState::None)
            << a.key;
    }
    c->ToggleNodeCheck(docs);  // partly checked: all of it
    EXPECT_EQ(c->GetNodeCheckState(docs), CheckState::All);
    c->ToggleNodeCheck(docs);
    EXPECT_EQ(c->GetNodeCheckState(docs), CheckState::None);
    EXPECT_EQ(c->GetNodeCheckState(nested), CheckState::None);
    EXPECT_FALSE(Shown(L"scan_selected_info"));

    // A type and its category.
    Find(L"scan_type_tab")->FireCommand();
    const int category = c->GetCurrentCategory();
    ASSERT_GE(category, 0);
    ASSERT_FALSE(lists_.fileList->rows.empty());
    const int type = static_cast<int>(lists_.fileList->rows[0].node);
    // An entry of the category's list is keyed by its type.
    EXPECT_TRUE(c->ToggleNodeCheck(MakeScanNodeKey(0, type)));
    EXPECT_EQ(c->GetFileTypeCheckStatus(type), CheckState::All);
    const bool alone = lists_.fileList->rows.size() == 1;
    EXPECT_EQ(c->GetFileCategoryCheckStatus(category), alone ? CheckState::All : CheckState::Some);
    HSTREEITEM typeRow = c->GetCategoryTree()->FindItem(type);
    Tree(L"tree_scan_type")->EnsureVisible(typeRow);
    EXPECT_TRUE(Row(L"tree_scan_type", typeRow)->FindChildByName(L"btn_check")->IsChecked());
    EXPECT_TRUE(c->ToggleNodeCheck(MakeScanNodeKey(0, type)));
    EXPECT_EQ(c->GetFileTypeCheckStatus(type), CheckState::None);
    EXPECT_FALSE(Row(L"tree_scan_type", typeRow)->FindChildByName(L"btn_check")->IsChecked());
    EXPECT_TRUE(c->ToggleFileCategoryCheck(category));
    EXPECT_EQ(c->GetFileCategoryCheckStatus(category), CheckState::All);
    EXPECT_EQ(c->GetFileTypeCheckStatus(type), CheckState::All);
    EXPECT_EQ(c->GetFileCategoryCount(category), ::GetFileCategoryCount(c->GetEngine(), category));
    EXPECT_TRUE(c->ToggleFileCategoryCheck(category));
    EXPECT_EQ(c->GetFileCategoryCheckStatus(category), CheckState::None);
    EXPECT_EQ(c->GetFileTypeCheckStatus(type), CheckState::None);
    EXPECT_FALSE(c->ToggleFileCategoryCheck(kCategoryEmail));  // no type of it was found
    EXPECT_FALSE(Shown(L"scan_selected_info"));
    EXPECT_TRUE(c->ToggleFileTypeCheck(type));
    EXPECT_EQ(c->GetFileTypeCheckStatus(type), CheckState::All);
    // The selection's count follows a type's check as it follows a folder's.
    EXPECT_EQ(Text(L"scan_selected_info"),
              L"已选择：" + std::to_wstring(c->GetEngine().GetCategoryCount(type)) + L"个文件");
}

// Each preview makes a launcher of its own; the controller holds only the latest.
TEST_F(ScanViewsTest, EachPreviewReplacesTheHeldLauncher) {
    ScanFat32();
    ScanTreeController* c = Controller();
    const uint32_t file = Node({L"readme.txt"});
    EXPECT_TRUE(c->PreviewFromFileList(0, file, 0));
    EXPECT_TRUE(c->PreviewFromSearchList(0, file, 0));
    ASSERT_EQ(lists_.launchers.size(), 2u);
    EXPECT_TRUE(lists_.launchers[0].expired());
    EXPECT_FALSE(lists_.launchers[1].expired());
}

// Pictures for looking at: the folder tree expanded to a deep folder with partly checked parents, the
// category tree with a checked type, the search view and the empty-result view.
class ScanViewsPictures : public ScanViewsTest {
protected:
    void SetUp() override {}
    void Take(const char* lang, const std::string& suffix) {
        Start(lang);
        dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
        ScanFat32();
        ScanTreeController* c = Controller();
        c->SelectFolder(Key({L"docs"}));
        c->SelectFolder(Key({L"docs", L"nested"}));
        c->SelectFolder(Key({L"docs", L"nested", L"deeper"}));
        c->SelectFolder(Key({L"docs", L"nested", L"deeper", L"leaf"}));
        c->ToggleNodeCheck(Key({L"docs", L"nested"}));
        Save("scan_views_folder_tree_" + suffix);
        Find(L"scan_type_tab")->FireCommand();
        const int type = static_cast<int>(lists_.fileList->rows.at(0).node);
        c->ToggleNodeCheck(MakeScanNodeKey(0, type));
        c->SelectFileType(type);
        Save("scan_views_category_tree_" + suffix);
        Search(L"txt");
        Save("scan_views_search_" + suffix);
        Search(L"no such name");
        ASSERT_TRUE(RunUntil([&] { return Shown(L"wnd_scan_empty_result"); }));
        Save("scan_views_empty_result_" + suffix);
    }
};

TEST_F(ScanViewsPictures, Chinese) {
    Take("Simplified", "zh");
}
TEST_F(ScanViewsPictures, English) {
    Take("English", "en");
}

}  // namespace
