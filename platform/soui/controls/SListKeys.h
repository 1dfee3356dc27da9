// Keyboard navigation shared by the list-like controls (list box, list view, multi-column list, tile
// view): which item a navigation key moves the selection to.
#pragma once

#include "soui/SUtil.h"

namespace SOUI {

// The item that `key` selects in a list of `count` items laid out `columns` to a row, with `current`
// selected (-1 none) and `pageRows` rows in view; -1 when `key` is not a navigation key or there are
// no items. Up and Down move a row, Left and Right an item (grids only), Page keys a page of rows,
// Home and End to the first and last item; the answer stays within the items.
int ListNavigationTarget(UINT key, int current, int count, int pageRows, int columns = 1);

}  // namespace SOUI
