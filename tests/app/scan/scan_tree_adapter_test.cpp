// The folder tree in the scan page's tree view over the real engine's results of a FAT16 fixture:
// rows, expanding, opening and checking folders, the row geometry, and item handles that stay valid
// while the results shift under the view.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>

#include "app/scan/ScanTreeFixture.h"
#include "app/scan/tree/DiskPlaceNames.h"
#include "app/scan/tree/ScanTreeAdapterImpl.h"
#include "app/scan/tree/ScanTreeItemLocator.h"
#include "location/PlaceListing.h"
#include "soui/controls/STreeView.h"
#include "support/FakeMachine.h"
#include "support/ScanViewDouble.h"

using namespace SOUI;

namespace {

class FolderTreeTest : public ScanTreeTest {
protected:
    void Bind(IFolderTreeOwner* owner, IScanView* view, int height = 480) {
        provider_.SetView(view);
        projector_.SetView(view);
        MakePage(760, height);
        tree_ = host_->GetRoot()->FindChildByName2<STreeView>(L"tree_scan_path");
        ASSERT_NE(tree_, nullptr);
        adapter_ = new ScanTreeAdapterImpl(owner, &provider_, &projector_);
        tree_->SetAdapter(adapter_);
        adapter_->Release();
        auto* locator = new ScanTreeItemLocator(32, 14);
        tree_->SetItemLocator(locator);
        locator->Release();
        adapter_->Refresh();
    }
    SWindow* Cell(HSTREEITEM item, const wchar_t* name) {
        SItemPanel* p = tree_->GetItemPanel(item);
        return p ? p->FindChildByName(name) : nullptr;
    }
    std::wstring Text(HSTREEITEM item, const wchar_t* name) {
        SWindow* w = Cell(item, name);
        return w ? std::wstring(w->GetWindowText()) : L"<no row>";
    }
    static std::wstring Skin(SWindow* w) {
        ISkinObjPtr skin = w ? w->GetSkin() : nullptr;
        return skin ? std::wstring(skin->GetName()) : L"<none>";
    }
    void Click(SWindow* w) {
        ASSERT_NE(w, nullptr);
        const CRect r = w->GetWindowRect();
        const win::LPARAM at = win::MAKELPARAM(r.left + r.Width() / 2, r.top + r.Height() / 2);
        win::SendMessageW(host_->GetHwnd(), win::WM_MOUSEMOVE, 0, at);
        win::SendMessageW(host_->GetHwnd(), win::WM_LBUTTONDOWN, win::MK_LBUTTON, at);
        win::SendMessageW(host_->GetHwnd(), win::WM_LBUTTONUP, 0, at);
    }

    ScanViewTreeDataProvider provider_;
    ScanViewTreeNodeProjector projector_;
    STreeView* tree_ = nullptr;
    ScanTreeAdapterImpl* adapter_ = nullptr;
};

// A controller double over a view double: opens and checks nothing but remembers the folder.
class PlainOwner : public IFolderTreeOwner {
public:
    explicit PlainOwner(IScanView* view) : m_view(view) {}
    IScanView* GetScanView() override { return m_view; }
    ScanNodeKey GetCurrentFolderKey() const override { return folder; }
    void OpenFolder(ScanNodeKey key) override { folder = key; }
    bool ToggleNodeCheck(ScanNodeKey) override { return false; }
    ScanNodeKey folder = 0;

private:
    IScanView* m_view;
};

constexpr ScanNodeKey kPart = MakeScanNodeKey(0, 0);
constexpr ScanNodeKey kDocs = MakeScanNodeKey(0, 0xC), kNested = MakeScanNodeKey(0, 0xD),
                      kDeeper = MakeScanNodeKey(0, 0xE), kLeaf = MakeScanNodeKey(0, 0xF),
                      kPhotos = MakeScanNodeKey(0, 0x13), kLdDir = MakeScanNodeKey(0, 0x25);

TEST_F(FolderTreeTest, RowsOfTheScannedVolumeOpenExpandAndCheck) {
    StartLikeTheProgram("Simplified");
    if (!ScanFixture()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing or the scan did not start";
    Bind(&owner_, &engine_.GetView());

    // One partition row (the rebuilt-files partition holds no folders), with the disk icon.
    HSTREEITEM part = adapter_->GetFirstVisibleItem();
    ASSERT_NE(part, 0u);
    EXPECT_EQ(adapter_->GetNextVisibleItem(part), 0u);
    EXPECT_EQ(Text(part, L"txt_filename"), L"FAT16FIX");  // the volume's label
    EXPECT_EQ(Text(part, L"txt_number"), L"30");
    EXPECT_EQ(Skin(Cell(part, L"img_icon")), L"page_scan_ic_scan_type_disk_system");
    EXPECT_FALSE(adapter_->IsItemExpanded(part));

    // The controller walks a folder's path pair by pair.
    const ScanNodeKey path[] = {kPart, kDocs, kNested, kDeeper, kLeaf};
    HSTREEITEM leaf = 0;
    for (size_t i = 1; i < std::size(path); ++i)
        ASSERT_NE(leaf = adapter_->ExpandToChild(path[i - 1], path[i]), 0u);
    EXPECT_EQ(adapter_->FindItemByKey(kLeaf), leaf);
    EXPECT_EQ(adapter_->ExpandToChild(MakeScanNodeKey(0, 0x999), kLeaf), 0u);
    EXPECT_EQ(adapter_->ExpandToChild(kDocs, kPhotos), 0u);  // not a child of docs
    tree_->EnsureVisible(leaf);
    EXPECT_EQ(Text(leaf, L"txt_filename"), L"leaf");
    EXPECT_FALSE(Cell(leaf, L"btn_show")->IsVisible());
    EXPECT_EQ(Skin(Cell(leaf, L"img_icon")), L"page_scan_ic_scan_type_folder");

    // A row click opens the folder and moves the highlight.
    HSTREEITEM docs = adapter_->FindItemByKey(kDocs);
    Click(Cell(docs, L"txt_filename"));
    EXPECT_EQ(owner_.GetCurrentFolderKey(), kDocs);
    EXPECT_TRUE(Cell(docs, L"tree_item_row")->IsChecked());
    Click(Cell(leaf, L"txt_filename"));
    EXPECT_EQ(owner_.GetCurrentFolderKey(), kLeaf);
    EXPECT_FALSE(Cell(docs, L"tree_item_row")->IsChecked());
    EXPECT_TRUE(Cell(leaf, L"tree_item_row")->IsChecked());

    // The expand button toggles as a double click does.
    HSTREEITEM lddir = adapter_->FindItemByKey(kLdDir);
    ASSERT_NE(lddir, 0u);
    Click(Cell(lddir, L"btn_show"));
    EXPECT_TRUE(adapter_->IsItemExpanded(lddir));
    EXPECT_EQ(Skin(Cell(lddir, L"btn_show")), L"page_scan_btn_tree_hide");
    Click(Cell(lddir, L"btn_show"));
    EXPECT_FALSE(adapter_->IsItemExpanded(lddir));

    // Checking a folder: the engine's states show on it, the folders below and the ones above.
    Click(Cell(adapter_->FindItemByKey(kNested), L"btn_check"));
    struct Row {
        ScanNodeKey key;
        uint32_t state;
    } rows[] = {{kPart, 2}, {kDocs, 2}, {kNested, 1}, {kLeaf, 1}, {kPhotos, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        NodeStatusBrief status;
        engine_.GetView().GetNodeStatus(0, r.key == kPart ? 2 : ScanNodeKeyNode(r.key), status);
        EXPECT_EQ(status.checkState, r.state);
        SWindow* check = Cell(adapter_->FindItemByKey(r.key), L"btn_check");
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->IsChecked(), r.state > 0);
    }
    Click(Cell(adapter_->FindItemByKey(kNested), L"btn_check"));
    EXPECT_FALSE(Cell(adapter_->FindItemByKey(kPart), L"btn_check")->IsChecked());
}

TEST_F(FolderTreeTest, RowsLieWhereTheStoreCountsThem) {
    ScanViewDouble view;
    view.AddPart(L"C");
    for (uint32_t id = 10; id < 20; ++id) view.AddFolder(0, 1, id);
    for (uint32_t id = 30; id < 33; ++id) view.AddFolder(0, 12, id);
    PlainOwner owner(&view);
    StartLikeTheProgram("Simplified");
    Bind(&owner, &view);
    ITreeViewItemLocator* loc = tree_->GetItemLocator();
    HSTREEITEM part = adapter_->GetFirstVisibleItem();
    adapter_->ExpandItem(part, TVC_EXPAND);
    HSTREEITEM twelve = adapter_->ExpandToChild(kPart, MakeScanNodeKey(0, 12));
    adapter_->ExpandItem(twelve, TVC_EXPAND);
    HSTREEITEM last = adapter_->GetLastVisibleItem();
    EXPECT_EQ(loc->GetTotalHeight(), 14 * 32);
    struct Case {
        long long pos;
        HSTREEITEM item;
    } cases[] = {{-1, 0},         {0, part},           {31, part},  {3 * 32, twelve},
                 {13 * 32, last}, {14 * 32 - 1, last}, {14 * 32, 0}};
    for (const Case& c : cases) EXPECT_EQ(loc->Position2Item(c.pos), c.item) << c.pos;
    EXPECT_EQ(loc->Item2Position(last), 13 * 32);
    EXPECT_EQ(loc->Item2Position(STVI_ROOT), -1);
    EXPECT_EQ(loc->GetItemIndent(part), 0);
    EXPECT_EQ(loc->GetItemIndent(adapter_->GetFirstChildItem(twelve)), 2 * 14);
    loc->SetItemHeight(0, 0);
    EXPECT_EQ(loc->GetItemHeight(0), 32);
    // Per-item data: slot 4 is the expanded state, the others are kept.
    adapter_->SetItemDataByIndex(twelve, 2, 77);
    EXPECT_EQ(adapter_->GetItemDataByIndex(twelve, 2), 77u);
    adapter_->SetItemDataByIndex(twelve, TVDATA_EXPANDED, 0);
    EXPECT_FALSE(adapter_->IsItemExpanded(twelve));
    EXPECT_EQ(adapter_->GetItemDataByIndex(twelve, 7), 0u);
    EXPECT_EQ(adapter_->GetItemDataByIndex(STVI_ROOT, TVDATA_EXPANDED), 1u);
    // A folder without files below shows no count.
    EXPECT_EQ(Text(part, L"txt_number"), L"");

    // At 200 % the rows and the indent are twice as large, as the tree's layout asks.
    host_->SetScale(200);
    EXPECT_EQ(loc->GetItemHeight(0), 64);
    EXPECT_EQ(loc->GetTotalHeight(), 11 * 64);  // folder 12 is collapsed by now
    EXPECT_EQ(loc->GetItemIndent(adapter_->GetFirstChildItem(twelve)), 2 * 28);
}

// A scan of whole disks, such as the Recycle Bin's over every disk: its partitions, which the engine names
// "本地磁盘" alike where they have no letter, are named by their volumes as the home page names them,
// so that each can be told apart. Partitions on no disk or where the home page lists no volume keep
// the engine's name.
TEST_F(FolderTreeTest, PartitionsOfDisksAreNamedByTheirVolumes) {
    constexpr uint64_t kMiB = 1ull << 20;
    FakeMachine m;
    m.AddDisk({"sda", 64 * kMiB, "8:0", "ATA", "Disk", false, false, true, {}});
    m.AddPartition("sda", "sda1", kMiB, 32 * kMiB, "8:1");
    m.AddDisk({"sdb", 64 * kMiB, "8:16", "USB", "Stick", true, true, true, {}});
    m.AddPartition(
        "sdb", "sdb1", kMiB, 32 * kMiB, "8:17",
        {{"ID_FS_TYPE", "vfat"}, {"ID_FS_VERSION", "FAT32"}, {"ID_FS_LABEL_ENC", "My\\x20Photos"}});
    m.AddDisk({"sdc", 64 * kMiB, "8:32", "ATA", "Spare", false, false, true, {}});
    m.AddPartition("sdc", "sdc1", kMiB, 32 * kMiB, "8:33", {{"ID_FS_TYPE", "ntfs"}});
    m.SetMountInfo(
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "22 21 8:17 / /media/u/photos rw - vfat /dev/sdb1 rw\n");
    m.space["/"] = {32 * kMiB, kMiB};
    m.space["/media/u/photos"] = {32 * kMiB, kMiB};
    const DiskPlaceNames names(
        ListPlaces(m.MakeSharedFacts(), std::chrono::steady_clock::now() + std::chrono::minutes(1)));

    ScanViewDouble view;
    const auto part = [&](const std::wstring& device, uint64_t start, bool listed, const std::wstring& name) {
        auto& p = view.AddPart(name);
        p.brief.devicePath = device;
        p.brief.startSector = start;
        p.brief.listed = listed;
        view.AddFolder(p.brief.partIndex, 1, 10);
    };
    part(L"\\\\.\\PhysicalDrive0", 2048, true, L"本地磁盘(C:)");
    part(L"\\\\.\\PhysicalDrive1", 2048, true, L"本地磁盘");
    part(L"\\\\.\\PhysicalDrive2", 2048, true, L"本地磁盘");
    part(L"\\\\.\\PhysicalDrive2", 40960, false, L"已删除的分区1");  // found by its structures
    part(L"\\\\.\\PhysicalDrive2", 4096, true, L"本地磁盘");         // no volume of the home page there
    part(L"/images/card.img", 0, true, L"本地磁盘");
    PlainOwner owner(&view);
    StartLikeTheProgram("Simplified");
    projector_.SetPlaceNames(&names);
    Bind(&owner, &view);
    std::vector<std::wstring> roots;
    for (HSTREEITEM i = adapter_->GetFirstVisibleItem(); i; i = adapter_->GetNextVisibleItem(i))
        roots.push_back(Text(i, L"txt_filename"));
    EXPECT_EQ(roots,
              (std::vector<std::wstring>{L"本地磁盘 (C:ext4)", L"My Photos (D:FAT32)", L"本地磁盘 (*:NTFS)",
                                         L"已删除的分区1", L"本地磁盘", L"本地磁盘"}));
    for (int scale : {100, 150}) {
        host_->SetScale(scale);
        const CRect r = host_->GetRoot()->FindChildByName(L"wnd_scan_tree")->GetWindowRect();
        host_->RenderToImage()
            .copy(r.left, r.top, r.Width(), r.Height())
            .save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR "/folder_tree_disk_volumes_") +
                                         std::to_string(scale) + ".png"));
    }
}

// The view keeps item handles (its selection, its rows); a node the store frees must not stay behind
// in any of them. Under the address sanitizer a use of a freed node fails the test.
TEST_F(FolderTreeTest, HandlesNeverOutliveTheirNodes) {
    ScanViewDouble view;
    view.AddPart(L"A");
    view.AddPart(L"B");
    for (uint32_t id = 10; id < 2010; ++id) view.AddFolder(1, 1, id);
    PlainOwner owner(&view);
    StartLikeTheProgram("Simplified");
    Bind(&owner, &view, 300);

    // A partition becomes non-empty ahead of the one whose rows and selection the view shows.
    HSTREEITEM b = adapter_->GetFirstVisibleItem();
    adapter_->ExpandItem(b, TVC_EXPAND);
    HSTREEITEM child = adapter_->GetFirstChildItem(b);
    tree_->SetSel(child);
    view.AddFolder(0, 1, 5);
    adapter_->Refresh();
    EXPECT_EQ(tree_->GetSel(), 0u);
    HSTREEITEM a = adapter_->GetFirstVisibleItem();
    EXPECT_EQ(Text(a, L"txt_filename"), L"A");
    EXPECT_EQ(Text(adapter_->GetNextVisibleItem(a), L"txt_filename"), L"B");
    win::SendMessageW(host_->GetHwnd(), win::WM_KEYDOWN, win::VK_DOWN, 0);

    // A selected row scrolled far away: its node may go, and the selection with it.
    b = adapter_->GetNextVisibleItem(a);
    adapter_->ExpandItem(b, TVC_EXPAND);
    tree_->SetSel(adapter_->GetFirstChildItem(b));
    for (int i = 0; i < 300; ++i) tree_->OnScroll(true, SB_PAGEDOWN, 0);
    EXPECT_LE(adapter_->Store().LoadedCount(), TreeNodeStore::kLruCapacity + 40);
    if (HSTREEITEM sel = tree_->GetSel()) EXPECT_EQ(adapter_->NodeOf(sel)->key, MakeScanNodeKey(1, 10));
    win::SendMessageW(host_->GetHwnd(), win::WM_KEYDOWN, win::VK_DOWN, 0);
    for (int i = 0; i < 300; ++i) tree_->OnScroll(true, SB_PAGEUP, 0);
    EXPECT_EQ(Text(adapter_->GetFirstVisibleItem(), L"txt_filename"), L"A");
}

// The results may change while a refresh tells the views of its changed branches (the engine publishes
// on its own thread): branches a view lets go of meanwhile are not told of afterwards.
TEST_F(FolderTreeTest, BranchesDroppedWhileChangesAreToldAreNotToldOf) {
    ScanViewDouble view;
    view.AddPart(L"C");
    for (uint32_t top : {10u, 11u}) {
        view.AddFolder(0, 1, top);
        view.AddFolder(0, top, top + 10);
    }
    // The two top folders trade places as the view binds its first row after the refresh began.
    struct ShiftingOwner : PlainOwner {
        using PlainOwner::PlainOwner;
        IScanView* GetScanView() override {
            if (shift) std::exchange(shift, nullptr)();
            return PlainOwner::GetScanView();
        }
        std::function<void()> shift;
    } owner(&view);
    StartLikeTheProgram("Simplified");
    Bind(&owner, &view);
    const HSTREEITEM part = adapter_->GetFirstVisibleItem();
    adapter_->ExpandItem(part, TVC_EXPAND);
    for (HSTREEITEM top = adapter_->GetFirstChildItem(part); top; top = adapter_->GetNextSiblingItem(top))
        adapter_->ExpandItem(top, TVC_EXPAND);
    for (uint32_t id : {10u, 11u, 20u, 21u}) view.parts[0].nodes[id].filesBelow = 5;  // all changed
    owner.shift = [&] { std::swap(view.parts[0].nodes[1].folders[0], view.parts[0].nodes[1].folders[1]); };
    adapter_->Refresh();
    EXPECT_EQ(owner.shift, nullptr);
    const HSTREEITEM first = adapter_->GetFirstChildItem(part);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(adapter_->NodeOf(first)->key, MakeScanNodeKey(0, 11));
}

}  // namespace
