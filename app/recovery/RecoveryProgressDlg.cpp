#include "app/recovery/RecoveryProgressDlg.h"

#include <algorithm>

#include "app/recovery/RecoveryText.h"
#include "format/DisplayFormat.h"
#include "soui/controls/SRangeControls.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

constexpr win::UINT_PTR kProgressTimer = 0x8423;

}  // namespace

SRecoveryProgressDlg::SRecoveryProgressDlg() : SDlgBase(L"LAYOUT:XML_RECOVERY_PROGRESS") {}

int SRecoveryProgressDlg::DoModalWithSnapshot(win::HWND owner, const RecoverySnapshot& initial,
                                              std::function<void()> start) {
    m_pending = initial;
    m_start = std::move(start);
    m_closing = false;
    m_progressShown = {};
    m_progressDue = false;
    m_progress.Take();
    m_final.Take();
    const int code = DoModal(owner);
    m_pending.reset();
    m_start = nullptr;
    return code;
}

void SRecoveryProgressDlg::ShowSnapshot(const RecoverySnapshot& s) {
    if (m_status) m_status->SetWindowText(s.status);
    if (m_fileName) m_fileName->SetWindowText(s.currentName.empty() ? s.title : s.currentName);
    // The percentage follows the bytes when the run knows its size, and says how many were copied.
    if (m_percent)
        m_percent->SetWindowText(
            s.totalBytes != 0 ? TranslatedPattern(L"已完成%d%%（%s / %s）",
                                                  {std::to_wstring(s.percent), FormatByteSize(s.bytesDone),
                                                   FormatByteSize(s.totalBytes)})
                              : TranslatedPattern(L"已完成%d%%", {std::to_wstring(s.percent)}));
    // The counts show modulo 2^32, as the pattern's "%u" did.
    if (m_counts)
        m_counts->SetWindowText(
            TranslatedPattern(L"成功%u个，失败%u个（共%u个）",
                              {std::to_wstring(uint32_t(s.succeeded)), std::to_wstring(uint32_t(s.failed)),
                               std::to_wstring(uint32_t(s.itemCount))}));
    if (m_bar) m_bar->SetValue(s.percent);
    if (m_path) m_path->SetWindowText(TranslatedPattern(L"恢复路径：%s", {s.targetRoot}));
}

bool SRecoveryProgressDlg::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                                win::LRESULT& result) {
    switch (msg) {
        case win::WM_INITDIALOG: {
            m_status = FindChildByName(L"txt_status");
            m_fileName = FindChildByName(L"txt_file_name");
            m_percent = FindChildByName(L"txt_progress");
            m_counts = FindChildByName(L"txt_counts");
            m_path = FindChildByName(L"txt_path");
            m_bar = dynamic_cast<SProgress*>(FindChildByName(L"wnd_progress"));
            if (m_bar) m_bar->SetRange(0, 100);
            if (m_pending) ShowSnapshot(*m_pending);
            win::PostMessageW(m_hWnd, kStartMessage, 0, 0);
            break;  // the base initialises the dialog too
        }
        case kStartMessage:
            if (m_start) m_start();
            result = 0;
            return true;
        case kProgressMessage:
            ShowProgressWhenDue();
            result = 0;
            return true;
        case win::WM_TIMER:
            if (wp != kProgressTimer) break;
            win::KillTimer(m_hWnd, kProgressTimer);
            m_progressDue = false;
            ShowProgressWhenDue();
            result = 0;
            return true;
        case kFinalMessage:
            if (auto s = m_final.Take()) {
                ShowSnapshot(*s);
                EndDialog(m_closing ? kDlgClose : kDlgOk);
            }
            result = 0;
            return true;
    }
    return SDlgBase::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

void SRecoveryProgressDlg::ShowProgressWhenDue() {
    if (m_progressDue) return;  // its timer shows the newest
    const auto now = std::chrono::steady_clock::now();
    const auto since = now - m_progressShown;
    if (since < kProgressInterval) {
        // Left in the mailbox meanwhile: the worker replaces it without telling the window again.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kProgressInterval - since);
        m_progressDue = true;
        win::SetTimer(m_hWnd, kProgressTimer, win::UINT(std::max<int64_t>(1, wait.count())));
        return;
    }
    if (auto s = m_progress.Take()) {
        ShowSnapshot(*s);
        m_progressShown = now;
    }
}

bool SRecoveryProgressDlg::OnEvent(EventArgs* e) {
    if (e->id == EVT_CMD && e->sender && e->sender->GetName() == L"btn_close") {
        e->bubbleUp = false;
        if (m_closing) return true;  // the run stops: its final snapshot ends the dialog
        m_closing = true;
        // A run under way ends the dialog with its final snapshot, once the item it is at ends; the
        // window answers meanwhile, whatever holds the worker.
        if (!m_cancel || !m_cancel()) EndDialog(kDlgClose);
        return true;
    }
    return SDlgBase::OnEvent(e);
}
