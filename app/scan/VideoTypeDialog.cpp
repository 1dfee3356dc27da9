/*
 * Turns the answer to the video question into a container code. The controls are preselected while
 * the dialog is initialised, and a confirmation reads the format list back into the code before
 * the dialog ends. Two small mappings translate between list positions and codes, because their
 * orders differ.
 */
#include "app/scan/VideoTypeDialog.h"

#include "soui/controls/SComboBox.h"

using namespace SOUI;
using namespace win;

namespace {

// The format list shows mov, mp4, mts in that order.
int PositionOfCode(int32_t code) {
    switch (code) {
        case SVideoTypeDialog::kContainerMp4:
            return 1;
        case SVideoTypeDialog::kContainerMts:
            return 2;
        default:
            return 0;
    }
}

// Must stay the inverse of PositionOfCode: mts has code 3, sits at position 2 and comes back as 3.
// A position outside the list, such as -1 for no selection, gives mov.
int32_t CodeAtPosition(int position) {
    switch (position) {
        case 1:
            return SVideoTypeDialog::kContainerMp4;
        case 2:
            return SVideoTypeDialog::kContainerMts;
        default:
            return SVideoTypeDialog::kContainerMov;
    }
}

}  // namespace

SVideoTypeDialog::SVideoTypeDialog() : SDlgBase(L"LAYOUT:XML_VIDEOTYPE") {}

bool SVideoTypeDialog::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (msg == WM_INITDIALOG) {
        if (auto* camera = dynamic_cast<SComboBase*>(FindChildByName(L"cbx_camertype"))) camera->SetCurSel(0);
        if (auto* format = dynamic_cast<SComboBase*>(FindChildByName(L"cbx_videotype")))
            format->SetCurSel(PositionOfCode(m_nPresetCode));
    }
    return SDlgBase::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

bool SVideoTypeDialog::OnEvent(EventArgs* e) {
    if (e->id == EVT_CMD && e->sender) {
        const SStringW& name = e->sender->GetName();
        if (name == L"btn_close" || name == L"btn_no") {
            e->bubbleUp = false;
            EndDialog(kDlgNo);
            return true;
        }
        if (name == L"btn_ok") {
            e->bubbleUp = false;
            const auto* format = dynamic_cast<SComboBase*>(FindChildByName(L"cbx_videotype"));
            // Stored before EndDialog so the caller finds it afterwards; without the list control,
            // the preset decides.
            m_nContainerCode = CodeAtPosition(format ? format->GetCurSel() : PositionOfCode(m_nPresetCode));
            EndDialog(kDlgOk);
            return true;
        }
    }
    return SDlgBase::OnEvent(e);
}
