// Message loops over Qt's event loop: the application's main loop, nested loops and modal loops.
// WM_QUIT ends the innermost running loop with its exit code; a modal loop that receives it ends and
// posts it again so the loops around it end too.
#pragma once

#include <vector>

#include "win/Types.h"

namespace win {

// Sees every posted message and every input message of a window before its window procedure; a
// filter that answers true consumes the message. Filters run from the last added to the first.
class IMessageFilter {
public:
    virtual ~IMessageFilter() = default;
    virtual BOOL PreTranslateMessage(MSG* msg) = 0;
};

class MessageLoop {
public:
    MessageLoop();
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // Runs until Quit or WM_QUIT; returns the exit code.
    int Run();
    void Quit(int exitCode);
    bool IsRunning() const { return running_; }

    void AddMessageFilter(IMessageFilter* filter);
    void RemoveMessageFilter(IMessageFilter* filter);
    // Offers a message to the filters; true when one consumed it.
    bool PreTranslateMessage(MSG* msg);

    // The innermost running loop of the UI thread, or null.
    static MessageLoop* Current();

private:
    std::vector<IMessageFilter*> filters_;
    bool running_ = false;
    bool quitting_ = false;
    int exitCode_ = 0;
    MessageLoop* outer_ = nullptr;
    void* eventLoop_ = nullptr;
};

// Runs a modal loop for `dialog`: the owner (when it is a live, enabled window) is disabled for the
// time of the loop and enabled again on every way out, even when the owner or the dialog is destroyed
// first. The loop ends with EndModalLoop's code, or -1 when the dialog is destroyed without one.
int RunModalLoop(HWND dialog, HWND owner, MessageLoop& loop);
// Ends the modal loop of `dialog`; only the first code counts. False when no loop runs for it.
BOOL EndModalLoop(HWND dialog, int code);
// The loop that runs modally for `dialog`, or null.
MessageLoop* ModalLoopOf(HWND dialog);

}  // namespace win
