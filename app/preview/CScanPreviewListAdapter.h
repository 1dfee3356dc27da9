// The preview dialog's strip: one tile per file of the list the preview was opened from, each with a
// check box and the file's name; the shown file's tile is marked. It keeps one check per file, the
// check-all box and the texts of how many files (and bytes) are checked.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/preview/PreviewNodeSource.h"
#include "app/preview/PreviewThumbnails.h"
#include "app/ui/controls/CheckState.h"
#include "soui/SWindow.h"
#include "soui/controls/SAdapter.h"

namespace preview {

// A file of the strip and its size.
struct PreviewListEntry {
    PreviewNodeRef ref;
    uint64_t size = 0;
};

class CScanPreviewListAdapter : public SOUI::SAdapterBase {
public:
    using SelectCallback = std::function<void(int index)>;

    // `entries` stay the caller's and outlive the adapter. Only `current` starts checked.
    void SetData(IPreviewNodeSource* source, const std::vector<PreviewListEntry>* entries, int current,
                 SelectCallback onSelect);
    void SetCheckAllControls(SOUI::SWindow* box, SOUI::SWindow* text);
    void SetSelectionTexts(SOUI::SWindow* countText, SOUI::SWindow* sizeText);
    // The thumbnails of the list the preview was opened from (may be null); a tile is drawn again when
    // its file's thumbnail arrives.
    void SetThumbnails(IPreviewThumbnails* thumbnails);
    ~CScanPreviewListAdapter() override;
    // Marks the tile of the shown file.
    void SetCurrent(int index);
    // Checks every file unless all are checked; then clears every check.
    void ToggleAll();

    bool IsChecked(int index) const;
    ::CheckState CheckState() const;
    int CheckedCount() const;
    uint64_t CheckedSize() const;
    std::vector<PreviewListEntry> CheckedEntries() const;

    int getCount() override;
    void getView(int position, SOUI::SItemPanel* item, pugi::xml_node xmlTemplate) override;

private:
    size_t Walked() const;
    void RefreshTexts();
    bool OnItemClicked(SOUI::EventArgs* e);
    bool OnCheckClicked(SOUI::EventArgs* e);
    void OnThumbnail(uint64_t key);

    IPreviewNodeSource* source_ = nullptr;
    const std::vector<PreviewListEntry>* entries_ = nullptr;
    std::vector<uint8_t> checks_;
    int current_ = -1;
    SelectCallback onSelect_;
    SOUI::SWindow* checkAll_ = nullptr;
    SOUI::SWindow* checkAllText_ = nullptr;
    SOUI::SWindow* countText_ = nullptr;
    SOUI::SWindow* sizeText_ = nullptr;
    IPreviewThumbnails* thumbnails_ = nullptr;
    uint64_t listenerId_ = 0;
    // Shared with the thumbnail listener: a delivery posted before the adapter went finds it false.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace preview
