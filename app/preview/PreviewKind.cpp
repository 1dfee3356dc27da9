/*
 * Maps file types and sizes to preview kinds, and failure reasons to a text and a picture. Both
 * failure lookups share one clamp, so text and picture agree on the reason.
 */
#include "app/preview/PreviewKind.h"

#include "app/preview/PreviewNodeSource.h"
#include "app/preview/PreviewTypes.h"
#include "names/TranslateText.h"

namespace {

// Keeps the reason a valid index into the tables below: -1 becomes 0, and 7 becomes 2.
int32_t ClampReason(int32_t reason) {
    return reason < kPreviewIncomplete ? kPreviewIncomplete
           : reason > kPreviewTooLarge ? kPreviewTooLarge
                                       : reason;
}

}  // namespace

PreviewKind GetPreviewKind(int32_t type, uint64_t size) {
    using namespace previewtype;
    // Size is judged before type, so an oversized file is too big even when its type has no
    // preview; a file exactly at the limit passes.
    if (size > kMaxPreviewFileBytes) return kPreviewTooBig;
    if (IsTextPreviewType(type)) return kPreviewText;
    if (IsImagePreviewType(type)) return kPreviewPicture;
    if (type == kPdf) return kPreviewPdf;
    if (IsVideoPreviewType(type)) return kPreviewVideo;
    if (IsAudioPreviewType(type)) return kPreviewAudio;
    switch (type) {
        case kDoc:
            return kPreviewDoc;
        case kDocx:
            return kPreviewDocx;
        case kXls:
            return kPreviewXls;
        case kPptx:
            return kPreviewPptx;
        case kPpt:
            return kPreviewPpt;
        case kXlsx:
            return kPreviewXlsx;
        default:
            return kPreviewNone;
    }
}

std::wstring PreviewFailureText(int32_t reason) {
    // The order must follow the PreviewFailure values, which serve as indexes here and in the skin
    // table.
    static const wchar_t* const kTexts[] = {L"该文件数据不完整", L"该文件格式暂不支持预览",
                                            L"大于64MB的文件无法预览"};
    return TranslateText(kTexts[ClampReason(reason)]);
}

const wchar_t* PreviewFailureSkin(int32_t reason) {
    static const wchar_t* const kSkins[] = {L"dlg_preview_img_previewfail", L"dlg_preview_img_cantpreview",
                                            L"dlg_preview_img_bigfile"};
    return kSkins[ClampReason(reason)];
}
