/*
 * Keeps the requests a result list makes of its owner in public fields that a test reads
 * afterwards. Requests that name a node go as text into one log, together with those to recover a
 * type or search a category, so their relative order can be checked. Folder, type and file-list
 * preview requests overwrite a single field, which leaves the latest one.
 */
#pragma once
// The scan page's controller as the result lists see it: records what they ask for.

#include <string>
#include <vector>

#include "app/scan/ScanPageParts.h"

class ListOwnerDouble : public IScanListOwner {
public:
    bool IsSearchView() const override { return searchMode; }
    void SelectFolder(ScanNodeKey key) override { entered = key; }
    void SelectFileType(int type) override { fileType = type; }
    bool ToggleNodeCheck(ScanNodeKey key) override { return toggled.push_back(key), true; }
    bool ToggleFileTypeCheck(int) override { return true; }
    void RedrawItemViews() override { ++redraws; }
    bool PreviewFromFileList(uint64_t, uint32_t, int row) override { return previewed = row, true; }
    bool PreviewFromSearchList(uint64_t part, uint32_t node, int) override {
        // The row is dropped and the node logged instead, unlike the file-list preview, which
        // keeps just the row.
        calls.push_back(Call("preview", part, node));
        return true;
    }
    void ShowListItemDetails(int row) override { details.push_back(row); }
    void ShowSearchItemDetails(int row) override { details.push_back(row); }
    void EnterSearchFolder(uint64_t part, uint32_t node) override {
        calls.push_back(Call("enter", part, node));
    }
    void LocateNode(uint64_t part, uint32_t node) override { calls.push_back(Call("locate", part, node)); }
    void RecoverNode(uint64_t part, uint32_t node) override { calls.push_back(Call("recover", part, node)); }
    void RecoverFileType(int type) override { calls.push_back("recover type " + std::to_string(type)); }
    void SearchFileCategory(int category) override {
        calls.push_back("search category " + std::to_string(category));
    }

    static std::string Call(const char* what, uint64_t part, uint32_t node) {
        // Partition 0 and node 5 with "enter" give "enter 0:5", the exact text a test has to
        // compare with.
        return std::string(what) + " " + std::to_string(part) + ":" + std::to_string(node);
    }
    bool searchMode = false;
    std::vector<std::string> calls;
    std::vector<int> details;  // rows shown in the details panel, of either list
    std::vector<ScanNodeKey> toggled;
    ScanNodeKey entered = 0;
    // -1 means not asked yet, since 0 is a valid row.
    int fileType = -1, previewed = -1, redraws = 0;
};
