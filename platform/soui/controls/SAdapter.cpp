/*
 * Measures the row's panel at the container's width, passing -1 as the height hint.
 */
#include "soui/controls/SAdapter.h"

#include "soui/controls/SItemPanel.h"

namespace SOUI {

CSize ILvAdapter::getViewDesiredSize(int position, SItemPanel* item, const CRect& rcContainer) {
    (void)position;
    return item->GetDesiredSize(rcContainer.Width(), -1);
}

}  // namespace SOUI
