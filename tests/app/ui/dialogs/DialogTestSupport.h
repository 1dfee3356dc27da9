#pragma once
// What the dialog tests share: an application over the program's global resources with the stock
// controls, a shown owner window, clicks, a hook on a modal dialog's start, and the sample English the
// tests show (res/LANG/EN.xml here).

#include <gtest/gtest.h>

#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>

#include "app/ui/dialogs/DlgBase.h"
#include "soui/SApplication.h"
#include "soui/SResProvider.h"
#include "soui/controls/StockControls.h"
#include "win/Window.h"

inline std::unique_ptr<SOUI::SApplication> MakeDialogTestApp() {
    auto app = std::make_unique<SOUI::SApplication>(L"TestHost");
    app->AddResProvider(std::make_shared<SOUI::SResProviderFiles>(L"resources/global"));
    app->LoadUiDef(L"UIDEF:XML_INIT");
    SOUI::RegisterStockControls(*app);
    return app;
}

// An 800 x 600 pop-up at (100, 100), shown: the owner of the dialogs under test.
inline win::HWND MakeShownOwner() {
    win::HWND owner = win::CreateWindowExW(0, L"T", L"", win::WS_POPUP, 100, 100, 800, 600, nullptr, nullptr);
    win::ShowWindow(owner, win::SW_SHOW);
    return owner;
}

// A press and release of the left button in the middle of `w`.
inline void Click(SOUI::SHostWnd* host, SOUI::SWindow* w) {
    host->UpdateLayout();
    SOUI::CRect r = w->GetWindowRect();
    win::LPARAM at = win::MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    win::SendMessageW(host->GetHwnd(), win::WM_MOUSEMOVE, 0, at);
    win::SendMessageW(host->GetHwnd(), win::WM_LBUTTONDOWN, win::MK_LBUTTON, at);
    win::SendMessageW(host->GetHwnd(), win::WM_LBUTTONUP, 0, at);
}
inline void Click(SOUI::SHostWnd* host, const wchar_t* name) {
    Click(host, host->FindChildByName(name));
}

// Ends a dialog that is still open after `limitMs`, so that a test that went wrong does not hang. Only
// while its window lives: the window's Qt object, which a time-out tied to it would go with, is deleted
// only once an event loop runs again, and a test may go on for long without one after the dialog ended.
inline void EndDialogAfter(SOUI::SDlgBase& dlg, int limitMs) {
    QTimer::singleShot(limitMs, win::QtWindowOf(dlg.GetHwnd()), [d = &dlg, hwnd = dlg.GetHwnd()] {
        if (win::IsWindow(hwnd)) d->EndDialog(-99);
    });
}

// Runs `act` on the dialog once its modal loop is running. A dialog still open 10 s later ends with -99.
inline void WhenShown(SOUI::SDlgBase& dlg, std::function<void(SOUI::SDlgBase*)> act) {
    dlg.AddMessageHandler(win::WM_INITDIALOG, [act](SOUI::SDlgBase* d, win::WPARAM, win::LPARAM) {
        QTimer::singleShot(0, [act, d] { act(d); });
        EndDialogAfter(*d, 10000);
    });
}

inline void InstallTestEnglish(SOUI::SApplication& app) {
    app.AddResProvider(std::make_shared<SOUI::SResProviderFiles>(L"tests/app/ui/dialogs/res"));
    pugi::xml_document doc;
    ASSERT_TRUE(app.LoadXmlDocByName(doc, L"LANG:EN"));
    auto pack = app.GetTranslator().CreateTranslator();
    ASSERT_TRUE(pack->Load(doc.child("language")));
    app.GetTranslator().InstallTranslator(pack);
    app.UpdateFontsFromTranslator();
}
