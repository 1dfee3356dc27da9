// The category tree in the scan page's tree view: categories and types in the order they first got
// files, remembered expansion, vanishing types, selection, and three-state checks through the engine.
#include <gtest/gtest.h>

#include "app/scan/ScanTreeFixture.h"
#include "app/scan/tree/ClassifyTreeAdapterImpl.h"
#include "soui/controls/STreeView.h"

using namespace SOUI;

namespace {

// Counts as the last list gave them; nothing is checked.
class ListOwner : public ICategoryTreeOwner {
public:
    int GetCurrentCategory() const override { return -1; }
    int GetCurrentFileType() const override { return -1; }
    void ShowCategory(int) override {}
    void ShowFileType(int) override {}
    // Linear lookup in the last list. A type that is not in it counts as 0, the same as one listed
    // with 0.
    uint64_t GetFileTypeCount(int t) override {
        for (const auto& [type, n] : list)
            if (type == t) return n;
        return 0;
    }
    // Adds up the types that map to the category: with {46, 3}, {54, 2}, {44, 1}, category 0 gets
    // 3 + 1 = 4 and category 3 gets 2.
    uint64_t GetFileCategoryCount(int c) override {
        uint64_t n = 0;
        for (const auto& [type, count] : list)
            if (static_cast<int>(GetFileTypeCategory(type)) == c) n += count;
        return n;
    }
    CheckState GetFileTypeCheckStatus(int) override { return CheckState::None; }
    CheckState GetFileCategoryCheckStatus(int) override { return CheckState::None; }
    bool ToggleFileTypeCheck(int) override { return false; }
    bool ToggleFileCategoryCheck(int) override { return false; }
    CategoryCountList list;
};

class CategoryTreeTest : public ScanTreeTest {
protected:
    // Needs the program's resources and language started first. A failed ASSERT here leaves only
    // this function, so the test body would still go on.
    void Bind(ICategoryTreeOwner* owner) {
        MakePage(760, 480);
        tree_ = host_->GetRoot()->FindChildByName2<STreeView>(L"tree_scan_type");
        ASSERT_NE(tree_, nullptr);
        // The two trees are swapped by hand so that the category tree is the one laid out and
        // reachable by the mouse messages of Click.
        tree_->SetVisible(true, true);
        host_->GetRoot()->FindChildByName(L"tree_scan_path")->SetVisible(false, true);
        adapter_ = new ClassifyTreeAdapterImpl(owner, tree_);
        tree_->SetAdapter(adapter_);
        // Gives up the creator's reference. The tree's own reference keeps the adapter alive, so
        // adapter_ is a borrowed pointer that is good only while the tree holds it.
        adapter_->Release();
    }
    // Every item, depth first: "name count" with "+"/"-" before a collapsed/expanded category.
    std::vector<std::wstring> Items() {
        // Walks the adapter and not the drawn rows, so the types of a collapsed category are
        // listed too; a "+" line can be followed by its types.
        std::vector<std::wstring> out;
        for (HSTREEITEM c = adapter_->GetFirstChildItem(STVI_ROOT); c; c = adapter_->GetNextSiblingItem(c)) {
            out.push_back((adapter_->IsItemExpanded(c) ? L"- " : L"+ ") + adapter_->GetItemData(c).name);
            for (HSTREEITEM t = adapter_->GetFirstChildItem(c); t; t = adapter_->GetNextSiblingItem(t))
                out.push_back(L"  " + adapter_->GetItemData(t).name);
        }
        return out;
    }
    SWindow* Cell(HSTREEITEM item, const wchar_t* name) {
        // An item may have no panel, for example when it is not displayed; the result is then
        // null, which Click reports as a failure.
        SItemPanel* p = tree_->GetItemPanel(item);
        return p ? p->FindChildByName(name) : nullptr;
    }
    void Click(SWindow* w) {
        ASSERT_NE(w, nullptr);
        const CRect r = w->GetWindowRect();
        // The centre of the window, in the coordinates of the host window that gets the messages.
        // The move goes first so that the press lands on a window already under the pointer.
        const win::LPARAM at = win::MAKELPARAM(r.left + r.Width() / 2, r.top + r.Height() / 2);
        win::SendMessageW(host_->GetHwnd(), win::WM_MOUSEMOVE, 0, at);
        win::SendMessageW(host_->GetHwnd(), win::WM_LBUTTONDOWN, win::MK_LBUTTON, at);
        win::SendMessageW(host_->GetHwnd(), win::WM_LBUTTONUP, 0, at);
    }

    STreeView* tree_ = nullptr;
    ClassifyTreeAdapterImpl* adapter_ = nullptr;
};

TEST(FileTypeCategoryTest, TypesFallIntoTheirCategories) {
    const std::pair<int32_t, int> cases[] = {{46, 0},  {40, 1}, {88, 2}, {54, 3}, {61, 4},
                                             {174, 5}, {74, 6}, {1, 6},  {200, 6}};
    // Types 1 and 200 show the fallback: both land in category 6, as 74 does.
    for (const auto& [type, category] : cases)
        EXPECT_EQ(static_cast<int>(GetFileTypeCategory(type)), category) << type;
    // A category number beyond the 0 to 6 used above still gets an icon, that of the other files.
    EXPECT_STREQ(FileCategoryIconSkin(9), L"page_scan_ic_scan_type_other");
}

// Successive updates, as the scan finds files, and what the tree holds after each.
TEST_F(CategoryTreeTest, ItemsFollowTheUpdatesInOrderOfFirstAppearance) {
    StartLikeTheProgram("Simplified");
    ListOwner owner;
    Bind(&owner);
    // The steps run in order on one adapter, so each starts from the items and expansion the one
    // before left; reordering them changes what is expected.
    struct Step {
        const char* what;
        CategoryCountList list;
        std::function<void(ClassifyTreeAdapterImpl&)> then;
        std::vector<std::wstring> items;
    } steps[] = {
        {"counts of 0 only", {{46, 0}, {54, 0}}, nullptr, {}},
        {"audio first", {{54, 2}, {69, 1}}, nullptr, {L"+ 音频", L"  MP3", L"  M4A"}},
        {"pictures later go below, and the type order is the list's",
         {{46, 3}, {54, 2}, {44, 1}, {69, 1}},
         [](ClassifyTreeAdapterImpl& a) {
             // FindItem takes plain type numbers as well, so a category number has to go through
             // CategoryKey. The expansion made here is what the later steps expect to be
             // remembered.
             a.ExpandItem(a.FindItem(ClassifyTreeAdapterImpl::CategoryKey(0)), TVC_EXPAND);
         },
         {L"+ 音频", L"  MP3", L"  M4A", L"- 图片", L"  JPG", L"  PNG"}},
        {"a type whose count fell to 0 and one missing from the list go (PNG)",
         {{46, 3}, {54, 0}, {69, 1}, {200, 4}},
         nullptr,
         {L"+ 音频", L"  M4A", L"- 图片", L"  JPG", L"+ 其他", L"  其他类型"}},
        {"a category left without types goes, and comes back expanded",
         {{200, 4}},
         nullptr,
         {L"+ 其他", L"  其他类型"}},
        {"", {{200, 4}, {46, 1}}, nullptr, {L"+ 其他", L"  其他类型", L"- 图片", L"  JPG"}},
        {"selecting a type of a collapsed category expands it, and it stays so",
         {{200, 4}, {46, 1}},
         [](ClassifyTreeAdapterImpl& a) { EXPECT_TRUE(a.SelectFileType(200)); },
         {L"- 其他", L"  其他类型", L"- 图片", L"  JPG"}},
        {"", {{200, 5}, {46, 1}}, nullptr, {L"- 其他", L"  其他类型", L"- 图片", L"  JPG"}},
        {"everything gone", {}, nullptr, {}},
    };
    for (Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The owner gets the same counts before the update, so anything the adapter asks it
        // meanwhile agrees with the list passed in.
        owner.list = s.list;
        adapter_->Update(s.list);
        if (s.then) s.then(*adapter_);
        EXPECT_EQ(Items(), s.items);
    }
    // The last step emptied the tree, so there is no item left to select and both calls report
    // failure.
    EXPECT_FALSE(adapter_->SelectFileType(46));
    EXPECT_FALSE(adapter_->SelectCategory(0));
}

TEST_F(CategoryTreeTest, RowsShowAndCheckTheEngineTypes) {
    StartLikeTheProgram("Simplified");
    if (!ScanFixture()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
    Bind(&owner_);
    adapter_->Update(ListPresentFileTypes(engine_));
    const HSTREEITEM pictures = adapter_->FindItem(ClassifyTreeAdapterImpl::CategoryKey(0));
    ASSERT_NE(pictures, 0u);
    // Selecting the type also expands its category, which gives the JPG row a panel for the Cell
    // calls below.
    ASSERT_TRUE(adapter_->SelectFileType(46));
    const HSTREEITEM jpg = adapter_->FindItem(46);
    EXPECT_EQ(tree_->GetSel(), jpg);
    EXPECT_TRUE(Cell(pictures, L"btn_show")->IsVisible());
    EXPECT_FALSE(Cell(jpg, L"btn_show")->IsVisible());
    EXPECT_EQ(std::wstring(Cell(pictures, L"txt_filename")->GetWindowText()), L"图片");
    EXPECT_EQ(std::wstring(Cell(jpg, L"txt_filename")->GetWindowText()), L"JPG");
    EXPECT_EQ(std::wstring(Cell(jpg, L"txt_number")->GetWindowText()), L"2");

    // A click on the type lists it, and its row is drawn as the one shown.
    Click(Cell(jpg, L"txt_filename"));
    EXPECT_EQ(owner_.GetCurrentFileType(), 46);
    EXPECT_TRUE(Cell(jpg, L"tree_item_row")->IsChecked());
    EXPECT_FALSE(Cell(pictures, L"tree_item_row")->IsChecked());

    // Checks: the type through the engine, then the category; a folder checked in the folder tree
    // leaves the text type partly checked.
    Click(Cell(jpg, L"btn_check"));
    // The engine's status is 0 for unchecked, 1 for fully checked and 2 for partly checked.
    EXPECT_EQ(engine_.GetCategoryCheckStatus(46), 1);
    // The box also counts as checked when only partly so, as the text type shows at the end; this
    // proves that something in the category is checked, not that everything is.
    EXPECT_TRUE(Cell(pictures, L"btn_check")->IsChecked());
    Click(Cell(pictures, L"btn_check"));
    EXPECT_EQ(engine_.GetCategoryCheckStatus(46), 0);
    EXPECT_FALSE(Cell(jpg, L"btn_check")->IsChecked());
    owner_.ToggleNodeCheck(MakeScanNodeKey(0, 0xC));  // docs
    // The folder was checked through the owner and not by a click in this tree, so the adapter is
    // updated before its rows are read.
    adapter_->Update(ListPresentFileTypes(engine_));
    // Brings the text type's row into view by expanding its category; without a panel the last
    // Cell call would return null.
    adapter_->SelectFileType(161);
    EXPECT_EQ(engine_.GetCategoryCheckStatus(161), 2);
    EXPECT_EQ(owner_.GetFileCategoryCheckStatus(1), CheckState::Some);
    EXPECT_TRUE(Cell(adapter_->FindItem(161), L"btn_check")->IsChecked());
}

}  // namespace
