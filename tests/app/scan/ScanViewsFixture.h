#pragma once
// The scan page in the real main window over a settled scan of a fixture image, with its result views
// driven through the controller: helpers to reach the trees, their rows and the nodes of the scan by
// name, and the list doubles that keep what the controller asked of them.
#include "app/scan/ResultListDoubles.h"
#include "app/scan/ScanPageFixture.h"
#include "app/scan/tree/ScanTreeAdapterImpl.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/SListView.h"
#include "soui/controls/SSplitWnd.h"
#include "soui/controls/STreeView.h"
#include "support/TempFolder.h"

class ScanViewsTest : public ScanPageTest {
protected:
    void SetUp() override {
        ScanPageTest::SetUp();
        dynamic_cast<STabCtrl*>(Find(L"tab_main"))->SetCurSel(1);
    }
    // A new controller with the list doubles.
    void UseDoubles(FilterBarDouble** bar = nullptr) {
        lists_ = {};
        UseParts(bar, [this](ScanPageParts& parts) { lists_.AddTo(parts); });
    }
    STreeView* Tree(const wchar_t* name) { return dynamic_cast<STreeView*>(Find(name)); }
    ScanTreeAdapterImpl* Folders() { return Controller()->GetFolderTree(); }
    // The texts of the rows the folder tree shows, top to bottom.
    std::vector<std::wstring> Rows(const wchar_t* tree = L"tree_scan_path") {
        std::vector<std::wstring> rows;
        STreeView* view = Tree(tree);
        ITvAdapter* adapter = view ? view->GetAdapter() : nullptr;
        if (!adapter) return rows;
        for (HSTREEITEM i = adapter->GetFirstVisibleItem(); i; i = adapter->GetNextVisibleItem(i)) {
            SItemPanel* panel = view->GetItemPanel(i);
            SWindow* name = panel ? panel->FindChildByName(L"txt_filename") : nullptr;
            if (name) rows.push_back(std::wstring(name->GetWindowText()));
        }
        return rows;
    }
    static bool Has(const std::vector<std::wstring>& rows, const std::wstring& text) {
        return std::find(rows.begin(), rows.end(), text) != rows.end();
    }
    const IScanView& View() { return Controller()->GetEngine().GetView(); }
    // The node a path of names leads to below the first partition's root (0 when it has none).
    uint32_t Node(const std::vector<std::wstring>& names) {
        PartBrief brief;
        if (!View().GetPartBrief(0, brief)) return 0;
        uint32_t node = brief.rootId;
        for (const std::wstring& name : names) {
            uint32_t next = 0;
            for (uint64_t i = 0, n = View().GetChildCount(0, node); i < n && !next; ++i) {
                NodeBrief b;
                if (View().GetNodeBrief(0, View().GetChildAt(0, node, i), b) && b.name == name)
                    next = b.nodeId;
            }
            if (!next) return 0;
            node = next;
        }
        return node;
    }
    ScanNodeKey Key(const std::vector<std::wstring>& names) { return MakeScanNodeKey(0, Node(names)); }
    std::vector<std::wstring> Title() { return lists_.title->Texts(); }
    // A settled scan of the FAT32 fixture with the list doubles.
    void ScanFat32(FilterBarDouble** bar = nullptr) {
        UseDoubles(bar);
        image_ = Image("fat/fat32.img.xz");
        ASSERT_TRUE(StartScan(ImageLocation(image_->Path()), ScanTargetKind::Deep, L""));
        ASSERT_TRUE(Settled());
    }
    SItemPanel* Row(const wchar_t* tree, HSTREEITEM item) { return Tree(tree)->GetItemPanel(item); }
    void Search(const std::wstring& text) {
        Find(L"scan_search_area")->SetWindowText(text);
        Find(L"btn_search")->FireCommand();
    }
    ILvAdapter* ListAdapter() { return dynamic_cast<SListView*>(Find(L"lv_listview"))->GetAdapter(); }
    SSplitPane* TreePane() { return dynamic_cast<SSplitWnd*>(Find(L"split_scan_normal_view"))->GetPane(0); }
    size_t Children(uint32_t node) { return View().GetChildCount(0, node); }

    std::unique_ptr<TempImage> image_;
    ResultListDoubles lists_;
};
