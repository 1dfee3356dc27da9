// The record of open modal dialogs and of the top-level windows kept disabled while any of them is open.
// It hands every caller the right owner for a new dialog (the newest visible dialog, else the newest
// visible owner, else the main window), and ends the dialogs opened after one that closes.
// UI thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "win/Types.h"

// How the registry reaches an open dialog.
class IDlgRecall {
public:
    virtual ~IDlgRecall() = default;
    // Ends the dialog with code 100 and returns 100.
    virtual int OnRecall() = 0;
    virtual win::HWND GetHwnd() = 0;
};

class CDlgModalRegistry {
public:
    static constexpr int kRegistered = 101;
    static constexpr int kUnregistered = 100;

    CDlgModalRegistry() = default;
    // The process-wide registry, made on first use and never freed.
    static CDlgModalRegistry& Instance();

    // An owner already listed only moves to the end; a new one is disabled at once while a dialog is
    // open. An owner leaves the list when it unregisters or when its window is destroyed.
    void RegisterOwner(win::HWND owner);
    void UnregisterOwner(win::HWND owner);
    bool ContainsOwner(win::HWND owner) const;
    const std::vector<win::HWND>& GetOwnerList() const { return owners_; }
    void EnableOwners(bool enable);

    int RegisterDialog(IDlgRecall* dialog);
    // Removes the dialog; in close mode 0 the dialogs opened after it are recalled too (newest first).
    // When none is left open, the owners are enabled again.
    int UnregisterDialog(IDlgRecall* dialog);
    int UnregisterDialogWithMode(IDlgRecall* dialog, int closeMode);
    // Recalls every open dialog, newest first: 101 when there was one, else 100.
    int RecallAll();
    size_t GetDialogCount() const { return dialogs_.size(); }
    bool IsEmpty() const { return dialogs_.empty(); }
    bool ContainsDialog(const IDlgRecall* dialog) const;
    // The open dialogs, oldest first.
    const std::vector<IDlgRecall*>& GetDialogList() const { return dialogs_; }

    win::HWND GetOwnerWindow() const;
    void SetMainHwnd(win::HWND hwnd);
    win::HWND GetMainHwnd() const { return main_; }

private:
    void WatchOwner(win::HWND owner);
    void OnOwnerDestroyed(win::HWND owner);

    int closeMode_ = 0;
    std::vector<IDlgRecall*> dialogs_;  // oldest first
    std::vector<win::HWND> owners_;     // oldest first
    std::vector<win::HWND> watched_;    // owners whose destruction we are told of
    win::HWND main_ = nullptr;
};
