/*
 * Fills the expand button and the check box of a row's item panel, finding each by name and doing
 * nothing when the row has none. The click handler keeps the panel pointer, so it belongs to the
 * row window and not to the folder shown in it; the two show functions only set looks and can run
 * again for each new item.
 */
#include "app/scan/tree/TreeRowParts.h"

#include "soui/controls/SItemPanel.h"

using namespace SOUI;

void BindRowExpandButton(SItemPanel* panel) {
    if (SWindow* show = panel->FindChildByName(L"btn_show"))
        show->SubscribeEvent(EVT_CMD, Subscriber([panel](EventArgs* click) {
                                 // The click expands or collapses, nothing else: the row around the
                                 // button, which now may show another folder, must not open it.
                                 click->bubbleUp = false;
                                 // The row's own double-click event does the toggling, so no
                                 // expanded state is kept or changed here.
                                 EventItemPanelDbclick e(EVT_ITEMPANEL_DBCLICK, panel);
                                 panel->FireEvent(e);
                                 return true;
                             }));
}

void ShowRowExpandButton(SItemPanel* panel, bool canExpand, bool expanded) {
    if (SWindow* show = panel->FindChildByName(L"btn_show")) {
        show->SetVisible(canExpand, false);
        show->SetAttribute(L"skin", expanded ? L"page_scan_btn_tree_hide" : L"page_scan_btn_tree_show");
    }
}

void ShowRowCheckState(SItemPanel* panel, int state) {
    if (SWindow* check = panel->FindChildByName(L"btn_check")) {
        // State 2 takes the not-all skin and, being above 0, is set checked as well; 1 is checked
        // with the all skin, and 0 is unchecked with that same skin.
        check->SetAttribute(L"skin", state == 2 ? L"page_scan_check_notall" : L"page_scan_check_all");
        check->SetCheck(state > 0);
    }
}
