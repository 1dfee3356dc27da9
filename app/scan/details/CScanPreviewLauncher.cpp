/*
 * Runs one preview from start to end inside a single blocking call. Both list entry points drop a
 * null view and meet in Launch, which looks the node up, reads its bytes, equips the dialog and
 * runs it modally. The members lend the dialog its data source and thumbnails by raw pointer, so
 * they have to stay alive until the dialog is gone.
 */
#include "app/scan/details/CScanPreviewLauncher.h"

#include <vector>

#include "app/preview/PreviewKind.h"
#include "app/scan/details/ListThumbnails.h"
#include "belkor/ScanView.h"

namespace preview {

namespace {

// The strip's view of a list's thumbnail manager.
class ListThumbnails : public IPreviewThumbnails {
public:
    // Holds only a reference, so the list's manager must outlive this adapter.
    explicit ListThumbnails(IListThumbnails& list) : list_(list) {}
    void Request(const PreviewNodeRef& ref) override { list_.Request({ref.part, ref.node}); }
    bool ApplyCached(SOUI::SWindow* window, const PreviewNodeRef& ref) override {
        return list_.ApplyCached(window, {ref.part, ref.node});
    }
    uint64_t AddListener(std::function<void(uint64_t)> listener) override {
        return list_.AddListener(std::move(listener));
    }
    void RemoveListener(uint64_t id) override { list_.RemoveListener(id); }

private:
    IListThumbnails& list_;
};

}  // namespace

bool CScanPreviewLauncher::LaunchFromFileList(win::HWND owner, IScanView* view, uint64_t part, uint32_t node,
                                              IScanFileList* list, int row) {
    return view && Launch(owner, *view, part, node, list, row);
}

bool CScanPreviewLauncher::LaunchFromSearchList(win::HWND owner, IScanView* view, uint64_t part,
                                                uint32_t node, IScanSearchList* list, int row) {
    return view && Launch(owner, *view, part, node, list, row);
}

bool CScanPreviewLauncher::Launch(win::HWND parent, IScanView& view, uint64_t part, uint32_t node,
                                  IScanResultRows* list, int row) {
    NodeBrief brief;
    if (!view.GetNodeBrief(part, node, brief) || brief.isFolder) return false;
    const int32_t type = int32_t(brief.typeId);
    const PreviewKind kind = GetPreviewKind(type, brief.size);

    source_ = std::make_unique<ScanViewNodeSource>(view, 0);
    // A failed read is not told here: the dialog shows what it makes of no bytes.
    std::vector<uint8_t> bytes;
    // Kinds without a preview, oversized files and empty files are not read; bytes then stays
    // empty and the dialog still opens.
    if (kind != kPreviewNone && kind != kPreviewTooBig && brief.size)
        ReadWholeNode(*source_, part, node, brief.size, bytes);

    dialog_ = std::make_shared<CScanPreviewDialog>();
    if (list) {
        std::vector<PreviewNodeRef> refs;
        // The references keep the order of the copied rows, because row is passed on as an index
        // beside them.
        for (const ScanNodeRef& r : list->CopyRows()) refs.push_back({r.part, r.node});
        dialog_->SetNodeList(source_.get(), refs, row);
        if (IListThumbnails* thumbnails = list->GetThumbnails()) {
            stripThumbnails_ = std::make_unique<ListThumbnails>(*thumbnails);
            dialog_->SetThumbnails(stripThumbnails_.get());
        }
    }
    if (recover_)
        dialog_->SetRecoverCallback([this](win::HWND dialog, const std::vector<PreviewNodeRef>& files) {
            // Runs while DoModal blocks below, so the captured launcher must not be destroyed or
            // replaced from within the recovery.
            std::vector<ScanNodeRef> refs;
            for (const PreviewNodeRef& f : files) refs.push_back({f.part, f.node});
            recover_(dialog, refs);
        });
    // The buffer is local to this call and outlives the modal run. With nothing read, a null
    // pointer and length 0 go in, while brief.size still gives the file's full size.
    dialog_->SetCurrentFile(kind, type, bytes.empty() ? nullptr : bytes.data(), bytes.size(), brief.name,
                            brief.size);
    dialog_->DoModal(parent);
    // The dialog goes first, as it was given raw pointers to the two objects released after it.
    dialog_.reset();
    stripThumbnails_.reset();
    source_.reset();
    return true;
}

}  // namespace preview
