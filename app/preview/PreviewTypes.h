// What a preview renderer is told about a found file, the renderer interface, and the file types the
// preview draws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/preview/PreviewImage.h"

// The FileTypeIds the preview names itself.
namespace previewtype {
inline constexpr int32_t kDoc = 36, kDocx = 37, kXlsx = 38, kPdf = 40, kPng = 44, kJpg = 46, kZip = 61,
                         kRar = 62, kMp4 = 72, kXls = 87, kPptx = 89, kPpt = 90, kTxt = 161;
}  // namespace previewtype

struct PreviewSource {
    uint32_t type = 0;  // FileTypeId
    uint64_t startSector = 0;
    uint64_t size = 0;
    std::wstring name;
};

namespace preview {

class IPreviewRenderer {
public:
    virtual ~IPreviewRenderer() = default;
    virtual bool CanRender(int32_t type) const = 0;
    // Draws the whole file content `bytes` to fit size[0] x size[1]. `out` is emptied first; on success
    // it is valid. Failure is told by false alone: nothing is shown or logged.
    virtual bool Render(const PreviewSource& source, const std::vector<uint8_t>& bytes, const int32_t size[2],
                        PreviewImage& out) = 0;
};

}  // namespace preview

bool IsImagePreviewType(int32_t type);
bool IsVideoPreviewType(int32_t type);
// The sound files the player plays (not every sound type the scan finds).
bool IsAudioPreviewType(int32_t type);
// The types a thumbnail is made for: exactly what the registry's renderers accept.
bool IsPreviewableType(int32_t type);
// Text and source files, and the archives whose listing is shown as text.
bool IsTextPreviewType(int32_t type);
// Word, PowerPoint and PDF documents, which the registry renders (Excel ones only the preview dialog).
bool IsDocumentPreviewType(int32_t type);
