#include "app/online/WebDialog.h"

namespace SOUI {

int SDlgWke::DoModal(win::HWND) {
    return result_;
}

int SDlgQQLogin::DoModal(win::HWND) {
    return result_;
}

}  // namespace SOUI
