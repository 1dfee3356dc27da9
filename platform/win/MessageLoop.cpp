/*
 * Nests message loops on the UI thread: each Run wraps a Qt event loop of its own, makes itself
 * the current loop and puts the one around it back when it returns. Quit only asks the Qt loop to
 * stop; Run then returns the stored code. Modal loops are built on this, with a map from dialog to
 * loop through which EndModalLoop finds the loop to stop, while two guard objects undo the owner's
 * disabling and the map entry.
 */
#include "win/MessageLoop.h"

#include <QEventLoop>
#include <algorithm>
#include <map>

#include "win/Window.h"
#include "win/WindowInternal.h"

namespace win {
namespace {

MessageLoop* g_current = nullptr;

struct ModalState {
    MessageLoop* loop = nullptr;
    bool ended = false;
};
std::map<HWND, ModalState> g_modal;

}  // namespace

MessageLoop::MessageLoop() = default;

MessageLoop::~MessageLoop() = default;

int MessageLoop::Run() {
    int pending = 0;
    if (TakePendingQuit(&pending)) return pending;  // a WM_QUIT that waited in the queue
    QEventLoop loop;
    eventLoop_ = &loop;
    outer_ = g_current;
    g_current = this;
    running_ = true;
    quitting_ = false;
    bool pulled = SetPulling(false);  // a loop run inside a pulling caller's dispatch dispatches itself
    loop.exec();
    SetPulling(pulled);
    running_ = false;
    g_current = outer_;
    eventLoop_ = nullptr;
    return exitCode_;
}

void MessageLoop::Quit(int exitCode) {
    // The first code wins: a second Quit before Run has returned changes nothing, and neither does
    // one while the loop is idle, when eventLoop_ is null.
    if (!running_ || quitting_) return;
    quitting_ = true;
    exitCode_ = exitCode;
    static_cast<QEventLoop*>(eventLoop_)->exit(exitCode);
}

void MessageLoop::AddMessageFilter(IMessageFilter* filter) {
    if (filter && std::find(filters_.begin(), filters_.end(), filter) == filters_.end())
        filters_.push_back(filter);
}

void MessageLoop::RemoveMessageFilter(IMessageFilter* filter) {
    filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
}

bool MessageLoop::PreTranslateMessage(MSG* msg) {
    // A filter may remove itself (or others) while it runs: walk a copy.
    std::vector<IMessageFilter*> filters = filters_;
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
        // A filter removed by an earlier one may already be destroyed, so the copied pointer is
        // called only while filters_ still holds it.
        if (std::find(filters_.begin(), filters_.end(), *it) == filters_.end()) continue;
        if ((*it)->PreTranslateMessage(msg)) return true;
    }
    return false;
}

MessageLoop* MessageLoop::Current() {
    return g_current;
}

namespace {

// Enables the disabled owner again however the modal loop ends.
class OwnerGuard {
public:
    explicit OwnerGuard(HWND owner) {
        // An owner that was already disabled is not recorded, so it stays disabled afterwards.
        // With nested dialogs on one owner, only the outermost guard enables it again.
        if (owner && IsWindow(owner) && IsWindowEnabled(owner)) {
            EnableWindow(owner, FALSE);
            owner_ = owner;
        }
    }
    ~OwnerGuard() {
        if (owner_ && IsWindow(owner_)) EnableWindow(owner_, TRUE);
    }
    OwnerGuard(const OwnerGuard&) = delete;
    OwnerGuard& operator=(const OwnerGuard&) = delete;

private:
    HWND owner_ = nullptr;
};

class ModalRegistration {
public:
    ModalRegistration(HWND dialog, MessageLoop& loop) : dialog_(dialog) {
        g_modal[dialog] = ModalState{&loop, false};
    }
    ~ModalRegistration() { g_modal.erase(dialog_); }
    ModalRegistration(const ModalRegistration&) = delete;
    ModalRegistration& operator=(const ModalRegistration&) = delete;

private:
    HWND dialog_;
};

}  // namespace

int RunModalLoop(HWND dialog, HWND owner, MessageLoop& loop) {
    if (!IsWindow(dialog) || g_modal.count(dialog)) return -1;
    // A dialog named as its own owner would be disabled and get no input.
    OwnerGuard guard(owner == dialog ? nullptr : owner);
    ModalRegistration reg(dialog, loop);
    int code = loop.Run();
    // The entry still exists because reg lives until the return. Only EndModalLoop sets ended, so
    // false means that WM_QUIT stopped the loop, or was already pending when Run began.
    bool quitMessage = g_modal[dialog].ended == false;
    if (quitMessage) PostQuitMessage(code);  // WM_QUIT ended the dialog: the loops around it end too
    return code;
}

BOOL EndModalLoop(HWND dialog, int code) {
    auto it = g_modal.find(dialog);
    if (it == g_modal.end() || it->second.ended) return FALSE;
    it->second.ended = true;
    it->second.loop->Quit(code);
    return TRUE;
}

MessageLoop* ModalLoopOf(HWND dialog) {
    auto it = g_modal.find(dialog);
    return it == g_modal.end() ? nullptr : it->second.loop;
}

void EndModalLoopOnDestroy(HWND hwnd) {
    EndModalLoop(hwnd, -1);
}

}  // namespace win
