/*
 * Keeps one check per file beside the caller's entry list and turns both into tiles and summary
 * texts. A click on a tile is only reported through the callback, and the owner answers with
 * SetCurrent, while a click on a check box changes the checks here. Each change of a check is
 * followed by RefreshTexts and a notification that makes the list call getView again. Checks and
 * entries are matched by index alone, so SetData must be called again when the list is replaced.
 */
#include "app/preview/CScanPreviewListAdapter.h"

#include <algorithm>
#include <cwchar>

#include "filetype/FileTypeNames.h"
#include "format/DisplayFormat.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"
#include "soui/SControls.h"
#include "soui/SWindow.h"
#include "soui/controls/SItemPanel.h"

namespace preview {

namespace {

// The row of the list that holds `w`; -1 outside a row.
int RowOf(SOUI::SWindow* w) {
    // Starts at the clicked control itself and climbs, since the click may come from a check box
    // deep inside the tile.
    for (; w; w = w->GetParent())
        if (auto* panel = dynamic_cast<SOUI::SItemPanel*>(w)) return static_cast<int>(panel->GetItemIndex());
    return -1;
}

// Serves patterns with one number as well as two: swprintf ignores arguments the pattern does not
// use.
std::wstring Format(const std::wstring& pattern, int a, int b = 0) {
    wchar_t text[128];
    std::swprintf(text, 128, pattern.c_str(), a, b);
    return text;
}

}  // namespace

void CScanPreviewListAdapter::SetData(IPreviewNodeSource* source,
                                      const std::vector<PreviewListEntry>* entries, int current,
                                      SelectCallback onSelect) {
    source_ = source;
    entries_ = entries;
    current_ = current;
    onSelect_ = std::move(onSelect);
    // Earlier checks are dropped, not carried over. With 3 entries and current 1 the checks become
    // 0, 1, 0; a current of -1 leaves them all clear.
    checks_.assign(entries ? entries->size() : 0, 0);
    if (current >= 0 && size_t(current) < checks_.size()) checks_[current] = 1;
    RefreshTexts();
    notifyDataSetChanged();
}

void CScanPreviewListAdapter::SetCheckAllControls(SOUI::SWindow* box, SOUI::SWindow* text) {
    checkAll_ = box;
    checkAllText_ = text;
    if (box)
        box->SubscribeEvent(SOUI::EVT_CMD, SOUI::Subscriber(&CScanPreviewListAdapter::OnCheckClicked, this));
    // Each setter refreshes the texts, so controls and data may be set in any order.
    RefreshTexts();
}

void CScanPreviewListAdapter::SetSelectionTexts(SOUI::SWindow* countText, SOUI::SWindow* sizeText) {
    countText_ = countText;
    sizeText_ = sizeText;
    RefreshTexts();
}

void CScanPreviewListAdapter::SetCurrent(int index) {
    // Only the tiles that lose or gain the mark are drawn again; -1 stands for no tile and is
    // skipped.
    if (index == current_) return;
    const int old = current_;
    current_ = index;
    if (old >= 0) notifyItemDataChanged(old);
    if (index >= 0) notifyItemDataChanged(index);
}

void CScanPreviewListAdapter::ToggleAll() {
    if (checks_.empty()) return;
    // A partly checked list (state 2) becomes fully checked. Only state 1 leads to clearing.
    const uint8_t to = CheckState() == 1 ? 0 : 1;
    std::fill(checks_.begin(), checks_.end(), to);
    RefreshTexts();
    notifyDataSetChanged();
}

// The entries belong to the caller and may change length without the checks following. The shorter
// length bounds each walk over both: 3 entries against 5 checks walks 3.
size_t CScanPreviewListAdapter::Walked() const {
    return std::min(entries_ ? entries_->size() : 0, checks_.size());
}

bool CScanPreviewListAdapter::IsChecked(int index) const {
    return index >= 0 && size_t(index) < checks_.size() && checks_[index];
}

int CScanPreviewListAdapter::CheckState() const {
    const int n = CheckedCount();
    // 0 is none, 1 is all, 2 is some: with 5 checks, 2 set gives 2 and 5 set gives 1. None is
    // tested first, so an empty list counts as unchecked and not as fully checked.
    return n == 0 ? 0 : size_t(n) == checks_.size() ? 1 : 2;
}

int CScanPreviewListAdapter::CheckedCount() const {
    return static_cast<int>(std::count(checks_.begin(), checks_.begin() + Walked(), 1));
}

uint64_t CScanPreviewListAdapter::CheckedSize() const {
    uint64_t sum = 0;
    for (size_t i = 0; i < Walked(); ++i)
        if (checks_[i]) sum += (*entries_)[i].size;
    return sum;
}

std::vector<PreviewListEntry> CScanPreviewListAdapter::CheckedEntries() const {
    std::vector<PreviewListEntry> out;
    for (size_t i = 0; i < Walked(); ++i)
        if (checks_[i]) out.push_back((*entries_)[i]);
    return out;
}

int CScanPreviewListAdapter::getCount() {
    return entries_ ? static_cast<int>(entries_->size()) : 0;
}

// Fills a tile that may be new or may have shown another file. The layout is built only while the
// tile has no children, and the name, check, icon and mark are then set anew for this position.
void CScanPreviewListAdapter::getView(int position, SOUI::SItemPanel* item, pugi::xml_node xmlTemplate) {
    if (!item || !entries_ || !source_ || position < 0 || position >= getCount()) return;
    if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
    const PreviewListEntry& e = (*entries_)[position];
    PreviewNodeInfo info;
    if (!source_->GetNodeInfo(e.ref.part, e.ref.node, info)) return;
    const SOUI::Subscriber onItem(&CScanPreviewListAdapter::OnItemClicked, this);
    if (SOUI::SWindow* check = item->FindChildByName(L"btn_check_tile")) {
        check->SetAttribute(L"skin", L"page_scan_check_all");
        check->SetCheck(IsChecked(position));
        check->SubscribeEvent(SOUI::EVT_CMD,
                              SOUI::Subscriber(&CScanPreviewListAdapter::OnCheckClicked, this));
    }
    // The file type's icon, until the file's thumbnail is put on the tile (which may have shown another
    // file before).
    if (SOUI::SWindow* icon = item->FindChildByName(L"tile_img_icon")) {
        auto* image = dynamic_cast<SOUI::SImageWnd*>(icon);
        // Clears the picture of the tile's previous file, so the type icon shows until the right
        // thumbnail is there.
        if (image) image->SetImage(nullptr);
        icon->SetAttribute(L"skin", GetTileTypeIconName(int32_t(info.type)));
        if (image && thumbnails_ && !info.isFolder) {
            // A thumbnail already cached is applied at once. One that comes later reaches the tile
            // through OnThumbnail, which causes this method to run again.
            thumbnails_->Request(e.ref);
            thumbnails_->ApplyCached(image, e.ref);
        }
    }
    if (SOUI::SWindow* name = item->FindChildByName(L"tile_filename"))
        name->SetWindowText(TranslateVolumeName(info.name));
    if (SOUI::SWindow* root = item->FindChildByName(L"tile_item_root")) {
        // Stored one higher than the position, so that 0, the value of a control never given one,
        // is not mistaken for the first tile. OnItemClicked subtracts the 1 again.
        root->SetUserData(position + 1);
        root->SubscribeEvent(SOUI::EVT_CMD, onItem);
        root->SetCheck(position == current_);
    }
    item->SetUserData(position + 1);
    item->SubscribeEvent(SOUI::EVT_CMD, onItem);
}

CScanPreviewListAdapter::~CScanPreviewListAdapter() {
    *alive_ = false;
    // Takes the listener off its source, after the flag has already disarmed deliveries under way.
    SetThumbnails(nullptr);
}

void CScanPreviewListAdapter::SetThumbnails(IPreviewThumbnails* thumbnails) {
    // Setting the same source again keeps the one listener instead of adding a second.
    if (thumbnails == thumbnails_) return;
    if (thumbnails_) thumbnails_->RemoveListener(listenerId_);
    thumbnails_ = thumbnails;
    listenerId_ = 0;
    if (!thumbnails_) return;
    // The lambda holds its own share of the flag, so the flag can still be read after the adapter
    // is gone, and it is tested before anything of the adapter is touched.
    listenerId_ = thumbnails_->AddListener([this, alive = alive_](uint64_t key) {
        if (*alive) OnThumbnail(key);
    });
}

// Looks the key up among the entries and redraws the first match; a thumbnail for a file not in
// the strip is ignored.
void CScanPreviewListAdapter::OnThumbnail(uint64_t key) {
    if (!entries_) return;
    for (size_t i = 0; i < entries_->size(); ++i)
        if (PreviewThumbnailKey((*entries_)[i].ref) == key) {
            notifyItemDataChanged(static_cast<int>(i));
            return;
        }
}

void CScanPreviewListAdapter::RefreshTexts() {
    const int state = CheckState(), n = CheckedCount();
    if (checkAll_) {
        // A partial selection has a skin of its own but is set as checked too. With 2 of 5 files
        // checked the box shows the partial skin and the text counts 2/5.
        checkAll_->SetAttribute(L"skin", state == 2 ? L"page_scan_check_notall" : L"page_scan_check_all");
        checkAll_->SetCheck(state != 0);
    }
    if (checkAllText_) checkAllText_->SetWindowText(Format(TranslateText(L"全选(%d/%d)"), n, getCount()));
    if (countText_)
        countText_->SetWindowText(Format(TranslateCount(L"选中%d个文件", static_cast<uint64_t>(n)), n));
    if (sizeText_) sizeText_->SetWindowText(L"(" + FormatByteSize(CheckedSize()) + L")");
}

bool CScanPreviewListAdapter::OnItemClicked(SOUI::EventArgs* e) {
    e->bubbleUp = false;
    int index = RowOf(e->sender);
    // A sender outside an item panel is identified by the number getView stored on it; without one
    // the result is -1 and nothing is selected.
    if (index < 0 && e->sender) index = static_cast<int>(e->sender->GetUserData()) - 1;
    if (index >= 0 && onSelect_) onSelect_(index);
    return true;
}

bool CScanPreviewListAdapter::OnCheckClicked(SOUI::EventArgs* e) {
    // Stops the click at the check box. The tile around it listens for the same event and would
    // otherwise select the file as well.
    e->bubbleUp = false;
    if (e->sender && e->sender == checkAll_) {
        ToggleAll();
        return true;
    }
    const int index = RowOf(e->sender);
    if (index < 0 || size_t(index) >= checks_.size()) return true;
    // Flips between 0 and 1, the only values held, which CheckedCount relies on when it counts
    // ones.
    checks_[index] ^= 1;
    RefreshTexts();
    notifyItemDataChanged(index);
    return true;
}

}  // namespace preview
