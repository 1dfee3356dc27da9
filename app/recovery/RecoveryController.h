#pragma once
// One recovery run in front of the user: the progress dialog shown modally, the run started from inside
// its message loop, the worker's snapshots posted to it, and the result shown when the run is over: a
// tip that opens the target folder, or the list of the files that failed.

#include <functional>
#include <memory>

#include "app/recovery/RecoverySource.h"
#include "win/Types.h"

class IRecoveryTaskPlanner;
class SRecoveryProgressDlg;
struct RecoverySnapshot;

class RecoveryController {
public:
    class CRecoveryTaskRunner;

    // `reportResultShown`: the usage event reported with every result (may be empty).
    RecoveryController(win::HWND owner, std::function<void()> reportResultShown = {});
    ~RecoveryController();  // stops and joins the run before the dialog goes
    RecoveryController(const RecoveryController&) = delete;
    RecoveryController& operator=(const RecoveryController&) = delete;

    // Runs the planner with the progress dialog and then the result; true when the run started. The
    // planner must live until the controller is destroyed.
    bool RunModal(IRecoveryTaskPlanner* planner);

private:
    win::HWND m_owner;
    std::function<void()> m_reportResultShown;
    std::unique_ptr<SRecoveryProgressDlg> m_dialog;
    std::unique_ptr<CRecoveryTaskRunner> m_runner;
};

// The result of a finished run, modal on the interface thread.
void ShowRecoveryResult(const RecoverySnapshot& snapshot);
// Opens the run's target folder in the file manager.
bool OpenRecoveryFolder(const RecoverySnapshot& snapshot);
