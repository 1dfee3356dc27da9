#pragma once
// The rows of a result list as the details panel and the preview launcher read them: the file list and
// the search result list both offer this. A row is a found node, or, in a category's list of file types,
// a file type (partition 0, the node field holding the type id).

#include <vector>

#include "app/recovery/ScanNodeRef.h"

class IListThumbnails;
class IScanView;
class ScanEngine;

class IScanResultRows {
public:
    virtual ~IScanResultRows() = default;

    virtual int GetRowCount() const = 0;
    // The row's node; `row` lies in 0 .. GetRowCount() - 1.
    virtual ScanNodeRef GetRow(int row) const = 0;
    // Every row, in list order.
    virtual std::vector<ScanNodeRef> CopyRows() const = 0;
    // True while the rows stand for the file types of a category.
    virtual bool RowsAreFileTypes() const = 0;
    // The engine's view the rows come from (null before there is one), and the engine itself for the
    // per-type totals of file-type rows (null where the list has none).
    virtual IScanView* GetScanView() const = 0;
    virtual const ScanEngine* GetEngine() const = 0;
    // The list's own thumbnails; null when it has none.
    virtual IListThumbnails* GetThumbnails() = 0;
    // What a double-click does: enter a folder, list a file type, or preview a file.
    virtual void OpenRow(int row) = 0;
};
