#include "app/online/AdvertiseUI.h"

bool CBLLAdvertiseUI::BindAdClick(win::HWND) {
    return true;
}

void CBLLAdvertiseUI::SetUserId(const std::wstring&) {}
