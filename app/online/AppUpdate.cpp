#include "app/online/AppUpdate.h"

bool CBLLAppUpdate::LaunchUpdater(win::HWND, const std::wstring&, int, int) {
    return false;
}
