// The folder tree over a partition of 1,000,000 folders: one frame = page down, bind the rows in view,
// paint the tree; and expanding then collapsing a folder of 100,000 sub-folders. Against the stock
// tree view over the toolkit's item tree holding the same rows, in the same run. The folder tree loads
// only the rows it shows (and keeps at most 512 others); the stock tree holds every item.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//   cmake --build build/bench --target folder_tree_bench && build/bench/bench/folder_tree_bench
#include <QImage>
#include <string>

#include "QtBenchmarkMain.h"

#include "app/scan/tree/ScanTreeAdapterImpl.h"
#include "app/scan/tree/ScanTreeItemLocator.h"
#include "soui/SApplication.h"
#include "soui/SHostWnd.h"
#include "soui/controls/STreeView.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;

namespace {

constexpr int kFolders = 1000000, kBigFolder = 100000, kWidth = 300, kHeight = 600;
constexpr ScanNodeKey kPart = MakeScanNodeKey(0, 0);
constexpr uint32_t kFirstFolder = 2, kBig = kFirstFolder;  // the first folder holds the sub-folders

// One partition; its root holds kFolders folders, the first of which holds kBigFolder sub-folders.
class SyntheticFolders : public ITreeDataStore, public ITreeNodeDataAccessor<ScanTreeNodeViewData> {
public:
    void Reload() override {}
    uint64_t GetRootCount() override { return 1; }
    ScanNodeKey GetRootKey(uint64_t index) override { return index == 0 ? kPart : 0; }
    uint64_t GetChildCount(ScanNodeKey key) override {
        return key == kPart ? kFolders : ScanNodeKeyNode(key) == kBig ? kBigFolder : 0;
    }
    ScanNodeKey GetChildKey(ScanNodeKey key, uint64_t index) override {
        if (index >= GetChildCount(key)) return 0;
        return MakeScanNodeKey(
            0, static_cast<uint32_t>(key == kPart ? kFirstFolder + index : kFirstFolder + kFolders + index));
    }
    bool GetNodeData(ScanNodeKey key, ScanTreeNodeViewData& out) override {
        out.name = L"Folder " + std::to_wstring(ScanNodeKeyNode(key));
        out.visibleFiles = ScanNodeKeyNode(key) % 97;
        return true;
    }
};

class NoOwner : public IFolderTreeOwner {
public:
    IScanView* GetScanView() override { return nullptr; }
    ScanNodeKey GetCurrentFolderKey() const override { return 0; }
    void OpenFolder(ScanNodeKey) override {}
    bool ToggleNodeCheck(ScanNodeKey) override { return false; }
};

class NameTree : public STreeAdapterBase<std::wstring> {
public:
    void getView(HSTREEITEM item, SItemPanel* panel, pugi::xml_node xmlTemplate) override {
        if (panel->GetChildrenCount() == 0) panel->InitFromXml(xmlTemplate);
        panel->FindChildByName(L"txt_filename")->SetWindowText(GetItemData(item));
        panel->FindChildByName(L"txt_number")->SetWindowText(std::to_wstring(item % 97));
    }
};

std::string Tree(const char* name, bool visible) {
    return std::string("<treeview name=\"") + name +
           "\" pos=\"0,0,-0,-0\" itemHeight=\"32\" indent=\"14\" show=\"" + (visible ? "1" : "0") +
           R"("><template><window name="tree_item_row" pos="0,0,-0,-0" layout="hbox" gravity="center">)"
           R"(<text name="btn_show" size="16,16"/><check name="btn_check"/><text name="img_icon" size="16,16"/>)"
           R"(<text name="txt_filename" size="0,-1" weight="1"/><text name="txt_number" size="-1,-1"/>)"
           R"(</window></template></treeview>)";
}

struct Fixture {
    Fixture() {
        RegisterStockControls(app);
        const std::string xml = "<SOUI width=\"300\" height=\"600\"><root>" + Tree("stock", true) +
                                Tree("folders", false) + "</root></SOUI>";
        pugi::xml_document doc;
        doc.load_string(xml.c_str());
        host._InitFromXml(doc.first_child(), 0, 0);
        host.GetRoot()->Move(CRect(0, 0, kWidth, kHeight));

        stock = static_cast<STreeView*>(host.FindChildByName(L"stock"));
        auto* items = new NameTree;
        HSTREEITEM part = items->InsertItem(L"Local Disk");
        for (int i = 0; i < kFolders; ++i) {
            HSTREEITEM f = items->InsertItem(L"Folder " + std::to_wstring(kFirstFolder + i), part);
            if (i == 0) {
                stockBig = f;
                for (int j = 0; j < kBigFolder; ++j)
                    items->InsertItem(L"Folder " + std::to_wstring(kFirstFolder + kFolders + j), f);
            }
        }
        items->SetItemExpanded(part, true);
        stock->SetAdapter(items);
        items->Release();

        folders = static_cast<STreeView*>(host.FindChildByName(L"folders"));
        adapter = new ScanTreeAdapterImpl(&owner, &data, &data);
        folders->SetAdapter(adapter);
        adapter->Release();
        auto* locator = new ScanTreeItemLocator(32, 14);
        folders->SetItemLocator(locator);
        locator->Release();
        adapter->Refresh();
        adapter->ExpandItem(adapter->GetFirstVisibleItem(), TVC_EXPAND);
    }
    STreeView* Show(bool ours) {
        stock->SetVisible(!ours, false);
        folders->SetVisible(ours, false);
        host.GetRoot()->Move(CRect(0, 0, kWidth, kHeight));
        return ours ? folders : stock;
    }
    SApplication app;
    SHostWnd host;
    SyntheticFolders data;
    NoOwner owner;
    STreeView* stock = nullptr;
    STreeView* folders = nullptr;
    ScanTreeAdapterImpl* adapter = nullptr;
    HSTREEITEM stockBig = 0;
};

Fixture& TheFixture() {
    static Fixture f;
    return f;
}

// Argument 0: the stock tree over its item tree; 1: the folder tree over its node store.
void BM_PageDownFrame(benchmark::State& state) {
    Fixture& f = TheFixture();
    STreeView* tree = f.Show(state.range(0) != 0);
    IRenderTarget rt(kWidth, kHeight);
    tree->OnScroll(true, SB_TOP, 0);
    long long pages = 0;
    for (auto _ : state) {
        tree->OnScroll(true, SB_PAGEDOWN, 0);
        if (++pages * kHeight > 30000LL * 32) {  // the first 30,000 rows, then from the top again
            tree->OnScroll(true, SB_TOP, 0);
            pages = 0;
        }
        f.host.GetRoot()->PaintTree(&rt);
        benchmark::DoNotOptimize(rt.GetImage().constBits());
    }
    state.counters["rows_in_view"] = tree->GetVisibleItemCount();
    if (state.range(0))
        state.counters["loaded_nodes"] = static_cast<double>(f.adapter->Store().LoadedCount());
}

// A jump to the last rows and back: where the stock locator walks siblings, the store counts.
void BM_JumpToEnd(benchmark::State& state) {
    Fixture& f = TheFixture();
    STreeView* tree = f.Show(state.range(0) != 0);
    for (auto _ : state) {
        tree->OnScroll(true, SB_BOTTOM, 0);
        tree->OnScroll(true, SB_TOP, 0);
    }
}

void BM_ExpandBigFolder(benchmark::State& state) {
    Fixture& f = TheFixture();
    const bool ours = state.range(0) != 0;
    STreeView* tree = f.Show(ours);
    tree->OnScroll(true, SB_TOP, 0);
    ITvAdapter* adapter = tree->GetAdapter();
    HSTREEITEM big = ours ? f.adapter->FindItemByKey(MakeScanNodeKey(0, kBig)) : f.stockBig;
    for (auto _ : state) {
        adapter->ExpandItem(big, TVC_EXPAND);
        adapter->ExpandItem(big, TVC_COLLAPSE);
    }
    state.counters["rows_when_expanded"] = kFolders + kBigFolder + 1;
}

BENCHMARK(BM_PageDownFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JumpToEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExpandBigFolder)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
