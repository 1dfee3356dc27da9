/*
 * Fills the dialog's texts and panels from a copied ScanFinishInfo and turns button clicks into
 * end codes. ShowModal stores the info and enters the modal loop; WM_INITDIALOG then triggers
 * ShowInfo, and OnEvent ends the dialog with the code that ShowModal returns. Child windows are
 * looked up by name, and one that the layout lacks is skipped.
 */
#include "app/scan/ScanFinishDialog.h"

#include <cwctype>
#include <string>

#include "app/scan/ScanTextFormat.h"
#include "format/DisplayFormat.h"
#include "names/TranslateText.h"

using namespace SOUI;
using namespace win;

namespace {

// True for a name that starts with "wnd_" in any case and has at least one more character:
// "WND_finish" passes, "wnd_" alone and "txt_tips" do not.
bool IsPanelName(const SStringW& name) {
    if (name.size() <= 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if (wchar_t(std::towlower(name[i])) != L"wnd_"[i]) return false;
    return true;
}

}  // namespace

SScanFinishDialog::SScanFinishDialog() : SDlgBase(L"LAYOUT:XML_SCAN_FINISH") {}

int SScanFinishDialog::ShowModal(const ScanFinishInfo& info) {
    // Stored before the modal loop starts, because ShowInfo reads it while the dialog is being
    // initialised.
    m_info = info;
    return DoModalAutoOwner();
}

void SScanFinishDialog::ShowInfo() {
    if (SWindow* files = FindChildByName(L"txt_foundfilenum"))
        files->SetWindowText(std::to_wstring(m_info.m_nFoundFiles));
    if (SWindow* bytes = FindChildByName(L"txt_foundfilesize"))
        bytes->SetWindowText(FormatByteSize(m_info.m_nFoundBytes));
    SWindow* tips = FindChildByName(L"txt_tips");
    if (m_info.m_bNoAnswer) {
        // Not complete: the disk did not answer, and the line below tells how much of it was read.
        for (const wchar_t* name : {L"txt_finish_caption", L"txt_finish_title"})
            if (SWindow* title = FindChildByName(name)) title->SetWindowText(TranslateText(L"磁盘无响应"));
        if (SWindow* picture = FindChildByName(L"img_finish"))
            picture->SetAttribute(L"skin", L"tip_img_pop_warning");
        if (tips) {
            tips->SetWindowText(FormatScanText(TranslateText(L"已读取 %s / %s"),
                                               FormatByteSize(m_info.m_nReadBytes).c_str(),
                                               FormatByteSize(m_info.m_nRegionBytes).c_str()));
            tips->SetVisible(true);
        }
    } else if (tips) {
        // The advice to recover soon is for a scan that found something not recovered yet.
        tips->SetVisible(m_info.m_nFoundFiles != 0 && !m_info.m_bAllRecovered);
    }
    // The two button panels share one place: exactly one of them is shown.
    SWindow* backHome = FindChildByName(L"wnd_backhome");
    SWindow* finish = FindChildByName(L"wnd_finish");
    // Either panel will do here, as it only serves to reach the parent whose children are
    // switched.
    SWindow* any = backHome ? backHome : finish;
    if (!any || !any->GetParent()) return;
    // Hides every panel among the siblings first, so the one shown below does not depend on the
    // layout's initial visibility. Texts and pictures keep theirs.
    for (SWindow* child = any->GetParent()->GetFirstChild(); child; child = child->GetNextSibling())
        if (IsPanelName(child->GetName())) child->SetVisible(false);
    if (SWindow* shown = m_info.m_nMode == ScanFinishInfo::kLeaving ? backHome : finish)
        shown->SetVisible(true);
}

bool SScanFinishDialog::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (msg == WM_INITDIALOG) ShowInfo();
    return SDlgBase::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

bool SScanFinishDialog::OnEvent(EventArgs* e) {
    if (e->id == EVT_CMD && e->sender) {
        const SStringW& name = e->sender->GetName();
        // Zero means the sender is none of these buttons, and the event goes on to the base class.
        // A click on btn_cancel, for example, gives 7.
        const int code = name == L"btn_close"    ? kDlgNo
                         : name == L"btn_ok"     ? kDlgOk
                         : name == L"btn_cancel" ? kBackHome
                                                 : 0;
        if (code) {
            // The click is used up here: it neither bubbles to parent windows nor reaches the base
            // handler, which could otherwise act on the same button.
            e->bubbleUp = false;
            EndDialog(code);
            return true;
        }
    }
    return SDlgBase::OnEvent(e);
}
