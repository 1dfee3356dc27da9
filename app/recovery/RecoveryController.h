#pragma once
// One recovery run in front of the user: the progress dialog shown modally, the run started from inside
// its message loop, the worker's snapshots posted to it, and the result shown when the run is over: a
// tip that opens the target folder when every file was recovered whole, else the list of what was not
// (the files that failed, those written with zeros where they could not be read, and those a stop left
// out).

#include <functional>
#include <memory>

#include "win/Types.h"

class IRecoveryTaskPlanner;
namespace SOUI {
class SDlgBase;
}
class SRecoveryProgressDlg;
struct RecoverySnapshot;

class RecoveryController {
public:
    class CRecoveryTaskRunner;

    using ShowResult = std::function<void(const RecoverySnapshot&)>;

    // `reportResultShown`: the usage event reported with every result (may be empty); `showResult`: how
    // the result is shown (empty: ShowRecoveryResult).
    explicit RecoveryController(win::HWND owner, std::function<void()> reportResultShown = {},
                                ShowResult showResult = {});
    ~RecoveryController();  // stops and joins the run before the dialog goes
    RecoveryController(const RecoveryController&) = delete;
    RecoveryController& operator=(const RecoveryController&) = delete;

    // Runs the planner with the progress dialog and then the result; true when the run started. The
    // planner must live until the controller is destroyed.
    bool RunModal(IRecoveryTaskPlanner* planner);

    SRecoveryProgressDlg& ProgressDialog() { return *m_dialog; }

private:
    win::HWND m_owner;
    std::function<void()> m_reportResultShown;
    ShowResult m_showResult;
    std::unique_ptr<SRecoveryProgressDlg> m_dialog;
    std::unique_ptr<CRecoveryTaskRunner> m_runner;
};

// The result of a finished run: a tip whose button opens the target folder with `openFolder`, or the
// list of what was not recovered whole, its button opening the folder when anything was recovered.
// ShowRecoveryResult runs it modally on the interface thread.
std::unique_ptr<SOUI::SDlgBase> MakeRecoveryResultDialog(
    const RecoverySnapshot& snapshot, std::function<bool(const RecoverySnapshot&)> openFolder);
void ShowRecoveryResult(const RecoverySnapshot& snapshot);
// Opens the run's target folder in the file manager; when none can be started, however late that
// shows, the user is told and shown the folder (process/OpenUrl.h).
bool OpenRecoveryFolder(const RecoverySnapshot& snapshot);
