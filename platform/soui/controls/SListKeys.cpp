/*
 * Turns a navigation key into the index to select, working only from the numbers passed in, while
 * the caller scrolls and selects. Each key picks a raw target that may lie outside the items, and
 * one clamp at the end brings it into range.
 */
#include "soui/controls/SListKeys.h"

#include <algorithm>

namespace SOUI {

int ListNavigationTarget(UINT key, int current, int count, int pageRows, int columns) {
    using namespace win;
    if (count <= 0) return -1;
    columns = std::max(1, columns);
    // A page counts items, in 64 bits so that rows times columns cannot overflow.
    long long page = static_cast<long long>(std::max(1, pageRows)) * columns;
    long long target;
    switch (key) {
        case VK_UP:
            target = current < 0 ? 0 : current - columns;
            if (target < 0) target = current;  // the top row stays where it is
            break;
        case VK_DOWN:
            target = current < 0 ? 0 : current + columns;
            break;
        case VK_LEFT:
            if (columns == 1) return -1;
            target = current < 0 ? 0 : current - 1;
            break;
        case VK_RIGHT:
            if (columns == 1) return -1;
            target = current + 1;
            break;
        case VK_PRIOR:
            target = current < 0 ? 0 : current - page;
            // Stays in the same column on the top row: with 3 columns and a page of 6, item 4
            // gives -2 and lands on 4 % 3 = 1.
            if (target < 0) target = current % columns;
            break;
        case VK_NEXT:
            target = current < 0 ? page - 1 : current + page;
            break;
        case VK_HOME:
            target = 0;
            break;
        case VK_END:
            target = count - 1;
            break;
        default:
            return -1;
    }
    return static_cast<int>(std::clamp<long long>(target, 0, count - 1));
}

}  // namespace SOUI
