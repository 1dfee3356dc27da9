#pragma once
// The popup under the scan page's search box that lists six file categories ("lv_search_type" in
// "wnd_search_type_popup"). Choosing one narrows the filter's type selection to that category and lists
// every found file of it as search results; the popup then closes. UI thread.

#include <vector>

#include "app/scan/ScanPageParts.h"
#include "soui/controls/SAdapter.h"

class ScanSearchTypeAdapter : public SOUI::SAdapterBase {
public:
    struct Item {
        const wchar_t* text;  // the Chinese source text, translated when drawn
        int category;         // a FileCategory
    };

    explicit ScanSearchTypeAdapter(IScanListOwner* owner);

    const std::vector<Item>& Items() const { return m_items; }
    int getCount() override { return static_cast<int>(m_items.size()); }
    void getView(int position, SOUI::SItemPanel* item, pugi::xml_node xmlTemplate) override;
    // Left button down on an entry's text.
    bool OnTypeClick(SOUI::EventArgs* e);

protected:
    ~ScanSearchTypeAdapter() override = default;

private:
    IScanListOwner* m_owner;
    std::vector<Item> m_items;
};
