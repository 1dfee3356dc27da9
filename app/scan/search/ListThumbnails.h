#pragma once
// The thumbnails a result list shows, as the list uses them: the view they are drawn from, dropping every
// picture (a new scan reuses node ids for other files), asking for a file's picture and putting a
// finished one into a row's image. Finished pictures are announced to the list on the UI thread by its
// key (partition index << 32) | node id.

#include "app/recovery/ScanNodeRef.h"

class IScanView;
namespace SOUI {
class SWindow;
}

class IListThumbnails {
public:
    virtual ~IListThumbnails() = default;
    // A different view drops the queued requests and the pictures.
    virtual void SetView(IScanView* view) = 0;
    virtual void Clear() = 0;
    virtual void Request(const ScanNodeRef& file) = 0;
    // True when a finished picture was put into the image window.
    virtual bool ApplyCached(SOUI::SWindow* image, const ScanNodeRef& file) = 0;
};
