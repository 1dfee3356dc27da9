/*
 * Draws one file for the preview dialog on a worker thread and hands the picture back through a
 * mailbox. Start launches RenderForDialog, the worker stores its result under the mailbox's lock
 * and then calls the notify function, and Take hands the result over if its serial still matches.
 * The outside renderers live in a map shared by all tasks, guarded by g_keptLock, with one entry
 * per helper path. Wait must be called between two renders, because a finished one still counts as
 * pending until then.
 */
#include "app/preview/PreviewRenderTask.h"

#include <map>

#include "app/preview/ImagePreviewRenderer.h"
#include "app/preview/PreviewTypes.h"
#include "app/preview/UiEnginePreviewRenderer.h"

PreviewRenderResult RenderForDialog(const PreviewRenderRequest& request, const std::string& officeHelper,
                                    preview::CUiEnginePreviewRenderer& outside) {
    PreviewRenderResult result;
    result.serial = request.serial;
    static const std::vector<uint8_t> kNoBytes;
    // Null bytes are read as an empty file; the static vector gives the reference something that
    // outlives the call.
    const std::vector<uint8_t>& bytes = request.bytes ? *request.bytes : kNoBytes;
    const PreviewSource source{uint32_t(request.type), 0, request.size, request.name};
    const int32_t size[2] = {kDialogRenderWidth, kDialogRenderHeight};
    auto image = std::make_unique<PreviewImage>();
    bool drawn = false;
    if (IsImagePreviewType(request.type)) {
        drawn = preview::CImagePreviewRenderer().Render(source, bytes, size, *image);
    } else if (request.type == previewtype::kXls || request.type == previewtype::kXlsx ||
               IsDocumentPreviewType(request.type) || IsVideoPreviewType(request.type)) {
        // Types with a code below 0 skip the probe and go straight to the renderer. When the probe
        // fails, nothing is drawn and its value travels back in the result.
        if (OfficeCodeOfType(request.type) >= 0) {
            result.officeProbe = ProbeOfficeHelper(officeHelper);
            result.officeUnusable = result.officeProbe != kOfficeHelperUsable;
        }
        drawn = !result.officeUnusable && outside.Render(source, bytes, size, *image);
    }
    if (drawn && image->IsValid()) result.image = std::move(image);
    return result;
}

namespace {

using KeptRenderers = std::map<std::string, std::shared_ptr<preview::CUiEnginePreviewRenderer>>;

std::mutex g_keptLock;

// Never destroyed with the other statics (the pipes' own may go first): a process that ends without
// EndKeptOfficePrograms closes its pipes, and the programs at their other ends end by themselves.
KeptRenderers& Kept() {
    static auto* kept = new KeptRenderers();
    return *kept;
}

}  // namespace

std::shared_ptr<preview::CUiEnginePreviewRenderer> KeptOutsideRenderer(const std::string& officeHelper) {
    std::lock_guard lock(g_keptLock);
    auto& kept = Kept()[officeHelper];
    if (!kept) kept = std::make_shared<preview::CUiEnginePreviewRenderer>(officeHelper);
    return kept;
}

// Swapping empties the map, so a later KeptOutsideRenderer call makes a new renderer. A renderer
// that a task still holds lives on until the last holder releases it.
void EndKeptOfficePrograms() {
    KeptRenderers ending;
    {
        std::lock_guard lock(g_keptLock);
        ending.swap(Kept());
    }
    // Their programs end here, outside the lock (each may wait a moment for its program to end).
}

PreviewRenderTask::PreviewRenderTask(std::string officeHelper)
    : officeHelper_(std::move(officeHelper)), outside_(KeptOutsideRenderer(officeHelper_)) {}

PreviewRenderTask::~PreviewRenderTask() {
    Wait();
}

bool PreviewRenderTask::Start(PreviewRenderRequest request, Notify notify) {
    if (future_.valid()) return false;
    // The worker owns copies or shares of all it uses and never touches the task object itself.
    future_ = std::async(std::launch::async, [mailbox = mailbox_, helper = officeHelper_, outside = outside_,
                                              request = std::move(request), notify = std::move(notify)] {
        auto result = std::make_unique<PreviewRenderResult>(RenderForDialog(request, helper, *outside));
        // Read before the move below, which leaves `result` null.
        const uint64_t serial = result->serial;
        {
            std::lock_guard lock(mailbox->lock);
            mailbox->result = std::move(result);  // an earlier result nobody took is freed here
        }
        // Called after the result is stored and the lock released, so that the receiver can call
        // Take at once.
        if (notify) notify(serial);
    });
    return true;
}

void PreviewRenderTask::Wait() {
    // get() also makes the future invalid, which is what lets Start accept the next request.
    if (future_.valid()) future_.get();
}

std::unique_ptr<PreviewRenderResult> PreviewRenderTask::Take(uint64_t serial) {
    std::lock_guard lock(mailbox_->lock);
    if (!mailbox_->result) return nullptr;
    std::unique_ptr<PreviewRenderResult> result = std::move(mailbox_->result);
    if (result->serial != serial) return nullptr;  // stale: freed here
    return result;
}
