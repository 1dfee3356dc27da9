/*
 * Fills the application's factory with the toolkit's controls, from buttons to the GIF player, and
 * with the GIF skin, in one straight pass that keeps no state of its own.
 */
#include "soui/controls/StockControls.h"

#include "soui/SApplication.h"
#include "soui/controls/SButton.h"
#include "soui/controls/SComboBox.h"
#include "soui/controls/SGifPlayer.h"
#include "soui/controls/SHeaderCtrl.h"
#include "soui/controls/SIconWnd.h"
#include "soui/controls/SListBox.h"
#include "soui/controls/SListView.h"
#include "soui/controls/SMCListView.h"
#include "soui/controls/SRangeControls.h"
#include "soui/controls/SRealWnd.h"
#include "soui/controls/SRichEdit.h"
#include "soui/controls/SScrollView.h"
#include "soui/controls/SSplitWnd.h"
#include "soui/controls/STabCtrl.h"
#include "soui/controls/STileView.h"
#include "soui/controls/STreeView.h"

namespace SOUI {

// A new stock control needs its header included above and its own line here, since the list is
// written out by hand.
void RegisterStockControls(SApplication& app) {
    app.RegisterWindowClass<SButton>();
    app.RegisterWindowClass<SImageButton>();
    app.RegisterWindowClass<SCheckBox>();
    app.RegisterWindowClass<SRadioBox>();
    app.RegisterWindowClass<SToggle>();
    app.RegisterWindowClass<SLink>();
    app.RegisterWindowClass<SIconWnd>();
    app.RegisterWindowClass<SProgress>();
    app.RegisterWindowClass<SSliderBar>();
    app.RegisterWindowClass<SScrollView>();
    app.RegisterWindowClass<SListView>();
    app.RegisterWindowClass<SListBox>();
    app.RegisterWindowClass<STabPage>();
    app.RegisterWindowClass<STabCtrl>();
    app.RegisterWindowClass<SHeaderCtrl>();
    app.RegisterWindowClass<SMCListView>();
    app.RegisterWindowClass<STileView>();
    // No tag is passed here because the class carries its own: STreeView names L"treeview" through
    // SOUI_CLASS_NAME in its header.
    app.RegisterWindowClass<STreeView>();
    app.RegisterWindowClass<SRichEdit>();
    app.RegisterWindowClass<SEdit>();
    app.RegisterWindowClass<SComboBox>();
    app.RegisterWindowClass<SSplitPane>();
    app.RegisterWindowClass<SSplitWnd>();
    app.RegisterWindowClass<SRealWnd>();
    app.RegisterWindowClass<SGifPlayer>();
    // A skin goes in as a hand-written factory record of kind kSkin, not through the window-class
    // template. The lambda captures nothing, so it can outlive this call, and each time it runs it
    // makes a separate SSkinGif under shared ownership.
    app.RegisterFactory(SApplication::ObjectFactory{SSkinGif::kClassName, SApplication::ObjectFactory::kSkin,
                                                    L"skinani", nullptr,
                                                    [] { return std::make_shared<SSkinGif>(); }});
}

}  // namespace SOUI
