// Tree adapters: what a tree view asks of the program's data (navigation between items, which rows
// are visible, expanding, binding a row's panel) and how the data tells its views about changes.
// Items are opaque handles (`HSTREEITEM`); `STVI_ROOT` stands for the invisible root above the
// top-level items. `STreeAdapterBase<T>` keeps the items itself, in a `CSTree`.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <pugixml.hpp>
#include <vector>

#include "soui/SUtil.h"

namespace SOUI {

class SItemPanel;

using HSTREEITEM = std::uintptr_t;
constexpr HSTREEITEM STVI_ROOT = 0xFFFF0000;   // the root of every tree (also "the whole tree")
constexpr HSTREEITEM STVI_FIRST = 0xFFFF0001;  // insert as the first child
constexpr HSTREEITEM STVI_LAST = 0xFFFF0002;   // insert as the last child

// Codes of ITvAdapter::ExpandItem.
enum : UINT { TVC_COLLAPSE = 1, TVC_EXPAND = 2, TVC_TOGGLE = 3 };

// What a tree view hears from its adapter.
class ITvDataSetObserver {
public:
    virtual ~ITvDataSetObserver() = default;
    virtual void onBranchChanged(HSTREEITEM branch) = 0;      // items below `branch` added, removed, moved
    virtual void onBranchInvalidated(HSTREEITEM branch) = 0;  // everything below `branch` is new
    virtual void onBranchExpandedChanged(HSTREEITEM branch, bool expandedOld, bool expandedNew) = 0;
    // `item` and the items below it are about to be freed: forget every handle to them.
    virtual void onItemDeleting(HSTREEITEM item) { (void)item; }
};

// Per-item values a tree view may keep with an item; index 4 is the expanded flag.
enum : int { TVDATA_EXPANDED = 4, TVDATA_COUNT = 7 };

class ITvAdapter {
public:
    virtual long AddRef() = 0;
    virtual long Release() = 0;
    virtual void registerDataSetObserver(ITvDataSetObserver* observer) = 0;
    virtual void unregisterDataSetObserver(ITvDataSetObserver* observer) = 0;
    virtual std::uintptr_t GetItemDataByIndex(HSTREEITEM item, int index) = 0;
    virtual void SetItemDataByIndex(HSTREEITEM item, int index, std::uintptr_t value) = 0;
    // Navigation; 0 is "no item". The parent of a top-level item is STVI_ROOT.
    virtual HSTREEITEM GetParentItem(HSTREEITEM item) = 0;
    virtual HSTREEITEM GetFirstChildItem(HSTREEITEM item) = 0;
    virtual HSTREEITEM GetLastChildItem(HSTREEITEM item) = 0;
    virtual HSTREEITEM GetPrevSiblingItem(HSTREEITEM item) = 0;
    virtual HSTREEITEM GetNextSiblingItem(HSTREEITEM item) = 0;
    virtual bool HasChildren(HSTREEITEM item) = 0;
    // Visible items: those whose ancestors are all expanded, in row order.
    virtual bool IsItemVisible(HSTREEITEM item) = 0;
    virtual HSTREEITEM GetFirstVisibleItem() = 0;
    virtual HSTREEITEM GetLastVisibleItem() = 0;
    virtual HSTREEITEM GetPrevVisibleItem(HSTREEITEM item) = 0;
    virtual HSTREEITEM GetNextVisibleItem(HSTREEITEM item) = 0;
    // TVC_COLLAPSE, TVC_EXPAND or TVC_TOGGLE; observers hear of a change.
    virtual void ExpandItem(HSTREEITEM item, UINT code) = 0;
    virtual bool IsItemExpanded(HSTREEITEM item) = 0;
    virtual void SetItemExpanded(HSTREEITEM item, bool expanded) = 0;
    // Binds the row panel of `item` (empty the first time: build it from `xmlTemplate`).
    virtual void getView(HSTREEITEM item, SItemPanel* panel, pugi::xml_node xmlTemplate) = 0;
    virtual int getViewType(HSTREEITEM item) {
        (void)item;
        return 0;
    }
    virtual int getViewTypeCount() { return 1; }
    virtual CSize getViewDesiredSize(HSTREEITEM item, SItemPanel* panel, const CRect& rcContainer);
    // True: rows are as wide as the view (less their indent); false: as wide as they want.
    virtual bool isViewWidthMatchParent() { return true; }
    virtual void InitByTemplate(pugi::xml_node xmlTemplate) { (void)xmlTemplate; }

protected:
    virtual ~ITvAdapter() = default;
};

// The reference count and observer list of a tree adapter.
template <class Interface = ITvAdapter>
class TvAdatperImpl : public Interface {
public:
    long AddRef() override { return ++refs_; }
    long Release() override {
        long left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    void registerDataSetObserver(ITvDataSetObserver* observer) override {
        if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
            observers_.push_back(observer);
    }
    void unregisterDataSetObserver(ITvDataSetObserver* observer) override {
        observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
    }
    void notifyBranchChanged(HSTREEITEM branch) {
        for (ITvDataSetObserver* o : std::vector<ITvDataSetObserver*>(observers_)) o->onBranchChanged(branch);
    }
    void notifyBranchInvalidated(HSTREEITEM branch) {
        for (ITvDataSetObserver* o : std::vector<ITvDataSetObserver*>(observers_))
            o->onBranchInvalidated(branch);
    }
    void notifyBranchExpandChanged(HSTREEITEM branch, bool expandedOld, bool expandedNew) {
        for (ITvDataSetObserver* o : std::vector<ITvDataSetObserver*>(observers_))
            o->onBranchExpandedChanged(branch, expandedOld, expandedNew);
    }
    void notifyItemDeleting(HSTREEITEM item) {
        for (ITvDataSetObserver* o : std::vector<ITvDataSetObserver*>(observers_)) o->onItemDeleting(item);
    }

protected:
    ~TvAdatperImpl() override = default;

private:
    long refs_ = 1;
    std::vector<ITvDataSetObserver*> observers_;
};

// A tree of values with parent and sibling links. Handles are the nodes' addresses; STVI_ROOT as a
// parent means the top level. Deleting works without recursion, however deep the tree.
template <class T>
class CSTree {
    struct Node {
        T data;
        Node *parent = nullptr, *first = nullptr, *last = nullptr, *prev = nullptr, *next = nullptr;
    };

public:
    CSTree() = default;
    CSTree(const CSTree&) = delete;
    CSTree& operator=(const CSTree&) = delete;
    ~CSTree() { DeleteAllItems(); }

    // Inserts `data` under `parent` after the sibling `after` (or STVI_FIRST / STVI_LAST).
    HSTREEITEM InsertItem(const T& data, HSTREEITEM parent = STVI_ROOT, HSTREEITEM after = STVI_LAST) {
        Node* p = parent == STVI_ROOT ? nullptr : N(parent);
        Node*& first = p ? p->first : first_;
        Node*& last = p ? p->last : last_;
        Node* n = new Node{data};
        n->parent = p;
        Node* prev = after == STVI_LAST ? last : after == STVI_FIRST ? nullptr : N(after);
        if (prev && prev->parent != p) prev = last;  // not a child of `parent`: append
        n->prev = prev;
        n->next = prev ? prev->next : first;
        (n->prev ? n->prev->next : first) = n;
        (n->next ? n->next->prev : last) = n;
        ++count_;
        return H(n);
    }
    // Frees `item` and everything below it.
    void DeleteItem(HSTREEITEM item) {
        Node* n = N(item);
        if (!n) return;
        (n->prev ? n->prev->next : (n->parent ? n->parent->first : first_)) = n->next;
        (n->next ? n->next->prev : (n->parent ? n->parent->last : last_)) = n->prev;
        // Free the subtree level by level through a work list.
        std::vector<Node*> todo{n};
        while (!todo.empty()) {
            Node* x = todo.back();
            todo.pop_back();
            for (Node* c = x->first; c; c = c->next) todo.push_back(c);
            delete x;
            --count_;
        }
    }
    void DeleteAllItems() {
        while (first_) DeleteItem(H(first_));
    }
    int GetCount() const { return count_; }
    HSTREEITEM GetParentItem(HSTREEITEM item) const { return N(item) ? H(N(item)->parent) : 0; }
    HSTREEITEM GetChildItem(HSTREEITEM item, bool first = true) const {
        if (item == STVI_ROOT) return H(first ? first_ : last_);
        Node* n = N(item);
        return n ? H(first ? n->first : n->last) : 0;
    }
    HSTREEITEM GetNextSiblingItem(HSTREEITEM item) const { return N(item) ? H(N(item)->next) : 0; }
    HSTREEITEM GetPrevSiblingItem(HSTREEITEM item) const { return N(item) ? H(N(item)->prev) : 0; }
    T& GetItemRef(HSTREEITEM item) { return N(item)->data; }
    const T& GetItemRef(HSTREEITEM item) const { return N(item)->data; }

private:
    static Node* N(HSTREEITEM h) {
        return h == 0 || h == STVI_ROOT || h == STVI_FIRST || h == STVI_LAST ? nullptr
                                                                             : reinterpret_cast<Node*>(h);
    }
    static HSTREEITEM H(Node* n) { return reinterpret_cast<HSTREEITEM>(n); }
    Node *first_ = nullptr, *last_ = nullptr;
    int count_ = 0;
};

// A tree adapter over items of type T kept in a CSTree: navigation, visible rows and expanding are
// done here; programs bind rows in getView.
template <class T>
class STreeAdapterBase : public TvAdatperImpl<ITvAdapter> {
public:
    // Adds an item (collapsed) under `parent`; observers are told when the program is done adding.
    HSTREEITEM InsertItem(const T& data, HSTREEITEM parent = STVI_ROOT, HSTREEITEM after = STVI_LAST) {
        return tree_.InsertItem(ItemInfo{data, {}}, parent, after);
    }
    // Removes `item` and its children; views forget them first and refill the parent's branch after.
    void DeleteItem(HSTREEITEM item, bool notify = true) {
        if (item == 0 || item == STVI_ROOT) return;
        HSTREEITEM parent = GetParentItem(item);
        notifyItemDeleting(item);
        tree_.DeleteItem(item);
        if (notify) notifyBranchChanged(parent);
    }
    void DeleteAllItems() {
        for (HSTREEITEM c = tree_.GetChildItem(STVI_ROOT); c; c = tree_.GetChildItem(STVI_ROOT)) {
            notifyItemDeleting(c);
            tree_.DeleteItem(c);
        }
        notifyBranchChanged(STVI_ROOT);
    }
    T& GetItemData(HSTREEITEM item) { return tree_.GetItemRef(item).data; }
    int GetCount() const { return tree_.GetCount(); }

    std::uintptr_t GetItemDataByIndex(HSTREEITEM item, int index) override {
        if (!IsItem(item) || index < 0 || index >= TVDATA_COUNT) return 0;
        return tree_.GetItemRef(item).values[index];
    }
    void SetItemDataByIndex(HSTREEITEM item, int index, std::uintptr_t value) override {
        if (!IsItem(item) || index < 0 || index >= TVDATA_COUNT) return;
        if (index == TVDATA_EXPANDED)
            SetItemExpanded(item, value != 0);
        else
            tree_.GetItemRef(item).values[index] = value;
    }
    HSTREEITEM GetParentItem(HSTREEITEM item) override {
        if (!IsItem(item)) return 0;
        HSTREEITEM p = tree_.GetParentItem(item);
        return p ? p : STVI_ROOT;
    }
    HSTREEITEM GetFirstChildItem(HSTREEITEM item) override { return tree_.GetChildItem(item, true); }
    HSTREEITEM GetLastChildItem(HSTREEITEM item) override { return tree_.GetChildItem(item, false); }
    HSTREEITEM GetPrevSiblingItem(HSTREEITEM item) override { return tree_.GetPrevSiblingItem(item); }
    HSTREEITEM GetNextSiblingItem(HSTREEITEM item) override { return tree_.GetNextSiblingItem(item); }
    bool HasChildren(HSTREEITEM item) override { return GetFirstChildItem(item) != 0; }
    bool IsItemVisible(HSTREEITEM item) override {
        if (!IsItem(item)) return false;
        for (HSTREEITEM p = GetParentItem(item); p != STVI_ROOT; p = GetParentItem(p))
            if (!IsItemExpanded(p)) return false;
        return true;
    }
    HSTREEITEM GetFirstVisibleItem() override { return GetFirstChildItem(STVI_ROOT); }
    HSTREEITEM GetLastVisibleItem() override {
        HSTREEITEM item = GetLastChildItem(STVI_ROOT);
        while (item && IsItemExpanded(item) && HasChildren(item)) item = GetLastChildItem(item);
        return item;
    }
    HSTREEITEM GetPrevVisibleItem(HSTREEITEM item) override {
        if (!IsItem(item)) return 0;
        HSTREEITEM prev = GetPrevSiblingItem(item);
        if (!prev) {
            HSTREEITEM p = GetParentItem(item);
            return p == STVI_ROOT ? 0 : p;
        }
        while (IsItemExpanded(prev) && HasChildren(prev)) prev = GetLastChildItem(prev);
        return prev;
    }
    HSTREEITEM GetNextVisibleItem(HSTREEITEM item) override {
        if (!IsItem(item)) return 0;
        if (IsItemExpanded(item) && HasChildren(item)) return GetFirstChildItem(item);
        for (HSTREEITEM it = item; it != STVI_ROOT; it = GetParentItem(it))
            if (HSTREEITEM next = GetNextSiblingItem(it)) return next;
        return 0;
    }
    void ExpandItem(HSTREEITEM item, UINT code) override {
        if (!IsItem(item)) return;
        bool old = IsItemExpanded(item);
        bool want = code == TVC_COLLAPSE ? false
                    : code == TVC_EXPAND ? true
                    : code == TVC_TOGGLE ? !old
                                         : old;
        if (want == old) return;
        SetItemExpanded(item, want);
        if (IsItemExpanded(item) != old) notifyBranchExpandChanged(item, old, !old);
    }
    bool IsItemExpanded(HSTREEITEM item) override {
        if (item == STVI_ROOT) return true;
        return IsItem(item) && tree_.GetItemRef(item).values[TVDATA_EXPANDED] != 0;
    }
    void SetItemExpanded(HSTREEITEM item, bool expanded) override {
        if (IsItem(item)) tree_.GetItemRef(item).values[TVDATA_EXPANDED] = expanded;
    }

protected:
    ~STreeAdapterBase() override = default;
    static bool IsItem(HSTREEITEM item) { return item != 0 && item != STVI_ROOT; }

private:
    struct ItemInfo {
        T data;
        std::array<std::uintptr_t, TVDATA_COUNT> values;
    };
    CSTree<ItemInfo> tree_;
};

}  // namespace SOUI
