// Pictures of the scan page's trees in Chinese and English, saved beside the test for looking at
// (tests/app/scan/png keeps copies): the folder tree of a scanned FAT16 image with a folder opened and
// one checked, the names the tree translates or stands in for, and the category tree with a type
// checked and one partly checked.
#include <gtest/gtest.h>

#include "app/scan/ScanTreeFixture.h"
#include "app/scan/tree/ClassifyTreeAdapterImpl.h"
#include "app/scan/tree/ScanTreeAdapterImpl.h"
#include "app/scan/tree/ScanTreeItemLocator.h"
#include "soui/controls/STreeView.h"
#include "support/ScanViewDouble.h"

using namespace SOUI;

namespace {

class TreePictureTest : public ScanTreeTest {
protected:
    ScanTreeAdapterImpl* BindFolderTree(IFolderTreeOwner* owner, IScanView* view) {
        provider_.SetView(view);
        projector_.SetView(view);
        auto* tree = host_->GetRoot()->FindChildByName2<STreeView>(L"tree_scan_path");
        auto* adapter = new ScanTreeAdapterImpl(owner, &provider_, &projector_);
        tree->SetAdapter(adapter);
        adapter->Release();
        auto* locator = new ScanTreeItemLocator(32, 14);
        tree->SetItemLocator(locator);
        locator->Release();
        adapter->Refresh();
        return adapter;
    }
    void Save(const std::string& name, const char* lang) {
        const QImage img = Picture(L"wnd_scan_tree");
        EXPECT_FALSE(img.isNull());
        img.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR "/") + name + "_" +
                                        (std::string(lang) == "English" ? "en" : "zh") + ".png"));
    }
    ScanViewTreeDataProvider provider_;
    ScanViewTreeNodeProjector projector_;
};

// Opens nothing, checks nothing.
class StillOwner : public IFolderTreeOwner {
public:
    explicit StillOwner(IScanView* view) : m_view(view) {}
    IScanView* GetScanView() override { return m_view; }
    ScanNodeKey GetCurrentFolderKey() const override { return MakeScanNodeKey(1, 3); }
    void OpenFolder(ScanNodeKey) override {}
    bool ToggleNodeCheck(ScanNodeKey) override { return false; }

private:
    IScanView* m_view;
};

TEST_F(TreePictureTest, FolderAndCategoryTrees) {
    for (const char* lang : {"Simplified", "English"}) {
        SCOPED_TRACE(lang);
        StartLikeTheProgram(lang);
        if (!image_ && !ScanFixture()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";

        // The scanned volume: the path to a deep folder open, "nested" checked, "docs" in the list.
        MakePage(760, 560);
        ScanTreeAdapterImpl* folders = BindFolderTree(&owner_, &engine_.GetView());
        const ScanNodeKey path[] = {MakeScanNodeKey(0, 0), MakeScanNodeKey(0, 0xC), MakeScanNodeKey(0, 0xD),
                                    MakeScanNodeKey(0, 0xE), MakeScanNodeKey(0, 0xF)};
        for (size_t i = 1; i < std::size(path); ++i) folders->ExpandToChild(path[i - 1], path[i]);
        owner_.OpenFolder(path[1]);
        if (std::string(lang) == "Simplified") owner_.ToggleNodeCheck(path[2]);  // the engine stays checked
        folders->Refresh();
        folders->notifyBranchInvalidated(STVI_ROOT);
        Save("folder_tree", lang);

        // Names the tree translates or stands in for, a long name, a folder without files.
        ScanViewDouble view;
        view.AddPart(L"已删除的分区3");
        view.AddFolder(0, 1, 2, L"路径丢失的文件");
        view.parts[0].nodes[2].filesBelow = 1520;
        view.AddPart(L"本地磁盘");
        view.parts[1].brief.driveLetter = L'E';
        view.AddFolder(1, 1, 3,
                       L"A folder with a very long name from an old camera card, 2019 holidays and more");
        view.AddFolder(1, 1, 4, L"");
        view.parts[1].nodes[4].name.clear();
        view.parts[1].nodes[3].filesBelow = 12;
        view.parts[1].nodes[3].check = 2;
        view.parts[1].nodes[1].filesBelow = 12;
        view.parts[1].nodes[1].check = 2;
        view.AddPart(L"");
        view.AddFolder(2, 1, 5, L"DCIM");
        view.parts[2].nodes[5].filesBelow = 7;
        view.parts[2].nodes[5].check = 1;
        StillOwner still(&view);
        MakePage(760, 560);
        ScanTreeAdapterImpl* names = BindFolderTree(&still, &view);
        for (int i = 0; i < 3; ++i)
            names->ExpandItem(names->FindTopLevelByKey(MakeScanNodeKey(i, 0)), TVC_EXPAND);
        Save("folder_tree_names", lang);

        // The categories of the scan: pictures checked, documents partly.
        MakePage(760, 560);
        host_->GetRoot()->FindChildByName(L"tree_scan_path")->SetVisible(false, true);
        auto* tree = host_->GetRoot()->FindChildByName2<STreeView>(L"tree_scan_type");
        tree->SetVisible(true, true);
        auto* categories = new ClassifyTreeAdapterImpl(&owner_, tree);
        tree->SetAdapter(categories);
        categories->Release();
        if (engine_.GetCategoryCheckStatus(46) != 1) owner_.ToggleFileTypeCheck(46);
        categories->Update(ListPresentFileTypes(engine_));
        for (int c : {0, 1, 6})
            categories->ExpandItem(categories->FindItem(ClassifyTreeAdapterImpl::CategoryKey(c)), TVC_EXPAND);
        owner_.ShowFileType(161);
        categories->notifyBranchInvalidated(STVI_ROOT);
        Save("category_tree", lang);
        host_.reset();
        TearDown();
    }
}

}  // namespace
