// The help panel for users who cannot find their device ("wnd_toast" over the home page): one tab
// lists every disk with its partitions and scans a whole disk on request, the other gives advice for
// devices the system does not show. The disks are listed anew each time the panel opens.
#pragma once

#include <memory>
#include <vector>

#include "app/ui/dialogs/PageHandlerBase.h"
#include "location/PlaceListing.h"
#include "location/ScanLocation.h"
#include "soui/controls/SAdapter.h"

namespace SOUI {
class SListView;
class STabCtrl;
}  // namespace SOUI

// One row of the disk list: a disk (kind 0) and its lettered volumes, then its other partitions and
// unallocated areas.
struct HelpToastDiskEntry {
    ScanLocation m_disk;
    std::vector<ScanLocation> m_vecParts;
};

// The icon skin of a location in the help panel and on the home page.
const wchar_t* GetLocationIconSkin(const ScanLocation& location);

// The partitions of one disk row, side by side.
class HelpToastPartAdapter : public SOUI::SAdapterBase {
public:
    // Points the adapter at a row's partitions (not owned; null for none) and redraws its list.
    void SetPartitions(const std::vector<ScanLocation>* parts);
    int getCount() override;
    void getView(int position, SOUI::SItemPanel* item, pugi::xml_node xmlTemplate) override;

private:
    const std::vector<ScanLocation>* m_pParts = nullptr;
};

class HelpToastDiskAdapter : public SOUI::SAdapterBase {
public:
    explicit HelpToastDiskAdapter(SOUI::SListView* list);

    // The rows of the disks and their partitions, from a listing of the places.
    void SetPlaces(const PlaceListing& places);
    const std::vector<HelpToastDiskEntry>& GetEntries() const { return m_vecEntries; }

    int getCount() override;
    void getView(int position, SOUI::SItemPanel* item, pugi::xml_node xmlTemplate) override;
    // "搜索整个磁盘" of a row: the main window scans that whole disk (StartScanFromHome, a deep scan).
    bool OnSearchDiskClick(SOUI::EventArgs* e);

protected:
    ~HelpToastDiskAdapter() override;

private:
    HelpToastPartAdapter* PartAdapter(size_t position);

    SOUI::SListView* m_pList;
    std::vector<HelpToastDiskEntry> m_vecEntries;
    std::vector<HelpToastPartAdapter*> m_vecPartAdapters;  // one per entry, made on demand
};

class PageHelpToast : public CPageHandlerBase {
public:
    ~PageHelpToast() override;

    void Init(SOUI::SWindow* root) override;
    void Uninit() override;
    bool OnEvent(SOUI::EventArgs* e) override;
    // The panel takes no window message.
    bool ProcessWindowMessage(win::HWND, win::UINT, win::WPARAM, win::LPARAM, win::LRESULT&,
                              win::DWORD) override {
        return false;
    }

    // Shows the panel with the places as last listed, and asks for them anew: the rows follow once the
    // new listing is in (SetPlaces).
    void Show();
    void Hide();
    void SetPlaces(PlaceListing places);
    // How the panel asks for the places anew (the main window's listing).
    void SetRelist(std::function<void()> relist) { m_relist = std::move(relist); }
    HelpToastDiskAdapter* GetDiskAdapter() const { return m_pDiskAdapter; }

private:
    void SelectTab(int page);

    SOUI::SWindow* m_pToast = nullptr;
    SOUI::STabCtrl* m_pToastTab = nullptr;
    SOUI::SListView* m_pDiskList = nullptr;
    HelpToastDiskAdapter* m_pDiskAdapter = nullptr;
    PlaceListing m_places;
    std::function<void()> m_relist;
};
