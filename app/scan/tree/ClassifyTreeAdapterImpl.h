#pragma once
// The category tree of the scan page: the display categories that have found files, and below each
// the file types with files, in the order they first got files. Small enough to be kept as a whole
// item tree; Update brings it in line with the engine's list of types after every refresh, keeping
// items, their expanded state and the view's selection where they still apply.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/scan/FileCategories.h"
#include "app/scan/tree/ResultTreeOwner.h"
#include "soui/controls/STreeAdapter.h"

namespace SOUI {
class STreeView;
}

struct ClassifyItemBrief {
    uint8_t kind = 0;  // 0 a category, 1 a file type
    int category = 0;  // a FileCategory
    uint32_t fileType = 0;
    std::wstring name;  // the category's name, the type's short name, or "其他类型"
};

// The display name ("图片" ...) and icon skin of a FileCategory; names are translated when shown.
const wchar_t* FileCategoryName(int category);
const wchar_t* FileCategoryIconSkin(int category);

class ClassifyTreeAdapterImpl : public SOUI::STreeAdapterBase<ClassifyItemBrief> {
public:
    ClassifyTreeAdapterImpl(ICategoryTreeOwner* owner, SOUI::STreeView* tree);

    // (file-type id, file count) pairs as the engine lists them.
    void Update(const CategoryCountList& types);
    // Expands the type's category, selects the type's row and scrolls to it; false when it has no row.
    bool SelectFileType(uint32_t fileType);
    bool SelectCategory(int category);
    SOUI::HSTREEITEM FindItem(int32_t key) const;
    static int32_t CategoryKey(int category) { return ~category; }

    void SetItemExpanded(SOUI::HSTREEITEM item, bool expanded) override;
    void getView(SOUI::HSTREEITEM item, SOUI::SItemPanel* panel, pugi::xml_node xmlTemplate) override;

protected:
    ~ClassifyTreeAdapterImpl() override = default;

private:
    void BindRowEvents(SOUI::SItemPanel* panel);
    bool IsShown(const ClassifyItemBrief& brief) const;

    ICategoryTreeOwner* m_owner;
    SOUI::STreeView* m_tree;
    std::unordered_map<int32_t, SOUI::HSTREEITEM> m_items;  // type id, or ~category, -> item
    std::unordered_map<int, uint64_t> m_lastTotals;         // per category
    std::unordered_set<int> m_expandedCategories;           // outlive their items
};
