#include "app/ui/controls/ProgramControls.h"

#include "app/ui/controls/SCtrlIConEx.h"
#include "app/ui/controls/SCtrlTileView.h"
#include "app/ui/controls/SHeaderCtrlEx.h"
#include "app/ui/controls/SImageWndEx.h"
#include "app/ui/controls/SLayoutHeaderCtrl.h"
#include "app/ui/controls/SListViewExHor.h"
#include "app/ui/controls/SMCListViewEx.h"
#include "app/ui/controls/STextLoadAnimateControl.h"
#include "soui/SApplication.h"

namespace SOUI {

void RegisterProgramControls(SApplication& app) {
    app.RegisterWindowClass<SLayoutHeaderCtrl>();
    app.RegisterWindowClass<SMCListViewEx>();
    app.RegisterWindowClass<SCtrlTileView>();
    app.RegisterWindowClass<SListViewExHor>();
    app.RegisterWindowClass<SHeaderCtrlEx>();
    app.RegisterWindowClass<SCtrlIConEx>();
    app.RegisterWindowClass<SImageWndEx>();
    app.RegisterWindowClass<STextLoadAnimateControl>();
}

}  // namespace SOUI
