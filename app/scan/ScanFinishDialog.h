#pragma once
// How many files a scan found and how large they are, urging the user to recover them now unless they all
// have been. Shown when a finished scan has settled (one button: go on recovering) and when the user
// leaves the scan page (back to the home page, or go on recovering). A scan whose disk did not answer is
// told as that, with how much of the disk it read, never as complete.

#include <cstdint>

#include "app/ui/dialogs/DlgBase.h"

struct ScanFinishInfo {
    static constexpr int32_t kFinished = 0;  // the scan has finished
    static constexpr int32_t kLeaving = 1;   // the user leaves the scan page

    uint64_t m_nFoundFiles = 0;
    uint64_t m_nFoundBytes = 0;
    int32_t m_nMode = kFinished;   // any other value than these two: as kFinished
    bool m_bAllRecovered = false;  // the files found have all been recovered: nothing left to urge
    bool m_bNoAnswer = false;      // the disk did not answer (ScanEngine::DeviceDidNotAnswer): of its
    uint64_t m_nRegionBytes = 0;   // bytes to scan,
    uint64_t m_nReadBytes = 0;     // these were read
};

class SScanFinishDialog : public SOUI::SDlgBase {
public:
    // End codes besides the base's: kDlgOk go on recovering, kDlgNo closed, and back to the home page.
    static constexpr int kBackHome = 7;

    SScanFinishDialog();

    // Runs the dialog over the registry's owner and answers its end code.
    int ShowModal(const ScanFinishInfo& info);

    bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                              win::LRESULT& result) override;
    bool OnEvent(SOUI::EventArgs* e) override;

private:
    void ShowInfo();

    ScanFinishInfo m_info;
};
