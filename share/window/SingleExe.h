// Keeping the program to one running instance, and handing a command from a later instance to the
// first one. The "mutex" is a lock file of that name in the user's runtime folder (held with flock
// while the process lives); the first instance's main window answers other instances on a local
// socket named after its window class, for the same user only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "win/Types.h"

enum CopyDataCommand : int32_t {
    kCopyDataScanRecycleBin = 30000,
    kCopyDataScanFolder = 30001,
    kCopyDataWebScript = 20000,     // in-process only: a script for the open web dialog's page
    kCopyDataAdvertStatus = 20002,  // in-process only: a status for the advert page
};

#pragma pack(push, 4)
struct CopyDataPayload {
    int32_t code = 0;
    char16_t text[260] = {};
    uint32_t gap = 0;
    uint64_t value = 0;  // within one process only: the address of a longer text of the sender's
};
#pragma pack(pop)
static_assert(sizeof(CopyDataPayload) == 536);

// At most 259 characters of the text go into the record, NUL-terminated.
void SetCopyDataText(CopyDataPayload* payload, const std::u16string& text);
// For a text that must arrive whole or not at all, such as a script: false, with an empty text, when
// it holds a NUL or more than 259 characters.
bool SetCopyDataWholeText(CopyDataPayload* payload, const std::u16string& text);
// The record's text up to its first NUL (at most 259 characters).
std::wstring GetCopyDataText(const CopyDataPayload& payload);
// The record that a WM_COPYDATA carries; false unless its data is one 536-byte record.
bool ReadCopyData536(const win::COPYDATASTRUCT* cds, CopyDataPayload* record);

class CSingleExe {
public:
    CSingleExe(std::wstring mutexName = {}, std::wstring windowClass = {}, std::wstring windowTitle = {});
    virtual ~CSingleExe();
    CSingleExe(const CSingleExe&) = delete;
    CSingleExe& operator=(const CSingleExe&) = delete;

    void SetMutexName(const std::wstring& name) { mutexName_ = name; }
    const std::wstring& GetMutexName() const { return mutexName_; }
    void SetWindowClass(const std::wstring& name) { windowClass_ = name; }
    const std::wstring& GetWindowClass() const { return windowClass_; }
    void SetWindowTitle(std::wstring title) { windowTitle_ = std::move(title); }
    std::wstring GetWindowTitle() const { return windowTitle_; }
    void SetActivate(bool activate) { activate_ = activate; }
    bool GetActivate() const { return activate_; }
    void SetFindTimeout(uint32_t ms) { findTimeout_ = ms; }
    uint32_t GetFindTimeout() const { return findTimeout_; }
    // The held lock-file descriptor, or -1.
    int GetMutexHandle() const { return handle_; }
    // Finds the first instance's main window (in this process, or through its instance channel) within
    // the find time-out and brings it to the front; false when none answered.
    bool ActivateFirstInstance();

    // True in the first instance.
    virtual bool Lock();
    virtual bool Unlock();
    virtual bool Close();
    // Back to the defaults; a held lock is released first.
    virtual bool Reset();
    virtual bool Release();

private:
    std::wstring mutexName_, windowClass_, windowTitle_;
    int handle_ = -1;
    bool activate_ = true;
    uint32_t findTimeout_ = 120000;
};

// The first instance's side: answers raise and copy-data requests from other processes of this user
// for `mainWnd`. Create and destroy it on the UI thread.
class CInstanceChannel {
public:
    CInstanceChannel();
    ~CInstanceChannel();
    CInstanceChannel(const CInstanceChannel&) = delete;
    CInstanceChannel& operator=(const CInstanceChannel&) = delete;

    bool Start(win::HWND mainWnd, const std::wstring& windowClass);
    void Stop();
    // The window named as the sender (wParam) of every copy-data record that came from another
    // process; null while the channel is not running.
    win::HWND GetSenderWindow() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

constexpr std::chrono::milliseconds kCopyDataSendLimit{5000};

// In-process copy-data: sends WM_COPYDATA with the 536-byte record; true when the receiver answered
// non-zero. False for a null window.
win::COPYDATASTRUCT MakeCopyData536(const CopyDataPayload* payload);
bool SendCopyData536(const CopyDataPayload& payload, win::HWND target);
bool SendCopyData536Ex(const CopyDataPayload& payload, win::HWND window, win::HWND target);
// To the first instance of `windowClass` in another process, within `limit` (a hung first instance
// does not hang the sender). The record travels by value; `longText` (at most 32768 characters)
// travels with it, and the receiver finds its own copy's address in `value`. `value` as sent is
// never passed on.
bool SendCopyData536ToInstance(const std::wstring& windowClass, const CopyDataPayload& payload,
                               std::chrono::milliseconds limit = kCopyDataSendLimit,
                               const std::u16string& longText = {});
