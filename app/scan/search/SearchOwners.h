#pragma once
// What the search result list and the search type list ask of the scan page's controller that owns
// them: its search mode and navigation, the details panel, the way to a hit's folder, the preview and
// recovery of a row, and starting a search by file category. ScanTreeController implements them; tests
// drive the lists through doubles.

#include <cstdint>
#include <string>

class ScanSearchFileListAdapter;

class ISearchListOwner {
public:
    virtual ~ISearchListOwner() = default;
    // The lists act on the shared header controls only while the page shows search results.
    virtual bool IsSearchMode() const = 0;
    // Lists the visible children of a folder hit in the search list, with the way back in the path bar.
    virtual void EnterSearchFolder(uint64_t part, uint32_t node) = 0;
    // The details panel shows the row of the search list; -1 clears it.
    virtual void ShowSearchItemDetails(int row) = 0;
    // Leaves search mode for the node's folder, with the node selected there.
    virtual void LocateNode(uint64_t part, uint32_t node) = 0;
    // The modal preview of a file row, with every row of the list in its strip.
    virtual void PreviewSearchRow(ScanSearchFileListAdapter& list, int row) = 0;
    // The recovery of one file or folder.
    virtual void RecoverNode(uint64_t part, uint32_t node) = 0;
};

class ISearchTypeOwner {
public:
    virtual ~ISearchTypeOwner() = default;
    // The filter's type selection becomes this one FileCategory alone; the change callback is not run.
    virtual void SelectSingleCategory(int category) = 0;
    virtual void StartSearch(const std::wstring& query, bool listAll) = 0;
    virtual void HideSearchTypePopup() = 0;
};
