#pragma once
// What the scan file list asks of the scan page that owns it: whether the page shows search results
// (the shared header controls then belong to the search list), checking through the engine, going to a
// folder or a file type, the details panel of the selected row, the preview of a row and the recovery
// of a row. The scan controller answers; tests drive the list through a double.

#include <cstdint>
#include <string>

#include "app/recovery/ScanNodeRef.h"
#include "win/Types.h"

class ScanFileListAdapter;

class IFileListOwner {
public:
    virtual ~IFileListOwner() = default;
    virtual bool IsSearchMode() const = 0;
    // Checks the node (a file-type entry's key: the file type) unless all of it is checked, else
    // unchecks it, and redraws the views; true when something changed.
    virtual bool ToggleNodeCheck(ScanNodeKey key) = 0;
    virtual bool ToggleFileTypeCheck(int fileType) = 0;
    // Both trees and both lists drawn again.
    virtual void RedrawItemViews() = 0;
    // Goes into a sub-folder of the listed folder: the folder tree shown, the child's item expanded,
    // selected and in view, the folder listed.
    virtual void EnterFolder(ScanNodeKey folder) = 0;
    // The category tree shown with the type selected, its files listed.
    virtual void SelectFileType(int fileType) = 0;
    // The details panel shows the list's row (-1: empty).
    virtual void ShowListItem(int row) = 0;
    // The preview of the list's row, with the list's rows as its strip.
    virtual void PreviewListRow(ScanFileListAdapter& list, int row) = 0;
    // "恢复" of a row: one file or folder, or every file of a type.
    virtual void RecoverNode(uint64_t part, uint32_t node) = 0;
    virtual void RecoverFileType(int fileType) = 0;
    // Opens the folder of the running system that holds `hostPath`.
    virtual void OpenContainingFolder(const std::string& hostPath) = 0;
};
