#include "app/ui/controls/ProgramControls.h"

#include "app/ui/controls/SCtrlRealWnd.h"
#include "app/ui/controls/SCtrlTileView.h"
#include "app/ui/controls/SHeaderCtrlEx.h"
#include "app/ui/controls/SLayoutHeaderCtrl.h"
#include "app/ui/controls/SListViewExHor.h"
#include "app/ui/controls/SMCListViewEx.h"
#include "app/ui/controls/SMenuEx2.h"
#include "app/ui/controls/SQrCode.h"
#include "soui/SApplication.h"

namespace SOUI {

void RegisterProgramControls(SApplication& app) {
    app.RegisterWindowClass<SLayoutHeaderCtrl>();
    app.RegisterWindowClass<SMCListViewEx>();
    app.RegisterWindowClass<SCtrlTileView>();
    app.RegisterWindowClass<SListViewExHor>();
    app.RegisterWindowClass<SHeaderCtrlEx>();
    app.RegisterWindowClass<SCtrlRealWnd>();
    app.RegisterWindowClass<SMenuExRoot2>();
    app.RegisterWindowClass<SMenuExItem2>();
    app.RegisterWindowClass<SQrCode>();
}

}  // namespace SOUI
