// The thumbnails of the list a preview was opened from, as the preview's strip uses them: that list's
// own thumbnail maker draws them. The strip asks for the files it shows, puts a finished picture on a
// tile's icon, and is told by key ((partition << 32) | node) on the UI thread when one is finished or
// has failed.
#pragma once

#include <cstdint>
#include <functional>

#include "app/preview/PreviewNodeSource.h"

namespace SOUI {
class SWindow;
}

class IPreviewThumbnails {
public:
    virtual ~IPreviewThumbnails() = default;
    virtual void Request(const PreviewNodeRef& ref) = 0;
    // True when a finished picture was put into the image window.
    virtual bool ApplyCached(SOUI::SWindow* window, const PreviewNodeRef& ref) = 0;
    // The id for RemoveListener; 0 for an empty function.
    virtual uint64_t AddListener(std::function<void(uint64_t key)> listener) = 0;
    virtual void RemoveListener(uint64_t id) = 0;
};

inline constexpr uint64_t PreviewThumbnailKey(const PreviewNodeRef& ref) {
    return (ref.part << 32) | ref.node;
}
