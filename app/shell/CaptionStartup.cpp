/*
 * Does the caption bar's share of start-up in one pass through OnInit: it registers the main
 * window, sets the title, reports progress and then tries the account. StartAccount decides how it
 * ends: on false, the animation is finished and the main window is told to go on.
 */
#include "CaptionStartup.h"

#include "MainDlgMessage.h"
#include "ShellTrace.h"
#include "StartupAnimationChannel.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "task/MainThreadTask.h"

using namespace SOUI;

void SPartCaptionStartup::OnInit() {
    HWND main = GetHost() ? GetHost()->GetHwnd() : nullptr;
    CDlgModalRegistry::Instance().RegisterOwner(main);
    CDlgModalRegistry::Instance().SetMainHwnd(main);
    CMainThreadDispatcher::Instance().SetMainWnd(main);
    if (SCtrlPart* part = GetPart()) {
        if (SWindow* title = part->FindChildByName(L"text_title")) title->SetWindowText(kTitle);
        win::SetWindowTextW(main, kTitle);
    }
    GetStartupAnimationChannel().SendState("加载中...");
    GetStartupAnimationChannel().SendProgress(30);
    ShellTrace("caption init");
    if (!StartAccount()) {
        GetStartupAnimationChannel().SendProgress(100);
        GetStartupAnimationChannel().Exit();
        // Posted, so the main window acts on it only after OnInit has returned and the animation
        // has been told to exit.
        win::PostMessageW(main, ActivateAndRunAction, 0, 0);
    }
}

bool SPartCaptionStartup::StartAccount() {
    GetStartupAnimationChannel().SendProgress(60);
    return false;
}
