#pragma once
// What the two result trees of the scan page ask of the scan controller that owns them: what the file
// list shows (its row is drawn checked), what a click on a row opens, checking through the engine, and
// the counts and check states the category rows show. ScanTreeController implements both; tests drive
// the trees through doubles.

#include <cstdint>

#include "app/recovery/ScanNodeRef.h"
#include "app/ui/controls/CheckState.h"

class IScanView;

class IFolderTreeOwner {
public:
    virtual ~IFolderTreeOwner() = default;
    // The engine's live view, or null before a scan.
    virtual IScanView* GetScanView() = 0;
    // The folder the file list shows; 0 when it shows none.
    virtual ScanNodeKey GetCurrentFolderKey() const = 0;
    virtual void OpenFolder(ScanNodeKey key) = 0;
    // Checks the node unless all of it is checked, else unchecks it; true when something changed.
    virtual bool ToggleNodeCheck(ScanNodeKey key) = 0;
};

class ICategoryTreeOwner {
public:
    virtual ~ICategoryTreeOwner() = default;
    // What the file list shows: a FileCategory, a file type, or -1 for neither.
    virtual int GetCurrentCategory() const = 0;
    virtual int GetCurrentFileType() const = 0;
    virtual void ShowCategory(int category) = 0;
    virtual void ShowFileType(int fileType) = 0;
    // Files found of a type or a category, and their check states.
    virtual uint64_t GetFileTypeCount(int fileType) = 0;
    virtual uint64_t GetFileCategoryCount(int category) = 0;
    virtual CheckState GetFileTypeCheckStatus(int fileType) = 0;
    virtual CheckState GetFileCategoryCheckStatus(int category) = 0;
    // Check all unless all are checked, then uncheck; true when something changed.
    virtual bool ToggleFileTypeCheck(int fileType) = 0;
    virtual bool ToggleFileCategoryCheck(int category) = 0;
};
