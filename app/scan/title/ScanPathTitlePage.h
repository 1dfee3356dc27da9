#pragma once
// The breadcrumb above the scan page's lists: one clickable cell per step of where the lists are (a
// folder path, a category and file type, a search and the folders opened from its hits), with a go-up
// button. When the cells do not fit, the middle steps give way to one cell "...". The page shows what
// the controller gives it and reports clicks; everything runs on the UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "app/scan/ScanPageParts.h"

class CMgrMainThreadTask;

class ScanPathTitlePage : public IScanPathTitleBar {
public:
    // One step of the breadcrumb.
    using Item = ScanPathTitleItem;
    // One cell to show: a copy of an item and its index in the item list, or the ellipsis.
    struct DisplayEntry {
        Item item;
        uint64_t index = 0;
        bool clickable = false;
    };
    static DisplayEntry Ellipsis();
    // The width of a row of cells, each but the last with its arrow.
    using MeasureCells = std::function<int(const std::vector<DisplayEntry>&)>;
    // The cells that fit into `room` pixels: all of them when they fit, when there are at most two, or
    // when room < 1 (unlimited); else the first, "..." and as many of the last as fit; else "..." and
    // the last; else the last alone.
    static std::vector<DisplayEntry> Elide(std::vector<DisplayEntry> entries, int room,
                                           const MeasureCells& measure);

    ScanPathTitlePage();
    ~ScanPathTitlePage() override;

    void Init(SOUI::SWindow* root) override;
    void Uninit() override;
    bool OnEvent(SOUI::EventArgs*) override { return false; }
    bool ProcessWindowMessage(win::HWND, win::UINT, win::WPARAM, win::LPARAM, win::LRESULT&,
                              win::DWORD) override {
        return false;
    }

    // The page sets its items on every refresh: cells already built for the same items stay.
    void SetItems(std::vector<Item> items) override;
    void ClearItems() override;
    const std::vector<Item>& GetItems() const { return m_items; }
    // The callback gets its own copy of the clicked item, from the UI thread's message loop once the
    // click has been handled: it may replace the items, and with them the cells.
    void SetItemClickCallback(std::function<void(const Item&)> callback) override {
        m_itemClick = std::move(callback);
    }
    void SetGoUpCallback(std::function<void()> callback) override { m_goUp = std::move(callback); }
    // The cells anew from the items and the room the title row has.
    void Rebuild();

private:
    bool LoadItemTemplate();
    SOUI::SWindow* CreateCell(const DisplayEntry& entry, bool hasNext);
    int MeasureCellsNow(const std::vector<DisplayEntry>& entries);
    bool OnCellClick(SOUI::EventArgs* e);
    bool OnGoUpClick(SOUI::EventArgs* e);
    bool OnTitleResize(SOUI::EventArgs* e);
    // Runs `work` from the UI thread's message loop, unless the page was unbound meanwhile.
    void PostToUiThread(std::function<void()> work);

    SOUI::SWindow* m_pTitle = nullptr;
    int m_nRoom = 0;  // the title row's room for cells at the last rebuild, in pixels
    pugi::xml_document m_layout;
    pugi::xml_node m_template;
    std::vector<Item> m_items;
    // The cells show m_items (built since the last change of the items or of the binding).
    bool m_bCellsBuilt = false;
    std::function<void(const Item&)> m_itemClick;
    std::function<void()> m_goUp;
    std::shared_ptr<CMgrMainThreadTask> m_task;
    // Bumped by Uninit, so that a rebuild posted before it does nothing after it.
    std::shared_ptr<uint64_t> m_binding = std::make_shared<uint64_t>(0);
};
