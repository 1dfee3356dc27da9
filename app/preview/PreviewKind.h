// How the preview dialog shows a found file: its kind, chosen by file type and size, and the reasons a
// file is not shown with their texts and pictures.
#pragma once

#include <cstdint>
#include <string>

enum PreviewKind : int32_t {
    kPreviewNone = 0,  // a type the preview does not show
    kPreviewText = 1,  // text, source code, zip and RAR listings
    kPreviewVideo = 2,
    kPreviewAudio = 3,
    kPreviewPdf = 4,
    kPreviewPicture = 5,
    kPreviewDoc = 6,
    kPreviewDocx = 7,
    kPreviewPpt = 8,
    kPreviewPptx = 9,
    kPreviewXls = 10,
    kPreviewXlsx = 11,
    kPreviewTooBig = 12,  // above kMaxPreviewFileBytes: never read
};

PreviewKind GetPreviewKind(int32_t type, uint64_t size);
// Kinds drawn into a picture by the background render.
inline bool IsRenderedPreviewKind(int32_t kind) {
    return kind >= kPreviewPdf && kind <= kPreviewXlsx;
}

enum PreviewFailure : int32_t {
    kPreviewIncomplete = 0,   // the data could not be read or drawn
    kPreviewUnsupported = 1,  // a type the preview does not show
    kPreviewTooLarge = 2,     // above 64 MiB; any higher reason counts as this one
};
// The reason's text, translated.
std::wstring PreviewFailureText(int32_t reason);
// The skin of the reason's picture.
const wchar_t* PreviewFailureSkin(int32_t reason);
