/*
 * Lists the window classes of the program's controls in one table and registers them with an
 * application object by walking it. Each row holds a function that builds the factory, so nothing
 * is instantiated until the application uses that factory.
 */
#include "app/ui/controls/ProgramControls.h"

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
#include "app/ui/controls/SSliderBarUser.h"
#include "app/ui/controls/SStarsRating.h"
#include "app/ui/controls/STextLoadAnimateControl.h"

namespace SOUI {

// The table is a function-local static: it is built on the first call, and later calls return the
// same object, so references to it stay valid.
const std::vector<ControlRegistration>& ProgramControlTable() {
    // The numbers ascend but have gaps, for example from 5 to 8, so a row's number is not its
    // index in the vector.
    static const std::vector<ControlRegistration> table = {
        ControlRow<SMCListViewEx>(1, L"div"),         ControlRow<SHeaderCtrlEx>(2, L"header"),
        ControlRow<SLayoutHeaderCtrl>(3, L"header"),  ControlRow<SCtrlTileView>(4, L"tileview"),
        ControlRow<SMidEllipsisText>(5, L"text"),     ControlRow<SQrCode>(8, L"window"),
        ControlRow<SImageWndEx>(10, L"img"),          ControlRow<SCtrlIConEx>(11, L"icon"),
        ControlRow<SStarsRating>(14, L"window"),      ControlRow<SMenuExRoot2>(15, L"window"),
        ControlRow<SMenuExItem2>(16, L"window"),      ControlRow<SCtrlEditEx>(17, L"edit"),
        ControlRow<SSliderBarUser>(18, L"sliderbar"), ControlRow<SCtrlRealWnd>(19, L"realwnd"),
        ControlRow<SListViewExHor>(20, L"div"),       ControlRow<STextLoadAnimateControl>(21, L"window"),
        ControlRow<MySDateTimePicker>(22, L"window"), ControlRow<MySCalendarEx>(23, L"window"),
        ControlRow<SListBoxEx>(24, L"listbox"),       ControlRow<SComboBoxEx>(25, L"combobase"),
    };
    return table;
}

void RegisterProgramControls(SApplication& app) {
    // Rows are registered in table order, each with a newly built factory.
    for (const auto& row : ProgramControlTable()) app.RegisterFactory(row.factory(), false);
}

}  // namespace SOUI
