// The preview dialog's background render: one file at a time drawn at the dialog's picture size on a
// worker thread. Each render carries the serial of the file it was started for; its result waits in a
// mailbox shared with the worker, the UI thread is told the serial, and takes the result only when it
// still shows that file. A stale result, or one that nobody takes, is freed with the mailbox.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/preview/OfficePreviewHelper.h"
#include "app/preview/PreviewImage.h"

namespace preview {
class CUiEnginePreviewRenderer;
}

// The size pictures and documents are drawn at in the dialog.
inline constexpr int32_t kDialogRenderWidth = 806;
inline constexpr int32_t kDialogRenderHeight = 394;

struct PreviewRenderRequest {
    uint64_t serial = 0;  // names the file the dialog shows
    int32_t type = 0;     // FileTypeId
    uint64_t size = 0;
    std::wstring name;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

struct PreviewRenderResult {
    uint64_t serial = 0;
    std::unique_ptr<PreviewImage> image;  // null when the render failed
    // Set when a document was not drawn because the Office preview program cannot work here; the UI
    // thread then tells the user (the probe's value says why).
    bool officeUnusable = false;
    int32_t officeProbe = kOfficeHelperUsable;
};

// Draws a picture with the picture renderer; PDF, video and Office documents (Excel too) with
// `outside`, the outside-component renderer, where only Office documents depend on the Office preview
// program (`officeHelper`, probed first).
PreviewRenderResult RenderForDialog(const PreviewRenderRequest& request, const std::string& officeHelper,
                                    preview::CUiEnginePreviewRenderer& outside);

// The outside-component renderer the dialogs draw with through the Office preview program at
// `officeHelper`: one per program path, kept for the program's life, so that the program and the
// LibreOffice it keeps serve every dialog, not one dialog only. EndKeptOfficePrograms lets them go (a
// render under way keeps its renderer until it ends); the program calls it before it exits.
std::shared_ptr<preview::CUiEnginePreviewRenderer> KeptOutsideRenderer(const std::string& officeHelper);
void EndKeptOfficePrograms();

class PreviewRenderTask {
public:
    // Told, on the worker thread, the serial of a result now waiting (the dialog posts it to itself).
    using Notify = std::function<void(uint64_t serial)>;

    explicit PreviewRenderTask(std::string officeHelper = GetOfficeHelperPath());
    // Waits for a render under way.
    ~PreviewRenderTask();
    PreviewRenderTask(const PreviewRenderTask&) = delete;
    PreviewRenderTask& operator=(const PreviewRenderTask&) = delete;

    // Starts rendering unless a render is pending (one is never replaced or cancelled, only waited for).
    bool Start(PreviewRenderRequest request, Notify notify);
    bool Pending() const { return future_.valid(); }
    // Waits for the render under way, if any, and forgets it.
    void Wait();
    // The waiting result for `serial`; null when there is none for it. A result of another serial
    // is stale: it is dropped.
    std::unique_ptr<PreviewRenderResult> Take(uint64_t serial);

private:
    struct Mailbox {
        std::mutex lock;
        std::unique_ptr<PreviewRenderResult> result;
    };

    const std::string officeHelper_;
    // KeptOutsideRenderer's, shared with the renders under way.
    std::shared_ptr<preview::CUiEnginePreviewRenderer> outside_;
    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
    std::future<void> future_;
};
