#include "app/recovery/RecoveryController.h"

#include <atomic>

#include "app/recovery/RecoveryProgressDlg.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/RecoveryTaskRunner.h"
#include "app/recovery/RecoveryText.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "app/ui/dialogs/DlgTipError.h"
#include "format/DisplayFormat.h"
#include "names/TranslateText.h"
#include "process/OpenUrl.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

// From the worker: the snapshot into the dialog's mailbox, and a message when the box was empty. Only
// while the window exists; the dialog object outlives every run (the controller joins the worker first).
void PostSnapshot(SRecoveryProgressDlg& dialog, RecoverySnapshotMailbox& box, win::UINT message,
                  const RecoverySnapshot& snapshot) {
    const win::HWND hwnd = dialog.GetHwnd();
    if (!hwnd || !win::IsWindow(hwnd)) return;
    if (box.Put(snapshot)) win::PostMessageW(hwnd, message, 0, 0);
}

}  // namespace

RecoveryController::RecoveryController(win::HWND owner, std::function<void()> reportResultShown,
                                       ShowResult showResult)
    : m_owner(owner),
      m_reportResultShown(std::move(reportResultShown)),
      m_showResult(showResult ? std::move(showResult) : ShowRecoveryResult),
      m_dialog(std::make_unique<SRecoveryProgressDlg>()),
      m_runner(std::make_unique<CRecoveryTaskRunner>()) {
    m_dialog->SetCancelCallback([this] { return m_runner->Cancel(); });
}

RecoveryController::~RecoveryController() {
    m_runner->Stop();
    m_runner.reset();
    m_dialog.reset();
}

bool RecoveryController::RunModal(IRecoveryTaskPlanner* planner) {
    RecoveryTaskInfo info;
    planner->GetTaskInfo(info);
    RecoverySnapshot initial;
    initial.title = info.title;
    initial.targetRoot = info.targetRoot;
    initial.itemCount = info.itemCount;
    initial.totalBytes = info.totalBytes;
    initial.status = TranslateText(L"正在准备恢复");
    RecoveryItemBrief first;
    if (info.itemCount > 0 && planner->GetItemBrief(0, first)) initial.currentName = first.name;

    bool started = false;
    // Shared with the finish callback, which the runner may hold after this frame is gone.
    auto final = std::make_shared<RecoverySnapshot>();
    auto hasFinal = std::make_shared<std::atomic<bool>>(false);
    SRecoveryProgressDlg& dialog = *m_dialog;
    dialog.DoModalWithSnapshot(m_owner, initial, [&, final, hasFinal] {
        started = m_runner->Start(
            planner,
            [&dialog](const RecoverySnapshot& s) {
                PostSnapshot(dialog, dialog.ProgressMailbox(), SRecoveryProgressDlg::kProgressMessage, s);
            },
            [&dialog, final, hasFinal](const RecoverySnapshot& s) {
                *final = s;
                *hasFinal = true;
                PostSnapshot(dialog, dialog.FinalMailbox(), SRecoveryProgressDlg::kFinalMessage, s);
            });
        if (!started && win::IsWindow(dialog.GetHwnd())) dialog.EndDialog(kDlgNo);
    });
    if (started && *hasFinal) {
        if (m_reportResultShown) m_reportResultShown();
        m_showResult(*final);
    }
    return started;
}

namespace {

// A stop that left items out; one that came after the last item left nothing out.
bool LeftItemsOut(const RecoverySnapshot& s) {
    return s.cancelled && s.leftOutCount != 0;
}

// The list of a result that is not a plain success: each failure's file under its reason (a failure of
// the whole run heads them with the system's words apart; a file kept in part says so, with how many of
// its bytes are its own), the files written with zeros under why, the
// items a stop left out, and the line on files without data. Each file with its size.
TipErrorMap ResultList(const RecoverySnapshot& s, const std::wstring& withoutData) {
    TipErrorMap list;
    for (const RecoveryFailure& f : s.failures) {
        std::vector<SStringW>& rows = list[f.reason];
        if (!f.detail.empty()) rows.push_back(f.detail);
        if (f.keptPartial)
            rows.push_back(TranslatedPattern(L"%s（%s，已存为 .partial，开头%s为其自身数据）",
                                             {f.file, FormatByteSize(f.bytes), FormatByteSize(f.ownBytes)}));
        else if (!f.file.empty())
            rows.push_back(f.file + L" (" + FormatByteSize(f.bytes) + L")");
    }
    if (s.failed != 0 && s.failures.empty())
        list[TranslateText(L"恢复失败的文件")].push_back(
            FillPattern(TranslateCount(L"共%d个文件失败", s.failed), {std::to_wstring(int32_t(s.failed))}));
    for (const RecoveryFilledFile& f : s.filled)
        list[f.reason].push_back(
            TranslatedPattern(L"%s（%s以零填充）", {f.file, FormatByteSize(f.zeroBytes)}));
    if (LeftItemsOut(s)) {
        std::vector<SStringW>& rows = list[TranslateText(L"恢复已停止，以下文件未恢复")];
        uint64_t listedBytes = 0;
        for (const RecoveryItemBrief& item : s.leftOut) {
            rows.push_back(item.name + L" (" + FormatByteSize(item.size) + L")");
            listedBytes += item.size;
        }
        if (s.leftOutCount > s.leftOut.size()) {
            const uint64_t more = s.leftOutCount - s.leftOut.size();
            rows.push_back(
                FillPattern(TranslateCount(L"另有%llu个文件（共%s）", more),
                            {std::to_wstring(more), FormatByteSize(s.bytesLeftOut - listedBytes)}));
        }
    }
    if (!withoutData.empty()) list[withoutData];  // a line of its own, with no files below it
    return list;
}

// The line above that list: a stop says so first; then what was recovered and what was not.
std::wstring ResultBanner(const RecoverySnapshot& s) {
    const std::wstring succeeded = std::to_wstring(s.succeeded), failed = std::to_wstring(int32_t(s.failed));
    if (LeftItemsOut(s))
        return FillPattern(
            TranslateCount(L"恢复已停止：已恢复%lld个文件（共%s），未恢复%llu个（共%s）", s.succeeded),
            {succeeded, FormatByteSize(s.bytesRecovered), std::to_wstring(s.failed + s.leftOutCount),
             FormatByteSize(s.bytesFailed + s.bytesLeftOut)});
    // One count decides the form; the packs word the second as a label ("failed: 2").
    if (s.failed != 0 && s.succeeded != 0)
        return FillPattern(
            TranslateCount(L"已恢复：%lld个文件（共%s），%d个文件失败（共%s）", s.succeeded),
            {succeeded, FormatByteSize(s.bytesRecovered), failed, FormatByteSize(s.bytesFailed)});
    if (s.failed != 0)
        return FillPattern(TranslateCount(L"恢复失败，%d个文件(共%s)失败", s.failed),
                           {failed, FormatByteSize(s.bytesFailed)});
    return FillPattern(
        TranslateCount(L"已恢复：%lld个文件（共%s），其中%llu个含有以零填充的数据", s.succeeded),
        {succeeded, FormatByteSize(s.bytesRecovered), std::to_wstring(s.filled.size())});
}

}  // namespace

std::unique_ptr<SDlgBase> MakeRecoveryResultDialog(const RecoverySnapshot& s,
                                                   std::function<bool(const RecoverySnapshot&)> openFolder) {
    auto open = [s, openFolder] {
        openFolder(s);
        return true;
    };
    // Files without data of their own were neither written nor failed: the user is told what they are.
    const std::wstring withoutData =
        s.withoutData == 0
            ? std::wstring()
            : FillPattern(
                  TranslateCount(L"%d个文件没有自己的数据（NTFS的$Extend系统文件），无需写出", s.withoutData),
                  {std::to_wstring(s.withoutData)});
    // Anything short of every file recovered whole is told file by file: never a success for a run that
    // left files out or filled them with zeros.
    if (s.failed != 0 || LeftItemsOut(s) || !s.filled.empty()) {
        auto dialog = std::make_unique<SDlgTipError>();
        dialog->SetErrors(ResultList(s, withoutData));
        dialog->SetBanner(ResultBanner(s));
        if (s.succeeded != 0) dialog->SetOk(TranslateText(L"前往导出文件夹"), open);
        return dialog;
    }
    auto tip = std::make_unique<SDlgTipChina>(TranslateText(L"提示"), TranslateText(L"确定"), L"");
    if (s.succeeded != 0) {
        tip->SetIconSkin(L"tip_img_pop_success");
        tip->AddHighlightLine(TranslateText(L"恢复成功！"));
        tip->AddTextLine(FillPattern(TranslateCount(L"已恢复：%lld个文件（共%s）", s.succeeded),
                                     {std::to_wstring(s.succeeded), FormatByteSize(s.bytesRecovered)}));
        tip->SetOkText(TranslateText(L"查看恢复文件"));
        tip->SetOkCallback(open);
    }
    if (!withoutData.empty()) tip->AddTextLine(withoutData);
    return tip;
}

void ShowRecoveryResult(const RecoverySnapshot& s) {
    MakeRecoveryResultDialog(s, OpenRecoveryFolder)->DoModal(CDlgModalRegistry::Instance().GetOwnerWindow());
}

bool OpenRecoveryFolder(const RecoverySnapshot& s) {
    return OpenFolderInFileManager(s.targetRoot);
}
