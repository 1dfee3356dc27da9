// Where the rows of a virtual list sit: fixed-height rows (`SListViewItemLocatorFix`) or rows of their
// own heights measured as they are bound (`SListViewItemLocatorFlex`). Positions are content pixels
// from the first row's top; a divider of `dividerSize` follows every row but the last.
#pragma once

#include <vector>

#include "soui/controls/SAdapter.h"

namespace SOUI {

class IListViewItemLocator {
public:
    virtual ~IListViewItemLocator() = default;
    void SetAdapter(ILvAdapter* adapter) {
        adapter_ = adapter;
        OnDataSetChanged();
    }
    ILvAdapter* GetAdapter() const { return adapter_; }
    // The rows changed: read the count again (a flexible locator forgets what it measured).
    virtual void OnDataSetChanged() = 0;
    virtual bool IsFixHeight() const = 0;
    virtual int GetItemHeight(int index) const = 0;
    // A row's measured height (pixels); fixed locators ignore it.
    virtual void SetItemHeight(int index, int height) = 0;
    virtual long long GetTotalHeight() const = 0;
    virtual long long Item2Position(int index) const = 0;
    virtual int Position2Item(long long pos) const = 0;  // -1 outside the rows
    virtual int GetScrollLineSize() const = 0;
    int GetDividerSize() const { return divider_.ToPixel(scale_); }
    void SetDividerSize(SLayoutSize divider) { divider_ = divider; }
    const SLayoutSize& GetDividerLayoutSize() const { return divider_; }
    virtual void SetScale(int scale) { scale_ = scale; }
    int GetScale() const { return scale_; }
    int GetCount() const { return count_; }

protected:
    ILvAdapter* adapter_ = nullptr;
    SLayoutSize divider_{0, SLayoutSize::dp};
    int scale_ = 100;
    int count_ = 0;
};

class SListViewItemLocatorFix : public IListViewItemLocator {
public:
    explicit SListViewItemLocatorFix(SLayoutSize height,
                                     SLayoutSize divider = SLayoutSize(0, SLayoutSize::dp));
    void OnDataSetChanged() override;
    bool IsFixHeight() const override { return true; }
    int GetItemHeight(int) const override { return GetFixHeight(); }
    void SetItemHeight(int, int) override {}
    void SetFixHeight(SLayoutSize h) { height_ = h; }
    int GetFixHeight() const { return std::max(1, height_.ToPixel(scale_)); }
    long long GetTotalHeight() const override;
    long long Item2Position(int index) const override { return static_cast<long long>(index) * Stride(); }
    int Position2Item(long long pos) const override;
    int GetScrollLineSize() const override { return GetFixHeight(); }

private:
    long long Stride() const { return GetFixHeight() + GetDividerSize(); }
    SLayoutSize height_;
};

// Rows start at `defHeight` and take the height measured when they are first bound. Offsets are kept
// as a Fenwick tree of the differences from the default height, allocated only once a row differs,
// so a list of millions of default rows costs nothing and any offset is found in O(log n).
class SListViewItemLocatorFlex : public IListViewItemLocator {
public:
    explicit SListViewItemLocatorFlex(SLayoutSize defHeight,
                                      SLayoutSize divider = SLayoutSize(0, SLayoutSize::dp));
    void OnDataSetChanged() override;
    bool IsFixHeight() const override { return false; }
    int GetItemHeight(int index) const override;
    void SetItemHeight(int index, int height) override;
    int GetDefHeight() const { return std::max(1, defHeight_.ToPixel(scale_)); }
    void SetScale(int scale) override;
    long long GetTotalHeight() const override;
    long long Item2Position(int index) const override;
    int Position2Item(long long pos) const override;
    int GetScrollLineSize() const override { return GetDefHeight(); }

private:
    long long DeltaBefore(int index) const;  // sum of (height - default) of the rows before `index`
    void AddDelta(int index, long long delta);
    SLayoutSize defHeight_;
    std::vector<long long> tree_;  // Fenwick tree over rows, 1-based; empty while every row is default
};

}  // namespace SOUI
