// The scan page's result views as a user meets them, in the real main window over a settled scan of the
// FAT32 fixture, with input delivered as the platform delivers it: the folder tree's expand buttons, a
// sort of the program's file list with a file selected, the search box's text, the first click after
// the preview dialog, the keys on the rows of the lists and trees, the keyboard given back after the
// preview, and Tab on to Recover.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include "app/preview/CScanPreviewDialog.h"
#include "app/scan/ScanViewsFixture.h"
#include "app/scan/details/CScanPreviewLauncher.h"
#include "app/scan/list/FileListSortKey.h"
#include "app/scan/list/ScanFileListAdapter.h"
#include "app/scan/tree/ClassifyTreeAdapterImpl.h"
#include "app/ui/controls/CheckState.h"
#include "soui/controls/SButton.h"

namespace {

class ResultViewsTest : public ScanViewsTest {
protected:
    // A settled scan of the FAT32 fixture with the program's own parts; the preview launchers it makes
    // are kept.
    void ScanFat32WithTheProgramsParts() {
        UsePartsFrom([this] {
            ScanPageParts parts = MakeScanPageParts();
            parts.makePreviewLauncher = [this] {
                auto launcher = std::make_shared<preview::CScanPreviewLauncher>();
                launcher_ = launcher;
                return launcher;
            };
            return parts;
        });
        image_ = Image("fat/fat32.img.xz");
        ASSERT_TRUE(StartScan(ImageLocation(image_->Path()), ScanTargetKind::Deep, L""));
        ASSERT_TRUE(Settled());
    }
    ScanFileListAdapter* FileList() { return dynamic_cast<ScanFileListAdapter*>(ListAdapter()); }
    // Mouse input the way the platform delivers it, as Qt events to a host's window, at the middle of a
    // control of that host.
    static void QtMouse(HWND host, QEvent::Type type, SWindow* at) {
        QtMouse(host, type, at->GetWindowRect());
    }
    static void QtMouse(HWND host, QEvent::Type type, const CRect& r) {
        const QPointF local(r.left + r.Width() / 2, r.top + r.Height() / 2);
        QWindow* window = QtWindowOf(host);
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick
                                          ? Qt::MouseButtons(Qt::LeftButton)
                                          : Qt::NoButton;
        QMouseEvent e(type, local, window->mapToGlobal(local.toPoint()), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &e);
    }
    static void QtClick(HWND host, SWindow* at) {
        for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QtMouse(host, type, at);
    }
    // A key pressed and released in a host's window, as the platform delivers it.
    static void QtKey(HWND host, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent e(type, key, mods, text);
            QCoreApplication::sendEvent(QtWindowOf(host), &e);
        }
    }
    // Runs `open`, which opens the preview dialog (its modal loop runs inside), and `act` on the dialog once
    // it shows; false when no preview showed.
    bool WhilePreviewShows(const std::function<void()>& open,
                           const std::function<void(preview::CScanPreviewDialog*)>& act) {
        bool shown = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto launcher = launcher_.lock();
            preview::CScanPreviewDialog* dialog = launcher ? launcher->GetDialog() : nullptr;
            if (!dialog || !dialog->GetHwnd() || !IsWindowVisible(dialog->GetHwnd())) return;
            poll.stop();
            shown = true;
            act(dialog);
        });
        poll.start(10);
        open();
        poll.stop();
        return shown;
    }
    std::wstring SelectedName() {
        ScanFileListAdapter* list = FileList();
        NodeBrief brief;
        if (!list || list->GetSelList().empty() || !list->GetRowBrief(list->GetSelList().front(), brief))
            return L"<none>";
        return brief.name;
    }

    std::weak_ptr<preview::CScanPreviewLauncher> launcher_;
};

// A click on a folder's expand button expands or collapses it and does nothing else: the list and the
// title bar keep the folder they show, whatever row the tree draws at the clicked place afterwards.
TEST_F(ResultViewsTest, TheExpandButtonOnlyExpands) {
    ScanFat32();
    ScanTreeController* c = Controller();
    const ScanNodeKey frag = Key({L"frag"}), docs = Key({L"docs"});
    c->SelectFolder(frag);
    const std::vector<std::wstring> title = Title();
    ASSERT_EQ(title, (std::vector<std::wstring>{L"FAT32FIX", L"frag"}));
    for (bool expanded : {true, false}) {
        SCOPED_TRACE(expanded);
        const HSTREEITEM item = Folders()->FindItemByKey(docs);
        ASSERT_NE(Row(L"tree_scan_path", item), nullptr);
        QtClick(dlg_->GetHwnd(), Row(L"tree_scan_path", item)->FindChildByName(L"btn_show"));
        EXPECT_EQ(Folders()->IsItemExpanded(Folders()->FindItemByKey(docs)), expanded);
        EXPECT_EQ(Has(Rows(), L"nested"), expanded);
        EXPECT_EQ(c->GetCurrentFolderKey(), frag);
        EXPECT_EQ(lists_.fileList->folderKey, frag);
        EXPECT_EQ(Title(), title);
    }
    // A click on the row itself still opens it.
    QtClick(dlg_->GetHwnd(),
            Row(L"tree_scan_path", Folders()->FindItemByKey(docs))->FindChildByName(L"txt_filename"));
    EXPECT_EQ(c->GetCurrentFolderKey(), docs);
}

// In each tree a row is clicked, then Down moves on to the next row and Space checks: the row the keys
// reach is the one shown as current (highlighted, its folder or category in the list), and it is the
// row Space checks and unchecks, also after a click on another row's box.
TEST_F(ResultViewsTest, ArrowKeysMoveTheCurrentRowThatSpaceChecks) {
    ScanFat32();
    const HWND main = dlg_->GetHwnd();
    ScanTreeController* c = Controller();
    const auto boxChecked = [](SItemPanel* row) {
        auto* box = row ? dynamic_cast<SCheckBox*>(row->FindChildByName(L"btn_check")) : nullptr;
        return box && box->IsChecked();
    };
    const auto highlighted = [](SItemPanel* row) {
        return row && row->FindChildByName(L"tree_item_row")->IsChecked();
    };
    struct Case {
        const wchar_t* tab;
        const wchar_t* tree;
        int skip;  // rows above the one clicked: the two rows are siblings
        // What the list shows for a row of the tree.
        std::function<std::string(HSTREEITEM)> rowShows;
        std::function<std::string()> listShows;
    } cases[] = {
        {L"scan_path_tab", L"tree_scan_path", 1,
         [&](HSTREEITEM item) { return std::to_string(Folders()->NodeOf(item)->key); },
         [&] { return std::to_string(lists_.fileList->folderKey); }},
        {L"scan_type_tab", L"tree_scan_type", 0,
         [&](HSTREEITEM item) { return std::to_string(c->GetCategoryTree()->GetItemData(item).category); },
         [&] { return std::to_string(lists_.fileList->category); }},
    };
    Folders()->ExpandItem(Folders()->GetFirstVisibleItem(), TVC_EXPAND);
    for (const Case& k : cases) {
        SCOPED_TRACE(WideToUtf8(k.tree));
        QtClick(main, Find(k.tab));
        STreeView* tree = Tree(k.tree);
        ITvAdapter* adapter = tree->GetAdapter();
        HSTREEITEM first = adapter->GetFirstVisibleItem();
        for (int i = 0; i < k.skip; ++i) first = adapter->GetNextVisibleItem(first);
        ASSERT_NE(first, 0u);
        const HSTREEITEM next = adapter->GetNextVisibleItem(first);
        ASSERT_NE(next, 0u);
        QtClick(main, Row(k.tree, first)->FindChildByName(L"txt_filename"));
        EXPECT_EQ(k.listShows(), k.rowShows(first));
        EXPECT_TRUE(highlighted(Row(k.tree, first)));

        QtKey(main, Qt::Key_Down);
        EXPECT_EQ(tree->GetSel(), next);
        EXPECT_EQ(k.listShows(), k.rowShows(next));
        EXPECT_TRUE(highlighted(Row(k.tree, next)));
        EXPECT_FALSE(highlighted(Row(k.tree, first)));
        QtKey(main, Qt::Key_Space);
        EXPECT_TRUE(boxChecked(Row(k.tree, next)));
        EXPECT_FALSE(boxChecked(Row(k.tree, first)));
        // A click on the box of another row checks that row only: the keys stay on the current row.
        QtClick(main, Row(k.tree, first)->FindChildByName(L"btn_check"));
        EXPECT_TRUE(boxChecked(Row(k.tree, first)));
        QtKey(main, Qt::Key_Space);
        EXPECT_FALSE(boxChecked(Row(k.tree, next)));
        EXPECT_TRUE(highlighted(Row(k.tree, next)));
        QtClick(main, Row(k.tree, first)->FindChildByName(L"btn_check"));
        EXPECT_FALSE(boxChecked(Row(k.tree, first)));
    }
}

// The program's file list sorted by a column: the file selected before is still the highlighted row,
// at its new place, and the details panel shows that same file.
TEST_F(ResultViewsTest, TheSelectionAndTheDetailsFollowTheFileThroughASort) {
    ScanFat32WithTheProgramsParts();
    Controller()->SelectFolder(Key({L"photos"}));
    ScanFileListAdapter* list = FileList();
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->getCount(), 3);
    // The smallest file, which a sort by size from the largest puts last.
    int smallest = 0;
    for (int row = 1; row < list->getCount(); ++row) {
        NodeBrief a, b;
        list->GetRowBrief(row, a);
        list->GetRowBrief(smallest, b);
        if (a.size < b.size) smallest = row;
    }
    ASSERT_NE(smallest, list->getCount() - 1) << "the fixture lists its smallest photo last already";
    auto* view = dynamic_cast<SListView*>(Find(L"lv_listview"));
    view->EnsureVisible(smallest);
    PumpUiMessages();
    QtClick(dlg_->GetHwnd(), view->GetItemPanel(smallest)->FindChildByName(L"filesize"));
    const std::wstring name = SelectedName();
    ASSERT_NE(name, L"<none>");
    EXPECT_EQ(Text(L"txt_file_name"), name);

    QtClick(dlg_->GetHwnd(), Find(L"header_sort_size"));
    ASSERT_TRUE(RunUntil([&] { return list->IsSortComplete(); }));
    ASSERT_EQ(list->GetSelList().size(), 1u);
    EXPECT_EQ(list->GetSelList().front(), list->getCount() - 1);
    EXPECT_EQ(SelectedName(), name);
    EXPECT_EQ(Text(L"txt_file_name"), name);
}

// The header's sort arrows, which the file list and the search list share, always show the order of
// the rows shown: the folder's sort until a search, the search's own order (none, then the column the
// user chose there) in the results and in a folder entered from them, and the folder's again after Back.
TEST_F(ResultViewsTest, TheSortArrowsShowTheOrderOfTheRowsShown) {
    ScanFat32WithTheProgramsParts();
    // The shown arrows as "column:direction " in column order.
    const auto shown = [this] {
        std::wstring arrows;
        for (int column = 0; column < 4; ++column) {
            SWindow* arrow = Find(kSortArrows[column]);
            if (!arrow || !arrow->IsVisible(true)) continue;
            ISkinObjPtr skin = arrow->GetSkin();
            const bool up = skin && std::wstring(skin->GetName()) == SortArrowSkin(kSortAscending);
            arrows += std::wstring(kSortArrows[column] + 10) + (up ? L":up " : L":down ");
        }
        return arrows;
    };
    Controller()->SelectFolder(Key({L"frag"}));
    ScanFileListAdapter* list = FileList();
    ASSERT_NE(list, nullptr);
    QtClick(dlg_->GetHwnd(), Find(L"header_sort_size"));
    ASSERT_TRUE(RunUntil([&] { return list->IsSortComplete(); }));
    EXPECT_EQ(shown(), L"size:down ");

    Search(L"o");
    ASSERT_TRUE(Controller()->IsSearchView());
    EXPECT_EQ(shown(), L"") << "the hits run in the search's order";
    QtClick(dlg_->GetHwnd(), Find(L"header_sort_name"));
    EXPECT_EQ(shown(), L"name:down ");
    Controller()->EnterSearchFolder(0, Node({L"docs"}));
    EXPECT_EQ(shown(), L"name:down ") << "a folder of the results keeps the search's order";

    QtClick(dlg_->GetHwnd(), Find(L"btn_tohome"));
    ASSERT_FALSE(Controller()->IsSearchView());
    ASSERT_EQ(ListAdapter(), list);
    EXPECT_EQ(list->GetSortColumn(), kColumnSize);
    EXPECT_EQ(shown(), L"size:down ");
}

// The search text goes with the search: back from the results by the home button, and at the next scan
// (also a text typed but never searched).
TEST_F(ResultViewsTest, TheSearchTextGoesWithTheSearch) {
    ScanFat32WithTheProgramsParts();
    Search(L"notes");
    ASSERT_TRUE(Controller()->IsSearchView());
    QtClick(dlg_->GetHwnd(), Find(L"btn_tohome"));
    EXPECT_FALSE(Controller()->IsSearchView());
    EXPECT_EQ(Text(L"scan_search_area"), L"");

    Find(L"scan_search_area")->SetWindowText(L"photo");
    ASSERT_TRUE(StartScan(ImageLocation(image_->Path()), ScanTargetKind::Deep, L""));
    EXPECT_EQ(Text(L"scan_search_area"), L"");
    ASSERT_TRUE(Settled());
}

// The preview opened by a double-click on a file row and closed by its close button: the first click
// after it reaches what it points at (a folder of the tree opens).
TEST_F(ResultViewsTest, TheFirstClickAfterThePreviewCounts) {
    ScanFat32WithTheProgramsParts();
    ScanFileListAdapter* list = FileList();
    ASSERT_NE(list, nullptr);
    int readme = -1;
    for (int row = 0; row < list->getCount() && readme < 0; ++row)
        if (NodeBrief brief; list->GetRowBrief(row, brief) && brief.name == L"readme.txt") readme = row;
    ASSERT_GE(readme, 0);
    auto* view = dynamic_cast<SListView*>(Find(L"lv_listview"));
    view->EnsureVisible(readme);
    Folders()->ExpandItem(Folders()->GetFirstVisibleItem(), TVC_EXPAND);
    PumpUiMessages();
    SWindow* cell = view->GetItemPanel(readme)->FindChildByName(L"filename");

    const bool shown = WhilePreviewShows(
        [&] {
            QtMouse(dlg_->GetHwnd(), QEvent::MouseMove, cell);
            QtMouse(dlg_->GetHwnd(), QEvent::MouseButtonPress, cell);
            QtMouse(dlg_->GetHwnd(), QEvent::MouseButtonRelease, cell);
            QtMouse(dlg_->GetHwnd(), QEvent::MouseButtonDblClick, cell);
        },
        [&](preview::CScanPreviewDialog* dialog) {
            // The release of the double-click comes while the dialog is up: the disabled window drops it.
            QtMouse(dlg_->GetHwnd(), QEvent::MouseButtonRelease, cell);
            QtClick(dialog->GetHwnd(), dialog->FindChildByName(L"btn_close"));
        });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(IsWindowEnabled(dlg_->GetHwnd()));

    const ScanNodeKey docs = Key({L"docs"});
    SItemPanel* docsRow = Row(L"tree_scan_path", Folders()->FindItemByKey(docs));
    ASSERT_NE(docsRow, nullptr);
    QtClick(dlg_->GetHwnd(), docsRow->FindChildByName(L"txt_filename"));
    EXPECT_EQ(Controller()->GetCurrentFolderKey(), docs);
}

// Space on the focused row of each list and tree checks and unchecks it, as a click on its box does;
// Enter on a file row of the file list and of the search list opens the preview, as a double-click
// does, and Escape closes it.
TEST_F(ResultViewsTest, SpaceChecksTheFocusedRowAndEnterPreviewsAFile) {
    ScanFat32WithTheProgramsParts();
    const HWND main = dlg_->GetHwnd();
    const auto checked = [&](ScanNodeKey key) {
        NodeStatusBrief status;
        return View().GetNodeStatus(0, ScanNodeKeyNode(key), status) &&
               CheckStateOf(status.checkState) == CheckState::All;
    };
    const auto boxChecked = [](SItemPanel* row) {
        auto* box = dynamic_cast<SCheckBox*>(row->FindChildByName(L"btn_check"));
        return box && box->IsChecked();
    };
    const auto spaceTwice = [&](const std::function<bool()>& isChecked) {
        QtKey(main, Qt::Key_Space);
        EXPECT_TRUE(isChecked());
        QtKey(main, Qt::Key_Space);
        EXPECT_FALSE(isChecked());
    };

    const ScanNodeKey docs = Key({L"docs"});
    Folders()->ExpandItem(Folders()->GetFirstVisibleItem(), TVC_EXPAND);
    PumpUiMessages();
    SItemPanel* docsRow = Row(L"tree_scan_path", Folders()->FindItemByKey(docs));
    ASSERT_NE(docsRow, nullptr);
    QtClick(main, docsRow->FindChildByName(L"txt_filename"));
    {
        SCOPED_TRACE("folder tree");
        spaceTwice([&] { return checked(docs); });
    }

    QtClick(main, Find(L"scan_type_tab"));
    STreeView* types = Tree(L"tree_scan_type");
    ASSERT_TRUE(types->IsVisible(true));
    const HSTREEITEM category = types->GetAdapter()->GetFirstVisibleItem();
    ASSERT_NE(category, 0u);
    QtClick(main, Row(L"tree_scan_type", category)->FindChildByName(L"txt_filename"));
    {
        SCOPED_TRACE("type tree");
        spaceTwice([&] { return boxChecked(Row(L"tree_scan_type", category)); });
    }

    // A file row of the list shown, and of the search list: checked by Space, previewed by Enter.
    const auto checkAndPreview = [&](const std::wstring& name) {
        auto* view = dynamic_cast<SListView*>(Find(L"lv_listview"));
        ASSERT_NE(view, nullptr);
        ILvAdapter* list = view->GetAdapter();
        ASSERT_TRUE(RunUntil([&] { return list->getCount() > 0; }));
        int row = -1;
        for (int i = 0; i < list->getCount() && row < 0; ++i) {
            view->EnsureVisible(i);
            PumpUiMessages();
            SWindow* cell =
                view->GetItemPanel(i) ? view->GetItemPanel(i)->FindChildByName(L"filename") : nullptr;
            if (cell && cell->GetWindowText() == name) row = i;
        }
        ASSERT_GE(row, 0) << WideToUtf8(name);
        QtClick(main, view->GetItemPanel(row)->FindChildByName(L"filesize"));
        spaceTwice([&] { return boxChecked(view->GetItemPanel(row)); });

        EXPECT_TRUE(WhilePreviewShows(
            [&] { QtKey(main, Qt::Key_Return); },
            [](preview::CScanPreviewDialog* dialog) { QtKey(dialog->GetHwnd(), Qt::Key_Escape); }));
        EXPECT_TRUE(IsWindowEnabled(main));  // the preview has closed
    };
    QtClick(main, Find(L"scan_path_tab"));
    Controller()->SelectFolder(MakeScanNodeKey(0, 0));
    {
        SCOPED_TRACE("file list");
        checkAndPreview(L"readme.txt");
    }
    Search(L"readme");
    ASSERT_TRUE(Controller()->IsSearchView());
    {
        SCOPED_TRACE("search list");
        checkAndPreview(L"readme.txt");
    }
}

// Escape closing the preview opened by Enter gives the keyboard back to the row that was previewed,
// with its focus ring shown, from where Tab goes on to a control that shows it has the focus.
TEST_F(ResultViewsTest, EscapeFromThePreviewGivesTheKeyboardBackToThePreviewedRow) {
    ScanFat32WithTheProgramsParts();
    const HWND main = dlg_->GetHwnd();
    Controller()->SelectFolder(MakeScanNodeKey(0, 0));
    auto* view = dynamic_cast<SListView*>(Find(L"lv_listview"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(RunUntil([&] { return view->GetAdapter()->getCount() > 1; }));
    ScanFileListAdapter* list = FileList();
    int file = -1;
    for (int row = 0; row < list->getCount() && file < 0; ++row)
        if (NodeBrief brief; list->GetRowBrief(row, brief) && !brief.isFolder) file = row;
    ASSERT_GE(file, 0);
    PumpUiMessages();
    // A click on the first row, then the arrow keys down to the file.
    QtClick(main, view->GetItemPanel(0)->FindChildByName(L"filesize"));
    for (int row = 0; row < file; ++row) QtKey(main, Qt::Key_Down);
    ASSERT_EQ(view->GetSel(), file);
    ASSERT_TRUE(WhilePreviewShows(
        [&] { QtKey(main, Qt::Key_Return); },
        [](preview::CScanPreviewDialog* dialog) { QtKey(dialog->GetHwnd(), Qt::Key_Escape); }));
    ASSERT_TRUE(IsWindowEnabled(main));
    EXPECT_EQ(dlg_->GetFocus(), view);
    EXPECT_EQ(view->GetSel(), file);
    EXPECT_TRUE(dlg_->IsFocusCueShown());
    QtKey(main, Qt::Key_Tab);
    SWindow* next = dlg_->GetFocus();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, view);
    EXPECT_TRUE(next->IsVisible(true));
    EXPECT_FALSE(next->GetVisibleRect().IsEmpty());
    EXPECT_TRUE(dlg_->IsFocusCueShown());
}

// Space on a file row of the list checks it, and Tab goes on from the list to the Recover button that
// the check enabled, each control on the way showing that it has the focus.
TEST_F(ResultViewsTest, TabFromACheckedRowReachesRecover) {
    ScanFat32WithTheProgramsParts();
    const HWND main = dlg_->GetHwnd();
    Controller()->SelectFolder(MakeScanNodeKey(0, 0));
    auto* view = dynamic_cast<SListView*>(Find(L"lv_listview"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(RunUntil([&] { return view->GetAdapter()->getCount() > 0; }));
    PumpUiMessages();
    SWindow* recover = Find(L"btn_scan_recover_all");
    ASSERT_TRUE(recover->IsDisabled(true));
    QtClick(main, view->GetItemPanel(0)->FindChildByName(L"filesize"));
    QtKey(main, Qt::Key_Space);
    ASSERT_FALSE(recover->IsDisabled(true));
    std::vector<std::wstring> path;
    for (int i = 0; i < 10 && dlg_->GetFocus() != recover; ++i) {
        QtKey(main, Qt::Key_Tab);
        SWindow* focus = dlg_->GetFocus();
        ASSERT_NE(focus, nullptr);
        path.push_back(std::wstring(focus->GetName()));
        EXPECT_TRUE(focus->IsVisible(true) && !focus->GetVisibleRect().IsEmpty()) << WideToUtf8(path.back());
    }
    EXPECT_EQ(dlg_->GetFocus(), recover) << "Tab went through " << path.size() << " controls";
    EXPECT_TRUE(dlg_->IsFocusCueShown());
}

// In the tiles, a double-click on a folder's picture opens the folder as one on its name does, and the
// folder's files show as tiles too.
TEST_F(ResultViewsTest, AFolderOpensFromItsTileAmongTheTiles) {
    ScanFat32WithTheProgramsParts();
    const HWND main = dlg_->GetHwnd();
    Controller()->SelectFolder(MakeScanNodeKey(0, 0));
    Find(L"btn_scan_list")->FireCommand();
    auto* tiles = dynamic_cast<SListView*>(Find(L"tv_tileview"));
    ASSERT_NE(tiles, nullptr);
    const struct {
        std::vector<std::wstring> folder;
        const wchar_t* part;
    } cases[] = {{{L"docs"}, L"tile_img_icon"}, {{L"docs", L"nested"}, L"tile_filename"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.part));
        ASSERT_TRUE(RunUntil([&] { return tiles->GetAdapter()->getCount() > 0; }));
        int row = -1;
        NodeBrief brief;
        for (int i = 0; i < tiles->GetAdapter()->getCount() && row < 0; ++i)
            if (FileList()->GetRowBrief(i, brief) && brief.name == c.folder.back()) row = i;
        ASSERT_GE(row, 0);
        tiles->EnsureVisible(row);
        PumpUiMessages();
        // The place, not the window: a click re-binds the tiles' panels, and another row's may come there.
        const CRect place = tiles->GetItemPanel(row)->FindChildByName(c.part)->GetWindowRect();
        for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
            QtMouse(main, type, place);
        EXPECT_EQ(Controller()->GetCurrentFolderKey(), Key(c.folder));
        EXPECT_TRUE(Find(L"wnd_scan_tile")->IsVisible(true));
        EXPECT_FALSE(Find(L"lv_listview")->IsVisible(true));
    }
}

// Tab goes round every control of the scan page in reading order: home, the title row, the filter bar
// (its three filters among them), the tabs and tree, the list and its header's columns; Space on a
// filter opens its menu, whose items Tab reaches next.
TEST_F(ResultViewsTest, TabReachesHomeAndTheFiltersInReadingOrder) {
    ScanFat32WithTheProgramsParts();
    const HWND main = dlg_->GetHwnd();
    Controller()->SelectFolder(MakeScanNodeKey(0, 0));
    PumpUiMessages();
    std::vector<std::wstring> order;
    for (int i = 0; i < 80; ++i) {
        QtKey(main, Qt::Key_Tab);
        ASSERT_NE(dlg_->GetFocus(), nullptr);
        const std::wstring name(dlg_->GetFocus()->GetName());
        if (!order.empty() && name == order.front()) break;
        order.push_back(name);
    }
    std::string seen;
    for (const std::wstring& n : order) seen += WideToUtf8(n) + " ";
    size_t last = 0;
    for (const wchar_t* name :
         {L"btn_tohome", L"btn_scan_list", L"scan_search_area", L"wnd_filter_type", L"wnd_filter_date",
          L"wnd_filter_size", L"btn_filter_lostonly", L"btn_filter_reset", L"scan_path_tab",
          L"tree_scan_path", L"lv_listview", L"header_sort_name", L"header_sort_time"}) {
        SCOPED_TRACE(WideToUtf8(name));
        const auto at = std::find(order.begin(), order.end(), name);
        ASSERT_NE(at, order.end()) << seen;
        EXPECT_EQ(std::count(order.begin(), order.end(), name), 1) << seen;
        EXPECT_GE(size_t(at - order.begin()), last) << seen;
        last = size_t(at - order.begin());
    }
    // The open menu's items come right after its button; Space ticks one, and on the button closes it.
    while (dlg_->GetFocus() != Find(L"wnd_filter_type")) QtKey(main, Qt::Key_Tab);
    QtKey(main, Qt::Key_Space);
    EXPECT_TRUE(Find(L"wnd_filter_type_menu")->IsVisible(true));
    QtKey(main, Qt::Key_Tab);
    EXPECT_EQ(dlg_->GetFocus(), Find(L"filter_type_pic"));
    QtKey(main, Qt::Key_Space);
    EXPECT_TRUE(Find(L"filter_type_pic")->IsChecked());
    ASSERT_TRUE(RunUntil([&] { return dlg_->GetBusyCount() == 0; }));  // the list narrowed to pictures
    QtKey(main, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(dlg_->GetFocus(), Find(L"wnd_filter_type"));
    QtKey(main, Qt::Key_Space);
    EXPECT_FALSE(Find(L"wnd_filter_type_menu")->IsVisible(true));
    EXPECT_TRUE(Find(L"txt_filter_summary")->IsVisible(true));
}

}  // namespace
