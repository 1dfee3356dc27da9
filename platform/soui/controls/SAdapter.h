// List adapters: what a virtual list asks of the program's data (row count, row kinds, binding a row's
// panel) and how the data tells its lists about changes.
#pragma once

#include <algorithm>
#include <pugixml.hpp>
#include <vector>

#include "soui/SUtil.h"

namespace SOUI {

class SItemPanel;

// What a list view hears from its adapter.
class ILvDataSetObserver {
public:
    virtual ~ILvDataSetObserver() = default;
    virtual void onChanged() = 0;              // rows added, removed or reordered
    virtual void onInvalidated() = 0;          // everything is new
    virtual void OnItemChanged(int item) = 0;  // one row's content changed
};

// A list adapter. Lists hold a reference while attached (AddRef/Release); the last Release deletes it.
class ILvAdapter {
public:
    virtual long AddRef() = 0;
    virtual long Release() = 0;
    virtual void registerDataSetObserver(ILvDataSetObserver* observer) = 0;
    virtual void unregisterDataSetObserver(ILvDataSetObserver* observer) = 0;
    virtual int getCount() = 0;
    // Binds the panel of row `position` (empty the first time: build it from `xmlTemplate`).
    virtual void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) = 0;
    virtual int getItemViewType(int position, unsigned state) {
        (void)position, (void)state;
        return 0;
    }
    virtual int getViewTypeCount() { return 1; }
    // The size a row wants in a container of `rcContainer` width (used by lists with rows of their own
    // heights; fixed-height lists ignore it).
    virtual CSize getViewDesiredSize(int position, SItemPanel* item, const CRect& rcContainer);
    virtual bool isEmpty() { return getCount() <= 0; }
    virtual std::uintptr_t getItemData(int position) {
        (void)position;
        return 0;
    }
    virtual SStringW getItemDesc(int position) {
        (void)position;
        return SStringW();
    }
    // Reads the list's "template" node once, before any row is bound.
    virtual void InitByTemplate(pugi::xml_node xmlTemplate) { (void)xmlTemplate; }

protected:
    virtual ~ILvAdapter() = default;
};

// The adapter of a multi-column list: which panel child shows a column, and sorting on a header click.
class IMcAdapter : public ILvAdapter {
public:
    // The name of the row panel's child that shows column `col` (the header item's order).
    virtual SStringW GetColumnName(int col) const = 0;
    virtual bool IsColumnVisible(int col) const {
        (void)col;
        return true;
    }
    // A click on column `col`: `sortFlags` holds every column's sort flag by order; the adapter
    // sorts, updates the flags and answers true, or answers false to leave everything as it is.
    virtual bool OnSort(int col, UINT* sortFlags, int count) {
        (void)col, (void)sortFlags, (void)count;
        return false;
    }
};

// The reference count and observer list every list adapter needs, over any adapter interface.
template <class Interface>
class LvAdatperImpl : public Interface {
public:
    long AddRef() override { return ++refs_; }
    long Release() override {
        long left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    void registerDataSetObserver(ILvDataSetObserver* observer) override {
        if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
            observers_.push_back(observer);
    }
    void unregisterDataSetObserver(ILvDataSetObserver* observer) override {
        observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
    }
    // Observers may unregister while being told, so each round works on a copy.
    void notifyDataSetChanged() {
        for (ILvDataSetObserver* o : std::vector<ILvDataSetObserver*>(observers_)) o->onChanged();
    }
    void notifyDataSetInvalidated() {
        for (ILvDataSetObserver* o : std::vector<ILvDataSetObserver*>(observers_)) o->onInvalidated();
    }
    void notifyItemDataChanged(int item) {
        for (ILvDataSetObserver* o : std::vector<ILvDataSetObserver*>(observers_)) o->OnItemChanged(item);
    }

protected:
    ~LvAdatperImpl() override = default;

private:
    long refs_ = 1;
    std::vector<ILvDataSetObserver*> observers_;
};

// Programs derive their list adapters from these.
using SAdapterBase = LvAdatperImpl<ILvAdapter>;
using SMcAdapterBase = LvAdatperImpl<IMcAdapter>;

}  // namespace SOUI
