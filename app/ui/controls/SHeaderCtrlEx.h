// A column header ("header2") whose columns can be fitted to the header's width in proportion to
// their declared widths (`matchParent`), with divider lines drawn by a skin between columns
// (`dividerSkin`, and after the last with `dividerRight`) and text margins per item
// (`itemPadding="left,top,right,bottom"`). Otherwise the toolkit's header: clicks, resizing,
// swapping and their events. It also answers to "header", so a list can take it as its header.
#pragma once

#include <array>
#include <vector>

#include "soui/controls/SHeaderCtrl.h"

namespace SOUI {

class SHeaderCtrlEx : public SHeaderCtrl {
    SOUI_CLASS_NAME(SHeaderCtrl, L"header2")
public:
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    // Fails without an "items" child.
    bool CreateChildren(const pugi::xml_node& node) override;
    bool IsMatchParent() const { return matchParent_; }
    void UpdateMatchParent() {
        if (matchParent_) FitColumnsToWidth();
    }
    // Widths in proportion to the declared ones, adding up to the header's width exactly.
    void FitColumnsToWidth();

protected:
    void OnRelayout() override;
    void DrawItem(IRenderTarget* rt, const CRect& rc, int index) override;

private:
    bool matchParent_ = false, dividerRight_ = false;
    SStringW dividerSkin_;
    std::vector<int> declared_;                // declared widths with matchParent, in item order
    std::vector<std::array<int, 4>> padding_;  // text margins per item (dp)
};

}  // namespace SOUI
