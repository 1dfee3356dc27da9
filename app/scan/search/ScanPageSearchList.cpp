/*
 * Passes the scan page's calls on to the search list's adapter, which holds the rows, the keyword
 * and the thumbnails. The adapter is shared with the views and can outlive this object, so the
 * destructor empties it before giving up its reference.
 */
#include "app/scan/search/ScanPageSearchList.h"

#include "app/scan/details/ListThumbnails.h"
#include "app/scan/search/ScanSearchFileListAdapter.h"

ScanPageSearchList::ScanPageSearchList(std::unique_ptr<IListThumbnails> thumbnails)
    : m_adapter(new ScanSearchFileListAdapter()) {
    m_adapter->SetThumbnails(std::move(thumbnails));
}

ScanPageSearchList::~ScanPageSearchList() {
    // The views may keep the adapter longer than the engine lives: nothing of it may read the engine.
    m_adapter->SetHostWindow(nullptr);
    m_adapter->SetOwner(nullptr);
    // Drops the view pointer and the rows, so that a view which still draws the adapter finds
    // nothing to read.
    m_adapter->SetResults(nullptr, {});
    // Must come before Release(), after which the adapter and the thumbnails it owns may be gone.
    if (IListThumbnails* thumbnails = m_adapter->Thumbnails()) thumbnails->Shutdown();
    m_adapter->Release();
}

void ScanPageSearchList::SetOwner(IScanListOwner* owner) {
    m_adapter->SetOwner(owner);
}

void ScanPageSearchList::SetHostWindow(SOUI::SWindow* root) {
    m_adapter->SetHostWindow(root);
}

SOUI::ILvAdapter* ScanPageSearchList::ListAdapter() {
    return m_adapter;
}

void ScanPageSearchList::SetQuery(const std::wstring& query) {
    m_adapter->SetKeyword(query);
}

void ScanPageSearchList::SetResults(IScanView* view, const std::vector<ScanSearchHit>& hits) {
    m_adapter->SetResults(view, hits);
}

void ScanPageSearchList::StartNewScan() {
    // The rows go before the pictures: a row drawn in between would ask for its thumbnail again.
    m_adapter->SetResults(nullptr, {});
    m_adapter->ClearThumbnails();
}

void ScanPageSearchList::RedrawItems() {
    m_adapter->RedrawItems();
}

void ScanPageSearchList::ShowSortArrows() {
    m_adapter->ShowSortArrows();
}

int ScanPageSearchList::GetRowCount() const {
    return m_adapter->getCount();
}

ScanNodeRef ScanPageSearchList::GetRow(int row) const {
    // The index is not checked here; the caller passes a row from 0 to GetRowCount() - 1.
    return m_adapter->Rows()[static_cast<size_t>(row)];
}

std::vector<ScanNodeRef> ScanPageSearchList::CopyRows() const {
    return m_adapter->Rows();
}

IScanView* ScanPageSearchList::GetScanView() const {
    return m_adapter->View();
}

IListThumbnails* ScanPageSearchList::GetThumbnails() {
    return m_adapter->Thumbnails();
}

void ScanPageSearchList::OpenRow(int row) {
    m_adapter->OpenRow(row);
}
