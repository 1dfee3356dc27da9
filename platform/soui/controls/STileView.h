// A tile view ("tileview"): the items of a list adapter as tiles of the template's `itemWidth` x
// `itemHeight`, as many to a row as fit the width, `marginSize` around and between them. Only the
// tiles in view have panels. A press on a tile selects it (15100/15101); arrows move by a tile or a
// row, Page keys by a page of rows.
#pragma once

#include "soui/controls/SListView.h"

namespace SOUI {

// Where tiles sit for a view width: columns = (width - margin) / (item width + margin), at least 1.
class STileViewItemLocator {
public:
    STileViewItemLocator(SLayoutSize w, SLayoutSize h, SLayoutSize margin) : w_(w), h_(h), margin_(margin) {}
    void SetScale(int scale) { scale_ = scale; }
    void SetViewWidth(int width) { viewWidth_ = width; }
    void SetItemSize(SLayoutSize w, SLayoutSize h) { w_ = w, h_ = h; }
    void SetMargin(SLayoutSize m) { margin_ = m; }
    int GetItemWidth() const { return std::max(1, w_.ToPixel(scale_)); }
    int GetItemHeight() const { return std::max(1, h_.ToPixel(scale_)); }
    int GetMargin() const { return std::max(0, margin_.ToPixel(scale_)); }
    int GetColumns() const;
    CRect GetItemRect(int index) const;  // content coordinates
    long long GetTotalHeight(int count) const;
    int Position2Item(long long y, int count) const;  // the first tile of the row at `y`, -1 none
    int GetRowHeight() const { return GetItemHeight() + GetMargin(); }

private:
    SLayoutSize w_, h_, margin_;
    int scale_ = 100;
    int viewWidth_ = 0;
};

class STileView : public SListView {
    SOUI_CLASS_NAME(SPanel, L"tileview")
public:
    STileView();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool CreateChildren(const pugi::xml_node& node) override;
    STileViewItemLocator& GetTileLocator() { return tiles_; }
    int GetScrollLineSize(bool vertical) override;
    // The rectangle of a tile in the view (host coordinates, scrolled), empty for no tile.
    CRect GetItemRect(int index) const;

protected:
    long long GetContentHeight() const override;
    int ItemAtPosition(long long y) const override;
    CRect GetItemContentRect(int index) const override;
    CRect GetItemEnsureRect(int index) const override;
    int GetNavColumns() const override;
    int GetLineHeight() const override { return Locator().GetRowHeight(); }

private:
    // The tile locator at the view's current width and scale.
    const STileViewItemLocator& Locator() const;
    mutable STileViewItemLocator tiles_;
};

}  // namespace SOUI
