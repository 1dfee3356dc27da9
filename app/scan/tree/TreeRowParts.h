#pragma once
// The parts of a result-tree row that the folder tree and the category tree fill alike: the expand
// button ("btn_show") and the three-state check box ("btn_check").

#include "app/ui/controls/CheckState.h"

namespace SOUI {
class SItemPanel;
}

// Once per row window: a click on the expand button toggles the row as a double click on it does.
void BindRowExpandButton(SOUI::SItemPanel* panel);
// The expand button shown for a row that can expand, with the look of its state.
void ShowRowExpandButton(SOUI::SItemPanel* panel, bool canExpand, bool expanded);
// The check box of a state.
void ShowRowCheckState(SOUI::SItemPanel* panel, CheckState state);
