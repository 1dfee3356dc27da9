// The caption bar's part in start-up until the caption bar itself is built: it registers the main
// window with the dialog registry and the task dispatcher, gives the window its title, reports to the
// start-up animation and ends start-up as it does when the account component does not start
// (progress 30, 60, 100, exit, then message 1165). It always agrees to close.
#pragma once

#include "app/ui/dialogs/CtrlPart.h"

class SPartCaptionStartup : public SOUI::ISCtrlPartHandler {
public:
    static constexpr const wchar_t* kTitle = L"Delvora Data Recovery";

    using ISCtrlPartHandler::ISCtrlPartHandler;
    void OnInit() override;
    // 1 when the window may close.
    virtual int OnBeforeClose() { return 1; }
    bool IsClosingForUpdate() const { return m_bClosingForUpdate; }

protected:
    // Starts the account component: here it does not start.
    virtual bool StartAccount();

    bool m_bClosingForUpdate = false;
};

// The bottom bar's handler until the bottom bar is built: it does nothing.
class SPartBottomStartup : public SOUI::ISCtrlPartHandler {
public:
    using ISCtrlPartHandler::ISCtrlPartHandler;
    void OnInit() override {}
};
