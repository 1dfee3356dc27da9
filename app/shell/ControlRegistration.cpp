#include "ControlRegistration.h"

#include "ShellTrace.h"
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
#include "dialogs/CtrlPart.h"
#include "online/OnlineServices.h"
#include "soui/controls/SGifPlayer.h"
#include "text/TextConvert.h"

namespace SOUI {

namespace {

using Kind = SApplication::ObjectFactory::Kind;

template <class T>
ControlRegistration Row(int number, const wchar_t* baseTag) {
    return ControlRegistration{number, T::GetClassName(), Kind::kWindow, baseTag,
                               [baseTag] { return TplSObjectFactory<T>(baseTag); }};
}

}  // namespace

const std::vector<ControlRegistration>& ControlRegistrationTable() {
    static const std::vector<ControlRegistration> table = {
        Row<SMCListViewEx>(1, L"div"),
        Row<SHeaderCtrlEx>(2, L"header"),
        Row<SLayoutHeaderCtrl>(3, L"header"),
        Row<SCtrlTileView>(4, L"tileview"),
        Row<SMidEllipsisText>(5, L"text"),
        Row<SCtrlPart>(6, L"captionex"),
        Row<SCaptionEx>(7, L"caption"),
        Row<SQrCode>(8, L"window"),
        Row<SWkeWebkit>(9, L"window"),
        Row<SImageWndEx>(10, L"img"),
        Row<SCtrlIConEx>(11, L"icon"),
        Row<SGifPlayer>(12, L"window"),
        ControlRegistration{13, SSkinGif::kClassName, Kind::kSkin, L"skinani",
                            [] {
                                return SApplication::ObjectFactory{
                                    SSkinGif::kClassName, Kind::kSkin, L"skinani", nullptr,
                                    [] { return std::make_shared<SSkinGif>(); }};
                            }},
        Row<SStarsRating>(14, L"window"),
        Row<SMenuExRoot2>(15, L"window"),
        Row<SMenuExItem2>(16, L"window"),
        Row<SCtrlEditEx>(17, L"edit"),
        Row<SSliderBarUser>(18, L"sliderbar"),
        Row<SCtrlRealWnd>(19, L"realwnd"),
        Row<SListViewExHor>(20, L"div"),
        Row<STextLoadAnimateControl>(21, L"window"),
        Row<MySDateTimePicker>(22, L"window"),
        Row<MySCalendarEx>(23, L"window"),
        Row<SListBoxEx>(24, L"listbox"),
        Row<SComboBoxEx>(25, L"combobase"),
    };
    return table;
}

void RegisterProgramClasses(SApplication& app, int first, int last) {
    for (const auto& row : ControlRegistrationTable()) {
        if (row.number < first || row.number > last) continue;
        app.RegisterFactory(row.factory(), false);
        ShellTrace("register " + WideToUtf8(row.tag));
    }
}

}  // namespace SOUI
