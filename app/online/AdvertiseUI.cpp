#include "app/online/AdvertiseUI.h"

#include "encoding/TextCodec.h"
#include "window/SingleExe.h"

bool CBLLAdvertiseUI::BindAdClick(win::HWND) {
    return true;
}

void CBLLAdvertiseUI::SetUserId(const std::wstring&) {}

void CBLLAdvertiseUI::OnAdStatus(const std::wstring& status) {
    if (!window_) return;
    CopyDataPayload record;
    record.code = kCopyDataAdvertStatus;
    if (!SetCopyDataWholeText(&record, WideToUtf16(status))) return;
    SendCopyData536(record, window_);
}
