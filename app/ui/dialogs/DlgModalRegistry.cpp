/*
 * Keeps two ordered lists, open dialogs and owner windows, and ties the owners' enabled state to
 * whether the dialog list is empty. Registering a dialog disables the owners; removing the last
 * one enables them again. Closing a dialog in mode 0 also recalls those opened after it, and their
 * own unregister calls re-enter this code while that runs. Owners are subclassed so that a
 * destroyed window drops out of the lists.
 */
#include "DlgModalRegistry.h"

#include <algorithm>

#include "win/Window.h"

using namespace win;

namespace {

bool ShownAndNotMinimised(HWND h) {
    return h && IsWindowVisible(h) && !IsIconic(h);
}

}  // namespace

CDlgModalRegistry& CDlgModalRegistry::Instance() {
    // The wrapped owner procedures capture this pointer, so the object must outlive every watched
    // window, even during static destruction.
    static auto* registry = new CDlgModalRegistry;
    return *registry;
}

void CDlgModalRegistry::WatchOwner(HWND owner) {
    // A destroyed owner must leave the list: enabling a stale handle later would reach whatever window
    // holds it then. The owner's procedure is wrapped to hear its final message.
    if (!IsWindow(owner) || std::find(watched_.begin(), watched_.end(), owner) != watched_.end()) return;
    watched_.push_back(owner);
    WndProc previous = GetWindowProc(owner);
    SetWindowProc(owner, [this, previous](HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        // The earlier procedure runs first, so the owner finishes its own teardown before its
        // handle is forgotten.
        LRESULT r = CallWindowProcW(previous, h, msg, wp, lp);
        if (msg == WM_NCDESTROY) OnOwnerDestroyed(h);
        return r;
    });
}

void CDlgModalRegistry::OnOwnerDestroyed(HWND owner) {
    std::erase(watched_, owner);
    std::erase(owners_, owner);
    if (main_ == owner) main_ = nullptr;
}

void CDlgModalRegistry::SetMainHwnd(HWND hwnd) {
    main_ = hwnd;
    if (hwnd) WatchOwner(hwnd);
}

void CDlgModalRegistry::RegisterOwner(HWND owner) {
    if (!owner) return;
    auto it = std::find(owners_.begin(), owners_.end(), owner);
    if (it != owners_.end()) {
        owners_.erase(it);
        owners_.push_back(owner);
        return;
    }
    owners_.push_back(owner);
    WatchOwner(owner);
    // An owner that arrives while a dialog is open missed the disabling done by RegisterDialog.
    if (!dialogs_.empty()) EnableWindow(owner, FALSE);
}

void CDlgModalRegistry::UnregisterOwner(HWND owner) {
    auto it = std::find(owners_.begin(), owners_.end(), owner);
    if (it == owners_.end()) return;
    EnableWindow(owner, TRUE);
    owners_.erase(it);
}

bool CDlgModalRegistry::ContainsOwner(HWND owner) const {
    return std::find(owners_.begin(), owners_.end(), owner) != owners_.end();
}

void CDlgModalRegistry::EnableOwners(bool enable) {
    // EnableWindow sends messages synchronously, and a handler may change the owner list, so the
    // loop walks a copy.
    for (HWND h : std::vector<HWND>(owners_))
        if (IsWindow(h)) EnableWindow(h, enable ? TRUE : FALSE);
}

int CDlgModalRegistry::RegisterDialog(IDlgRecall* dialog) {
    if (dialog) dialogs_.push_back(dialog);
    if (!dialogs_.empty()) EnableOwners(false);
    return kRegistered;
}

bool CDlgModalRegistry::ContainsDialog(const IDlgRecall* dialog) const {
    return std::find(dialogs_.begin(), dialogs_.end(), dialog) != dialogs_.end();
}

int CDlgModalRegistry::UnregisterDialog(IDlgRecall* dialog) {
    auto it = std::find(dialogs_.begin(), dialogs_.end(), dialog);
    if (!dialog || it == dialogs_.end()) return kUnregistered;
    std::vector<IDlgRecall*> later(it + 1, dialogs_.end());
    if (closeMode_ == 0) {
        // The list is cut before any recall, so a recalled dialog that unregisters itself finds no
        // entry and returns early. With A, B, C open, closing A empties the list, recalls C, then
        // B, and only then enables the owners.
        dialogs_.erase(it, dialogs_.end());
        for (auto r = later.rbegin(); r != later.rend(); ++r)
            if (IsWindow((*r)->GetHwnd())) (*r)->OnRecall();
    } else {
        dialogs_.erase(it);
    }
    if (dialogs_.empty()) EnableOwners(true);
    return kUnregistered;
}

int CDlgModalRegistry::UnregisterDialogWithMode(IDlgRecall* dialog, int closeMode) {
    int saved = closeMode_;
    // Any non-zero mode removes just this dialog; restoring the old value keeps later plain calls
    // unaffected.
    closeMode_ = closeMode;
    int r = UnregisterDialog(dialog);
    closeMode_ = saved;
    return r;
}

int CDlgModalRegistry::RecallAll() {
    if (dialogs_.empty()) return kUnregistered;
    while (!dialogs_.empty()) {
        IDlgRecall* last = dialogs_.back();
        last->OnRecall();
        // A dialog that did not leave the list by itself (its window was gone) is dropped here.
        if (!dialogs_.empty() && dialogs_.back() == last) UnregisterDialog(last);
    }
    return kRegistered;
}

HWND CDlgModalRegistry::GetOwnerWindow() const {
    // A hidden or minimised candidate is skipped: with A and B open and B minimised, A is
    // returned.
    for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it)
        if (HWND h = (*it)->GetHwnd(); ShownAndNotMinimised(h)) return h;
    for (auto it = owners_.rbegin(); it != owners_.rend(); ++it)
        if (ShownAndNotMinimised(*it)) return *it;
    if (ShownAndNotMinimised(main_)) return main_;
    return GetDesktopWindow();
}
