/*
 * Keeps a two-level tree of file categories and their types in step with the found files, and
 * passes the user's clicks to the owner. Update compares the new type list with m_items, deletes
 * and inserts only what differs, and then asks the view to redraw the affected branches. The rows
 * store just their identity and name: getView asks the owner for counts, check states and what is
 * currently shown each time a row is filled. Click handlers therefore call the owner first and
 * then invalidate the tree, so that the rows read the new state.
 */
#include "app/scan/tree/ClassifyTreeAdapterImpl.h"

#include <iterator>

#include "app/scan/tree/TreeRowParts.h"
#include "filetype/FileTypeNames.h"
#include "names/TranslateText.h"
#include "soui/controls/STreeView.h"

using namespace SOUI;

namespace {
// Names and icons are both indexed by the FileCategory value, and the count is taken from the
// names alone, so the two tables must keep the same length and order.
constexpr const wchar_t* kCategoryNames[] = {L"图片", L"文档", L"视频", L"音频", L"压缩", L"邮件", L"其他"};
constexpr const wchar_t* kCategoryIcons[] = {
    L"page_scan_ic_scan_type_pic",   L"page_scan_ic_scan_type_document",   L"page_scan_ic_scan_type_video",
    L"page_scan_ic_scan_type_audio", L"page_scan_ic_scan_type_compressed", L"page_scan_ic_scan_type_mail",
    L"page_scan_ic_scan_type_other"};
constexpr int kCategories = static_cast<int>(std::size(kCategoryNames));
}  // namespace

const wchar_t* FileCategoryName(int category) {
    // Any value outside the table, such as -1 or 7, gets the last entry.
    return category >= 0 && category < kCategories ? kCategoryNames[category]
                                                   : kCategoryNames[kCategories - 1];
}

const wchar_t* FileCategoryIconSkin(int category) {
    return category >= 0 && category < kCategories ? kCategoryIcons[category]
                                                   : kCategoryIcons[kCategories - 1];
}

ClassifyTreeAdapterImpl::ClassifyTreeAdapterImpl(ICategoryTreeOwner* owner, STreeView* tree)
    : m_owner(owner), m_tree(tree) {}

HSTREEITEM ClassifyTreeAdapterImpl::FindItem(int32_t key) const {
    auto it = m_items.find(key);
    return it == m_items.end() ? 0 : it->second;
}

// The order of the passes matters: types are deleted before their categories, and categories are
// inserted before their types.
void ClassifyTreeAdapterImpl::Update(const CategoryCountList& types) {
    struct Entry {
        uint32_t type;
        int category;
        std::wstring name;
    };
    std::vector<Entry> entries;
    std::unordered_map<int, uint64_t> totals;
    std::unordered_set<int32_t> present;
    for (const auto& [type, count] : types) {
        // The insert is tested last, so a type with no files is never marked present and loses its
        // row below. Of a repeated type only the first pair with files counts.
        if (count == 0 || type < 0 || !present.insert(type).second) continue;
        const int category = static_cast<int>(GetFileTypeCategory(type));
        const wchar_t* name = GetFileTypeName(type);
        entries.push_back({static_cast<uint32_t>(type), category, name ? name : L"其他类型"});
        totals[category] += count;
    }

    std::unordered_set<HSTREEITEM> redraw;
    bool redrawTop = false;
    // Types without files go; their categories redraw.
    for (auto it = m_items.begin(); it != m_items.end();) {
        // Negative keys are categories, which the next loop handles.
        if (it->first < 0 || present.count(it->first)) {
            ++it;
            continue;
        }
        // The parent has to be read while the item still exists.
        redraw.insert(GetParentItem(it->second));
        DeleteItem(it->second, false);
        it = m_items.erase(it);
    }
    // Categories without files go; the top level redraws.
    for (auto it = m_items.begin(); it != m_items.end();) {
        // Undoes CategoryKey: category 2 is stored under -3, and ~(-3) is 2 again. Category 0
        // becomes -1, so no category collides with a type id, which is 0 or more.
        const int category = ~it->first;
        if (it->first >= 0 || totals.count(category)) {
            ++it;
            continue;
        }
        // The loop above may have queued this category when its last type went, and a deleted item
        // must not be notified.
        redraw.erase(it->second);
        redrawTop = true;
        DeleteItem(it->second, false);
        // Forgotten so that the category counts as new if it returns. Its entry in
        // m_expandedCategories stays, which lets it come back expanded.
        m_lastTotals.erase(category);
        it = m_items.erase(it);
    }
    // New categories after the ones shown, expanded again when the user had them expanded.
    for (int category = 0; category < kCategories; ++category) {
        if (!totals.count(category) || m_items.count(CategoryKey(category))) continue;
        HSTREEITEM item = InsertItem({0, category, 0, FileCategoryName(category)});
        m_items[CategoryKey(category)] = item;
        // The base version is enough, as the category is already in m_expandedCategories.
        if (m_expandedCategories.count(category)) STreeAdapterBase::SetItemExpanded(item, true);
        redrawTop = true;
    }
    // New types at the end of their category.
    for (const Entry& e : entries) {
        // The loop above made a row for each category with files, so a parent is missing only when
        // the category lies outside the name table. Such a type gets no row.
        HSTREEITEM parent = FindItem(CategoryKey(e.category));
        if (m_items.count(static_cast<int32_t>(e.type)) || !parent) continue;
        m_items[static_cast<int32_t>(e.type)] = InsertItem({1, e.category, e.type, e.name}, parent);
        redraw.insert(parent);
    }
    for (const auto& [category, total] : totals) {
        // A category seen for the first time is redrawn, as is one whose total changed: going from
        // 12 to 15 queues it, staying at 12 does not.
        auto [last, added] = m_lastTotals.try_emplace(category, total);
        if (!added && last->second == total) continue;
        last->second = total;
        if (HSTREEITEM item = FindItem(CategoryKey(category))) redraw.insert(item);
    }
    // The top level's branch covers every item.
    if (redrawTop) {
        notifyBranchChanged(STVI_ROOT);
        return;
    }
    for (HSTREEITEM item : redraw) notifyBranchChanged(item);
}

bool ClassifyTreeAdapterImpl::SelectFileType(uint32_t fileType) {
    HSTREEITEM item = FindItem(static_cast<int32_t>(fileType));
    if (!item || !m_tree) return false;
    // The category is opened first, since a row inside a collapsed branch could not be scrolled
    // to.
    ExpandItem(GetParentItem(item), TVC_EXPAND);
    m_tree->SetSel(item);
    m_tree->EnsureVisible(item);
    return true;
}

bool ClassifyTreeAdapterImpl::SelectCategory(int category) {
    HSTREEITEM item = FindItem(CategoryKey(category));
    if (!item || !m_tree) return false;
    m_tree->SetSel(item);
    m_tree->EnsureVisible(item);
    return true;
}

void ClassifyTreeAdapterImpl::SetItemExpanded(HSTREEITEM item, bool expanded) {
    STreeAdapterBase::SetItemExpanded(item, expanded);
    // Only categories are remembered, by number rather than by item handle, because the handle
    // dies when the category's row is deleted.
    if (!IsItem(item) || GetItemData(item).kind != 0) return;
    if (expanded)
        m_expandedCategories.insert(GetItemData(item).category);
    else
        m_expandedCategories.erase(GetItemData(item).category);
}

bool ClassifyTreeAdapterImpl::IsShown(const ClassifyItemBrief& brief) const {
    if (brief.kind == 1) {
        const int shown = m_owner->GetCurrentFileType();
        // The sign is tested before the cast: -1, meaning no type is shown, would otherwise turn
        // into 4294967295 and be compared as a type id.
        return shown >= 0 && static_cast<uint32_t>(shown) == brief.fileType;
    }
    const int shown = m_owner->GetCurrentCategory();
    return shown >= 0 && shown == brief.category;
}

void ClassifyTreeAdapterImpl::BindRowEvents(SItemPanel* panel) {
    // The panel's item is the row's item at the time of the click (the view clears it when the item
    // is deleted).
    auto rowItem = [panel]() -> HSTREEITEM {
        // Looked up at each click because the handlers are bound once per panel, while getView may
        // fill the same panel for different items.
        HSTREEITEM item = static_cast<HSTREEITEM>(panel->GetItemIndex());
        return IsItem(item) ? item : 0;
    };
    // A click on the row, from the mouse (it comes up from "tree_item_row") or from the keys that move the
    // tree's selection, shows its category or type; the row's buttons keep their clicks to themselves.
    panel->SubscribeEvent(EVT_CMD, Subscriber([this, rowItem](EventArgs*) {
                              HSTREEITEM item = rowItem();
                              if (!item) return true;
                              // A copy, so it stays valid even if the owner's call leads to an
                              // Update that deletes this item.
                              const ClassifyItemBrief brief = GetItemData(item);
                              if (brief.kind == 0)
                                  m_owner->ShowCategory(brief.category);
                              else
                                  m_owner->ShowFileType(static_cast<int>(brief.fileType));
                              // The whole tree, because the row shown before has to lose its mark
                              // as this one gains it.
                              notifyBranchInvalidated(STVI_ROOT);
                              return true;
                          }));
    BindRowExpandButton(panel);
    if (SWindow* check = panel->FindChildByName(L"btn_check"))
        check->SubscribeEvent(EVT_CMD, Subscriber([this, rowItem](EventArgs* e) {
                                  e->bubbleUp = false;  // a check, not a click on the row
                                  HSTREEITEM item = rowItem();
                                  if (!item) return true;
                                  const ClassifyItemBrief brief = GetItemData(item);
                                  const bool changed =
                                      brief.kind == 0
                                          ? m_owner->ToggleFileCategoryCheck(brief.category)
                                          : m_owner->ToggleFileTypeCheck(static_cast<int>(brief.fileType));
                                  // A category's check state and those of its types depend on each
                                  // other, so more than the clicked row may look different.
                                  if (changed) notifyBranchInvalidated(STVI_ROOT);
                                  return true;
                              }));
}

void ClassifyTreeAdapterImpl::getView(HSTREEITEM item, SItemPanel* panel, pugi::xml_node xmlTemplate) {
    if (!panel) return;
    // An empty panel is new: its layout is loaded and its handlers are bound this one time.
    // Binding on each call would make a single click run the handlers repeatedly.
    if (panel->GetChildrenCount() == 0) {
        panel->InitFromXml(xmlTemplate);
        BindRowEvents(panel);
    }
    if (!IsItem(item)) return;
    const ClassifyItemBrief& brief = GetItemData(item);
    const bool category = brief.kind == 0;
    // Only categories have something to expand, so type rows go without the button.
    ShowRowExpandButton(panel, category, IsItemExpanded(item));
    const bool shown = IsShown(brief);
    if (SWindow* row = panel->FindChildByName(L"tree_item_row")) row->SetCheck(shown);
    // The keys act on the row that shows what the list shows.
    if (m_tree && shown) m_tree->SetSel(item);
    // Read from the owner rather than from Update's totals, so a plain redraw already shows
    // current numbers.
    const uint64_t count = category ? m_owner->GetFileCategoryCount(brief.category)
                                    : m_owner->GetFileTypeCount(static_cast<int>(brief.fileType));
    // Translated on each fill, as the item keeps the source text.
    if (SWindow* name = panel->FindChildByName(L"txt_filename"))
        name->SetWindowText(TranslateText(brief.name));
    if (SWindow* number = panel->FindChildByName(L"txt_number"))
        number->SetWindowText(std::to_wstring(count));
    if (SWindow* icon = panel->FindChildByName(L"img_icon"))
        icon->SetAttribute(
            L"skin", category ? FileCategoryIconSkin(brief.category) : L"page_scan_ic_scan_type_folder");
    // Comes from the owner like the count, which is why a toggle needs no more than an
    // invalidation to appear here.
    ShowRowCheckState(panel, category ? m_owner->GetFileCategoryCheckStatus(brief.category)
                                      : m_owner->GetFileTypeCheckStatus(static_cast<int>(brief.fileType)));
}
