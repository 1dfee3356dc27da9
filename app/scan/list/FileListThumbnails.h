#pragma once
// What the scan file list uses of its thumbnail manager: the view the pictures come from, forgetting
// them for a new source, asking for the picture of a drawn row and putting a finished one into the
// row's image window. The manager tells the list on the UI thread when a picture is finished, by the key
// (partition << 32) | node.

#include <cstdint>
#include <functional>

#include "app/recovery/ScanNodeRef.h"

class IScanView;
namespace SOUI {
class SWindow;
}

class IFileListThumbnails {
public:
    using Listener = std::function<void(uint64_t key)>;
    virtual ~IFileListThumbnails() = default;
    virtual void SetDefaultListener(Listener listener) = 0;
    virtual void SetView(IScanView* view) = 0;
    virtual void Clear() = 0;
    virtual void Request(const ScanNodeRef& ref) = 0;
    // True when a finished picture was put into the image window in place of its skin.
    virtual bool ApplyCached(SOUI::SWindow* image, const ScanNodeRef& ref) = 0;
};
