#include "app/ui/controls/ProgramControls.h"

#include "app/preview/SSliderBarUser.h"
#include "app/ui/controls/MySCalendarEx.h"
#include "app/ui/controls/MySDateTimePicker.h"
#include "app/ui/controls/SComboBoxEx.h"
#include "app/ui/controls/SCtrlEditEx.h"
#include "app/ui/controls/SCtrlIConEx.h"
#include "app/ui/controls/SCtrlRealWnd.h"
#include "app/ui/controls/SCtrlTileView.h"
#include "app/ui/controls/SHeaderCtrlEx.h"
#include "app/ui/controls/SImageWndEx.h"
#include "app/ui/controls/SLayoutHeaderCtrl.h"
#include "app/ui/controls/SListBoxEx.h"
#include "app/ui/controls/SListViewExHor.h"
#include "app/ui/controls/SMCListViewEx.h"
#include "app/ui/controls/SMenuEx2.h"
#include "app/ui/controls/SMidEllipsisText.h"
#include "app/ui/controls/SQrCode.h"
#include "app/ui/controls/SStarsRating.h"
#include "app/ui/controls/STextLoadAnimateControl.h"
#include "soui/SApplication.h"

namespace SOUI {

void RegisterProgramControls(SApplication& app) {
    app.RegisterWindowClass<SLayoutHeaderCtrl>();
    app.RegisterWindowClass<SMCListViewEx>();
    app.RegisterWindowClass<SCtrlTileView>();
    app.RegisterWindowClass<SListViewExHor>();
    app.RegisterWindowClass<SHeaderCtrlEx>();
    app.RegisterWindowClass<SListBoxEx>();
    app.RegisterWindowClass<SComboBoxEx>();
    app.RegisterWindowClass<SCtrlEditEx>();
    app.RegisterWindowClass<MySCalendarEx>();
    app.RegisterWindowClass<MySDateTimePicker>();
    app.RegisterWindowClass<SMidEllipsisText>();
    app.RegisterWindowClass<SStarsRating>();
    app.RegisterWindowClass<SCtrlIConEx>();
    app.RegisterWindowClass<SImageWndEx>();
    app.RegisterWindowClass<STextLoadAnimateControl>();
    app.RegisterWindowClass<SCtrlRealWnd>();
    app.RegisterWindowClass<SMenuExRoot2>();
    app.RegisterWindowClass<SMenuExItem2>();
    app.RegisterWindowClass<SQrCode>();
    app.RegisterWindowClass<SSliderBarUser>();
}

}  // namespace SOUI
