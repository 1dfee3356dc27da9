#pragma once
// The thumbnails of a result list as the lists, the details panel and the preview's strip use them: the
// view the pictures are drawn from, dropping them, asking for a file's picture and putting a finished one
// into an image window. Listeners learn on the UI thread, by the key (partition index << 32) | node id,
// that a picture was finished or failed. ScanThumbnailManager is the program's.

#include <cstdint>
#include <functional>

#include "app/recovery/ScanNodeRef.h"

class IScanView;
namespace SOUI {
class SWindow;
}

class IListThumbnails {
public:
    using Listener = std::function<void(uint64_t key)>;
    virtual ~IListThumbnails() = default;
    // A different view drops the queued requests and the pictures.
    virtual void SetView(IScanView* view) = 0;
    // Drops every request and picture; the view stays.
    virtual void Clear() = 0;
    // A new scan: Clear, and nothing drawn for the previous scan is answered again (the engine's view is
    // one object for every scan, and a new scan reuses node ids for other files).
    virtual void StartNewScan() = 0;
    // Draws nothing more: returns once the picture under way is done, so that the view it reads may go.
    virtual void Shutdown() = 0;
    virtual void Request(const ScanNodeRef& file) = 0;
    // True when a finished picture was put into the image window.
    virtual bool ApplyCached(SOUI::SWindow* image, const ScanNodeRef& file) = 0;
    // The list's own listener, told first; an empty one removes it.
    virtual void SetDefaultListener(Listener listener) = 0;
    // Further listeners (the preview's strip): 0 for an empty function, else the listener's id.
    virtual uint64_t AddListener(Listener listener) = 0;
    virtual void RemoveListener(uint64_t id) = 0;
};
