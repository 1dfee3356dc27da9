#pragma once
// The modal window the user watches while files are copied: status, the file being copied, the
// percentage with the bytes copied, a bar, the counts of files, the target folder, and a close button
// (Esc too) that cancels. It does no work: the
// run is started from inside its message loop, and what it shows arrives as snapshots from the worker,
// through two mailboxes of its own (the newest progress snapshot, the final one) and a message that says
// one is waiting; a message never carries a snapshot, so none is lost or leaked with a closing window.
// Progress is shown at most every kProgressInterval: a snapshot that comes sooner waits in its mailbox,
// replaced by newer ones, so that a run of many small files costs the window a few redraws a second, not
// one per file.

#include <chrono>
#include <functional>

#include "app/recovery/RecoverySnapshot.h"
#include "app/ui/dialogs/DlgBase.h"

namespace SOUI {
class SProgress;
}

class SRecoveryProgressDlg : public SOUI::SDlgBase {
public:
    static constexpr win::UINT kProgressMessage = 0x8420;  // the progress mailbox has a snapshot
    static constexpr win::UINT kFinalMessage = 0x8421;     // the final mailbox has the run's last snapshot
    static constexpr win::UINT kStartMessage = 0x8422;     // the window is up: start the run
    static constexpr std::chrono::milliseconds kProgressInterval{100};

    SRecoveryProgressDlg();

    // What the close button does first: asks the run to stop, without waiting for it; true when a run is
    // under way whose final snapshot is still to come, which then ends the dialog (it answers meanwhile).
    void SetCancelCallback(std::function<bool()> cancel) { m_cancel = std::move(cancel); }
    // Shows `initial`, calls `start` once the window is up, and runs the modal loop: 1 after the final
    // snapshot, 8 after the close button (once the run it stopped has ended), 2 when `start` ended it.
    int DoModalWithSnapshot(win::HWND owner, const RecoverySnapshot& initial, std::function<void()> start);

    // Filled from the worker thread; the window is told with the messages above.
    RecoverySnapshotMailbox& ProgressMailbox() { return m_progress; }
    RecoverySnapshotMailbox& FinalMailbox() { return m_final; }

    void ShowSnapshot(const RecoverySnapshot& snapshot);

    bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                              win::LRESULT& result) override;
    bool OnEvent(SOUI::EventArgs* e) override;

private:
    // Shows the progress mailbox's snapshot, or once kProgressInterval has passed since the last one shown.
    void ShowProgressWhenDue();

    std::function<bool()> m_cancel;
    std::chrono::steady_clock::time_point m_progressShown;  // when the last progress snapshot was shown
    bool m_progressDue = false;                             // its timer is set
    bool m_closing = false;  // the close button was pressed
    std::function<void()> m_start;
    std::optional<RecoverySnapshot> m_pending;
    RecoverySnapshotMailbox m_progress;
    RecoverySnapshotMailbox m_final;
    SOUI::SWindow* m_status = nullptr;
    SOUI::SWindow* m_fileName = nullptr;
    SOUI::SWindow* m_percent = nullptr;
    SOUI::SWindow* m_counts = nullptr;
    SOUI::SWindow* m_path = nullptr;
    SOUI::SProgress* m_bar = nullptr;
};
