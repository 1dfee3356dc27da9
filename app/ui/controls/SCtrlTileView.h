// A tile view ("ctrltileview") whose tiles keep their own heights: every item is measured at the
// tile width, each row is as tall as its tallest tile, and the whole content height is the view's
// desired height, so that a layout can let the grid grow with its content (scrolling then belongs
// to an enclosing scroll view). As many columns as fit the width, `marginSize` around and between.
#pragma once

#include <vector>

#include "soui/controls/STileView.h"

namespace SOUI {

// Where tiles of their own heights sit. Pixel values: W tile width, H minimum tile height, M margin.
class SAdaptiveTileLocator {
public:
    void SetSizes(int w, int h, int margin);
    void SetViewWidth(int width);
    // Resets the heights to H for `count` items.
    void SetCount(int count);
    int GetCount() const { return static_cast<int>(heights_.size()); }
    // A height of 0 or less (or below H) stands for H.
    void SetItemHeight(int index, int height);
    int GetColumns() const { return columns_; }
    int GetItemWidth() const { return w_; }
    int GetItemHeight() const { return h_; }
    int GetMargin() const { return m_; }
    CRect GetItemRect(int index) const;  // content coordinates; empty for no item
    long long GetTotalHeight() const;
    int GetTotalWidth() const;
    int GetScrollLineSize() const;
    // The first item of the row at `y`, -1 none.
    int Position2Item(long long y) const;
    int GetUpItem(int index) const { return index - columns_ < 0 ? index : index - columns_; }
    int GetDownItem(int index) const;

private:
    void UpdateRows() const;
    int w_ = 10, h_ = 10, m_ = 0, viewWidth_ = 0, columns_ = 1;
    std::vector<int> heights_;
    mutable std::vector<long long> rowTop_;
    mutable std::vector<int> rowHeight_;
    mutable bool dirty_ = true;
};

class SCtrlTileView : public STileView {
    SOUI_CLASS_NAME(STileView, L"ctrltileview")
public:
    SCtrlTileView();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool CreateChildren(const pugi::xml_node& node) override;
    // Measures every item again at the tile width (one temporary panel at a time).
    void MeasureItemHeights();
    const SAdaptiveTileLocator& GetAdaptiveLocator() const { return Adaptive(); }
    CSize GetDesiredSize(int widthHint, int heightHint) override;
    int GetScrollLineSize(bool vertical) override;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

protected:
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    long long GetContentHeight() const override;
    int ItemAtPosition(long long y) const override;
    CRect GetItemContentRect(int index) const override;
    CRect GetItemEnsureRect(int index) const override;
    int GetNavColumns() const override { return Adaptive().GetColumns(); }
    int GetLineHeight() const override { return Adaptive().GetScrollLineSize(); }
    void onChanged() override;
    void onInvalidated() override;
    void OnItemChanged(int item) override;
    void OnScaleChanged(int scale) override;

private:
    // The locator at the current width and scale, measured when anything it depends on changed.
    const SAdaptiveTileLocator& Adaptive() const;
    int ViewWidth() const;
    void Measure(int width) const;
    pugi::xml_document template_;
    bool hasTemplate_ = false, enableScrollSpeed_ = false;
    mutable SAdaptiveTileLocator adaptive_;
    mutable bool measured_ = false, measuring_ = false;
    long long reportedHeight_ = -1;
    // An item changed while the view was hidden: everything is measured and bound when it shows.
    bool pendingRefresh_ = false;
    mutable int measuredWidth_ = -1, measuredScale_ = -1, measuredCount_ = -1;
};

}  // namespace SOUI
