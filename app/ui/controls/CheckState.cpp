/*
 * Maps engine numbers to check states and shows a state through a box's skin and check flag.
 */
#include "app/ui/controls/CheckState.h"

#include "soui/SWindow.h"

CheckState CheckStateOf(uint64_t number) {
    switch (number) {
        case uint64_t(CheckState::All):
            return CheckState::All;
        case uint64_t(CheckState::Some):
            return CheckState::Some;
        default:
            return CheckState::None;
    }
}

void ShowCheckState(SOUI::SWindow* box, CheckState state) {
    if (!box) return;
    // Some is checked as well, so only the skin tells it from All.
    box->SetAttribute(L"skin",
                      state == CheckState::Some ? L"page_scan_check_notall" : L"page_scan_check_all");
    box->SetCheck(state != CheckState::None);
}
